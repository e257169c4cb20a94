// Tables whose files cannot be written: the program works as with /N for
// what it cannot write, says why once when the user first tries, never asks
// for a record lock it cannot get, and takes no typing it could not keep.
#include <gtest/gtest.h>

#include <string>

#include "edit_rig.h"
#include "runtime/fake/fault_env.h"
#include "runtime/ntx/ntx.h"

namespace {

namespace key = runtime::key;
using edit_test::Reader;

bool has(const runtime::Screen& s, const char* text) { return fake::screen_has(s, text); }

TEST(ReadOnly, TableViewedAsWithNoEditing) {
  for (const char* option : {"", "/L"}) {  // shared or exclusive use asked for
    SCOPED_TRACE(option);
    fake::Station st;
    st.put("PEOPLE", edit_test::people());
    const std::string dbf = st.get("PEOPLE.DBF"), dbt = st.get("PEOPLE.DBT");
    st.env.faults().deny_writes("PEOPLE.DBF");
    st.press(key::Enter)
        .check([](const runtime::Screen& s) {
          EXPECT_TRUE(has(s, "Read-only table: no editing"));
          EXPECT_FALSE(has(s, "Record in use"));
        })
        .key(key::Esc)  // the box takes any key
        .press({key::Enter, key::F(8), key::AltF(8)})
        .at_idle([](const runtime::Screen& s) {
          EXPECT_FALSE(has(s, "Read-only"));  // told once
          EXPECT_FALSE(has(s, "Record in use"));
          EXPECT_FALSE(has(s, "Pack DBF"));
          EXPECT_FALSE(has(s, "Deleted"));
        })
        .press({key::Right, key::Right, key::Enter})  // the memo: shown, not edited
        .check([](const runtime::Screen& s) { EXPECT_TRUE(has(s, "first note")); })
        .type("typed")
        .key(key::CtrlW)
        .press(key::Esc);
    std::vector<std::string> args = {"people"};
    if (*option) args.insert(args.begin(), option);
    EXPECT_EQ(st.run(args), 0);
    EXPECT_EQ(st.get("PEOPLE.DBF"), dbf);
    EXPECT_EQ(st.get("PEOPLE.DBT"), dbt);
  }
}

TEST(ReadOnly, MemoFileShowsMemosTheRestIsEdited) {
  fake::Station st;
  st.put("PEOPLE", edit_test::people());
  const std::string dbt = st.get("PEOPLE.DBT");
  st.env.faults().deny_writes("people.dbt");
  st.press({key::Right, key::Right, key::Enter})
      .check([](const runtime::Screen& s) {
        EXPECT_TRUE(has(s, "Read-only memo file: memos for viewing only"));
      })
      .key(key::Esc)
      .check([](const runtime::Screen& s) { EXPECT_TRUE(has(s, "first note")); })
      .type("typed")
      .key(key::CtrlW)  // nothing to save, and the program goes on
      .press({key::Left, key::Left, key::Enter})
      .type("Z")
      .key(key::Enter)
      .press({key::Right, key::Right, key::Enter})  // told once: straight to the memo
      .check([](const runtime::Screen& s) {
        EXPECT_FALSE(has(s, "Read-only"));
        EXPECT_TRUE(has(s, "first note"));
      })
      .key(key::Esc)
      .press(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
  EXPECT_EQ(st.get("PEOPLE.DBT"), dbt);
  Reader after(st);
  EXPECT_EQ(after.text(1, "NAME"), "Z           ");
  EXPECT_EQ(after.text(1, "NOTES"), "first note");
}

// Commands that would have to write a file that cannot be written say so
// and the program goes on, every file as it was: reindex with a read-only
// index (shared or exclusive use asked for), zap with a read-only memo file.
// Both ended the program with a run-time error.
TEST(ReadOnly, ReindexAndZapRefusedForWhatCannotBeWritten) {
  const struct {
    const char* deny;
    const char* option;
    int command;
    const char* message;
  } cases[] = {
      {"PEOPLE.NTX", "", key::AltF(7), "Read-only index: no reindex"},
      {"PEOPLE.NTX", "/L", key::AltF(7), "Read-only index: no reindex"},
      {"PEOPLE.DBT", "", key::AltF(9), "Read-only memo file: no zap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.deny) + " " + c.option);
    fake::Station st;
    st.put("PEOPLE", edit_test::people());
    ASSERT_TRUE(st.hold_table("PEOPLE.DBF", true).is_ok());
    ASSERT_TRUE(
        runtime::ntx_index_on(st.rt.db, "NAME", "PEOPLE.NTX", false, st.rt.eval_ctx()).is_ok());
    st.release_table();
    const std::string dbf = st.get("PEOPLE.DBF"), dbt = st.get("PEOPLE.DBT"),
                      ntx = st.get("PEOPLE.NTX");
    st.env.faults().deny_writes(c.deny);
    const char* message = c.message;
    st.press(c.command)
        .key('y')
        .check([&](const runtime::Screen& s) { EXPECT_TRUE(has(s, message)); })
        .key(key::Esc)
        .press(key::Esc);
    std::vector<std::string> args = {"people", "people"};
    if (*c.option) args.insert(args.begin(), c.option);
    EXPECT_EQ(st.run(args), 0);
    EXPECT_EQ(st.get("PEOPLE.DBF"), dbf);
    EXPECT_EQ(st.get("PEOPLE.DBT"), dbt);
    EXPECT_EQ(st.get("PEOPLE.NTX"), ntx);
  }
}

}  // namespace
