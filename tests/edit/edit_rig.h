// A program state for calling the editing procedures directly: a station
// with a table open as the main loop leaves it, and a way to read a table
// back from its files afterwards as another station would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/browse.h"
#include "e2e/e2e_util.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "support/station.h"

namespace edit_test {

namespace key = runtime::key;

inline fake::TableBuilder people() {
  return fake::TableBuilder()
      .field("NAME", 'C', 12)
      .field("AGE", 'N', 3)
      .field("NOTES", 'M', 10)
      .row({"ANN", "30", "first note"})
      .row({"BOB", "41", ""})
      .row({"CAT", "25", ""});
}

struct Rig {
  explicit Rig(const fake::TableBuilder& t, std::vector<std::string> args = {"people"},
               const std::string& name = "PEOPLE")
      : p(make(st, t, name), args) {
    EXPECT_TRUE(p.started());
    EXPECT_TRUE(p.open().is_ok());
  }
  Rig() : Rig(people()) {}
  // Tables written by a python3 script run in the station's directory.
  struct Python {
    std::string script;
  };
  explicit Rig(const Python& py, std::vector<std::string> args = {"people"})
      : p(write(st, py.script), args) {
    EXPECT_TRUE(p.started());
    EXPECT_TRUE(p.open().is_ok());
  }
  static fake::Station& make(fake::Station& s, const fake::TableBuilder& t,
                             const std::string& name) {
    s.put(name, t);
    return s;
  }
  static fake::Station& write(fake::Station& s, const std::string& script);
  // Builds an index on `expr` and makes it the controlling order.
  void index_on(const std::string& expr, const std::string& file = "PEOPLE.NTX") {
    ASSERT_TRUE(runtime::ntx_index_on(st.rt.db, expr, file, false, st.rt.eval_ctx()).is_ok());
    ASSERT_TRUE(st.rt.db.go_top().is_ok());
  }
  // The browse call of a cell of column `field` (1-based) on grid row `row`.
  browse::BrowseCall cell(int field, int row = 5, int col = 1) {
    browse::BrowseCall c;
    c.MODE = 4;
    c.FIELDNO = field;
    c.CURVAR = p.g.ARFLD[field - 1];
    c.SAV_ROW = row;
    c.SAV_COL = col;
    c.KEY = key::Enter;
    st.rt.screen.set_pos(row, col);
    return c;
  }
  // Keys waiting in the type-ahead buffer, drained.
  std::vector<int> buffered() {
    std::vector<int> out;
    while (st.rt.kb.pending()) out.push_back(st.rt.kb.inkey());
    return out;
  }
  runtime::Value field(uint32_t rec, const std::string& name) {
    auto& db = st.rt.db;
    uint32_t keep = db.recno();
    EXPECT_TRUE(db.go_to(rec).is_ok());
    auto v = db.get(name);
    EXPECT_TRUE(v.is_ok());
    EXPECT_TRUE(db.go_to(keep).is_ok());
    return v.is_ok() ? *v : runtime::Value();
  }

  fake::Station st;
  fake::Program p;
  core::App& app() { return p.app; }
};

// A table as a second station reads it from the files.
struct Reader {
  explicit Reader(const fake::Station& a, const std::string& table = "PEOPLE.DBF") : st(a.dir()) {
    EXPECT_TRUE(st.hold_table(table, false).is_ok());
  }
  ~Reader() { st.release_table(); }
  uint32_t count() { return st.rt.db.lastrec(); }
  std::string text(uint32_t rec, const std::string& name) {
    EXPECT_TRUE(st.rt.db.go_to(rec).is_ok());
    auto v = st.rt.db.get(name);
    return v.is_ok() ? v->str() : "<unreadable>";
  }
  double num(uint32_t rec, const std::string& name) {
    EXPECT_TRUE(st.rt.db.go_to(rec).is_ok());
    auto v = st.rt.db.get(name);
    return v.is_ok() ? v->num() : -1;
  }
  fake::Station st;
};

// Runs a python3 script (python3-dbf writes tables as other programs do,
// python3-dbfread reads them back) in the station's directory; its output.
inline std::string python(const fake::Station& st, const std::string& script) {
  std::string out;
  int rc =
      e2e::run("(cd '" + st.dir() + "' && /usr/bin/python3 - <<'PY'\n" + script + "\nPY\n)", &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// Every record of a table as python3-dbfread reads it, one line each.
inline std::string dbfread(const fake::Station& st, const std::string& file) {
  return python(st, "import dbfread\nfor r in dbfread.DBF('" + file +
                        "', encoding='cp866', char_decode_errors='strict'):\n"
                        "    print(list(r.values()))");
}

inline fake::Station& Rig::write(fake::Station& s, const std::string& script) {
  python(s, script);
  return s;
}

inline int count_tones(const fake::Station& st, int hz) {
  int n = 0;
  for (const fake::Tone& t : st.tones()) n += t.hz == hz;
  return n;
}

}  // namespace edit_test
