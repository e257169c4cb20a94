// The F7 search over a table of several blocks, read and searched by many
// threads: it lands where the one-thread search lands, from any start, in
// natural and in index order, and Esc still stops it short of the match.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "edit/search.h"
#include "edit_rig.h"
#include "native/native.h"

namespace {

using edit_test::Rig;
namespace key = runtime::key;

// 38-byte records: about 13,800 to a block, so 60,000 make five.
constexpr int kRecords = 60000;

// NAME scrambles the key order; TAG holds the needles: "far" early, "edge"
// in the first record of the second block, "twin" twice, "tail" in the last
// record, "gone" in a deleted record; NO's digits are a key without an
// anchor (every record has digits).
fake::TableBuilder big_table() {
  fake::TableBuilder t;
  t.field("NAME", 'C', 20).field("NO", 'N', 7).field("TAG", 'C', 10);
  for (int i = 1; i <= kRecords; ++i) {
    std::string tag = "plain";
    if (i == 40) tag = "far";
    if (i == 13798) tag = "edge";
    if (i == 21000 || i == 45000) tag = "twin";
    if (i == kRecords) tag = "tail";
    if (i == 33333) tag = "gone";
    t.row({"K" + std::to_string((i * 7919) % 977), std::to_string(i), tag});
    if (i == 33333) t.deleted();
  }
  return t;
}

// Each record's folded search text, and the records in the work area's
// order.
struct Model {
  explicit Model(Rig& r) {
    auto& db = r.st.rt.db;
    edit::RecordSearch s(r.app());
    texts.push_back("");
    for (uint32_t i = 1; i <= db.lastrec(); ++i) {
      runtime::must(db.go_to(i));
      texts.push_back(native::translate(s.text(), r.p.g.TAB_USEFUL));
    }
    for (runtime::must(db.go_top()); !db.eof(); runtime::must(db.skip(1)))
      order.push_back(db.recno());
  }
  // The first record after `from` in order whose text holds `typed`; 0
  // when none does.
  uint32_t want(uint32_t from, const std::string& folded) const {
    auto at = std::find(order.begin(), order.end(), from);
    for (++at; at != order.end(); ++at)
      if (texts[*at].find(folded) != std::string::npos) return *at;
    return 0;
  }
  std::vector<std::string> texts;
  std::vector<uint32_t> order;
};

// SEARCH_REC from `from` with the processors set to `cpus`, answering the
// "String not found" box when `want` is 0: the record the pointer is left
// on, 0 when it went back to `from`.
uint32_t searched(Rig& r, int cpus, uint32_t from, const std::string& typed, uint32_t want) {
  auto& db = r.st.rt.db;
  r.st.env.set_cpus(cpus);
  runtime::must(db.go_to(from));
  r.st.key(key::CtrlY).type(typed).key(key::Enter).idle(1000);
  if (want == 0) {
    r.st.check(
            [](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "String not found")); })
        .key(' ');
  }
  edit::SEARCH_REC(r.app());
  return db.recno() == from && want == 0 ? 0 : db.recno();
}

const std::vector<std::string> kTexts = {"far", "edge", "twin", "tail", "gone", "nowhere", "3456"};

void expect_same(Rig& r, const std::vector<uint32_t>& starts, std::vector<int> cpus) {
  Model m(r);
  for (uint32_t from : starts) {
    for (const std::string& t : kTexts) {
      const uint32_t want = m.want(from, native::translate(t, r.p.g.TAB_USEFUL));
      for (int n : cpus)
        EXPECT_EQ(searched(r, n, from, t, want), want)
            << "from " << from << ", text " << t << ", " << n << " threads";
    }
  }
}

TEST(SearchInBlocks, LandsWhereOneThreadLands) {
  Rig r(big_table(), {"big"}, "BIG");
  expect_same(r, {1, 13797, 21000, 50000}, {1, 4, 7});
  Model m(r);
  EXPECT_EQ(m.want(1, native::translate("edge", r.p.g.TAB_USEFUL)), 13798u) << "the model";
}

TEST(SearchInBlocks, InIndexOrderLandsWhereOneThreadLands) {
  Rig r(big_table(), {"big"}, "BIG");
  r.index_on("NAME", "NAME.NTX");
  auto& db = r.st.rt.db;
  std::vector<uint32_t> starts;
  for (int nth : {0, 5000, 30000}) {
    runtime::must(db.go_top());
    runtime::must(db.skip(nth));
    starts.push_back(db.recno());
  }
  expect_same(r, starts, {1, 5});
}

TEST(SearchInBlocks, EscStopsShortOfTheMatch) {
  Rig r(big_table(), {"big"}, "BIG");
  r.st.env.set_cpus(4);
  runtime::must(r.st.rt.db.go_to(1));
  r.st.type("tail").key(key::Enter).idle(1).key(key::Esc);
  edit::SEARCH_REC(r.app());
  EXPECT_TRUE(r.st.term.script_done());
  EXPECT_GT(r.st.rt.db.recno(), 1u);
  EXPECT_LT(r.st.rt.db.recno(), static_cast<uint32_t>(kRecords));
  EXPECT_FALSE(fake::screen_has(r.st.screen(), "String not found"));
}

}  // namespace
