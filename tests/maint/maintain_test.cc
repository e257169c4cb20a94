/*
 * Runs the commands that reindex, pack and zap a table, and checks both their dialogue and the
 * files they leave. The fixture opens a copied table with an index on NAME; a test scripts the
 * answers, calls the command and then looks at the return value, the queued keys and the sharing
 * mode. In these tests a finished command gives RET_VAL 0, a refused one 1 with no key queued. The
 * files are then read again by other programs, by a second station or by a fresh work area, after
 * the table is closed. Faults injected at single writes check that table and index stay matched.
 */
#include <gtest/gtest.h>

#include <climits>

#include "maint/maint.h"
#include "maint_fixture.h"
#include "runtime/fake/fault_env.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "support/screen_text.h"

namespace {

using maint_test::MaintDir;
using support::cells;
namespace fs = std::filesystem;
namespace key = runtime::key;

// Searches the frames the terminal recorded, so it finds messages that are gone by the time the
// command returns. Cells lie row after row, 80 to a row: row 11, column 30 is cell 910. Each cell
// is cut to one byte, so text must be ASCII.
bool some_frame_shows(const MaintDir& t, int row, int col, const std::string& text) {
  for (const auto& f : t.term.frames) {
    std::string bytes;
    for (size_t c = 0; c < text.size(); ++c)
      bytes += static_cast<char>(f.cells[static_cast<size_t>(row * 80 + col) + c].ch);
    if (bytes == text) return true;
  }
  return false;
}

// A table with an index on NAME; deleted.dbf has records 2, 4 and 5 marked.
struct Indexed : MaintDir {
  // Whatever the fixture, the copy is called T.DBF, so the helpers below can use fixed names. The
  // new index is left open as the table's order.
  explicit Indexed(const std::string& table = "deleted.dbf") {
    copy(table, "T.DBF");
    open_table("T.DBF");
    runtime::Status s = runtime::ntx_index_on(rt.db, "NAME", "T.NTX", false, rt.eval_ctx());
    // EXPECT, because ASSERT returns from the function and cannot be used in a constructor.
    EXPECT_TRUE(s.is_ok()) << s.message();
    // open_table was given no index and so cleared NTX_FILE; INDEX_DBF asks nothing while it is
    // empty.
    g.NTX_FILE = "T.NTX";
  }
  // Checks the files on disk, so callers have the table closed by then. Three readers must agree:
  // the runtime's own, the peer reader and, if it has been built, korvutil.
  void expect_index_valid(size_t entries) {
    auto e = runtime::ntx_read_entries(env, "T.NTX");
    ASSERT_TRUE(e.is_ok()) << e.status().message();
    EXPECT_EQ(e->size(), entries);
    std::string out;
    EXPECT_EQ(maint_test::run(
                  maint_test::ntx_peer() + "--check " + path("T.DBF") + " " + path("T.NTX"), &out),
              0)
        << out;
    std::string util = std::string(KORV_BINARY_DIR) + "/korvutil";
    if (fs::exists(util)) {
      EXPECT_EQ(maint_test::run(util + " check " + path("T.DBF"), &out), 0) << out;
      // The index too, once korvutil has a checker for it.
      int rc = maint_test::run(util + " check " + path("T.DBF") + " " + path("T.NTX"), &out);
      // Without a checker for indexes the exit code says nothing about this one, so it is ignored.
      if (out.find("no checker") == std::string::npos) {
        EXPECT_EQ(rc, 0) << out;
      }
    }
  }
  // Counts with dbfread, which leaves out records marked deleted. An output that is no number also
  // gives 0, so a result of 0 means an empty table just when the exit code check passes too.
  int dbfread_count() {
    std::string out;
    EXPECT_EQ(maint_test::run("/usr/bin/python3 -c \"import dbfread; print(len(list(dbfread.DBF('" +
                                  path("T.DBF") + "'))))\"",
                              &out),
              0)
        << out;
    return std::atoi(out.c_str());
  }
};

// Another station with the table open shared.
struct OtherStation {
  explicit OtherStation(const std::string& dir) : env(runtime::make_posix_env(dir)), db(*env) {}
  // env must stay declared before db: members are built in this order and destroyed in reverse,
  // and db is constructed from *env.
  std::unique_ptr<runtime::Env> env;
  runtime::WorkArea db;
};

TEST(IndexDbf, NothingWithoutAnIndexOrWhenDeclined) {
  Indexed t;
  t.g.NTX_FILE = "";
  maint::INDEX_DBF(t.app, t.call);  // no question: the script is empty
  EXPECT_EQ(t.call.RET_VAL, 1);
  t.g.NTX_FILE = "T.NTX";
  t.term.key('n');
  maint::INDEX_DBF(t.app, t.call);
  EXPECT_EQ(t.call.RET_VAL, 1);
  EXPECT_TRUE(t.queued().empty());
  EXPECT_FALSE(t.rt.db.exclusive());
}

TEST(IndexDbf, RebuildsUnderExclusiveUse) {
  Indexed t("big.dbf");
  // The index goes stale: a record changes while it is not open.
  t.rt.db.close_order();
  ASSERT_TRUE(t.rt.db.go_to(1).is_ok());
  ASSERT_TRUE(t.rt.db.rlock());
  ASSERT_TRUE(t.rt.db.put("NAME", runtime::Value::chr("ZZZZZZZZZZ")).is_ok());
  t.rt.db.unlock();
  // The stale index still opens here; in the last test, where the changed record is the first in
  // the order, opening it fails.
  ASSERT_TRUE(runtime::ntx_set_index(t.rt.db, "T.NTX", t.rt.eval_ctx()).is_ok());
  auto stale = runtime::ntx_check(t.rt.db, "T.NTX", t.rt.eval_ctx());
  ASSERT_TRUE(stale.is_ok());
  // Entries in this list are complaints; without one the rebuild would have nothing to prove.
  ASSERT_FALSE(stale->empty());

  t.term.check(
      [&](const runtime::Screen& sc) { EXPECT_EQ(cells(sc, 11, 32, 15), "┌Reindex DBF ?╥"); });
  t.term.key('y');
  maint::INDEX_DBF(t.app, t.call);
  EXPECT_TRUE(some_frame_shows(t, 11, 30, "Rebuildin' index..."));
  EXPECT_TRUE(t.rt.db.exclusive());
  ASSERT_NE(t.rt.db.order(), nullptr);
  EXPECT_EQ(t.call.RET_VAL, 0);
  EXPECT_EQ(t.queued(), std::vector<int>{31});
  // Other stations are kept out until the table is reopened.
  OtherStation other(t.dir);
  EXPECT_FALSE(other.db.use("T.DBF", false).is_ok());
  // Closing gives up the exclusive use, so the table can be opened shared again.
  t.rt.db.close();
  ASSERT_TRUE(t.rt.db.use("T.DBF", false).is_ok());
  ASSERT_TRUE(runtime::ntx_set_index(t.rt.db, "T.NTX", t.rt.eval_ctx()).is_ok());
  auto fresh = runtime::ntx_check(t.rt.db, "T.NTX", t.rt.eval_ctx());
  ASSERT_TRUE(fresh.is_ok()) << fresh.status().message();
  EXPECT_TRUE(fresh->empty()) << (*fresh)[0];
  t.rt.db.close();
  t.expect_index_valid(300);
}

TEST(PackRec, RemovesDeletedRecordsAndRebuildsTheIndex) {
  Indexed t;
  ASSERT_EQ(t.rt.db.lastrec(), 5u);
  t.term.key('y');
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 11, 35, 9), "┌─Packed╥");
    // By the time the notice appears the pack is done: 5 records less the 3 marked ones.
    EXPECT_EQ(t.rt.db.lastrec(), 2u);
  });
  t.term.key(key::Esc);
  maint::PACK_REC(t.app, t.call);
  EXPECT_TRUE(t.term.script_done());
  EXPECT_TRUE(some_frame_shows(t, 11, 35, "Packing..."));
  EXPECT_EQ(t.rt.db.lastrec(), 2u);
  ASSERT_NE(t.rt.db.order(), nullptr);
  EXPECT_EQ(t.call.RET_VAL, 0);
  EXPECT_EQ(t.queued(), std::vector<int>{31});
  t.rt.db.close();
  t.expect_index_valid(2);
  EXPECT_EQ(t.dbfread_count(), 2);
}

TEST(PackRec, NothingDeletedStillRebuildsAndSaysPacked) {
  Indexed t("big.dbf");
  // Enter closes the notice, as Esc does above.
  t.term.keys({'y', key::Enter});
  maint::PACK_REC(t.app, t.call);
  EXPECT_TRUE(t.term.script_done());
  EXPECT_EQ(t.rt.db.lastrec(), 300u);
  t.rt.db.close();
  t.expect_index_valid(300);
}

TEST(PackRec, DeclinedChangesNothing) {
  Indexed t;
  t.term.key(key::Esc);
  maint::PACK_REC(t.app, t.call);
  EXPECT_EQ(t.rt.db.lastrec(), 5u);
  EXPECT_EQ(t.call.RET_VAL, 1);
  EXPECT_TRUE(t.queued().empty());
  EXPECT_FALSE(t.rt.db.exclusive());
  EXPECT_NE(t.rt.db.order(), nullptr);
}

TEST(PackRec, ExclusiveTableNeedsNoReopen) {
  MaintDir t;
  t.copy("deleted.dbf", "T.DBF");
  // Must come before open_table, which passes it on as the mode to open the table in.
  t.g.IS_EXCL = true;
  t.open_table("T.DBF");
  t.term.keys({'y', key::Enter});
  maint::PACK_REC(t.app, t.call);
  EXPECT_EQ(t.rt.db.lastrec(), 2u);
  // No index was open before the pack, and none may appear after it.
  EXPECT_EQ(t.rt.db.order(), nullptr);
  EXPECT_EQ(t.call.RET_VAL, 0);
}

TEST(ZapRec, EmptiesTableAndIndexAndClosesIt) {
  Indexed t;
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 11, 27, 26), "┌ZAP DBF!!! Are you sure?╥");
  });
  t.term.key('y');
  t.term.check([&](const runtime::Screen& s) { EXPECT_EQ(cells(s, 11, 35, 9), "┌─Zapped╥"); });
  t.term.key(key::Enter);
  maint::ZAP_REC(t.app, t.call);
  EXPECT_TRUE(t.term.script_done());
  EXPECT_FALSE(t.rt.db.used());
  EXPECT_EQ(t.call.RET_VAL, 0);
  EXPECT_EQ(t.queued(), std::vector<int>{31});
  // The name is kept although the table is closed, so the index can be opened again with it.
  EXPECT_EQ(t.g.NTX_FILE, "T.NTX");
  t.expect_index_valid(0);
  EXPECT_EQ(t.dbfread_count(), 0);
  // The main loop opens it again in its configured mode.
  ASSERT_TRUE(t.rt.db.use(t.g.DB_FILE, false).is_ok());
  EXPECT_EQ(t.rt.db.lastrec(), 0u);
}

// A kill at any write of a pack or zap leaves the table and its index a
// pair, the old ones or the new ones: the index is written before anything
// is renamed, never rebuilt after the new table is in place.
TEST(PackRec, KillAtAnyWriteLeavesTableAndIndexAPair) {
  for (bool zap : {false, true}) {
    long writes = 0;  // counted by the undisturbed run, n = 0
    for (long n = 0; n <= writes; ++n) {
      SCOPED_TRACE((zap ? "zap, kill at write " : "pack, kill at write ") + std::to_string(n));
      Indexed t("big.dbf");
      // Marking one record makes the results distinguishable: 300 for the old table, 299 after a
      // pack, 0 after a zap.
      ASSERT_TRUE(t.rt.db.go_to(7).is_ok());
      ASSERT_TRUE(t.rt.db.rlock());
      ASSERT_TRUE(t.rt.db.del().is_ok());
      t.rt.db.unlock();
      fake::Fault kill;
      kill.op = fake::Op::Write;
      // Run 0 gets a fault too far off to be reached, so it completes and yields the number of
      // writes; each later run is killed at write n.
      kill.nth = n == 0 ? LONG_MAX : n;
      kill.crash = true;
      t.env.faults().arm(kill);
      t.term.keys({'y', key::Enter});
      try {
        if (zap)
          maint::ZAP_REC(t.app, t.call);
        else
          maint::PACK_REC(t.app, t.call);
      } catch (const runtime::ProgramEnd&) {
      }
      // A killed command leaves answers unread; they are dropped before the fixture goes away.
      t.term.drop_script();
      const bool killed = t.env.faults().fired();
      if (n == 0) writes = t.env.faults().calls(fake::Op::Write);
      t.env.faults().disarm();
      t.rt.db.close();
      // A new environment and work area see just what is on disk, as a restarted program would.
      fake::FakeEnv env(t.dir);
      runtime::WorkArea db(env);
      ASSERT_TRUE(db.use("T.DBF", false).is_ok());
      // A killed run must still show the old 300 records, since the writes come before the
      // renames.
      EXPECT_EQ(db.lastrec(), killed ? 300u : zap ? 0u : 299u);
      auto c = runtime::ntx_check(db, "T.NTX", runtime::EvalContext());
      ASSERT_TRUE(c.is_ok()) << c.status().message();
      EXPECT_TRUE(c->empty()) << (*c)[0];
    }
    // Guards against a loop that passes because hardly any write was counted.
    EXPECT_GT(writes, 1);
  }
}

TEST(Maintenance, TableHeldElsewhereAnsweredNoStaysSharedWithItsIndex) {
  // Pack, reindex and zap alike: "File in use. Retry?" answered no.
  for (int which = 0; which < 3; ++which) {
    Indexed t;
    OtherStation other(t.dir);
    ASSERT_TRUE(other.db.use("T.DBF", false).is_ok());
    // Moves off to record 3, so the position checked below is the one set by the reopening.
    ASSERT_TRUE(t.rt.db.go_to(3).is_ok());
    t.term.key('y');
    t.term.check([&](const runtime::Screen& s) {
      // The other station's shared use is what blocks the exclusive one.
      EXPECT_EQ(cells(s, 11, 29, 21), "┌File in use. Retry?╥");
    });
    t.term.key('n');
    if (which == 0) maint::PACK_REC(t.app, t.call);
    if (which == 1) maint::INDEX_DBF(t.app, t.call);
    if (which == 2) maint::ZAP_REC(t.app, t.call);
    EXPECT_TRUE(t.term.script_done()) << which;
    ASSERT_TRUE(t.rt.db.used()) << which;
    EXPECT_FALSE(t.rt.db.exclusive());
    EXPECT_EQ(t.rt.db.lastrec(), 5u);
    ASSERT_NE(t.rt.db.order(), nullptr);
    EXPECT_EQ(t.rt.db.indexkey(), "NAME");
    auto first = t.rt.db.order()->first();
    ASSERT_TRUE(first.is_ok());
    // After the refusal the table stands on the first record in index order.
    EXPECT_EQ(t.rt.db.recno(), *first);
    EXPECT_EQ(t.call.RET_VAL, 1);
    EXPECT_TRUE(t.queued().empty());
    // Both stations go on using it.
    EXPECT_TRUE(other.db.go_to(5).is_ok());
    EXPECT_TRUE(t.rt.db.go_to(5).is_ok());
  }
}

// The index went stale while open (another station changed the first
// record in its order without it): Alt-F7 rebuilds it from its header's
// key, however little its entries fit the table now.
TEST(IndexDbf, RebuildsAnIndexThatWentStaleWhileOpen) {
  Indexed t("big.dbf");
  auto first = t.rt.db.order()->first();
  ASSERT_TRUE(first.is_ok());
  OtherStation other(t.dir);
  ASSERT_TRUE(other.db.use("T.DBF", false).is_ok());
  ASSERT_TRUE(other.db.go_to(*first).is_ok() && other.db.rlock().is_ok());
  // This station has no index open, so the key changes in the table while T.NTX keeps the old one.
  ASSERT_TRUE(other.db.put("NAME", runtime::Value::chr("ZZZZZZZZZZ")).is_ok());
  other.db.close();
  runtime::WorkArea probe(*other.env);
  ASSERT_TRUE(probe.use("T.DBF", false).is_ok());
  runtime::EvalContext ctx;
  ctx.db = &probe;
  // Confirms the starting point: an ordinary opening of this index is refused, yet the rebuild has
  // to succeed.
  ASSERT_EQ(runtime::ntx_set_index(probe, "T.NTX", ctx).code(), runtime::Code::Invalid);
  // Closed, like the other station's table, so that nothing holds T.DBF when INDEX_DBF asks for
  // exclusive use.
  probe.close();
  t.term.key('y');
  maint::INDEX_DBF(t.app, t.call);
  EXPECT_TRUE(t.term.script_done());
  ASSERT_NE(t.rt.db.order(), nullptr);
  EXPECT_EQ(t.call.RET_VAL, 0);
  t.rt.db.close();
  t.expect_index_valid(300);
}

}  // namespace
