// The browse grid: drawing, the keys it moves with, the modes it calls back
// with, what the answers 0-3 do (append mode included), an empty table, a
// table wider than the area and a controlling order.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "runtime/engines/engines.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "support/engine_harness.h"
#include "support/table_test_util.h"

namespace {

using engines_test::Harness;
namespace key = runtime::key;
using runtime::Value;

// The program's grid: rows 3-10 (headings, separator, six record rows),
// columns 1-78.
constexpr int kTop = 3, kLeft = 1, kBottom = 10, kRight = 78;
constexpr int kFirstRow = kTop + 2, kLastRow = kBottom;

const std::string kHeadSep = runtime::utf8_to_cp866("═");
const std::string kColSep = runtime::utf8_to_cp866("│ ");

void write_table(Harness& h, const std::string& name, const std::vector<tabletest::Field>& fields,
                 const std::vector<std::vector<std::string>>& rows, bool memo = false) {
  tabletest::write_file(h.dir + "/" + name + ".DBF", tabletest::make_dbf(fields, rows, memo));
  if (memo) {
    std::string dbt(512, '\0');
    dbt[0] = 1;
    tabletest::write_file(h.dir + "/" + name + ".DBT", dbt);
  }
  ASSERT_TRUE(h.rt.db.use(name + ".DBF", false)) << name;
}

// PEOPLE: 30 records NAME01..NAME30; record 3 is deleted.
void people(Harness& h, int n = 30) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= n; ++i) {
    char name[16], amount[16], born[16];
    std::snprintf(name, sizeof name, "Name%02d", i);
    std::snprintf(amount, sizeof amount, "%8.2f", i * 1.5);
    std::snprintf(born, sizeof born, "202405%02d", (i - 1) % 28 + 1);
    std::vector<std::string> r = {name, amount, born, i % 2 ? "T" : "F", ""};
    if (i == 3) r.insert(r.begin(), "*");
    rows.push_back(r);
  }
  write_table(h, "PEOPLE",
              {{"NAME", 'C', 10, 0},
               {"AMOUNT", 'N', 8, 2},
               {"BORN", 'D', 8, 0},
               {"OK", 'L', 1, 0},
               {"NOTES", 'M', 10, 0}},
              rows, true);
}

const std::vector<std::string> kPeopleCols = {"NAME", "AMOUNT", "BORN", "OK", "NOTES"};

struct Call {
  int mode, column;
  uint32_t recno;
  bool eof;
  int lastkey, row, col;
};

// A callback that answers as the program's browse procedure does: idle
// and command keys go on, Esc stops, Down past the last record opens the
// blank row, any upward move leaves it; 'a' on the blank row appends a
// record named "Added".
struct Browse {
  explicit Browse(Harness& harness) : h(harness) {}
  Harness& h;
  std::vector<Call> calls;
  bool is_append = false, any_append = false;
  std::function<int(int key)> on_key;  // mode 4 other than Esc and 'a'

  runtime::BrowseUdf udf() {
    return [this](int mode, int column) {
      auto& db = h.rt.db;
      int k = h.rt.kb.lastkey();
      calls.push_back(
          {mode, column, db.recno(), db.eof(), k, h.rt.screen.row(), h.rt.screen.col()});
      switch (mode) {
        case 1:
          if (is_append) return leave_append();
          return 1;
        case 2:
          if (is_append) {
            if (k == key::Down && !db.eof()) return 3;
            if (k == key::CtrlPgDn) return leave_append();
            return 1;
          }
          if (k == key::Down) {
            is_append = true;
            return 3;
          }
          return 1;
        case 3:
          if (k == key::Down) {
            is_append = true;
            return 3;
          }
          return 1;
        case 4:
          if (k == key::Esc) return 0;
          if (k == 'a' && is_append && db.eof()) {
            EXPECT_TRUE(db.append_blank());
            EXPECT_TRUE(db.put("NAME", Value::chr("Added")));
            any_append = true;
            return 1;
          }
          if (on_key) return on_key(k);
          return 1;
        default:
          return 1;
      }
    };
  }
  int leave_append() {
    int r = any_append ? 2 : 3;
    is_append = any_append = false;
    return r;
  }
  void run(const std::vector<std::string>& cols = kPeopleCols, int top = kTop, int left = kLeft,
           int bottom = kBottom, int right = kRight) {
    runtime::dbedit(h.rt, top, left, bottom, right, cols, udf(), cols, kHeadSep, kColSep);
  }
  std::vector<Call> idle() const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.mode == 0) out.push_back(c);
    return out;
  }
};

std::string row_of(const char* name, const char* amount, const char* born, const char* ok) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%-10s│ %8s│ %s│ %-2s│   <Memo>", name, amount, born, ok);
  return buf;
}

TEST(BrowseEngine, DrawsHeadingsSeparatorAndCells) {
  Harness h;
  people(h);
  Browse b{h};
  h.term.idle(1);
  h.term.key(key::Esc);
  b.run();
  EXPECT_EQ(h.text(kTop, kLeft, 46), "NAME        AMOUNT    BORN      OK  NOTES     ");
  std::string sep;
  for (int i = 0; i < 44; ++i) sep += "═";
  EXPECT_EQ(h.text(kTop + 1, kLeft, 46), sep + "  ");
  EXPECT_EQ(h.text(kFirstRow, kLeft, 44), row_of("Name01", "1.50", "01.05.24", "T"));
  EXPECT_EQ(h.text(kFirstRow + 1, kLeft, 44), row_of("Name02", "3.00", "02.05.24", "F"));
  EXPECT_EQ(h.text(kFirstRow + 2, kLeft, 44), row_of("Name03", "4.50", "03.05.24", "T"))
      << "a deleted record shows like the others";
  EXPECT_EQ(h.text(kLastRow, kLeft, 44), row_of("Name06", "9.00", "06.05.24", "F"));
  EXPECT_EQ(h.text(kFirstRow, kLeft + 44, kRight - kLeft - 43),
            std::string(kRight - kLeft - 43, ' '));
  EXPECT_EQ(h.attr(kFirstRow, kRight + 1), 0x07);  // outside the area: untouched
  // The current cell in the enhanced colour, all of its width.
  for (int c = kLeft; c < kLeft + 10; ++c) EXPECT_EQ(h.attr(kFirstRow, c), h.enhanced()) << c;
  EXPECT_EQ(h.attr(kFirstRow, kLeft + 10), h.standard());
  EXPECT_EQ(h.attr(kFirstRow + 1, kLeft), h.standard());
  // Idle first (no key waiting), with the cursor on the cell's corner.
  ASSERT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(b.calls[0].mode, 0);
  EXPECT_EQ(b.calls[0].column, 1);
  EXPECT_EQ(b.calls[0].recno, 1u);
  EXPECT_EQ(b.calls[0].row, kFirstRow);
  EXPECT_EQ(b.calls[0].col, kLeft);
  EXPECT_EQ(b.calls[1].mode, 4);
  EXPECT_EQ(b.calls[1].lastkey, key::Esc);
  EXPECT_TRUE(h.term.script_done());
}

// Values other writers stored with fewer decimals than the field declares
// show with the decimals that fit, not as an overflow.
TEST(BrowseEngine, NumbersStoredWithFewerDecimalsShowAsStored) {
  Harness h;
  write_table(h, "GIS", {{"AREA", 'N', 12, 4}, {"NAME", 'C', 4, 0}},
              {{"123456789.12", "a"}, {"      1.5000", "b"}, {"************", "c"}});
  Browse b{h};
  h.term.idle(1);
  h.term.key(key::Esc);
  b.run({"AREA", "NAME"});
  EXPECT_EQ(h.text(kFirstRow, kLeft, 18), "123456789.12│ a   ");
  EXPECT_EQ(h.text(kFirstRow + 1, kLeft, 18), "      1.5000│ b   ");
  EXPECT_EQ(h.text(kFirstRow + 2, kLeft, 18), "************│ c   ");
}

TEST(BrowseEngine, MovesThroughTheRecords) {
  // keys -> record and screen row of the next idle call
  struct Case {
    std::vector<int> keys;
    uint32_t rec;
    int row;
  };
  const std::vector<Case> cases = {
      {{key::Down, key::Down}, 3, kFirstRow + 2},
      {{key::Down, key::Down, key::Up}, 2, kFirstRow + 1},
      {{key::Down, key::Down, key::Down, key::Down, key::Down, key::Down}, 7, kLastRow},
      {{key::PgDn}, 7, kFirstRow},
      {{key::Down, key::PgDn, key::PgDn}, 14, kFirstRow + 1},
      {{key::CtrlPgDn}, 30, kLastRow},
      {{key::CtrlPgDn, key::PgUp}, 24, kLastRow},
      {{key::CtrlPgDn, key::Up, key::PgDn}, 30, kLastRow},
      {{key::CtrlPgDn, key::CtrlPgUp}, 1, kFirstRow},
      {{key::PgDn, key::Up}, 6, kFirstRow},  // scrolls down by one
      {{key::Down, key::Down, key::Down, key::PgDn, key::PgUp}, 4, kFirstRow + 3},
      {{key::Down, key::Down, key::Down, key::PgUp}, 1, kFirstRow},
      {{key::CtrlPgDn, key::PgUp, key::PgUp, key::PgUp, key::PgUp, key::PgUp}, 1, kFirstRow},
  };
  for (const Case& c : cases) {
    Harness h;
    people(h);
    Browse b{h};
    for (int k : c.keys) h.term.key(k);
    h.term.idle(1);
    h.term.key(key::Esc);
    b.run();
    auto idle = b.idle();
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].recno, c.rec) << c.keys.size() << " keys, first " << c.keys[0];
    EXPECT_EQ(idle[0].row, c.row) << c.keys.size() << " keys, first " << c.keys[0];
    // The row under the cursor shows that record.
    char name[16];
    std::snprintf(name, sizeof name, "Name%02u", c.rec);
    EXPECT_EQ(h.text(idle[0].row, kLeft, 6), name);
  }
}

TEST(BrowseEngine, EndsOfTheTableCallModesOneAndTwo) {
  struct Case {
    std::vector<int> keys;
    int mode;
    uint32_t rec;
  };
  const std::vector<Case> cases = {
      {{key::Up}, 1, 1},
      {{key::PgUp}, 1, 1},
      {{key::CtrlPgDn, key::Down}, 2, 30},
      {{key::CtrlPgDn, key::PgDn}, 2, 30},
  };
  for (const Case& c : cases) {
    Harness h;
    people(h);
    Browse b{h};
    for (int k : c.keys) h.term.key(k);
    h.term.key(key::Esc);
    // Answered 1: Down at the end stays there.
    runtime::dbedit(
        h.rt, kTop, kLeft, kBottom, kRight, kPeopleCols,
        [&](int mode, int col) {
          b.calls.push_back({mode, col, h.rt.db.recno(), h.rt.db.eof(), h.rt.kb.lastkey(), 0, 0});
          return mode == 4 && h.rt.kb.lastkey() == key::Esc ? 0 : 1;
        },
        kPeopleCols, kHeadSep, kColSep);
    ASSERT_EQ(b.calls.size(), 2u);
    EXPECT_EQ(b.calls[0].mode, c.mode);
    EXPECT_EQ(b.calls[0].recno, c.rec);
    EXPECT_EQ(b.calls[0].lastkey, c.keys.back());
  }
  // Ctrl-PgUp on the first record and Ctrl-PgDn on the last are no moves
  // past an end (the program puts Ctrl-PgUp into the keyboard after a
  // command, which must not beep).
  Harness h;
  people(h);
  Browse b{h};
  h.term.keys({key::CtrlPgUp, key::CtrlPgDn, key::CtrlPgDn, key::Esc});
  b.run();
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].recno, 30u);
}

TEST(BrowseEngine, AnswersZeroToTwo) {
  Harness h;
  people(h);
  Browse b{h};
  b.on_key = [&](int k) {
    if (k == 'c') {  // change the current record: row re-read
      EXPECT_TRUE(h.rt.db.rlock());
      EXPECT_TRUE(h.rt.db.put("NAME", Value::chr("Changed")));
      h.rt.db.unlock();
      return 1;
    }
    if (k == 'g') {  // move elsewhere: everything re-read
      EXPECT_TRUE(h.rt.db.go_to(20));
      return 2;
    }
    return 1;
  };
  h.term.keys({key::Down, 'c'});
  h.term.check([&](const runtime::Screen&) {
    EXPECT_EQ(h.text(kFirstRow + 1, kLeft, 10), "Changed   ");
    EXPECT_EQ(h.attr(kFirstRow + 1, kLeft), h.enhanced());
  });
  h.term.key('g');
  h.term.idle(1);
  h.term.key(key::Esc);
  b.run();
  auto idle = b.idle();
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].recno, 20u);
  EXPECT_EQ(idle[0].row, kFirstRow + 1);  // the cursor keeps its row
  EXPECT_EQ(h.text(kFirstRow, kLeft, 6), "Name19");
  EXPECT_EQ(h.text(kLastRow, kLeft, 6), "Name24");
  EXPECT_TRUE(h.term.script_done());  // 0 ended the grid at once
}

TEST(BrowseEngine, AppendModeOpensAndLeavesTheBlankRow) {
  Harness h;
  people(h);
  Browse b{h};
  h.term.keys({key::CtrlPgDn, key::Down});
  h.term.idle(1);
  h.term.check([&](const runtime::Screen&) {
    // The blank row past the last record, the cursor on it.
    EXPECT_EQ(h.text(kLastRow - 1, kLeft, 6), "Name30");
    EXPECT_EQ(h.text(kLastRow, kLeft, 44), row_of("", "0.00", "  .  .  ", "F"));
    EXPECT_EQ(h.attr(kLastRow, kLeft), h.enhanced());
  });
  h.term.keys({key::Down, key::PgDn, key::Left});  // downward: mode 2, no second blank row
  h.term.idle(1);
  h.term.key(key::Up);  // leaves append mode (3: nothing added)
  h.term.idle(1);
  h.term.key(key::Esc);
  b.run();
  auto idle = b.idle();
  ASSERT_EQ(idle.size(), 3u);
  EXPECT_TRUE(idle[0].eof);
  EXPECT_EQ(idle[0].row, kLastRow);
  EXPECT_TRUE(idle[1].eof);
  EXPECT_EQ(idle[1].row, kLastRow);
  EXPECT_FALSE(idle[2].eof);
  EXPECT_EQ(idle[2].recno, 30u);
  EXPECT_EQ(idle[2].row, kLastRow);
  EXPECT_EQ(h.text(kLastRow, kLeft, 6), "Name30");
  int mode2 = 0;
  for (const Call& c : b.calls) mode2 += c.mode == 2;
  EXPECT_EQ(mode2, 3);  // Down at the end, then Down and PgDn on the blank row
  EXPECT_EQ(h.rt.db.lastrec(), 30u);
}

TEST(BrowseEngine, AppendModeAddsRecordsOneRowAfterAnother) {
  Harness h;
  people(h);
  Browse b{h};
  // Open the blank row, add a record on it (1: the row now shows it), Down
  // opens the next blank row (3), add another, Up leaves (2).
  h.term.keys({key::CtrlPgDn, key::Down, 'a', key::Down});
  h.term.check([&](const runtime::Screen&) {
    EXPECT_EQ(h.text(kLastRow - 1, kLeft, 6), "Added ");
    EXPECT_EQ(h.text(kLastRow, kLeft, 6), "      ");
    EXPECT_EQ(h.text(kLastRow - 2, kLeft, 6), "Name30");
  });
  h.term.keys({'a', key::Up});
  h.term.idle(1);
  h.term.key(key::Esc);
  b.run();
  EXPECT_EQ(h.rt.db.lastrec(), 32u);
  auto idle = b.idle();
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].recno, 32u);
  EXPECT_FALSE(idle[0].eof);
  EXPECT_EQ(h.text(kLastRow, kLeft, 6), "Added ");
  EXPECT_EQ(h.text(kLastRow - 1, kLeft, 6), "Added ");
  EXPECT_EQ(h.text(kLastRow - 2, kLeft, 6), "Name30");
  EXPECT_FALSE(b.is_append);
}

TEST(BrowseEngine, EmptyTable) {
  Harness h;
  write_table(h, "NOTHING", {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}}, {});
  Browse b{h};
  h.term.idle(1);
  h.term.keys({key::Up, key::Right, key::Down});  // mode 3 for the moves; Down opens append
  h.term.idle(1);
  h.term.check([&](const runtime::Screen&) {
    EXPECT_EQ(h.text(kFirstRow, kLeft, 17), "          │     0");
    EXPECT_EQ(h.attr(kFirstRow, kLeft + 12), h.enhanced());  // Right moved to QTY
    EXPECT_EQ(h.text(kFirstRow + 1, kLeft, 17), "          │      ");
  });
  h.term.key(key::Up);  // nothing added: empty again
  h.term.idle(1);
  h.term.key(key::Esc);  // still reaches the callback in mode 4
  b.run({"NAME", "QTY"});
  std::vector<int> modes;
  for (const Call& c : b.calls) modes.push_back(c.mode);
  EXPECT_EQ(modes, (std::vector<int>{3, 3, 3, 0, 1, 3, 4}));
  EXPECT_EQ(b.calls[2].lastkey, key::Down);
  EXPECT_EQ(b.calls[2].column, 2);
  EXPECT_EQ(h.text(kFirstRow, kLeft, 17), "          │      ");
  EXPECT_TRUE(h.term.script_done());
}

TEST(BrowseEngine, EmptyTableWithDownWaitingOpensOnTheBlankRow) {
  Harness h;
  write_table(h, "NOTHING", {{"NAME", 'C', 10, 0}}, {});
  Browse b{h};
  h.rt.kb.push(key::Down);  // as the program does before browsing an empty table
  h.term.idle(1);
  h.term.key(key::Esc);
  b.run({"NAME"});
  ASSERT_EQ(b.calls.size(), 3u);
  EXPECT_EQ(b.calls[0].mode, 3);
  EXPECT_EQ(b.calls[1].mode, 0);
  EXPECT_TRUE(b.calls[1].eof);
  EXPECT_EQ(b.calls[1].row, kFirstRow);
  EXPECT_TRUE(b.is_append);
}

TEST(BrowseEngine, MoreColumnsThanFit) {
  Harness h;
  std::vector<tabletest::Field> fields;
  std::vector<std::string> cols;
  std::vector<std::string> rec;
  for (int i = 1; i <= 8; ++i) {
    fields.push_back({"F" + std::to_string(i), 'C', 15, 0});
    cols.push_back("F" + std::to_string(i));
    rec.push_back("value" + std::to_string(i));
  }
  write_table(h, "WIDE", fields, {rec, rec});
  // Forty columns: two columns whole and six characters of the third.
  struct Step {
    int key;
    int column;         // current column after the key (1-based)
    std::string heads;  // heading row
  };
  auto pad = [](std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
  };
  auto heads = [&](int a) {
    return pad(pad("F" + std::to_string(a), 15) + "  " + pad("F" + std::to_string(a + 1), 15) +
                   "  F" + std::to_string(a + 2),
               40);
  };
  const std::string last_two = pad(pad("F7", 15) + "  " + pad("F8", 15), 40);
  const std::vector<Step> steps = {
      {key::Right, 2, heads(1)},
      {key::Right, 3, heads(2)},  // the cut column comes in whole
      {key::End, 3, heads(2)},
      {key::Home, 2, heads(2)},  // first column on the screen
      {key::CtrlEnd, 8, last_two},
      {key::CtrlLeft, 7, heads(6)},  // F8 no longer whole: the cursor
                                     // follows
      {key::CtrlHome, 1, heads(1)},
      {key::CtrlRight, 2, heads(2)},
      {key::Left, 1, heads(1)},
      {key::Left, 1, heads(1)},
      {key::CtrlLeft, 1, heads(1)},
  };
  Browse b{h};
  for (const Step& s : steps) {
    h.term.key(s.key);
    h.term.idle(1);
    h.term.check([&h, s](const runtime::Screen&) {
      EXPECT_EQ(h.text(0, 0, 40), s.heads) << "after key " << s.key;
    });
  }
  h.term.key(key::Esc);
  // Draw on row 0 so that the heading row is easy to read back.
  runtime::dbedit(h.rt, 0, 0, 6, 39, cols, b.udf(), cols, kHeadSep, kColSep);
  auto idle = b.idle();
  ASSERT_EQ(idle.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(idle[i].column, steps[i].column) << "step " << i;
  }
  // The cut column's cells are cut at the area's edge.
  EXPECT_EQ(h.text(2, 0, 41), pad("value1", 15) + "│ " + pad("value2", 15) + "│ value3 ");
  EXPECT_TRUE(h.term.script_done());
}

// A controlling order that runs the records backwards and counts its steps.
class Backwards : public runtime::Order {
 public:
  explicit Backwards(uint32_t n) : n_(n) {}
  long steps = 0;
  runtime::Result<uint32_t> first() override { return n_; }
  runtime::Result<uint32_t> last() override { return n_ ? 1u : 0u; }
  runtime::Result<uint32_t> skip_from(uint32_t rec, int dir) override {
    ++steps;
    if (dir > 0) return rec > 1 ? rec - 1 : 0u;
    return rec < n_ ? rec + 1 : 0u;
  }
  runtime::Result<uint32_t> seek(const Value&, bool& found) override {
    found = false;
    return 0u;
  }
  runtime::Status before_update(uint32_t) override { return {}; }
  runtime::Status update(uint32_t, const WriteRecord& write) override { return write(); }
  runtime::Status record_appended(uint32_t, const WriteRecord& write) override { return write(); }
  runtime::Status rebuild() override { return {}; }
  std::string key_expr() const override { return "-RECNO()"; }
  runtime::Result<Value> current_key() override { return Value::num(0); }
  const std::string& name() const override { return name_; }

 private:
  uint32_t n_;
  std::string name_ = "BACK.NTX";
};

TEST(BrowseEngine, FollowsTheControllingOrder) {
  Harness h;
  people(h);
  auto order = std::make_unique<Backwards>(30);
  Backwards* back = order.get();
  h.rt.db.set_order(std::move(order));
  ASSERT_TRUE(h.rt.db.go_top());
  Browse b{h};
  long steps_before = 0, steps_after = 0;
  h.term.keys({key::Down, key::Down, key::Down, key::Down, key::Down});
  h.term.check([&](const runtime::Screen&) { steps_before = back->steps; });
  h.term.key(key::Down);  // scrolls: one new record read
  h.term.check([&](const runtime::Screen&) { steps_after = back->steps; });
  h.term.idle(1);
  h.term.keys({key::CtrlPgDn});
  h.term.idle(1);
  h.term.key(key::Esc);
  b.run();
  auto idle = b.idle();
  ASSERT_EQ(idle.size(), 2u);
  EXPECT_EQ(idle[0].recno, 24u);
  EXPECT_EQ(h.text(kFirstRow, kLeft, 6), "Name06");  // Ctrl-PgDn: the order's last
  EXPECT_EQ(idle[1].recno, 1u);
  EXPECT_EQ(idle[1].row, kLastRow);
  EXPECT_LE(steps_after - steps_before, 2);
}

void copy_fixture(Harness& h, const std::string& name, const std::string& as) {
  std::filesystem::copy_file(tabletest::fixture(name), h.dir + "/" + as);
  std::filesystem::permissions(
      h.dir + "/" + as, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(BrowseEngine, FollowsAnNtxIndexOfTheFixtures) {
  Harness h;
  copy_fixture(h, "big.dbf", "BIG.DBF");
  copy_fixture(h, "big_name.ntx", "BIG_NAME.NTX");
  ASSERT_TRUE(h.rt.db.use("BIG.DBF", false));
  ASSERT_TRUE(runtime::ntx_set_index(h.rt.db, "BIG_NAME.NTX", h.rt.eval_ctx()));
  auto entries = runtime::ntx_read_entries(h.env, "BIG_NAME.NTX");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 300u);
  ASSERT_TRUE(h.rt.db.go_top());
  // keys -> position in the index of the record the next idle call is on
  struct Step {
    int key;
    size_t pos;
  };
  const std::vector<Step> steps = {
      {key::Down, 1},   {key::PgDn, 7},       {key::Down, 8},     {key::Up, 7},
      {key::PgUp, 1},   {key::CtrlPgDn, 299}, {key::Up, 298},     {key::PgUp, 292},
      {key::PgDn, 298}, {key::Down, 299},     {key::CtrlPgUp, 0}, {key::Up, 0},
  };
  for (const Step& st : steps) {
    h.term.key(st.key);
    h.term.idle(1);
  }
  h.term.key(key::Esc);
  std::vector<uint32_t> seen;
  std::vector<std::string> cols;
  for (const auto& f : h.rt.db.fields()) cols.push_back(f.name);
  runtime::dbedit(
      h.rt, kTop, kLeft, kBottom, kRight, cols,
      [&](int mode, int) {
        if (mode == 0) seen.push_back(h.rt.db.recno());
        return mode == 4 ? 0 : 1;
      },
      cols, kHeadSep, kColSep);
  ASSERT_EQ(seen.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(seen[i], (*entries)[steps[i].pos].rec) << "step " << i;
  }
  // The rows on the screen follow the index too.
  for (int r = 0; r < kLastRow - kFirstRow + 1; ++r) {
    const std::string& name = (*entries)[r].key;
    EXPECT_EQ(h.cells(kFirstRow + r).substr(kLeft, name.size()), name) << "row " << r;
  }
}

TEST(BrowseEngine, PagesThroughAFixtureToItsEnd) {
  Harness h;
  std::filesystem::copy_file(tabletest::fixture("big.dbf"), h.dir + "/BIG.DBF");
  std::filesystem::permissions(
      h.dir + "/BIG.DBF", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(h.rt.db.use("BIG.DBF", false));
  std::vector<std::string> cols;
  for (const auto& f : h.rt.db.fields()) cols.push_back(f.name);
  int mode2 = 0;
  uint32_t at = 0;
  for (int i = 0; i < 60; ++i) h.term.key(key::PgDn);
  h.term.key(key::Esc);
  runtime::dbedit(
      h.rt, kTop, kLeft, kBottom, kRight, cols,
      [&](int mode, int) {
        if (mode == 2) {
          ++mode2;
          at = h.rt.db.recno();
        }
        return mode == 4 ? 0 : 1;
      },
      cols, kHeadSep, kColSep);
  // 300 records in pages of six: the last record after 50 pages, then
  // mode 2 for each further page.
  EXPECT_EQ(mode2, 10);
  EXPECT_EQ(at, 300u);
}

}  // namespace

namespace {

// Random tables, areas and keys: whenever the callback is called the
// cursor is on a cell of the area, that cell shows the current column's
// value of the record the work area is on, and the heading above it is
// the column's.
TEST(BrowseEngine, RandomKeysKeepTheCursorOnTheRecordShown) {
  const std::vector<int> keys = {
      key::Up,    key::Down, key::PgUp, key::PgDn,     key::CtrlPgUp,  key::CtrlPgDn, key::Left,
      key::Right, key::Home, key::End,  key::CtrlLeft, key::CtrlRight, key::CtrlHome, key::CtrlEnd,
      'a',        'g',       key::Down, key::Down,     key::Up};
  uint32_t seed = 777;
  auto rnd = [&](size_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<size_t>((seed >> 8) % n);
  };
  const int sizes[] = {0, 1, 2, 5, 7, 30};
  int checked = 0;
  for (int round = 0; round < 120; ++round) {
    Harness h;
    int n = sizes[rnd(6)];
    people(h, n);
    const int top = 2, left = static_cast<int>(rnd(5));
    const int bottom = top + 2 + static_cast<int>(rnd(8));
    const int right = left + 12 + static_cast<int>(rnd(50));
    Browse b{h};
    b.on_key = [&](int k) {
      if (k == 'g' && h.rt.db.lastrec() > 0) {
        EXPECT_TRUE(h.rt.db.go_to(1 + static_cast<uint32_t>(rnd(h.rt.db.lastrec()))));
        return 2;
      }
      return 1;
    };
    runtime::BrowseUdf inner = b.udf();
    runtime::BrowseUdf udf = [&](int mode, int column) {
      auto& db = h.rt.db;
      int row = h.rt.screen.row(), col = h.rt.screen.col();
      EXPECT_GE(row, top + 2);
      EXPECT_LE(row, bottom);
      EXPECT_GE(col, left);
      EXPECT_LE(col, right);
      if (mode != 3 && (!db.eof() || b.is_append)) {
        const std::string& name = kPeopleCols[column - 1];
        std::string want;
        if (name == "NAME") want = db.raw(1);
        if (name == "AMOUNT") want = runtime::str_num(*db.get(2), 8, 2);
        if (name == "BORN") want = runtime::dtoc(db.get(3)->date(), h.rt.set.eval);
        if (name == "OK") want = db.get(4)->logic() ? "T" : "F";
        if (name == "NOTES") want = "  <Memo>";
        size_t w = std::min(want.size(), static_cast<size_t>(right - col + 1));
        EXPECT_EQ(h.cells(row).substr(col, w), want.substr(0, w))
            << "round " << round << " mode " << mode << " column " << name;
        size_t hw = std::min(name.size(), static_cast<size_t>(right - col + 1));
        EXPECT_EQ(h.cells(top).substr(col, hw), name.substr(0, hw)) << "round " << round;
        ++checked;
      }
      return inner(mode, column);
    };
    for (size_t i = 1 + rnd(40); i > 0; --i) {
      h.term.key(keys[rnd(keys.size())]);
      if (rnd(3) == 0) h.term.idle(1);
    }
    h.term.key(key::Esc);
    runtime::dbedit(h.rt, top, left, bottom, right, kPeopleCols, udf, kPeopleCols, kHeadSep,
                    kColSep);
    EXPECT_TRUE(h.term.script_done()) << "round " << round;
    if (HasFailure()) break;
  }
  EXPECT_GT(checked, 500);
}

}  // namespace

namespace {

// The mouse in the grid: a click on a record's cell moves there by the
// arrow keys (the callback sees each move), the wheel moves as Up and
// Down; the headings, an empty row and the screen outside the grid move
// nothing.
TEST(BrowseEngine, MouseMovesAsTheArrowKeys) {
  Harness h;
  people(h, 8);
  Browse b{h};
  auto at = [&](uint32_t rec, int column) {
    h.term.check([&b, rec, column](const runtime::Screen&) {
      ASSERT_FALSE(b.calls.empty());
      EXPECT_EQ(b.calls.back().mode, 0);
      EXPECT_EQ(b.calls.back().recno, rec);
      EXPECT_EQ(b.calls.back().column, column);
    });
  };
  using M = key::Mouse;
  h.term.idle(1);
  h.term.key(key::mouse(M::Click, kFirstRow + 3, 24));  // record 4, BORN
  h.term.idle(1);
  at(4, 3);
  h.term.key(key::mouse(M::WheelUp, 12, 70));
  h.term.idle(1);
  at(3, 3);
  h.term.key(key::mouse(M::Click, kFirstRow, 11));  // the separator after NAME: still NAME
  h.term.idle(1);
  at(1, 1);
  h.term.key(key::mouse(M::WheelDown, 0, 0));
  h.term.idle(1);
  at(2, 1);
  for (int row : {kTop, kTop + 1, kBottom + 1}) {  // headings, separator, below the grid
    h.term.key(key::mouse(M::Click, row, 5));
    h.term.idle(1);
    at(2, 1);
  }
  h.term.key(key::mouse(M::Click, kFirstRow + 5, 40));  // record 6, the memo column
  h.term.idle(1);
  at(6, 5);
  h.term.key(key::Esc);
  b.run();
  // Every move was a key the callback would see had it been typed.
  for (const Call& c : b.calls) {
    if (c.mode == 4) {
      EXPECT_EQ(c.lastkey, key::Esc);
    }
  }
  EXPECT_TRUE(h.term.script_done());
}

// A click on an empty row past the last record moves nothing, nor does one
// on a table with no records.
TEST(BrowseEngine, MouseOnRowsWithoutRecords) {
  Harness h;
  people(h, 2);
  Browse b{h};
  h.term.idle(1);
  h.term.key(key::mouse(key::Mouse::Click, kFirstRow + 4, 3));
  h.term.idle(1);
  h.term.key(key::Esc);
  b.run();
  for (const Call& c : b.calls) EXPECT_EQ(c.recno, 1u);
}

}  // namespace
