// Appends through the program - the browse's blank row and the form's F6 -
// with each file call of the append failing in turn: the failure is
// reported (a run-time error, or the append question when the append lock is
// refused) and the table, its memo file and its index are the old ones whole
// or the new ones whole (fault_files.h). Kills are the engine's tests: one
// between the append and the writing of its values leaves the new record
// with the values written before it.
#include <gtest/gtest.h>

#include <filesystem>

#include "browse/browse.h"
#include "edit/edit.h"
#include "edit_rig.h"
#include "runtime/fake/fault_env.h"
#include "support/fault_files.h"

namespace {

namespace fs = std::filesystem;
namespace key = runtime::key;
using fake::Fault;
using fake::FaultRun;

// Every kind of failure but the kill.
std::vector<Fault> failures() {
  std::vector<Fault> out;
  for (const Fault& f : fake::every_fault())
    if (!f.crash) out.push_back(f);
  return out;
}

struct AppendFaults : ::testing::Test {
  AppendFaults() {
    std::string t = (fs::temp_directory_path() / "korv-append-XXXXXX").string();
    dir = ::mkdtemp(t.data()) ? t : "";
    base = dir + "/base";
    work = dir + "/work";
    fs::create_directories(base);
    fs::create_directories(work);
    fake::Station st(base);
    st.put("PEOPLE", edit_test::people());
    EXPECT_TRUE(st.hold_table("PEOPLE.DBF", true).is_ok());
    EXPECT_TRUE(
        runtime::ntx_index_on(st.rt.db, "NAME", "PEOPLE.NTX", false, st.rt.eval_ctx()).is_ok());
    st.release_table();
  }
  ~AppendFaults() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void restore() {
    for (auto& e : fs::directory_iterator(work)) fs::remove(e.path());
    for (auto& e : fs::directory_iterator(base))
      fs::copy_file(e.path(), work / e.path().filename());
  }

  // The program on the work directory, the table and its index open; `play`
  // sets up the script and calls the procedure; the fault is armed when the
  // script reaches the key that makes the append write.
  FaultRun once(const Fault& f, bool form) {
    fake::Station st(work);
    fake::Program p(st, {"people", "people"});
    EXPECT_TRUE(p.open().is_ok());
    auto& db = st.rt.db;
    fake::FaultEnv& files = st.env.faults();
    FaultRun r;
    try {
      if (form) {
        st.key(key::F(6)).type("ZED").then([&] { files.arm(f); }).key(key::F(2)).key(key::F(4));
        browse::BrowseCall call;
        edit::FORMREC(p.app, call);
      } else {
        p.g.IS_APPEND = true;
        EXPECT_TRUE(db.go_bottom().is_ok());
        EXPECT_TRUE(db.skip(1).is_ok());
        st.type("ZED").then([&] { files.arm(f); }).key(key::Enter);
        browse::BrowseCall call;
        call.MODE = 4;
        call.FIELDNO = 1;
        call.CURVAR = p.g.ARFLD[0];
        call.SAV_ROW = 5;
        call.SAV_COL = 1;
        call.KEY = key::Enter;
        st.rt.screen.set_pos(5, 1);
        edit::ED_REC(p.app, call);
      }
    } catch (const runtime::ProgramEnd& end) {
      r.status = runtime::Status(runtime::Code::IoError, "run-time error: " + end.message);
    } catch (const fake::ScriptExhausted& asked) {
      // The program asks the user (the append lock refused): the script
      // has no answer, which is where the run ends.
      r.status = runtime::Status(runtime::Code::Busy, "asked: " + asked.screen.substr(0, 40));
    }
    st.term.drop_script();
    r.ended(files.faults(), f.op);
    return r;
  }

  std::string dir, base, work;
};

TEST_F(AppendFaults, BlankRowOfTheBrowse) {
  fake::TableFiles files(work, "PEOPLE");
  files.run(
      failures(), [&] { restore(); }, [&](const Fault& f) { return once(f, false); });
}

TEST_F(AppendFaults, F6OfTheForm) {
  fake::TableFiles files(work, "PEOPLE");
  files.run(
      failures(), [&] { restore(); }, [&](const Fault& f) { return once(f, true); });
}

}  // namespace
