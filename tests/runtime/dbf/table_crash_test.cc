// Crash safety: a child process changing a table is killed (SIGKILL) at many
// instants; the table must open afterwards with the old or the new contents
// whole - never a torn record, memo, count or file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>

#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;

namespace {

// Memo text of record `rec` in its version `v`: self-describing, so a
// reader can tell a whole memo from a torn one. Lengths vary so that some
// rewrites fit in place and some move to new blocks.
std::string memo_text(uint32_t rec, int v) {
  std::string head = "R" + std::to_string(rec) + "v" + std::to_string(v) + ":";
  size_t len = 20 + (rec * 131 + static_cast<uint32_t>(v) * 977) % 1400;
  std::string s = head;
  while (s.size() < len)
    s += static_cast<char>('a' + (s.size() + rec + static_cast<uint32_t>(v)) % 26);
  return s;
}

bool memo_whole(uint32_t rec, const std::string& m) {
  if (m.empty()) return true;
  std::string head = "R" + std::to_string(rec) + "v";
  if (m.compare(0, head.size(), head) != 0) return false;
  int v = std::atoi(m.c_str() + head.size());
  return m == memo_text(rec, v);
}

std::string name_of(uint32_t rec) { return "R" + std::to_string(rec); }

void sleep_us(long us) {
  struct timespec ts {
    us / 1000000, (us % 1000000) * 1000
  };
  ::nanosleep(&ts, nullptr);
}

// Runs `body` in a child that is killed `delay_us` after it said it was
// ready (or left to finish when it is quicker).
template <typename F>
void run_and_kill(long delay_us, F body) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    body(ready[1]);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  sleep_us(delay_us);
  ::kill(pid, SIGKILL);
  int st;
  ::waitpid(pid, &st, 0);
}

std::string make_memo_table() {
  return make_dbf({{"NAME", 'C', 12, 0}, {"NOTES", 'M', 10, 0}}, {}, true);
}

TEST(TableCrash, AppendsAndMemoWritesKilledAnywhere) {
  TempDir t;
  write_file(t / "M.DBF", make_memo_table());
  std::string dbt(512, '\0');
  dbt[0] = 1;
  write_file(t / "M.DBT", dbt);
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    long delay = static_cast<long>(rng() % 30000);
    run_and_kill(delay, [&](int ready) {
      auto env = make_posix_env(t.path);
      WorkArea db(*env);
      if (!db.use("M", false)) ::_exit(1);
      (void)!::write(ready, "r", 1);
      std::mt19937 r2(static_cast<unsigned>(round));
      for (int i = 0; i < 1000; ++i) {
        if (!db.append_blank()) ::_exit(2);
        uint32_t n = db.recno();
        if (!db.put("NAME", Value::chr(name_of(n)))) ::_exit(3);
        if (!db.put("NOTES", Value::chr(memo_text(n, 0)))) ::_exit(4);
        // Rewrite an earlier memo: in place or moved.
        if (!db.go_to(1 + r2() % n) || !db.rlock()) ::_exit(5);
        uint32_t j = db.recno();
        std::string cur = db.get("NOTES")->str();
        int v = cur.empty() ? 0 : std::atoi(cur.c_str() + name_of(j).size() + 1) + 1;
        if (!db.put("NOTES", Value::chr(memo_text(j, v)))) ::_exit(6);
        db.unlock();
      }
    });
    auto env = make_posix_env(t.path);
    WorkArea db(*env);
    ASSERT_TRUE(db.use("M", true));
    uint32_t n = db.lastrec();
    for (uint32_t r = 1; r <= n; ++r) {
      ASSERT_TRUE(db.go_to(r));
      std::string name = rtrim(str(db.get("NAME")));
      // A child killed between append and replace leaves a blank record
      // (later rounds append after it).
      if (!name.empty()) {
        ASSERT_EQ(name, name_of(r)) << "record " << r;
      }
      ASSERT_TRUE(memo_whole(r, str(db.get("NOTES"))))
          << "record " << r << ": " << str(db.get("NOTES"));
    }
    // An append killed before its count was written leaves its record
    // after the counted ones, which the check knows for what it is.
    for (const std::string& p : db.check()) ADD_FAILURE() << p;
  }
}

// The table for pack and zap: `n` records, every third deleted, memos.
void make_pack_table(const TempDir& t, uint32_t n) {
  std::vector<std::vector<std::string>> rows;
  std::string dbt(512, '\0');
  for (uint32_t r = 1; r <= n; ++r) {
    std::string text = memo_text(r, 0) + "\x1A\x1A";
    uint32_t b = static_cast<uint32_t>(dbt.size() / 512);
    dbt += text;
    dbt.resize((dbt.size() + 511) / 512 * 512, '\0');
    std::string ptr = std::to_string(b);
    ptr = std::string(10 - ptr.size(), ' ') + ptr;
    if (r % 3 == 0)
      rows.push_back({"*", name_of(r), ptr});
    else
      rows.push_back({name_of(r), ptr});
  }
  uint32_t nf = static_cast<uint32_t>(dbt.size() / 512);
  for (int i = 0; i < 4; ++i)
    dbt[static_cast<size_t>(i)] = static_cast<char>((nf >> (8 * i)) & 0xFF);
  write_file(t / "P.DBF", make_dbf({{"NAME", 'C', 12, 0}, {"NOTES", 'M', 10, 0}}, rows, true));
  write_file(t / "P.DBT", dbt);
}

// Contents as the list of (name, memo ok) of every record, with flags.
std::string contents(WorkArea& db) {
  std::string out;
  if (!db.go_top()) return "<go_top failed>";
  while (!db.eof()) {
    out += rtrim(str(db.get("NAME"))) + (db.deleted() ? "*" : "");
    std::string m = str(db.get("NOTES"));
    uint32_t r = static_cast<uint32_t>(std::atoi(out.c_str() + out.rfind('R') + 1));
    if (m != memo_text(r, 0)) out += "(bad memo)";
    out += ",";
    if (!db.skip()) return out + "<skip failed>";
  }
  return out;
}

TEST(TableCrash, PackAndZapKilledAnywhere) {
  const uint32_t kRecords = 3000;
  TempDir base;
  make_pack_table(base, kRecords);
  std::string old_contents, packed_contents;
  long pack_us = 0;
  {
    TempDir t;
    fs::copy_file(base / "P.DBF", t / "P.DBF");
    fs::copy_file(base / "P.DBT", t / "P.DBT");
    auto env = make_posix_env(t.path);
    WorkArea db(*env);
    ASSERT_TRUE(db.use("P", true));
    old_contents = contents(db);
    struct timespec a, b;
    ::clock_gettime(CLOCK_MONOTONIC, &a);
    ASSERT_TRUE(db.pack());
    ::clock_gettime(CLOCK_MONOTONIC, &b);
    pack_us = (b.tv_sec - a.tv_sec) * 1000000 + (b.tv_nsec - a.tv_nsec) / 1000;
    packed_contents = contents(db);
    ASSERT_EQ(db.lastrec(), kRecords - kRecords / 3);
  }
  ASSERT_EQ(old_contents.find("bad"), std::string::npos);
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    bool zap = round % 3 == 2;
    SCOPED_TRACE(std::string(zap ? "zap " : "pack ") + std::to_string(round));
    TempDir t;
    fs::copy_file(base / "P.DBF", t / "P.DBF");
    fs::copy_file(base / "P.DBT", t / "P.DBT");
    long delay = static_cast<long>(rng() % static_cast<unsigned long>(pack_us * 2 + 200));
    run_and_kill(delay, [&](int ready) {
      auto env = make_posix_env(t.path);
      WorkArea db(*env);
      if (!db.use("P", true)) ::_exit(1);
      (void)!::write(ready, "r", 1);
      Status s = zap ? db.zap() : db.pack();
      ::_exit(s.is_ok() ? 0 : 2);
    });
    auto env = make_posix_env(t.path);
    WorkArea db(*env);
    ASSERT_TRUE(db.use("P", true));
    std::string now = contents(db);
    if (zap)
      EXPECT_TRUE(now == old_contents || now.empty()) << now.substr(0, 200);
    else
      EXPECT_TRUE(now == old_contents || now == packed_contents) << now.substr(0, 200);
  }
}

}  // namespace
