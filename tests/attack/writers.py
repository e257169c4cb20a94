"""Two and three writers at once on one table: each appends records of its
own through the browse's blank row or the form's F6 and changes a field of
records of its own, answering the retry questions yes. Afterwards every
record a writer added is there once, whole, with its own text, every
change is there, and the table and index pass the checks."""
import os
import re
import shutil
import threading
import time

import kills
import session

RETRY = re.compile(rb"Retry\?|RETRY\?")


class Writer:
    def __init__(self, camp, d, tag, mode, appends, edits, column=1):
        self.camp, self.d, self.tag, self.mode = camp, d, tag, mode
        self.appends, self.edits = appends, edits
        self.column = column  # 1 AMOUNT (the record's number), 0 NAME (tag + number)
        self.result = None
        self.asked = 0

    def step(self, p, key, wait=5.0):
        seen = len(p.out)
        p.send(session.encode(key), wait)
        # another station holds the lock: retry until it lets go
        for _ in range(200):
            if not RETRY.search(bytes(p.out[seen:])):
                return
            self.asked += 1
            seen = len(p.out)
            time.sleep(0.02)
            p.send(b"y", wait)

    def run(self):
        p = session.Pty([self.camp.korv, "T.DBF", "I.NTX"], self.d, os.path.join(self.d, "log"))
        p.settle(self.camp.timeout)
        if self.mode == "form":
            self.step(p, "F4")
        for k in range(self.appends):
            text = "'%s%03d" % (self.tag, k)
            if self.mode == "form":
                for key in ("F6", text, "F2"):
                    self.step(p, key)
            else:
                for key in ("CtrlPgDn", "Down", "Enter", text, "Enter", "CtrlPgUp"):
                    self.step(p, key)
        if self.mode == "form":
            self.step(p, "F4")
        # each writer changes AMOUNT of its own records, found by going to
        # their numbers
        for rec in self.edits:
            value = "'%d" % rec if self.column else "'%s%d" % (self.tag, rec)
            for key in ["F5", "'%d" % rec, "Enter", "Home"] + ["Right"] * self.column + [
                    "Enter", "CtrlY", value, "Enter", "CtrlPgUp"]:
                self.step(p, key)
        self.result = p.finish(self.camp.timeout)


class Writers:
    def __init__(self, camp):
        self.camp = camp
        self.k = kills.Kills(camp)

    def run_all(self, ws, label, d, case):
        """Runs the writers at once; reports their own findings and statuses
        and what other programs find in the files. The records as
        python3-dbfread reads them, or None."""
        threads = [threading.Thread(target=w.run) for w in ws]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for w in ws:
            self.camp.counted()
            for f in w.result.findings:
                self.camp.report("writers", label, "%s: %s" % (w.tag, f), d, case=case)
            if w.result.status not in (0, None):
                self.camp.report("writers", label, "%s: exit status %s: %s" % (
                    w.tag, w.result.status, session.last_words(w.result)), d, case=case)
        st = kills.State(self.camp, d)
        for p in st.problems():
            self.camp.report("writers", label, p, d, case=case)
        if st.records is None:
            return None
        return [eval(line) for line in st.records.decode("utf-8", "replace").splitlines()]

    def race(self, n, mode, appends):
        case = self.k.base(300)
        d = self.camp.fresh_dir()
        self.camp.lay(case, d)
        tags = ["W%d-" % i for i in range(n)]
        edits = [[r for r in range(2 + i, 60, n * 3)] for i in range(n)]
        ws = [Writer(self.camp, d, tags[i], mode, appends, edits[i]) for i in range(n)]
        label = "%d writers, %s appends" % (n, mode)
        rows = self.run_all(ws, label, d, case)
        if rows is None:
            return
        names = [r[1] for r in rows]
        for tag in tags:
            for k in range(appends):
                text = "%s%03d" % (tag, k)
                c = names.count(text)
                if c != 1:
                    self.camp.report("writers", label, "%s is there %d times" % (text, c), d, case=case)
        for r in rows:
            if any(r[1].startswith(t) for t in tags) and r[1] not in ["%s%03d" % (t, k) for t in tags
                                                                    for k in range(appends)]:
                self.camp.report("writers", label, "a torn or mixed record: %r" % (r,), d, case=case)
        for w in ws:
            for rec in w.edits:
                if float(rows[rec - 1][2] or 0) != rec:
                    self.camp.report("writers", label, "%s: record %d's change lost: %r" % (
                        w.tag, rec, rows[rec - 1]), d, case=case)
        if len(rows) != 300 + n * appends:
            self.camp.report("writers", label, "%d records, not %d" % (len(rows), 300 + n * appends),
                             d, case=case)
        shutil.rmtree(d, ignore_errors=True)

    def same_records(self):
        """Two writers on the same records at once, one changing NAME, the
        other AMOUNT: neither change may undo the other."""
        case = self.k.base(300)
        d = self.camp.fresh_dir()
        self.camp.lay(case, d)
        recs = list(range(2, 42 if self.camp.args.long else 14))
        ws = [Writer(self.camp, d, "N", "row", 0, recs, column=0),
              Writer(self.camp, d, "A", "row", 0, recs, column=1)]
        label = "2 writers on the same records"
        rows = self.run_all(ws, label, d, case)
        if rows is None:
            return
        for rec in recs:
            r = rows[rec - 1]
            if r[1] != "N%d" % rec or float(r[2] or 0) != rec:
                self.camp.report("writers", label, "record %d lost a change: %r" % (rec, r), d, case=case)
        shutil.rmtree(d, ignore_errors=True)

    def part(self):
        appends = 40 if self.camp.args.long else 6
        items = []
        for n in (1, 2, 3):
            for mode in ("row", "form"):
                items.append((n, mode, appends))
        print("writers: %d races" % (len(items) + 1), flush=True)
        self.camp.parallel(self.race, items)
        self.same_records()
