#!/usr/bin/python3
"""The attack campaign: damaged and crafted tables, memo files and indexes
through every korvutil command and through korv in a real pseudo-terminal,
kills at random moments during changes, a full and a read-only file system,
several writers at once, key floods and resize storms.

    tests/attack/attack.py --build build/asan [PART...] [--long] [--seed N]

PARTS: files, korv, kills, disk, writers, keys (all by default). The short
form (the default, a ctest) takes a sample of each part; --long, or
KORV_ATTACK_LONG=1, runs every crafted case and many random ones. Anything
but a clean message and a clean exit is a finding: a sanitizer report, a
signal, a hang, a file changed that should not change, a file torn by a
kill, the terminal left in raw mode or on the alternate screen. Each
finding is printed with the directory it was kept in (--keep, default a
temporary directory), and the exit status is 1 when there was any.
"""
import argparse
import concurrent.futures
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no cache files in the source tree

import craft    # noqa: E402
import disk     # noqa: E402
import keys     # noqa: E402
import kills    # noqa: E402
import session  # noqa: E402
import writers  # noqa: E402

NTX_PEER = os.path.join(HERE, "..", "peers", "ntx-peer")


class Campaign:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.korvutil = os.path.join(self.build, "korvutil")
        self.korv = os.path.join(self.build, "korv_e2e")
        self.rng = random.Random(args.seed)
        self.work = tempfile.mkdtemp(prefix="korv-attack-")
        os.chmod(self.work, 0o755)  # the read-only cases run as another user
        self.keep = args.keep or os.path.join(self.work, "findings")
        os.makedirs(self.keep, exist_ok=True)
        self.lock = threading.Lock()
        self.findings = 0
        self.runs = 0
        self.seq = 0
        # a print spooler that takes the job and drops it
        self.bin = os.path.join(self.work, "bin")
        os.makedirs(self.bin)
        with open(os.path.join(self.bin, "lp"), "w") as f:
            f.write("#!/bin/sh\ncat >/dev/null\n")
        os.chmod(os.path.join(self.bin, "lp"), 0o755)
        self.timeout = args.timeout

    # --- bookkeeping ---------------------------------------------------
    def fresh_dir(self):
        with self.lock:
            self.seq += 1
            n = self.seq
        d = os.path.join(self.work, "c%06d" % n)
        os.makedirs(os.path.join(d, "log"))
        return d

    def lay(self, case, d):
        for name, data in case.files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)

    def report(self, part, case_name, what, d, detail="", case=None):
        with self.lock:
            self.findings += 1
            kept = os.path.join(self.keep, "%s-%04d" % (part, self.findings))
            if d and os.path.isdir(d):
                shutil.copytree(d, kept, dirs_exist_ok=True,
                                ignore=shutil.ignore_patterns("log"))
            if case is not None:  # the files as they were before the run
                os.makedirs(os.path.join(kept, "before"), exist_ok=True)
                self.lay(case, os.path.join(kept, "before"))
            text = "FINDING [%s] %s\n  case: %s\n  kept: %s%s" % (
                part, what, case_name, kept, ("\n  " + detail) if detail else "")
            print(text, flush=True)
            os.makedirs(kept, exist_ok=True)
            with open(os.path.join(kept, "finding.txt"), "w") as f:
                f.write(text + "\n")

    def note(self, text):
        """Something seen that is known and no finding."""
        with self.lock:
            print("note: " + text, flush=True)

    def counted(self):
        with self.lock:
            self.runs += 1

    @staticmethod
    def digest(d):
        out = {}
        for n in sorted(os.listdir(d)):
            p = os.path.join(d, n)
            if os.path.isfile(p) and n != "log":
                with open(p, "rb") as f:
                    out[n] = hashlib.sha1(f.read()).hexdigest()
        return out

    def tool(self, d, *argv, timeout=None):
        self.counted()
        # CSV lines end in CR LF, the one control byte korvutil writes there
        return session.run_tool([self.korvutil] + list(argv), d, timeout or self.timeout,
                                os.path.join(d, "log"), crlf="--csv" in argv)

    def check_ok(self, d, table, index=None):
        argv = [table] + ([index] if index else [])
        r = self.tool(d, "check", *argv)
        return r.status == 0

    # --- part: files through korvutil ----------------------------------
    def all_file_cases(self):
        """Every crafted case, from every base table (and its indexes)."""
        bases = list(craft.base_cases())
        for b in bases:
            yield b
            yield from craft.dbf_header_cases(b)
            yield from craft.field_cases(b)
            yield from craft.memo_cases(b)
            yield from craft.record_cases(b)
        for b in self.indexed_bases():
            yield b
            yield from craft.ntx_cases(b)
        for b in bases[:3]:
            yield from craft.ndx_cases(b)

    def indexed_bases(self):
        if hasattr(self, "_indexed"):
            return self._indexed
        out = []
        pairs = [("alltypes", "alltypes_amount.ntx"), ("alltypes", "alltypes_born.ntx"),
                 ("alltypes", "alltypes_active.ntx"), ("big", "big_name.ntx"),
                 ("big", "big_name_shuffled.ntx"), ("big", "big_amount.ntx"),
                 ("big", "big_name_unique.ntx"), ("cyrillic", "cyrillic_name.ntx"),
                 ("alltypes", "hdr_fill256.ntx"), ("alltypes", "hdr_nonul.ntx"),
                 ("alltypes", "hdr_short.ntx")]
        for table, ntx in pairs:
            files = {"T.DBF": craft.fixture(table + ".dbf"), "I.NTX": craft.fixture(ntx)}
            try:
                files["T.DBT"] = craft.fixture(table + ".dbt")
            except OSError:
                pass
            out.append(craft.Case("%s+%s" % (table, ntx), files, "T.DBF", "I.NTX", "NAME"))
        # an index korvutil writes for the small table
        d = self.fresh_dir()
        dbf, dbt = craft.people()
        base = craft.Case("people", {"T.DBF": dbf, "T.DBT": dbt}, "T.DBF", key="NAME")
        self.lay(base, d)
        for key, name in (("NAME", "N.NTX"), ("AMOUNT", "A.NTX"), ("BORN", "B.NTX")):
            self.tool(d, "index", "T.DBF", name, key)
            if os.path.exists(os.path.join(d, name)):
                with open(os.path.join(d, name), "rb") as f:
                    out.append(base.with_file(name, f.read(), "ntx:" + key))
                    out[-1].index = name
        self._indexed = out
        return out

    def file_case(self, case):
        """Every korvutil command on one case; the reading ones change
        nothing, the writing ones leave a whole table or none changed."""
        d = self.fresh_dir()
        self.lay(case, d)
        t, x = case.table, case.index
        before = self.digest(d)
        reading = [["info", t], ["dump", t], ["dump", t, "--csv"], ["check", t] + ([x] if x else [])]
        if x:
            reading += [["keys", t, x], ["seek", t, x, "A"], ["seek", t, x, "-1"], ["seek", t, x, ""]]
        clean = None
        for argv in reading:
            r = self.tool(d, *argv)
            allowed = {0, 1, 2} if argv[0] in ("check", "seek") else {0, 2}
            if r.status is not None and r.status not in allowed:
                r.findings.append("exit status %d" % r.status)
            if argv[0] == "check":
                clean = r.status == 0
            if r.status == 2 and r.stderr.count(b"\n") > 3:
                r.findings.append("error of %d lines" % r.stderr.count(b"\n"))
            for f in r.findings:
                self.report("files", case.name, "korvutil %s: %s" % (" ".join(argv), f), d, case=case)
            if self.digest(d) != before:
                self.report("files", case.name, "korvutil %s changed a file" % " ".join(argv), d, case=case)
                return
        # the writing commands, each on a fresh copy
        writing = [["pack", t], ["index", t, "NEW.NTX", case.key or "NAME"]]
        if x:
            writing.append(["reindex", t, x])
        for argv in writing:
            w = self.fresh_dir()
            self.lay(case, w)
            r = self.tool(w, *argv)
            if r.status is not None and r.status not in (0, 2):
                r.findings.append("exit status %d" % r.status)
            leftovers = [n for n in os.listdir(w) if ".korv-" in n]
            if leftovers:
                r.findings.append("temporary files left: %s" % leftovers)
            if r.status == 2 and self.digest(w) != before:
                r.findings.append("failed (%s) yet changed a file" % r.stderr.strip()[:200])
            if r.status == 0 and clean:
                idx = "NEW.NTX" if argv[0] == "index" else x
                if not self.check_ok(w, t, idx if argv[0] != "pack" else None):
                    r.findings.append("check fails after it")
            for f in r.findings:
                self.report("files", case.name, "korvutil %s: %s" % (" ".join(argv), f), w, case=case)
            shutil.rmtree(w, ignore_errors=True)
        shutil.rmtree(d, ignore_errors=True)

    # --- part: korv in a terminal on the same files ----------------------
    SCRIPTS = {
        # (changes allowed, keys): a script that may not change anything
        # runs with /N or moves only
        "nav": (False, ["PgDn", "End", "PgDn", "CtrlPgDn", "Down", "Down", "CtrlHome", "Home",
                        "PgUp", "CtrlEnd", "Right", "Right", "Right", "Right", "Right", "Left",
                        "CtrlPgUp", "Up"]),
        "look": (False, ["AltF1", "Esc", "F2", "PgDn", "Esc", "ShiftF1", "Esc", "F1", "Esc",
                         "AltF2", "'y", "Enter", "Esc",
                         "AltF5", "'A", "Enter", "F5", "'3", "Enter", "F7", "'a", "Enter", "F7",
                         "'zz", "Enter", "Esc", "AltF4", "Down", "Enter", "Esc", "Esc"]),
        "cells": (True, ["Enter", "Esc", "Right", "Enter", "Esc", "Right", "Enter", "Esc",
                          "Right", "Enter", "Esc", "Right", "Enter", "PgDn", "Esc", "Right",
                          "Enter", "Esc", "F4", "PgDn", "PgDn", "PgUp", "Esc", "Esc"]),
        "edit": (True, ["Enter", "'Q", "Enter", "Down", "Enter", "'1", "Enter", "F8", "Right",
                        "Right", "Right", "Right", "Enter", "'memo text", "CtrlW", "Esc",
                        "CtrlPgDn", "Down", "Down", "'new", "Enter", "Up", "F4", "'Z", "Enter",
                        "F6", "'form", "Enter", "CtrlW", "Esc"]),
        "maint": (True, ["AltF4", "Down", "Enter", "'Y", "Enter", "Esc", "AltF7", "'Y", "Enter",
                         "Esc", "AltF8", "'Y", "Enter", "Esc", "AltF9", "'N", "Enter", "Esc"]),
    }

    def korv_session(self, case, script, argv_extra=(), rows=25, cols=80, part="korv"):
        changes, steps = self.SCRIPTS[script]
        d = self.fresh_dir()
        self.lay(case, d)
        clean = self.check_ok(d, case.table, case.index)
        before = self.digest(d)
        self.counted()
        argv = [self.korv] + list(argv_extra) + [case.table] + ([case.index] if case.index else [])
        p = session.Pty(argv, d, os.path.join(d, "log"), rows, cols,
                        {"PATH": self.bin + ":" + os.environ.get("PATH", "")})
        p.settle(self.timeout)
        for s in steps:
            if not p.alive():
                break
            p.send(session.encode(s), 3.0)
        r = p.finish(self.timeout)
        if r.status is not None and r.status not in (0, 1):
            r.findings.append("exit status %d" % r.status)
        name = "%s [korv %s, script %s]" % (case.name, " ".join(argv[1:]), script)
        if (not changes or "/N" in argv_extra) and self.digest(d) != before:
            r.findings.append("a file changed, though the keys only looked")
        leftovers = [n for n in os.listdir(d) if ".korv-" in n]
        if leftovers and r.status is not None:
            r.findings.append("temporary files left: %s" % leftovers)
        if changes and clean and r.status == 0 and not self.check_ok(d, case.table, case.index):
            r.findings.append("check fails after the session")
        for f in r.findings:
            self.report(part, name, f, d, case=case)
        shutil.rmtree(d, ignore_errors=True)

    # --- driving ----------------------------------------------------------
    def parallel(self, fn, items):
        with concurrent.futures.ThreadPoolExecutor(self.args.jobs) as ex:
            for fut in concurrent.futures.as_completed([ex.submit(fn, *i) for i in items]):
                fut.result()

    def part_files(self):
        cases = list(self.all_file_cases())
        if self.args.long:
            pick = cases
            pick += [m for c in craft.base_cases() for m in craft.random_mutations(c, self.rng, 200)]
            pick += [m for c in self.indexed_bases() for m in craft.random_mutations(c, self.rng, 100)]
        else:
            pick = self.rng.sample(cases, min(len(cases), self.args.sample))
        print("files: %d cases (of %d crafted)" % (len(pick), len(cases)), flush=True)
        self.parallel(self.file_case, [(c,) for c in pick])

    def part_korv(self):
        cases = list(self.all_file_cases())
        n = len(cases) if self.args.long else min(len(cases), self.args.sample // 4)
        pick = cases if self.args.long else self.rng.sample(cases, n)
        names = sorted(self.SCRIPTS)
        items = []
        for i, c in enumerate(pick):
            script = names[i % len(names)]
            extra = ("/N",) if script == "look" or i % 7 == 3 else ()
            items.append((c, script, extra))
        print("korv: %d sessions" % len(items), flush=True)
        self.parallel(self.korv_session, items)

    def part_kills(self):
        kills.Kills(self).part()

    def part_keys(self):
        keys.Keys(self).part()

    def part_writers(self):
        writers.Writers(self).part()

    def part_disk(self):
        disk.Disk(self).part()

    def run(self, parts):
        t0 = time.monotonic()
        for p in parts:
            getattr(self, "part_" + p)()
        print("%d runs, %d findings, %.0fs (seed %d)" % (self.runs, self.findings,
                                                        time.monotonic() - t0, self.args.seed))
        if self.findings == 0 and not self.args.keep:
            shutil.rmtree(self.work, ignore_errors=True)
        return 1 if self.findings else 0


PARTS = ["files", "korv", "kills", "disk", "writers", "keys"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("parts", nargs="*", choices=PARTS + [[]], default=[])
    ap.add_argument("--build", required=True, help="build directory with korvutil and korv_e2e")
    ap.add_argument("--long", action="store_true", default=os.environ.get("KORV_ATTACK_LONG") == "1")
    ap.add_argument("--seed", type=int, default=int(os.environ.get("KORV_ATTACK_SEED", "1")))
    ap.add_argument("--sample", type=int, default=120, help="file cases in the short form")
    ap.add_argument("--jobs", type=int, default=min(os.cpu_count() or 2, 8))
    ap.add_argument("--timeout", type=int, default=30, help="seconds before a run counts as a hang")
    ap.add_argument("--keep", help="where findings are kept")
    args = ap.parse_args()
    return Campaign(args).run(args.parts or PARTS)


if __name__ == "__main__":
    sys.exit(main())
