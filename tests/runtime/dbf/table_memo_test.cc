// Memo files as other programs write them: where a changed memo may be
// rewritten in place, where new text goes in a damaged file, and the check
// of memos that share blocks. The tables are written by python3-dbf, the
// memo files patched the way other writers lay them out, and read back by
// python3-dbfread.
#include <gtest/gtest.h>

#include "runtime/dbf/table.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;

namespace {

// MEMOS.DBF with NAME and NOTES; records 1 to 3 point at blocks 1 to 3. The
// .DBT is then written as `dbt` (a python expression over `struct`).
void write_memos(const TempDir& t, const std::string& dbt) {
  int rc = 0;
  std::string out = python(R"PY(
import dbf, struct
t = dbf.Table(')PY" + (t / "memos.dbf") +
                               R"PY(', 'NAME C(5); NOTES M', codepage='cp866')
t.open(dbf.READ_WRITE)
for n in ('a', 'b', 'c'):
    t.append((n, 'x'))
t.close()
def block(text, last=False):
    b = text + b'\x1a'
    return b if last else b + b'\0' * (512 - len(b) % 512 if len(b) % 512 else 0)
def header(next_free):
    return struct.pack('<I', next_free) + b'\0' * 508
open(')PY" + (t / "memos.dbt") +
                               R"PY(', 'wb').write()PY" + dbt + R"PY()
)PY",
                           &rc);
  ASSERT_EQ(rc, 0) << out;
}

// The memos as python3-dbfread reads them, one line per record.
std::string peer_memos(const TempDir& t) {
  int rc = 0;
  std::string out = python(R"PY(
import dbfread
for r in dbfread.DBF(')PY" + (t / "memos.dbf") +
                               R"PY('):
    m = r['NOTES']
    print(len(m), m[:6])
)PY",
                           &rc);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

std::string memo(WorkArea& db, uint32_t rec) {
  EXPECT_TRUE(db.go_to(rec).is_ok());
  return str(db.get("NOTES"));
}

// Single 0x1A terminators, the next memo in the very next block.
const char* const kTight =
    "header(4) + block(b'A' * 511) + block(b'second') + block(b'third', True)";

TEST(TableMemo, RewrittenInPlaceOnlyInsideTheBlocksItOwns) {
  TempDir t;
  write_memos(t, kTight);
  Station a(t);
  ASSERT_TRUE(a.db.use("MEMOS", true).is_ok());
  // 511 bytes own one block: saved unchanged it no longer fits with 1A 1A.
  ASSERT_TRUE(a.db.go_to(1).is_ok());
  ASSERT_TRUE(a.db.put("NOTES", Value::memo(std::string(511, 'A'))).is_ok());
  EXPECT_EQ(a.db.raw(2), "         4");
  // "second" owns block 2 whole: 510 bytes and 1A 1A fill it exactly.
  ASSERT_TRUE(a.db.go_to(2).is_ok());
  ASSERT_TRUE(a.db.put("NOTES", Value::memo(std::string(510, 'B'))).is_ok());
  EXPECT_EQ(a.db.raw(2), "         2");
  EXPECT_EQ(memo(a.db, 3), "third");
  ASSERT_TRUE(a.db.go_to(3).is_ok());
  ASSERT_TRUE(a.db.put("NOTES", Value::memo(std::string(511, 'C'))).is_ok());
  EXPECT_EQ(a.db.raw(2), "         6");
  EXPECT_EQ(a.db.memo_next_free(), 8u);
  EXPECT_EQ(a.db.check(), std::vector<std::string>{});
  a.db.close();
  EXPECT_EQ(peer_memos(t), "511 AAAAAA\n510 BBBBBB\n511 CCCCCC\n");
}

TEST(TableMemo, NewTextNeverLandsOnBlocksRecordsStillName) {
  struct Case {
    const char* what;
    const char* dbt;
    uint32_t lands;  // block of the new memo
  };
  const Case cases[] = {
      // Cut short: next-free 4, records 2 and 3 name blocks past the end.
      {"cut short", "header(4) + block(b'first')", 4},
      // Next-free left behind: record 3's memo lies past it.
      {"stale next-free", "header(3) + block(b'first') + block(b'second') + block(b'third', True)",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    write_memos(t, c.dbt);
    Station a(t);
    ASSERT_TRUE(a.db.use("MEMOS", false).is_ok());
    const std::string before2 = memo(a.db, 2), before3 = memo(a.db, 3);
    ASSERT_TRUE(a.db.go_to(1).is_ok());
    ASSERT_TRUE(a.db.rlock());
    ASSERT_TRUE(a.db.put("NOTES", Value::memo(std::string(600, 'n'))).is_ok());
    EXPECT_EQ(a.db.raw(2), std::string(9, ' ') + std::to_string(c.lands));
    EXPECT_EQ(a.db.memo_next_free(), c.lands + 2);
    // The others read as before: nothing of the new text.
    EXPECT_EQ(memo(a.db, 2), before2);
    EXPECT_EQ(memo(a.db, 3), before3);
    // Next-free only moves on.
    ASSERT_TRUE(a.db.go_to(2).is_ok());
    ASSERT_TRUE(a.db.rlock());
    ASSERT_TRUE(a.db.put("NOTES", Value::memo(std::string(600, 'm'))).is_ok());
    EXPECT_EQ(a.db.raw(2), std::string(9, ' ') + std::to_string(c.lands + 2));
    EXPECT_EQ(a.db.memo_next_free(), c.lands + 4);
    EXPECT_EQ(memo(a.db, 1), std::string(600, 'n'));
  }
}

TEST(TableMemo, AWildNextFreeIsRefusedAndChangesNothing) {
  TempDir t;
  write_memos(t, "header(0x20202020) + block(b'first', True)");
  const std::string dbf = read_file(t / "memos.dbf"), dbt = read_file(t / "memos.dbt");
  Station a(t);
  ASSERT_TRUE(a.db.use("MEMOS", true).is_ok());
  ASSERT_TRUE(a.db.go_to(1).is_ok());
  Status s = a.db.put("NOTES", Value::memo(std::string(600, 'n')));
  EXPECT_EQ(s.code(), Code::IoError);
  EXPECT_NE(s.message().find("MEMOS.DBT"), std::string::npos) << s.message();
  a.db.close();
  EXPECT_EQ(read_file(t / "memos.dbf"), dbf);
  EXPECT_EQ(read_file(t / "memos.dbt"), dbt);
}

TEST(TableMemo, CheckReportsMemosThatShareBlocks) {
  TempDir t;
  // Record 1's 600 bytes run into block 2, where record 2's memo starts;
  // record 3 names record 1's first block.
  write_memos(t, "header(4) + block(b'L' * 600) + block(b'third', True)");
  std::string d = read_file(t / "memos.dbf");
  size_t first = static_cast<unsigned char>(d[8]) | static_cast<unsigned char>(d[9]) << 8;
  const size_t rec = 1 + 5 + 10;
  d.replace(first + rec + 6, 10, "         2");
  d.replace(first + 2 * rec + 6, 10, "         1");
  write_file(t / "memos.dbf", d);
  Station a(t);
  ASSERT_TRUE(a.db.use("MEMOS", false).is_ok());
  std::vector<std::string> found = a.db.check();
  ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
  EXPECT_NE(
      found[0].find("record 3 NOTES (blocks 1-2) overlaps that of record 1 NOTES (blocks 1-2)"),
      std::string::npos)
      << found[0];
  EXPECT_NE(found[1].find("record 2 NOTES (blocks 2-2) overlaps that of record 1 NOTES"),
            std::string::npos)
      << found[1];
}

}  // namespace

// A memo longer than any buffer (python3-dbf writes them) is read whole,
// written back whole, and the check judges its end by its bytes.
TEST(TableMemo, AMemoOfAnyLengthIsReadAndWrittenWhole) {
  TempDir t;
  const size_t n = 21000000;
  write_memos(t,
              "header(41020) + block(b'first') + block(b'second') + "
              "block(b'A' * 20999999 + b'Z' + b'\\x1a', True)");
  auto env = make_posix_env(t.path);
  WorkArea db(*env);
  ASSERT_TRUE(db.use("memos.dbf", true));
  std::string text = memo(db, 3);
  ASSERT_EQ(text.size(), n);
  EXPECT_EQ(text.back(), 'Z');
  EXPECT_TRUE(db.check().empty());
  ASSERT_TRUE(db.go_to(3));
  ASSERT_TRUE(db.put("NOTES", Value::memo(text + "X")));
  text = memo(db, 3);
  EXPECT_EQ(text.size(), n + 1);
  EXPECT_EQ(text.substr(n - 1), "ZX");
  EXPECT_EQ(memo(db, 2), "second");
  EXPECT_TRUE(db.check().empty());
}
