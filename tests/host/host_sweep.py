#!/usr/bin/python3
"""korv and korvutil as a new user of a Unix host runs them: host paths of
every shape, names that are not ASCII (and bytes that are not UTF-8), exit
statuses, standard streams closed or redirected, terminals and locales of
many kinds, files the user may not read. Every korv run must also give the
terminal back as it was lent (tests/attack/session.py checks that).

    host_sweep.py --build BUILD_DIR      (exit 1 and one line per fault)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "attack"))
import session  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "fixtures", "big.dbf")
DELETED = os.path.join(HERE, "..", "fixtures", "deleted.dbf")
NOBODY = 65534


def host(name):
    """A name as the shell passes it: str with undecodable bytes escaped."""
    return name.decode("utf-8", "surrogateescape") if isinstance(name, bytes) else name


class Sweep:
    def __init__(self, build):
        self.korv = os.path.join(build, "korv_e2e")
        self.korvutil = os.path.join(build, "korvutil")
        self.root = tempfile.mkdtemp(prefix="korv-host-")
        os.chmod(self.root, 0o755)
        self.logdir = os.path.join(self.root, "log")
        os.makedirs(self.logdir)
        self.faults = []
        self.runs = 0

    def fault(self, what, detail=""):
        self.faults.append(what + (": " + detail if detail else ""))

    def put(self, rel, src=FIXTURE):
        path = os.path.join(self.root, host(rel))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(src, path)
        return path

    def run_korv(self, args, cwd=None, env=None, keys=(), rows=25, cols=80, uid=None, unset=()):
        """korv ARGS in a terminal; (first settled screen, screen after keys, Result)."""
        self.runs += 1
        argv = [self.korv] + [host(a) for a in args]
        if unset:
            argv = ["/usr/bin/env"] + ["-u" + v for v in unset] + argv
        p = session.Pty(argv, cwd or self.root, self.logdir, rows, cols, env, uid)
        p.settle(5)
        p.pump(0.1)
        first = p.text()
        for k in keys:
            p.send(session.encode(k), 3)
        shown = p.text()
        r = p.finish(10)
        r.last = p.text()
        return first, shown, r

    def run_tool(self, args, cwd=None, stdout=subprocess.PIPE, uid=None):
        self.runs += 1
        argv = [session.program_for(self.korvutil, uid)] + \
            [host(a).encode("utf-8", "surrogateescape") for a in args]
        preexec = session.as_user(uid)
        p = subprocess.run(argv, cwd=cwd or self.root, stdin=subprocess.DEVNULL, stdout=stdout,
                           stderr=subprocess.PIPE, timeout=60, preexec_fn=preexec)
        return p.returncode, (p.stdout or b"").decode("utf-8", "replace"), \
            p.stderr.decode("utf-8", "replace")

    # korv's command line: the table each host word opens (its DOS path on
    # the frame), or the "Can't locate" line.
    def paths(self):
        r = self.root
        for rel in ("a b/c d.dbf", "q'uote/it's.dbf", 'dq"x/t"y.dbf', "back\\slash/b\\s.dbf",
                    "CASE/Mixed.Dbf", "CASE/upper.DBF", "long/" + "x" * 120 + ".dbf",
                    "ext/t.xyz", "ext/noext", "Документы/таблица.dbf", "Café/résumé.dbf",
                    "日本/表.dbf", "emoji😀/t😀.dbf", b"bad\xff/x\xfe.dbf", "top.dbf",
                    "n" * 251 + ".dbf", "proj.v2/t.dbf", ".cache/x/t.dbf", "a.b/t.dbf"):
            self.put(rel)
        os.makedirs(os.path.join(r, "dirtable.dbf"))
        os.symlink(os.path.join(r, "CASE"), os.path.join(r, "linkdir"))
        os.symlink(os.path.join(r, "top.dbf"), os.path.join(r, "linktab.dbf"))
        cases = [
            (["a b/c d"], "A B\\C D.DBF", 0),
            (["q'uote/it's"], "Q'UOTE\\IT'S.DBF", 0),
            (['dq"x/t"y'], 'DQ"X\\T"Y.DBF', 0),
            (["back\\slash/b\\s.dbf"], "BACK\u25a0SLASH\\B\u25a0S.DBF", 0),
            (["CASE/mixed.dbf"], "CASE\\MIXED.DBF", 0),
            (["case/MIXED.DBF"], "CASE\\MIXED.DBF", 0),
            (["CASE/Upper"], "CASE\\UPPER.DBF", 0),
            (["long/" + "x" * 120], "X" * 20 + ".DBF", 0),  # the end of a title too long
            (["ext/t.xyz"], "EXT\\T.XYZ", 0),
            (["ext/noext"], "Can't locate 'EXT\\NOEXT.DBF'", 1),
            (["ext/noext."], "EXT\\NOEXT.", 0),
            (["Документы/таблица"], "ДОКУМЕНТЫ\\ТАБЛИЦА.DBF", 0),
            (["документы/ТАБЛИЦА.DBF"], "ДОКУМЕНТЫ\\ТАБЛИЦА.DBF", 0),
            (["Café/résumé"], "CAF\u25a0\\R\u25a0SUM\u25a0.DBF", 0),
            (["日本/表"], "\u25a0\u25a0\\\u25a0.DBF", 0),
            (["emoji😀/t😀"], "EMOJI\u25a0\\T\u25a0.DBF", 0),
            ([b"bad\xff/x\xfe"], "BAD\u25a0\\X\u25a0.DBF", 0),
            (["linkdir/mixed"], "LINKDIR\\MIXED.DBF", 0),
            (["linktab"], "LINKTAB.DBF", 0),
            ([os.path.join(r, "top")], "\\TOP.DBF", 0),
            (["./top.dbf"], "TOP.DBF", 0),
            (["a b/../top"], "\\TOP.DBF", 0),
            (["n" * 251], "N" * 20, 0),
            (["dirtable"], "Can't locate", 1),
            (["nodir/x"], "Can't locate 'NODIR\\X.DBF'", 1),
            (["/nodir/x"], "Can't locate 'C:\\NODIR\\X.DBF'", 1),
            (["--bogus"], "--BOGUS.DBF'", 1),
            (["/n", "top.dbf"], "TOP.DBF", 0),
            (["a", "b", "c", "d"], "Can't locate", 1),
            # Dotted and hidden directories: the extension is the last
            # component's.
            (["proj.v2/t"], "PROJ.V2\\T.DBF", 0),
            ([os.path.join(r, "proj.v2/t")], "\\PROJ.V2\\T.DBF", 0),
            ([".cache/x/t"], ".CACHE\\X\\T.DBF", 0),
            (["a.b/t"], "A.B\\T.DBF", 0),
            (["a.b/../proj.v2/t"], "\\PROJ.V2\\T.DBF", 0),
        ]
        for args, want, status in cases:
            first, _, res = self.run_korv(args)
            self.check_run(args, res, status)
            seen = first + "\n" + res.last
            if want not in seen:
                self.fault("korv %r" % args, "%r not on the screen:\n%s" % (want, first or res.last))
        first, _, res = self.run_korv(["../proj.v2/t"], cwd=os.path.join(r, "a.b"))
        self.check_run(["../proj.v2/t"], res, 0)
        if "\\PROJ.V2\\T.DBF" not in first:
            self.fault("korv ../proj.v2/t", "not opened:\n%s" % (first or res.last))
        # The code page of tables that name none: an unknown name is refused
        # before the terminal is taken; a known one opens the table.
        for args, env, want, status in (
                (["--codepage=klingon", "top"], None, "unknown code page 'klingon'", 1),
                (["top"], {"KORV_CODEPAGE": "EBCDIC"}, "KORV_CODEPAGE: unknown code page", 1),
                (["--codepage=1252", "top"], None, "TOP.DBF", 0),
                (["top"], {"KORV_CODEPAGE": "utf-8"}, "TOP.DBF", 0)):
            first, _, res = self.run_korv(args, env=env)
            self.check_run(args, res, status)
            if want not in first + "\n" + res.last:
                self.fault("korv %r %r" % (args, env), "%r not shown:\n%s" % (want, res.last))
        for args in (["info", "proj.v2/t"], ["info", ".cache/x/t"], ["check", "a.b/../a.b/t"]):
            rc, out, err = self.run_tool(args)
            if rc != 0:
                self.fault("korvutil %r" % args, "status %d: %s" % (rc, err))

    def check_run(self, args, res, status):
        for f in res.findings:
            if status >= 128 and f == "killed by signal %d" % (status - 128):
                continue  # the end the run asked for
            self.fault("korv %r" % (args,), f[:300])
        if res.status != status:
            self.fault("korv %r" % (args,), "status %s, not %s" % (res.status, status))

    # Case variants side by side: the one typed is the one opened; names
    # round-trip to their host file through a pack.
    def names(self):
        d = os.path.join(self.root, "names")
        os.makedirs(d)
        rows = {"ab.dbf": b"lower", "AB.dbf": b"UPPER"}
        for n, v in rows.items():
            shutil.copy(FIXTURE, os.path.join(d, n))
            with open(os.path.join(d, n), "r+b") as f:
                data = f.read()
                at = data.index(b"Nadilynd")
                f.seek(at)
                f.write(v.ljust(8))
        for word, want in (("ab", "lower"), ("ab.dbf", "lower"), ("AB.dbf", "UPPER")):
            first, _, res = self.run_korv([word], cwd=d)
            self.check_run([word], res, 0)
            if want not in first:
                self.fault("korv %s" % word, "not the table of that name:\n" + first)
        exotic = ["日本", b"bad\xff", "Ёлка", "t😀", "a b"]
        for n in exotic:
            shutil.copy(DELETED, os.path.join(d, host(n) + ".dbf"))
        before = sorted(os.listdir(d))
        for n in exotic:
            _, _, res = self.run_korv([n], cwd=d, keys=["AltF8", "'Y", "Enter"])
            self.check_run([n], res, 0)
            rc, out, err = self.run_tool(["info", os.path.join(d, host(n) + ".dbf")])
            if rc != 0 or "Number of records: 2" not in out:
                self.fault("pack of %r" % n, "not packed in its own file: %s%s" % (out, err))
        if sorted(os.listdir(d)) != before:
            self.fault("pack", "files came or went: %r -> %r" % (before, sorted(os.listdir(d))))
        # korvutil writes exactly the name it was given.
        for n in ("индекс", b"x\xfe", "k_name", "Mixed"):
            ntx = host(n) + ".ntx"
            rc, out, err = self.run_tool(["index", "ab.dbf", ntx, "NAME"], cwd=d)
            if rc != 0 or not os.path.exists(os.path.join(d, ntx)):
                self.fault("korvutil index %r" % n, "status %d, %s" % (rc, err))
            rc, out, err = self.run_tool(["seek", "ab.dbf", ntx, "lower"], cwd=d)
            if rc != 0:
                self.fault("korvutil seek %r" % n, "status %d, %s" % (rc, err))

    # Standard streams: closed or not a terminal, nothing reaches a table.
    def streams(self):
        d = os.path.join(self.root, "streams")
        os.makedirs(d)
        table = self.put("streams/t.dbf")
        with open(table, "rb") as f:
            want = f.read()
        lines = [
            ("korvutil dump t.dbf >&-", 2), ("korvutil check t.dbf nothing.ntx 2>&-", 2),
            ("korvutil info t.dbf <&-", 0), ("korv t <&-", 1), ("korv t </dev/null", 1),
            ("korv t <t.dbf", 1), ("korv </dev/null", 1), ("korvutil --version >/dev/full", 2),
            ("korv --version >/dev/full", 1), ("korv --help </dev/null >/dev/null", 0),
        ]
        for line, status in lines:
            self.runs += 1
            prog = line.split()[0]
            cmd = (self.korv if prog == "korv" else self.korvutil) + line[len(prog):]
            p = subprocess.run(["/bin/sh", "-c", "exec 2>/dev/null; " + cmd], cwd=d, timeout=30,
                               stdout=subprocess.DEVNULL)
            if p.returncode != status:
                self.fault(line, "status %d, not %d" % (p.returncode, status))
            with open(table, "rb") as f:
                if f.read() != want:
                    self.fault(line, "the table changed")
                    shutil.copy(FIXTURE, table)
        # Input a terminal, output a file: korv says so and ends.
        p = session.Pty(["/bin/sh", "-c", self.korv + " t >out 2>err"], d, self.logdir)
        p.pump(1)
        res = p.finish(5)
        self.runs += 1
        with open(os.path.join(d, "err")) as f:
            said = f.read()
        if res.status != 1 or said != "korv: standard output is not a terminal\n":
            self.fault("korv t >out", "status %s, said %r" % (res.status, said))

    # Terminals and locales: every one starts, shows the table and gives
    # the terminal back; sizes above and below 80x25.
    def terminals(self):
        self.put("term/t.dbf")
        self.put("term/таблица.dbf")
        cwd = os.path.join(self.root, "term")
        for term in (None, "", "vt100", "vt220", "ansi", "xterm", "xterm-256color", "xterm-mono",
                     "screen", "screen-256color", "tmux", "tmux-256color", "linux", "nosuch"):
            env = {} if term is None else {"TERM": term}
            first, _, res = self.run_korv(["t"], cwd=cwd, env=env,
                                          unset=("TERM",) if term is None else ())
            self.check_run(["TERM=%r" % term], res, 0)
            if not first.startswith("Rec:"):
                self.fault("TERM=%r" % term, "no browse screen:\n" + first)
            # The banner after the terminal is given back (autowrap on again);
            # not read off the screen, where the quit keys the harness sends
            # to a slow exit are echoed after it and may scroll it away.
            if b"KORV 3.12N  dBASE" not in res.output[res.output.rfind(b"\x1b[?7h"):]:
                self.fault("TERM=%r" % term, "no banner after the exit:\n" + res.last)
            # Without colours the highlights are reverse video and bold.
            if term in ("vt100", "vt220", "xterm-mono"):
                if b"\x1b[0;7m" not in res.output or b"\x1b[0;3" in res.output:
                    self.fault("TERM=%r" % term, "the highlights are not in reverse video")
        # A terminal that cannot place the cursor (as ANSI terminals do) is
        # refused with one line, before anything is sent to it.
        for term, says in (("dumb", "no cursor addressing (cup)"), ("vt52", "no ANSI cursor")):
            _, _, res = self.run_korv(["t"], cwd=cwd, env={"TERM": term})
            self.check_run(["TERM=%r" % term], res, 1)
            if says.encode() not in res.output or b"\x1b" in res.output:
                self.fault("TERM=%r" % term, "not refused alone: %r" % res.output[:300])
        # The terminal's character set comes from the variables' names alone:
        # no compiled locale is needed.
        for lang in ("C", "C.UTF-8", "POSIX", "ru_RU.UTF-8", "ru_RU.KOI8-R", "ru_RU.CP1251"):
            env = {"LANG": lang, "LC_ALL": lang}
            _, _, res = self.run_korv(["таблица"], cwd=cwd, env=env)
            self.check_run(["LANG=%s" % lang], res, 0)
            charset = {"ru_RU.KOI8-R": "koi8_r", "ru_RU.CP1251": "cp1251"}.get(lang, "utf-8")
            if "ТАБЛИЦА.DBF".encode(charset) not in res.output:
                self.fault("LANG=%s" % lang, "the title is not in the terminal's " + charset)
        for rows, cols in ((24, 80), (50, 132), (25, 81), (60, 200)):
            first, _, res = self.run_korv(["t"], cwd=cwd, rows=rows, cols=cols)
            self.check_run(["%dx%d" % (cols, rows)], res, 0)
            if "Rec:" not in first:
                self.fault("%dx%d" % (cols, rows), "no browse screen:\n" + first)
        self.late_answer(cwd)
        # Too small: the notice, and a termination signal still ends it.
        p = session.Pty([self.korv, "t"], cwd, self.logdir, 20, 60)
        p.settle(5)
        if "80x25" not in p.text():
            self.fault("60x20", "no notice:\n" + p.text())
        os.kill(p.pid, 15)
        res = p.finish(10)
        self.check_run(["60x20 SIGTERM"], res, 128 + 15)

    def late_answer(self, cwd):
        """A terminal that answers the device query later than korv waits
        for it (a slow remote link): the answer must not land in the shell
        after a quick exit."""
        import fcntl, pty, select, struct, termios, time  # noqa: E401
        self.runs += 1
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            os.environ["TERM"] = "xterm-256color"
            # ends at once (no such index); the shell keeps the terminal
            os.execv("/bin/sh", ["/bin/sh", "-c", "'%s' t nosuch; sleep 1" % self.korv])
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        out, asked, answered, end = b"", None, False, time.monotonic() + 5
        while time.monotonic() < end:
            if asked and not answered and time.monotonic() > asked + 0.4:
                os.write(fd, b"\x1b[?62;22c")
                answered = True
            if not select.select([fd], [], [], 0.02)[0]:
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            out += data
            if asked is None and b"\x1b[c" in out:
                asked = time.monotonic()
        os.waitpid(pid, 0)
        os.close(fd)
        tail = out[out.rfind(b"\x1b[?1049l"):]
        if b"62;22c" in tail:
            self.fault("a late device answer", "echoed after the exit: %r" % tail[-60:])

    # Files and directories the user may not read (as nobody: the sweep
    # runs as root).
    def permissions(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            return
        d = os.path.join(self.root, "perm")
        os.makedirs(d)
        for rel, mode in (("perm/zero.dbf", 0o000), ("perm/ro.dbf", 0o444),
                          ("perm/closed/t.dbf", 0o644), ("perm/Listless/t.dbf", 0o644)):
            p = self.put(rel)
            os.chown(p, NOBODY, NOBODY)
            os.chmod(p, mode)
        os.chmod(os.path.join(d, "closed"), 0o000)
        os.chmod(os.path.join(d, "Listless"), 0o711)  # as home directories often are
        os.chmod(self.root, 0o755)
        for args, status, says in ((["zero"], 1, "access denied"), (["ro"], 0, "KORV 3.12N"),
                                   (["closed/t"], 1, "Can't locate"),
                                   (["Listless/t"], 0, "KORV 3.12N"),
                                   ([os.path.join(d, "Listless/t.dbf")], 0, "KORV 3.12N")):
            _, _, res = self.run_korv(args, cwd=d, uid=NOBODY, keys=["Enter"])
            self.check_run(["as nobody"] + args, res, status)
            if says not in res.last:
                self.fault("korv %r as nobody" % args, "%r not shown:\n%s" % (says, res.last))
        for args, status, says in ((["info", "zero.dbf"], 2, "access denied"),
                                   (["info", "closed/t.dbf"], 2, "access denied"),
                                   (["pack", "ro.dbf"], 2, "read-only")):
            rc, out, err = self.run_tool(args, cwd=d, uid=NOBODY)
            if rc != status or says not in err:
                self.fault("korvutil %r as nobody" % args, "status %d: %s" % (rc, err))
        os.chmod(os.path.join(d, "closed"), 0o755)

    def done(self):
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    a = ap.parse_args()
    if session.pyte is None:
        print("host_sweep: python3-pyte is needed to read the screen", file=sys.stderr)
        return 1
    s = Sweep(os.path.abspath(a.build))
    try:
        for part in (s.paths, s.names, s.streams, s.terminals, s.permissions):
            part()
    finally:
        s.done()
    for f in s.faults:
        print("FAULT " + f)
    print("host_sweep: %d runs, %d faults" % (s.runs, len(s.faults)))
    return 1 if s.faults else 0


if __name__ == "__main__":
    sys.exit(main())
