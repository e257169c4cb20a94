"""Kills at random moments of a change, a full and a read-only file
system, and several writers at once: afterwards the table, its memo file
and its index are the old ones whole or the new ones whole."""
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

import craft
import session

# Every record in python3-dbfread, in record order, deleted flag first.
DBFREAD = """
import struct, sys, dbfread
t = dbfread.DBF(sys.argv[1], load=True, raw=False, char_decode_errors="replace")
live, dead = iter(t.records), iter(t.deleted)
with open(sys.argv[1], "rb") as f:
    data = f.read()
count, hdr, size = struct.unpack_from("<IHH", data, 4)
for i in range(len(t.records) + len(t.deleted)):
    flag = data[hdr + i * size:hdr + i * size + 1]
    r = next(dead) if flag == b"*" else next(live)
    print(repr(("*" if flag == b"*" else " ",) + tuple(str(v) for v in r.values())))
"""


def big_table(n, memo_every=7, deleted_every=3, seed=5):
    """A table of n records with memos and deleted ones, and its .DBT."""
    rng = random.Random(seed)
    fields = [craft.field("NAME", "C", 20), craft.field("AMOUNT", "N", 10, 2),
              craft.field("BORN", "D", 8), craft.field("NOTES", "M", 10)]
    memos, rows = [], []
    for i in range(n):
        name = "".join(rng.choice("ABCDEFGHIJKLMNOPRSTUVZ") for _ in range(8)) + "%06d" % i
        m = ""
        if i % memo_every == 0:
            memos.append(("memo %d " % i).encode() * rng.randint(1, 90))
            m = len(memos)
        rows.append([name, "%.2f" % rng.uniform(-9999, 9999), "%04d%02d%02d" % (
            rng.randint(1900, 2099), rng.randint(1, 12), rng.randint(1, 28)), m])
    dbt, blocks = craft.dbt(memos)
    for r in rows:
        r[3] = str(blocks[r[3] - 1]) if r[3] else ""
    deleted = {i for i in range(n) if i % deleted_every == 1}
    return craft.dbf(fields, rows, deleted=deleted), dbt


class State:
    """What a table directory holds, as other programs read it."""

    def __init__(self, camp, d, table="T.DBF", index="I.NTX"):
        if index and not os.path.exists(os.path.join(d, index)):
            index = None
        self.check = camp.tool(d, "check", table, *([index] if index else []))
        self.records = None
        p = subprocess.run(["/usr/bin/python3", "-c", DBFREAD, os.path.join(d, table)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        self.read_error = p.stderr.decode("utf-8", "replace").strip().splitlines()[-1:] if p.returncode else None
        if p.returncode == 0:
            self.records = p.stdout
        self.peer = None
        if index:
            q = subprocess.run([camp.ntx_peer, "--check", os.path.join(d, table), os.path.join(d, index)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
            self.peer = (q.returncode, q.stdout.decode("utf-8", "replace").split("--\n")[-1][:500])
        self.leftovers = sorted(n for n in os.listdir(d) if ".korv-" in n)

    def problems(self):
        out = []
        if self.check.status != 0:
            out.append("check: %s" % (self.check.stdout + self.check.stderr).decode("utf-8", "replace")[:600])
        if self.read_error:
            out.append("python3-dbfread: %s" % self.read_error)
        if self.peer and self.peer[0] != 0:
            out.append("ntx-peer: %s" % self.peer[1])
        return out


# The one disagreement a kill can leave: the table and its index are two
# files, and a kill between the record's write and the index's leaves the
# entry of that one record as it was (an appended record's not there yet).
STALE_ENTRY = [re.compile(r"(?:I\.NTX: )?record (\d+): key '.*' in the index, .*"),
               re.compile(r"(?:I\.NTX: )?record (\d+) is missing")]
ONE_MISSING = re.compile(r"(\d+) keys for a table of (\d+) records")


def stale_entry(probs):
    """The record whose index entry alone is stale, or None."""
    recs = set()
    for p in probs:
        lines = [line for line in p.split(": ", 1)[1].splitlines() if line.strip()]
        for line in lines:
            m = next((m for m in (r.fullmatch(line.strip()) for r in STALE_ENTRY) if m), None)
            if m:
                recs.add(int(m.group(1)))
                continue
            m = ONE_MISSING.fullmatch(line.strip())
            if not m or int(m.group(2)) != int(m.group(1)) + 1:
                return None
            recs.add(int(m.group(2)))  # the last, just appended
    return recs.pop() if len(recs) == 1 else None


# Changes of a record's key in the table and its index.
KEYED = ("append-row", "append-form", "replace")


class Kills:
    def __init__(self, camp):
        self.camp = camp
        self.rng = random.Random(camp.args.seed + 7)
        camp.ntx_peer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "ntx-peer")

    def base(self, rows):
        if not hasattr(self, "_base"):
            self._base = {}
        if rows not in self._base:
            dbf, dbt = big_table(rows)
            d = self.camp.fresh_dir()
            with open(os.path.join(d, "T.DBF"), "wb") as f:
                f.write(dbf)
            with open(os.path.join(d, "T.DBT"), "wb") as f:
                f.write(dbt)
            self.camp.tool(d, "index", "T.DBF", "I.NTX", "NAME")
            files = {n: open(os.path.join(d, n), "rb").read() for n in ("T.DBF", "T.DBT", "I.NTX")}
            shutil.rmtree(d, ignore_errors=True)
            self._base[rows] = craft.Case("big%d" % rows, files, "T.DBF", "I.NTX")
        return self._base[rows]

    # Changes: (name, how), how = ("tool", argv) or ("korv", keys, the last
    # one starting the kill window). Each is run once whole to learn the new
    # state. korvutil's pack is not told of the index: it goes stale.
    OPS = [
        ("pack", ("tool", ["pack", "T.DBF"])),
        ("index", ("tool", ["index", "T.DBF", "I.NTX", "UPPER(NAME)"])),
        ("reindex", ("tool", ["reindex", "T.DBF", "I.NTX"])),
        ("append-row", ("korv", ["CtrlPgDn", "Down", "Enter", "'AAAnew", "Enter"])),
        ("append-form", ("korv", ["F4", "F6", "'AAAform", "F2"])),
        ("replace", ("korv", ["Enter", "'AAAchanged", "Enter"])),
        ("memo", ("korv", ["Right", "Right", "Right", "Enter", "'memo typed", "CtrlW"])),
        ("korv-pack", ("korv", ["AltF8", "'y"])),
        ("korv-zap", ("korv", ["AltF9", "'y"])),
        ("korv-reindex", ("korv", ["AltF7", "'y"])),
    ]

    def run_op(self, d, how, kill_after=None, uid=None):
        """Runs one change in d; with kill_after (seconds after its last
        key), kill -9 then. Returns how long the change took, whether the
        kill came before its end, and (unkilled) the run's Result."""
        kind, what = how
        t0 = time.monotonic()
        log = os.path.join(d, "log")
        if kind == "tool":
            if kill_after is None:
                r = session.run_tool([self.camp.korvutil] + what, d, self.camp.timeout, log, uid=uid)
                return time.monotonic() - t0, False, r
            env = session.sanitizer_env(log)
            p = subprocess.Popen([self.camp.korvutil] + what, cwd=d, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            try:
                p.wait(kill_after)
                return time.monotonic() - t0, False, None
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                return time.monotonic() - t0, True, None
        pty = session.Pty([self.camp.korv, "T.DBF", "I.NTX"], d, log, uid=uid)
        pty.settle(self.camp.timeout)
        for k in what[:-1]:
            pty.send(session.encode(k), 10.0)
        if kill_after is None:
            t0 = time.monotonic()
            pty.send(session.encode(what[-1]), 60.0)
            took = time.monotonic() - t0
            for k in ("Enter", "Esc"):  # a message after it ("Packed"), then quit
                pty.send(session.encode(k), 5.0)
            return took, False, pty.finish(self.camp.timeout)
        pty.write(session.encode(what[-1]))
        pty.pump(kill_after)
        killed = pty.alive()
        if killed:
            os.kill(pty.pid, signal.SIGKILL)
            os.waitpid(pty.pid, 0)
        os.close(pty.fd)
        session.sanitizer_reports(log)
        return kill_after, killed, None

    def one(self, name, how, case, new_records, took, trial):
        d = self.camp.fresh_dir()
        self.camp.lay(case, d)
        at = self.rng.uniform(0, took * 1.2)
        _, killed, _ = self.run_op(d, how, at)
        st = State(self.camp, d, index=None if name == "pack" else "I.NTX")
        probs = st.problems()
        old = self.old_records[case.name]
        if st.records is not None and st.records not in (old, new_records):
            added = st.records[len(old):] if st.records.startswith(old) else b""
            if name.startswith("append") and added.count(b"\n") == 1 and b"AAA" not in added:
                # A kill between the append and the writing of its values
                # leaves the new record blank (each file whole and checked).
                self.camp.note("%s killed at %.3fs: the appended record is blank" % (name, at))
            else:
                probs.append("records are neither the old nor the new ones")
        rec = stale_entry(probs) if killed and probs and name in KEYED else None
        if rec is not None:
            self.camp.note("%s killed at %.3fs: between the two files, the index entry of record %d"
                           " is the one before the change" % (name, at, rec))
            probs = []
        for p in probs:
            self.camp.report("kills", "%s killed at %.3fs (%s)" % (name, at, "during" if killed else "after"),
                             p, d, case=case)
        # the next replacement of the table or index takes away what the
        # killed one left
        if st.leftovers and how[0] == "tool":
            self.camp.tool(d, *how[1])
            left = [n for n in os.listdir(d) if ".korv-" in n]
            if left:
                self.camp.report("kills", name, "temporary files of a killed run stay: %s" % left, d, case=case)
        shutil.rmtree(d, ignore_errors=True)

    def part(self):
        rows = 20000 if self.camp.args.long else 4000
        trials = 40 if self.camp.args.long else 4
        case = self.base(rows)
        self.old_records = {}
        d = self.camp.fresh_dir()
        self.camp.lay(case, d)
        old = State(self.camp, d)
        if old.problems():
            print("kills: the base table is not clean: %s" % old.problems())
        self.old_records[case.name] = old.records
        shutil.rmtree(d, ignore_errors=True)
        items = []
        for name, how in self.OPS:
            d = self.camp.fresh_dir()
            self.camp.lay(case, d)
            took, _, r = self.run_op(d, how)
            for f in r.findings:
                self.camp.report("kills", name + " (whole)", f, d, case=case)
            new = State(self.camp, d, index=None if name == "pack" else "I.NTX")
            for p in new.problems():
                self.camp.report("kills", name + " (whole)", p, d, case=case)
            if new.records == old.records and name not in ("index", "reindex", "korv-reindex"):
                self.camp.report("kills", name + " (whole)", "the change changed nothing", d, case=case)
            shutil.rmtree(d, ignore_errors=True)
            for t in range(trials):
                items.append((name, how, case, new.records, max(took, 0.05), t))
        print("kills: %d kills over %d changes of a %d-record table" % (len(items), len(self.OPS), rows),
              flush=True)
        self.camp.parallel(self.one, items)
