// The table access helpers: ISDBF, NETUSE with its questions (two stations
// on one table), ERRMESS, RECLOCK, FILLOCK, ADDREC, the RecordLock guard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/core.h"
#include "runtime/term/keys.h"
#include "support/station.h"

namespace {

using fake::Program;
using fake::Station;
namespace key = runtime::key;

fake::TableBuilder people() {
  return fake::TableBuilder().field("NAME", 'C', 10).row({"ANN"}).row({"BOB"});
}

// A box whose heading stands on row 11.
auto box_says(const std::string& text) {
  return [text](const runtime::Screen& s) { EXPECT_TRUE(fake::row_has(s, 11, text)) << s.text(); };
}

TEST(Isdbf, FirstByteDecides) {
  const struct {
    std::string bytes;
    bool table;
  } cases[] = {
      {std::string("\x03", 1) + "anything at all", true},
      {std::string("\x83", 1), true},
      {"", false},                                  // a file of 0 bytes
      {"NAME,AGE\r\nANN,31\r\n", false},            // text
      {std::string("\x30\x00\x00", 3), false},      // another product's table
      {std::string("\x06\x00\x00\x00", 4), false},  // an index file
  };
  for (const auto& c : cases) {
    Station st;
    st.put("PEOPLE", people());
    st.put("X.DBF", c.bytes);
    Program p(st, {"people"});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(core::ISDBF(p.app, "X.DBF"), c.table) << c.bytes;
    EXPECT_TRUE(st.tones().empty());  // no box was shown
  }
}

TEST(Isdbf, WhatIsNotARegularFileIsNoTable) {
  Station st;
  st.put("PEOPLE", people());
  ASSERT_EQ(::mkfifo(st.path("FIFO.DBF").c_str(), 0644), 0);
  std::filesystem::create_directory(st.path("DIR.DBF"));
  std::filesystem::create_symlink("/dev/zero", st.path("ZERO.DBF"));
  Program p(st, {"people"});
  ASSERT_TRUE(p.started());
  for (const char* name : {"FIFO.DBF", "DIR.DBF", "ZERO.DBF"}) {
    EXPECT_FALSE(core::ISDBF(p.app, name)) << name;
    EXPECT_TRUE(st.tones().empty()) << name;  // no box
  }
}

TEST(Isdbf, UnreadableFileShowsTheErrorNumberAndCountsAsATable) {
  Station a;
  a.put("PEOPLE", people());
  Station b(a.dir());
  ASSERT_TRUE(b.hold_table("PEOPLE.DBF", true).is_ok());
  Program p(a, {"people"});
  ASSERT_TRUE(p.started());
  a.check(box_says("FOPEN error #  32")).key(key::Enter);
  EXPECT_TRUE(core::ISDBF(p.app, p.g.DB_FILE));
  EXPECT_TRUE(a.term.script_done());
  // A name that does not exist: DOS error 2, right-aligned in three columns.
  a.check(box_says("FOPEN error #   2")).key(key::Enter);
  EXPECT_TRUE(core::ISDBF(p.app, "NOWHERE.DBF"));
}

TEST(Netuse, FreeTableOpensWithoutAQuestion) {
  for (bool exclusive : {false, true}) {
    Station st;
    st.put("PEOPLE", people());
    Program p(st, {"people"});
    ASSERT_TRUE(p.started());
    EXPECT_TRUE(core::NETUSE(p.app, p.g.DB_FILE, exclusive));
    EXPECT_TRUE(st.rt.db.used());
    EXPECT_EQ(st.rt.db.exclusive(), exclusive);
  }
}

// Two users: b holds the table while a starts KORV on it.
struct TwoUsers {
  TwoUsers() : b(a.dir()) { a.put("PEOPLE", people()); }
  Station a;
  Station b;
};

TEST(Netuse, SharedOpenRefusedAndGivenUpEndsTheProgram) {
  TwoUsers u;
  ASSERT_TRUE(u.b.hold_table("PEOPLE.DBF", true).is_ok());
  u.a.check(box_says("FOPEN error #  32"))
      .key(key::Enter)
      .check(box_says("File in use. Retry?"))
      .key('N');
  EXPECT_EQ(u.a.run({"people"}), 0);
  EXPECT_TRUE(u.a.term.script_done());
  EXPECT_EQ(u.a.console().rfind("KORV 3.12N", 0), 0u);  // through EXITPROC
}

TEST(Netuse, RetryAfterTheOtherUserLetGoOpensTheTable) {
  TwoUsers u;
  ASSERT_TRUE(u.b.hold_table("PEOPLE.DBF", true).is_ok());
  u.a.key(key::Enter)
      .check(box_says("File in use. Retry?"))
      .key('Y')  // still held: asked again
      .check(box_says("File in use. Retry?"))
      .then([&] { u.b.release_table(); })
      .key('Y')
      .at_idle([](const runtime::Screen& s) {
        EXPECT_TRUE(fake::row_has(s, 3, "NAME"));
        EXPECT_TRUE(fake::screen_has(s, "BOB"));
      })
      .press(key::Esc);
  EXPECT_EQ(u.a.run({"people"}), 0);
  EXPECT_TRUE(u.a.term.script_done());
}

TEST(Netuse, ExclusiveRefusedByASharedUserEndsInsteadOfBrowsingShared) {
  TwoUsers u;
  ASSERT_TRUE(u.b.hold_table("PEOPLE.DBF", false).is_ok());
  u.a.check(box_says("File in use. Retry?")).key('N');
  EXPECT_EQ(u.a.run({"/l", "people"}), 0);
  EXPECT_TRUE(u.a.term.script_done());
  EXPECT_EQ(u.a.console().rfind("KORV 3.12N", 0), 0u);
  // The NETUSE result alone: false, with the table open shared.
  Program p(u.a, {"/l", "people"});
  ASSERT_TRUE(p.started());
  u.a.key('N');
  EXPECT_FALSE(core::NETUSE(p.app, p.g.DB_FILE, true));
  EXPECT_TRUE(u.a.rt.db.used());
  EXPECT_FALSE(u.a.rt.db.exclusive());
}

TEST(Netuse, ExclusiveHolderAsksFileLockedUntilSharedWorks) {
  TwoUsers u;
  ASSERT_TRUE(u.b.hold_table("PEOPLE.DBF", true).is_ok());
  Program p(u.a, {"/l", "people"});
  ASSERT_TRUE(p.started());
  u.a.check(box_says("File in use. Retry?"))
      .key('N')
      .check(box_says("File LOCKed.Retry?"))
      .key('Y')  // still held
      .check(box_says("File LOCKed.Retry?"))
      .then([&] { ASSERT_TRUE(u.b.hold_table("PEOPLE.DBF", false).is_ok()); })  // b now shares
      .key('Y')
      // Open shared now; asked again whether to retry the exclusive open.
      .check(box_says("File in use. Retry?"))
      .key('N');
  EXPECT_FALSE(core::NETUSE(p.app, p.g.DB_FILE, true));
  EXPECT_TRUE(u.a.term.script_done());
  EXPECT_TRUE(u.a.rt.db.used());
  EXPECT_FALSE(u.a.rt.db.exclusive());
}

TEST(Netuse, ExclusiveRetryAfterSharedWorksWhenTheOtherLeaves) {
  TwoUsers u;
  ASSERT_TRUE(u.b.hold_table("PEOPLE.DBF", true).is_ok());
  Program p(u.a, {"/l", "people"});
  ASSERT_TRUE(p.started());
  u.a.key('N')
      .then([&] { u.b.release_table(); })
      .key('Y')  // File LOCKed: the shared open works now
      .check(box_says("File in use. Retry?"))
      .key('Y');  // the exclusive open closes the shared one and works
  EXPECT_TRUE(core::NETUSE(p.app, p.g.DB_FILE, true));
  EXPECT_TRUE(u.a.rt.db.exclusive());
}

TEST(Netuse, FileLockedGivenUpEndsTheProgram) {
  TwoUsers u;
  ASSERT_TRUE(u.b.hold_table("PEOPLE.DBF", true).is_ok());
  u.a.key(key::Enter)  // FOPEN error #  32
      .key('N')
      .check(box_says("File LOCKed.Retry?"))
      .key('N');
  EXPECT_EQ(u.a.run({"/l", "people"}), 0);
  EXPECT_TRUE(u.a.term.script_done());
  EXPECT_EQ(u.a.console().rfind("KORV 3.12N", 0), 0u);
  EXPECT_FALSE(u.a.term.is_entered());
}

TEST(Errmess, BoxGeometryAndColour) {
  const struct {
    std::string text;
    int x, width;
  } cases[] = {{"Short", 35, 9}, {"String not found", 31, 18}, {std::string(100, 'x'), 0, 80}};
  for (const auto& c : cases) {
    Station st;
    st.put("PEOPLE", people());
    Program p(st, {"people"});
    ASSERT_TRUE(p.started());
    const runtime::Image before = st.rt.screen.save();
    st.check([&](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 11, c.x, 1), "┌");
        EXPECT_EQ(fake::cells(s, 13, c.x + c.width - 1, 1), "╝");
        EXPECT_EQ(s.at(12, c.x + 1).attr, fake::attr_of("W+/R"));
        if (c.width < 80) {
          EXPECT_EQ(fake::cells(s, 12, c.x + (c.width - 3) / 2, 4), " Ok ");
          EXPECT_EQ(s.at(12, c.x + (c.width - 3) / 2).attr, fake::attr_of("W/N"));
          EXPECT_EQ(fake::cells(s, 11, c.x + (c.width + 1 - static_cast<int>(c.text.size())) / 2,
                                static_cast<int>(c.text.size())),
                    c.text);
        }
      }).key('x');
    EXPECT_TRUE(core::ERRMESS(p.app, c.text));
    EXPECT_TRUE(st.term.script_done());
    // The screen is as before the box.
    for (int r = 0; r < runtime::kRows; ++r)
      for (int col = 0; col < runtime::kCols; ++col)
        ASSERT_EQ(st.rt.screen.at(r, col), before.cells[r * runtime::kCols + col]);
    EXPECT_EQ(st.rt.screen.attr(), fake::attr_of("W+/R"));
  }
}

// a with the table open as the main loop opens it, b sharing it.
struct SharedTable : TwoUsers {
  SharedTable() : p(a, {"people"}) {
    EXPECT_TRUE(p.started());
    EXPECT_TRUE(p.open().is_ok());
    EXPECT_TRUE(b.hold_table("PEOPLE.DBF", false).is_ok());
  }
  Program p;
};

TEST(Locks, RecordFileAndAppendLocksAgainstAnotherStation) {
  SharedTable u;
  Program& p = u.p;
  ASSERT_TRUE(u.b.lock_record(1));
  runtime::WorkArea& db = u.a.rt.db;

  ASSERT_TRUE(db.go_to(1).is_ok());
  EXPECT_FALSE(core::RECLOCK(p.app));
  ASSERT_TRUE(db.go_to(2).is_ok());
  EXPECT_TRUE(core::RECLOCK(p.app));
  db.unlock();
  EXPECT_FALSE(core::FILLOCK(p.app));  // b holds record 1

  u.b.rt.db.unlock();
  ASSERT_TRUE(u.b.rt.db.flock());
  EXPECT_FALSE(core::ADDREC(p.app));
  EXPECT_EQ(db.lastrec(), 2u);
  EXPECT_TRUE(db.neterr());

  u.b.rt.db.unlock();
  EXPECT_TRUE(core::FILLOCK(p.app));
  db.unlock();
  EXPECT_TRUE(core::ADDREC(p.app));
  EXPECT_EQ(db.lastrec(), 3u);
  EXPECT_EQ(db.recno(), 3u);
  // The new record is locked for a.
  u.b.rt.db.unlock();
  ASSERT_TRUE(u.b.rt.db.go_bottom().is_ok());
  EXPECT_EQ(u.b.rt.db.recno(), 3u);
  EXPECT_FALSE(u.b.rt.db.rlock());
}

}  // namespace

// Whether another station could lock record `rec` now (its lock is let go).
bool free_for(Station& other, uint32_t rec) {
  const bool got = other.lock_record(rec);
  other.rt.db.unlock();
  return got;
}

TEST(RecordLock, AsksWhileTheRecordIsHeldAndReleasesOnEveryWayOut) {
  SharedTable u;
  Program& p = u.p;
  runtime::WorkArea& db = u.a.rt.db;
  ASSERT_TRUE(db.go_to(1).is_ok());

  // Refused, asked, retried until b lets go; held until the guard goes.
  ASSERT_TRUE(u.b.lock_record(1));
  u.a.check(box_says("Record in use.Retry?"))
      .key('Y')  // still held: asked again
      .check(box_says("Record in use.Retry?"))
      .then([&] { u.b.rt.db.unlock(); })
      .key('Y');
  {
    core::RecordLock lock(p.app);
    EXPECT_TRUE(lock.lock());
    EXPECT_TRUE(u.a.term.script_done());
    EXPECT_FALSE(free_for(u.b, 1));
  }
  EXPECT_TRUE(free_for(u.b, 1));

  // Given up: nothing held, nothing to release.
  ASSERT_TRUE(u.b.lock_record(1));
  u.a.key('N');
  {
    core::RecordLock lock(p.app);
    EXPECT_FALSE(lock.lock());
  }
  u.b.rt.db.unlock();

  // A run-time error during the change still lets the record go.
  try {
    core::RecordLock lock(p.app);
    ASSERT_TRUE(lock.lock());
    throw runtime::ProgramEnd{"write failed", 1, false};
  } catch (const runtime::ProgramEnd&) {
  }
  EXPECT_TRUE(free_for(u.b, 1));

  // release() lets go at once, and only once.
  core::RecordLock lock(p.app);
  ASSERT_TRUE(lock.lock());
  lock.release();
  EXPECT_TRUE(free_for(u.b, 1));
  lock.release();
}

TEST(RecordLock, AppendAsksWhileTheTableIsLocked) {
  SharedTable u;
  Program& p = u.p;
  runtime::WorkArea& db = u.a.rt.db;

  ASSERT_TRUE(u.b.rt.db.flock());
  u.a.check(box_says("NET APPEND ERROR. RETRY?")).key('N');
  {
    core::RecordLock lock(p.app);
    EXPECT_FALSE(lock.append());
  }
  EXPECT_EQ(db.lastrec(), 2u);

  u.a.check(box_says("NET APPEND ERROR. RETRY?")).then([&] { u.b.rt.db.unlock(); }).key('Y');
  {
    core::RecordLock lock(p.app);
    EXPECT_TRUE(lock.append());
    EXPECT_TRUE(u.a.term.script_done());
    EXPECT_EQ(db.lastrec(), 3u);
    EXPECT_EQ(db.recno(), 3u);
    EXPECT_FALSE(free_for(u.b, 3));
  }
  EXPECT_TRUE(free_for(u.b, 3));
}

namespace {

TEST(Locks, ARecordThatCannotBeReadAgainIsARunTimeErrorNotInUse) {
  Station st;
  st.put("PEOPLE", people().row({"CAT"}));
  st.press(key::Down)
      .idle(1)
      // Another program cuts the file short while Enter is on its way.
      .then([&st] { std::filesystem::resize_file(st.path("PEOPLE.DBF"), 32 * 2 + 1 + 11 + 5); })
      .key(key::Enter);
  EXPECT_EQ(st.run({"people"}), 1);
  EXPECT_FALSE(fake::screen_has(st.screen(), "Record in use.Retry?"));
  EXPECT_NE(st.console().find("record 2 cut short"), std::string::npos) << st.console();
}

}  // namespace
