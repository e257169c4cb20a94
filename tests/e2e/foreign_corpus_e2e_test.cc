// The tables other programs wrote (fixtures/foreign, listed in its
// MANIFEST) on korv's first screen in a real terminal: each one KORV opens
// shows the records in view with the text python3-dbfread reads in the
// table's code page; each one it refuses ends with one line saying why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/korv_e2e.h"

namespace {

namespace fs = std::filesystem;

const std::string kCorpus = std::string(KORV_FIXTURE_DIR) + "/foreign";
const std::string kOracle = KORV_SOURCE_DIR "/tests/corpus/foreign_corpus.py";

struct Entry {
  std::string table;   // the .dbf file
  std::string expect;  // "open", or "refuse: " and a text of the message
};

std::vector<Entry> manifest() {
  std::vector<Entry> out;
  std::ifstream in(kCorpus + "/MANIFEST");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::istringstream s(line);
    for (std::string c; std::getline(s, c, '\t');) cols.push_back(c);
    if (cols.size() != 5) {
      ADD_FAILURE() << "MANIFEST line with " << cols.size() << " columns: " << line;
      continue;
    }
    out.push_back({cols[0].substr(0, cols[0].find('/')), cols[4]});
  }
  return out;
}

// The table and the files beside it (.cpg, .dbt, .fpt), copied.
std::string copy_table(const e2e::Dir& d, const std::string& table) {
  const std::string stem = table.substr(0, table.rfind('.'));
  for (const auto& e : fs::directory_iterator(kCorpus)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(stem + ".", 0) == 0) d.copy("foreign/" + name, name);
  }
  return stem;
}

// "RECNO<TAB>TEXT" lines: what the first screen shows of the records in view.
std::vector<std::pair<int, std::string>> in_view(const std::string& table) {
  std::string out;
  EXPECT_EQ(e2e::run("/usr/bin/python3 " + kOracle + " screen " + kCorpus + "/" + table, &out), 0)
      << out;
  std::vector<std::pair<int, std::string>> rows;
  std::istringstream s(out);
  for (std::string line; std::getline(s, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) rows.emplace_back(std::stoi(line), line.substr(tab + 1));
  }
  return rows;
}

TEST(ForeignCorpus, FirstScreenShowsWhatDbfreadReads) {
  const std::vector<Entry> entries = manifest();
  ASSERT_FALSE(entries.empty());
  int checked = 0;
  for (const Entry& e : entries) {
    if (e.expect != "open") continue;
    SCOPED_TRACE(e.table);
    e2e::Dir d;
    const std::string stem = copy_table(d, e.table);
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start({e2e::kKorv, stem}, d.path));
    if (!e2e::browsing(t)) {
      ADD_FAILURE() << "no browse\n" << t.screen_text();
      continue;
    }
    for (const auto& [recno, text] : in_view(e.table)) {
      // The grid's first record row is screen row 5.
      EXPECT_NE(t.row_text(4 + recno).find(text), std::string::npos)
          << "record " << recno << " should show \"" << text << "\"\n"
          << t.screen_text();
      ++checked;
    }
    t.send_fkey(10);
    EXPECT_EQ(t.wait_exit(), 0);
  }
  EXPECT_GT(checked, 0);
}

TEST(ForeignCorpus, RefusedTablesEndWithOneLine) {
  for (const Entry& e : manifest()) {
    if (e.expect.rfind("refuse: ", 0) != 0) continue;
    SCOPED_TRACE(e.table);
    // A file that is no dBASE III table at all is "Not a .DBF file format",
    // the error box of the table check; a table it cannot show says why.
    std::string says = e.expect.substr(8);
    const bool not_a_table = says.rfind("first byte", 0) == 0;
    if (not_a_table) says = "Not a .DBF file format";
    e2e::Dir d;
    const std::string stem = copy_table(d, e.table);
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start({e2e::kKorv, stem}, d.path));
    if (not_a_table) {
      ASSERT_TRUE(t.wait_text(says)) << t.screen_text();
      ASSERT_TRUE(t.wait_idle());
      t.send_key(VTERM_KEY_ENTER);
    }
    EXPECT_TRUE(t.wait_exit().has_value());
    if (!not_a_table) {
      std::string screen = t.screen_text();
      std::erase(screen, '\n');  // the line may wrap at column 80
      EXPECT_NE(screen.find(says), std::string::npos) << t.screen_text();
      EXPECT_EQ(screen.find("damaged"), std::string::npos) << t.screen_text();
    }
  }
}

}  // namespace
