// korvutil dump of a table of many blocks, formatted on as many threads as
// the process may use: byte for byte what one processor writes (taskset),
// plain and CSV, memos, odd stored forms and deleted records included.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

#include "support/table_builder.h"
#include "support/table_test_util.h"

using namespace tabletest;

namespace {

// The first processor this process may run on, for taskset.
int first_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) return c;
  return 0;
}

std::string dumped(const std::string& prefix, const std::string& args, int* rc) {
  TempDir t;
  const std::string cmd = prefix + std::string(KORV_BINARY_DIR) + "/korvutil " + args + " >" +
                          (t / "out") + " 2>" + (t / "err");
  const int st = std::system(cmd.c_str());
  *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return read_file(t / "out") + read_file(t / "err");
}

TEST(DumpThreads, WritesWhatOneProcessorWrites) {
  // 62-byte records: about 8,500 to a block, so 30,000 make four.
  fake::TableBuilder t;
  t.field("NAME", 'C', 20)
      .field("AMT", 'N', 9, 2)
      .field("BORN", 'D', 8)
      .field("OK", 'L', 1)
      .field("NOTES", 'M', 10)
      .field("CITY", 'C', 13);
  const char* const names[] = {"Ann, \"the\" first", " lead blank", "Москва", "plain"};
  const char* const amounts[] = {"  1234.50", "    -0.00", "  00012.5", "*********", "", "1e3"};
  const char* const dates[] = {"20240229", "20230230", "", "19991231"};
  for (int i = 1; i <= 30000; ++i) {
    t.row({names[i % 4], amounts[i % 6], dates[i % 4], i % 3 ? "T" : "n",
           i % 997 == 0 ? "memo of " + std::to_string(i) + "\r\nsecond line" : "",
           std::string("C") + std::to_string(i)});
    if (i % 10 == 0) t.deleted();
  }
  TempDir dir;
  write_file(dir / "BIG.DBF", t.dbf());
  write_file(dir / "BIG.DBT", t.dbt());
  const std::string one = "taskset -c " + std::to_string(first_cpu()) + " ";
  for (const char* how : {"", " --csv"}) {
    const std::string args = "dump " + (dir / "BIG.DBF") + how;
    int rc1 = -1, rcn = -1;
    const std::string a = dumped(one, args, &rc1);
    const std::string b = dumped("", args, &rcn);
    ASSERT_EQ(rc1, 0) << a.substr(0, 500);
    ASSERT_EQ(rcn, 0);
    EXPECT_GT(a.size(), 1000000u);
    EXPECT_TRUE(a == b) << "dump" << how << " differs with every processor";
    EXPECT_NE(a.find("memo of 29910"), std::string::npos) << "the memos are in it";
  }
}

}  // namespace
