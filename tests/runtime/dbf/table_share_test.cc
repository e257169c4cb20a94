// Two stations on one table: exclusive against shared opens, record and file
// locks, locks released on close, another descriptor closed without losing
// locks, another station's appends and changes becoming visible. Two work
// areas in one process already act as two stations (OFD locks); one test
// forks a real second process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "runtime/fake/fake_env.h"
#include "runtime/fake/fault_env.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;

namespace {

TEST(TableShare, ExclusiveAgainstSharedOpens) {
  TempDir t;
  copy_fixture(t, "alltypes");
  Station a(t), b(t);
  ASSERT_TRUE(a.db.use("ALLTYPES", true));
  Status s = b.db.use("alltypes.dbf", false);
  EXPECT_EQ(s.code(), Code::Busy);
  EXPECT_EQ(s.dos_error(), 32);
  EXPECT_TRUE(b.db.neterr());
  EXPECT_FALSE(b.db.used());
  // FOPEN of a table held exclusively: error 32 (ISDBF's "FOPEN error #  32").
  EXPECT_EQ(b.env->open("ALLTYPES.DBF", Access::Read, Share::DenyNone).status().dos_error(), 32);
  EXPECT_EQ(b.env->open("ALLTYPES.DBT", Access::Read, Share::DenyNone).status().dos_error(), 32);
  a.db.close();
  ASSERT_TRUE(b.db.use("alltypes", false));
  EXPECT_FALSE(b.db.neterr());
  EXPECT_EQ(a.db.use("alltypes", true).code(), Code::Busy);
  EXPECT_TRUE(a.db.neterr());
  ASSERT_TRUE(a.db.use("alltypes", false));  // shared beside shared
  EXPECT_FALSE(a.db.neterr());
  // FOPEN beside shared users is fine.
  EXPECT_TRUE(a.env->open("ALLTYPES.DBF", Access::Read, Share::DenyNone).is_ok());
}

TEST(TableShare, RecordAndFileLocksConflict) {
  TempDir t;
  copy_fixture(t, "deleted");
  Station a(t), b(t);
  ASSERT_TRUE(a.db.use("deleted", false));
  ASSERT_TRUE(b.db.use("deleted", false));
  ASSERT_TRUE(a.db.go_to(3));
  ASSERT_TRUE(b.db.go_to(3));
  EXPECT_TRUE(a.db.rlock());
  EXPECT_TRUE(a.db.rlock());  // again: still ours
  EXPECT_FALSE(b.db.rlock());
  EXPECT_FALSE(b.db.flock());
  ASSERT_TRUE(b.db.go_to(4));
  EXPECT_TRUE(b.db.rlock());
  // A new RLOCK releases the previous record lock.
  ASSERT_TRUE(a.db.go_to(2));
  EXPECT_TRUE(a.db.rlock());
  ASSERT_TRUE(b.db.go_to(3));
  EXPECT_TRUE(b.db.rlock());
  a.db.unlock();
  b.db.unlock();
  // FLOCK keeps others from record locks and appends.
  EXPECT_TRUE(a.db.flock());
  EXPECT_FALSE(b.db.rlock());
  Status s = b.db.append_blank();
  EXPECT_EQ(s.code(), Code::Busy);
  EXPECT_TRUE(b.db.neterr());
  EXPECT_EQ(b.db.lastrec(), 5u);
  ASSERT_TRUE(a.db.append_blank());  // the holder of the file lock may append
  EXPECT_FALSE(a.db.neterr());
  a.db.unlock();
  ASSERT_TRUE(b.db.append_blank());
  EXPECT_FALSE(b.db.neterr());
  EXPECT_EQ(b.db.recno(), 7u);
  // The appended record is locked for its appender.
  ASSERT_TRUE(a.db.go_to(7));
  EXPECT_FALSE(a.db.rlock());
  b.db.close();  // closing releases every lock
  EXPECT_TRUE(a.db.rlock());
}

TEST(TableShare, ClosingAnotherOpenOfTheTableKeepsLocks) {
  TempDir t;
  copy_fixture(t, "deleted");
  Station a(t), b(t);
  ASSERT_TRUE(a.db.use("deleted", false));
  ASSERT_TRUE(a.db.go_to(1));
  ASSERT_TRUE(a.db.rlock());
  // ISDBF-style look at the first byte through FOPEN, then closed.
  {
    auto f = a.env->open("DELETED.DBF", Access::Read, Share::DenyNone);
    ASSERT_TRUE(f.is_ok());
  }
  {
    WorkArea again(*a.env);  // another work area of the same process, closed
    ASSERT_TRUE(again.use("deleted", false));
  }
  ASSERT_TRUE(b.db.use("deleted", false));
  EXPECT_FALSE(b.db.rlock());
}

TEST(TableShare, OtherStationsAppendsAndChangesBecomeVisible) {
  TempDir t;
  copy_fixture(t, "deleted");
  Station a(t), b(t);
  ASSERT_TRUE(a.db.use("deleted", false));
  ASSERT_TRUE(b.db.use("deleted", false));
  ASSERT_TRUE(a.db.go_bottom());
  EXPECT_EQ(a.db.recno(), 5u);
  ASSERT_TRUE(b.db.append_blank());
  ASSERT_TRUE(b.db.put("NAME", Value::chr("six")));
  b.db.unlock();
  // Skipping past the last known record finds the new one.
  ASSERT_TRUE(a.db.skip());
  EXPECT_FALSE(a.db.eof());
  EXPECT_EQ(a.db.recno(), 6u);
  EXPECT_EQ(rtrim(str(a.db.get("NAME"))), "six");
  ASSERT_TRUE(b.db.append_blank());
  b.db.unlock();
  EXPECT_EQ(a.db.lastrec(), 7u);
  ASSERT_TRUE(a.db.go_bottom());
  EXPECT_EQ(a.db.recno(), 7u);
  // A change: seen after locking the record (re-read), and on moving to it.
  ASSERT_TRUE(a.db.go_to(1));
  ASSERT_TRUE(b.db.go_to(1));
  ASSERT_TRUE(b.db.rlock());
  ASSERT_TRUE(b.db.put("NAME", Value::chr("ONE")));
  b.db.unlock();
  ASSERT_TRUE(a.db.rlock());
  EXPECT_EQ(rtrim(str(a.db.get("NAME"))), "ONE");
  a.db.unlock();
  ASSERT_TRUE(b.db.rlock());
  ASSERT_TRUE(b.db.put("NAME", Value::chr("uno")));
  b.db.unlock();
  ASSERT_TRUE(a.db.go_to(1));
  EXPECT_EQ(rtrim(str(a.db.get("NAME"))), "uno");
}

TEST(TableShare, SharedMemoWritesDoNotOverlap) {
  TempDir t;
  copy_fixture(t, "alltypes");
  Station a(t), b(t);
  ASSERT_TRUE(a.db.use("alltypes", false));
  ASSERT_TRUE(b.db.use("alltypes", false));
  ASSERT_TRUE(a.db.go_to(3));
  ASSERT_TRUE(b.db.go_to(7));
  ASSERT_TRUE(a.db.rlock());
  ASSERT_TRUE(b.db.rlock());
  ASSERT_TRUE(a.db.put("NOTES", Value::chr(std::string(900, 'a'))));
  ASSERT_TRUE(b.db.put("NOTES", Value::chr(std::string(900, 'b'))));
  EXPECT_NE(a.db.raw(6), b.db.raw(6));
  ASSERT_TRUE(a.db.go_to(7));
  EXPECT_EQ(str(a.db.get("NOTES")), std::string(900, 'b'));
  ASSERT_TRUE(b.db.go_to(3));
  EXPECT_EQ(str(b.db.get("NOTES")), std::string(900, 'a'));
}

// The other station as a real process: it holds record 2 and the table
// shared until told to go; its death releases everything.
TEST(TableShare, ForkedStationHoldsLocksUntilItEnds) {
  TempDir t;
  copy_fixture(t, "deleted");
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only the parent keeps a write end of `go`: its death is the child's EOF.
    ::close(go[1]);
    ::close(ready[0]);
    auto env = make_posix_env(t.path);
    WorkArea db(*env);
    char c = 'x';
    if (db.use("DELETED", false) && db.go_to(2) && db.rlock()) c = 'k';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(go[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'k');
  Station a(t);
  EXPECT_EQ(a.db.use("deleted", true).code(), Code::Busy);
  EXPECT_TRUE(a.db.neterr());
  ASSERT_TRUE(a.db.use("deleted", false));
  ASSERT_TRUE(a.db.go_to(2));
  EXPECT_FALSE(a.db.rlock());
  EXPECT_FALSE(a.db.flock());
  ASSERT_TRUE(a.db.go_to(3));
  EXPECT_TRUE(a.db.rlock());
  ::kill(pid, SIGKILL);
  int st;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(a.db.go_to(2));
  EXPECT_TRUE(a.db.rlock());
  EXPECT_TRUE(a.db.flock());
  a.db.close();
  EXPECT_TRUE(a.db.use("deleted", true));
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(go[0]);
  ::close(go[1]);
}

// Files without write permission (the fake refuses their opens for writing
// as the host does for any user but root): looked at shared, whatever use
// was asked for; every change says why it cannot be made.
TEST(TableShare, ReadOnlyFilesOpenSharedForReading) {
  TempDir t;
  copy_fixture(t, "alltypes");
  const std::string before = read_file(t / "alltypes.dbf");
  fake::FakeEnv env(t.path);
  env.faults().deny_writes("alltypes.dbf");
  env.faults().deny_writes("alltypes.dbt");
  WorkArea db(env);
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive);
    ASSERT_TRUE(db.use("alltypes", exclusive));
    EXPECT_TRUE(db.read_only());
    EXPECT_TRUE(db.memo_read_only());
    EXPECT_FALSE(db.exclusive());
    ASSERT_TRUE(db.go_to(1));
    EXPECT_EQ(str(db.get("NOTES")), "Ring before noon.");
    EXPECT_FALSE(db.rlock());  // no write access, so no write lock
    EXPECT_EQ(db.put("NAME", Value::chr("x")).dos_error(), 5);
    EXPECT_FALSE(db.append_blank().is_ok());
    Status p = db.pack();
    EXPECT_NE(p.message().find("read-only"), std::string::npos) << p.message();
  }
  db.close();
  EXPECT_EQ(read_file(t / "alltypes.dbf"), before);
}

}  // namespace

namespace {

// The byte ranges other programs on the network see: probed with raw locks
// from another open of the same files.
TEST(TableShare, LockLayoutFollowsTheConventions) {
  TempDir t;
  copy_fixture(t, "alltypes");
  Station a(t);
  auto probe_env = make_posix_env(t.path);
  auto probe = probe_env->open("ALLTYPES.DBF", Access::ReadWrite, Share::DenyNone);
  ASSERT_TRUE(probe.is_ok());
  File& p = **probe;
  auto free_at = [&](uint64_t off, uint64_t len = 1) {
    Status s = p.lock(off, len, true);
    if (s) (void)p.unlock(off, len);
    return s.is_ok();
  };
  ASSERT_TRUE(a.db.use("alltypes", false));
  // A shared open holds a read lock on the share byte: others may read-lock it.
  EXPECT_TRUE(p.lock(kShareByte, 1, false));
  EXPECT_FALSE(free_at(kShareByte));
  ASSERT_TRUE(p.unlock(kShareByte, 1));
  ASSERT_TRUE(a.db.go_to(5));
  ASSERT_TRUE(a.db.rlock());
  EXPECT_FALSE(free_at(kLockBase + 5));
  EXPECT_TRUE(free_at(kLockBase + 4));
  EXPECT_TRUE(free_at(kLockBase + 6));
  EXPECT_TRUE(free_at(kLockBase));  // the append byte
  a.db.unlock();
  EXPECT_TRUE(free_at(kLockBase + 5));
  ASSERT_TRUE(a.db.flock());
  EXPECT_FALSE(free_at(kLockBase));
  EXPECT_FALSE(free_at(kLockBase + 123456));
  EXPECT_FALSE(free_at(2 * kLockBase - 1));
  EXPECT_TRUE(free_at(2 * kLockBase));
  EXPECT_TRUE(free_at(kLockBase - 1));
  a.db.unlock();
  EXPECT_TRUE(free_at(kLockBase, kLockBase));
  // Appends wait for the append byte; memo writes for the memo file's lock.
  ASSERT_TRUE(p.lock(kLockBase, 1, true));
  EXPECT_EQ(a.db.append_blank().code(), Code::Busy);
  EXPECT_TRUE(a.db.neterr());
  ASSERT_TRUE(p.unlock(kLockBase, 1));
  auto memo = probe_env->open("ALLTYPES.DBT", Access::ReadWrite, Share::DenyNone);
  ASSERT_TRUE(memo.is_ok());
  ASSERT_TRUE((*memo)->lock(kLockBase, 1, true));
  ASSERT_TRUE(a.db.go_to(2));
  ASSERT_TRUE(a.db.rlock());
  EXPECT_EQ(a.db.put("NOTES", Value::chr(std::string(2000, 'n'))).code(), Code::Busy);
  ASSERT_TRUE((*memo)->unlock(kLockBase, 1));
  EXPECT_TRUE(a.db.put("NOTES", Value::chr(std::string(2000, 'n'))));
  // An exclusive open write-locks the share byte and every record.
  a.db.close();
  memo->reset();
  probe->reset();
  ASSERT_TRUE(a.db.use("alltypes", true));
  auto late = probe_env->open("ALLTYPES.DBF", Access::Read, Share::DenyNone);
  EXPECT_EQ(late.status().dos_error(), 32);
}

}  // namespace

namespace {

// No descriptor of a table, its memo file or a packed replacement leaks
// into programs started meanwhile (the print spooler): they would keep the
// locks alive.
TEST(TableShare, TableDescriptorsAreClosedOnExec) {
  TempDir t;
  copy_fixture(t, "alltypes");
  Station a(t);
  ASSERT_TRUE(a.db.use("alltypes", true));
  ASSERT_TRUE(a.db.pack());
  ASSERT_TRUE(a.db.zap());
  int seen = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (ec || target.rfind(t.path, 0) != 0) continue;
    int fd = std::stoi(e.path().filename().string());
    ++seen;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
  }
  EXPECT_EQ(seen, 2);  // the table and its memo file
}

}  // namespace

namespace {

// The record read again after the lock may be gone (another program cut the
// file short): the lock fails with that error and is let go, and no replace
// can write the record from what was read before.
TEST(TableShare, ARecordThatCannotBeReadAgainIsNotLocked) {
  TempDir t;
  copy_fixture(t, "deleted");
  Station a(t), b(t);
  ASSERT_TRUE(a.db.use("deleted", false));
  ASSERT_TRUE(a.db.go_to(2));
  const std::string path = t / "deleted.dbf";
  const uint64_t cut = a.db.header() + a.db.recsize() + a.db.recsize() / 2;
  for (bool file_lock : {false, true}) {
    SCOPED_TRACE(file_lock);
    const std::string before = read_file(path);
    fs::resize_file(path, cut);
    Status s = file_lock ? a.db.flock() : a.db.rlock();
    EXPECT_EQ(s.code(), Code::Corrupt) << s.message();
    EXPECT_NE(s.message().find("record 2"), std::string::npos) << s.message();
    EXPECT_FALSE(a.db.put("NAME", Value::chr("stale")).is_ok());
    // Nobody holds a lock now.
    ASSERT_TRUE(b.db.use("deleted", false));
    ASSERT_TRUE(b.db.go_to(1));
    EXPECT_TRUE(b.db.flock());
    b.db.close();
    write_file(path, before);
    ASSERT_TRUE(a.db.go_to(2));
  }
}

}  // namespace

namespace {

// A read that fails after the lock, or a lock call that fails: an error of
// its own, not a lock held by another station, and no lock left behind
// that a replace could write stale bytes under.
TEST(TableShare, AFailedReadOrLockIsAnErrorAndHoldsNothing) {
  for (fake::Op op : {fake::Op::Read, fake::Op::Lock}) {
    SCOPED_TRACE(fake::op_name(op));
    TempDir t;
    copy_fixture(t, "deleted");
    Station a(t), b(t);
    fake::FaultEnv faulty(*a.env);
    WorkArea db(faulty);
    ASSERT_TRUE(db.use("deleted", false));
    ASSERT_TRUE(db.go_to(2));
    // Another station changes the record meanwhile.
    ASSERT_TRUE(b.db.use("deleted", false));
    ASSERT_TRUE(b.db.go_to(2));
    ASSERT_TRUE(b.db.rlock());
    ASSERT_TRUE(b.db.put("NAME", Value::chr("theirs")));
    b.db.unlock();
    faulty.arm({op, 1, EIO});
    Status s = db.rlock();
    EXPECT_TRUE(faulty.fired());
    EXPECT_EQ(s.code(), Code::IoError) << s.message();
    faulty.disarm();
    EXPECT_FALSE(db.put("NUM", Value::num(1)).is_ok());
    ASSERT_TRUE(b.db.rlock());  // nobody holds record 2
    EXPECT_EQ(rtrim(str(b.db.get("NAME"))), "theirs");
  }
}

}  // namespace
