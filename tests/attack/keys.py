"""Key floods and resize storms in a real pseudo-terminal: thousands of
keys (every function key with Shift, Ctrl and Alt, Alt-letters, pasted
text, escape sequences cut anywhere, stray bytes) sent without waiting,
sizes from 1x1 to 300x100 between them. Afterwards the program still
answers, its screen at 80x25 is what a full redraw shows, and F10 ends it
at once with the terminal given back."""
import os
import random
import shutil
import time

import craft
import session

# keys that end the program at once stay out of the flood
QUIT = {session.KEYS["Esc"], session.KEYS["F10"], session.KEYS["AltF10"], session.KEYS["ShiftF10"]}


def vocabulary():
    keys = [v for v in session.KEYS.values() if v not in QUIT]
    for mod in (2, 3, 4, 5, 6, 7, 8):
        for final in b"ABCDHF":
            keys.append(b"\x1b[1;%d%c" % (mod, final))
        for num in (2, 3, 5, 6):
            keys.append(b"\x1b[%d;%d~" % (num, mod))
    for c in b"abcxyzqwAZ019 ":
        keys.append(b"\x1b" + bytes([c]))  # Alt-letter
    keys += [bytes([c]) for c in range(1, 32) if c not in (0x1B, 0x03, 0x1A, 0x1C)]
    keys += [b"\x1b[?62;22c", b"\x1b[?1u", b"\x1b[97;3u", b"\x1b[57441u", b"\x1b[200~", b"\x1b[201~",
             b"\x1bO", b"\x1b[", b"\x1b[1;", b"\x1b[15", "ёЖ".encode(), b"\xd0", b"\xff\xfe",
             b"\x1b]0;x\x07", b"\x1bP1$r\x1b\\", b"\x1b[M !!", b"\x1b[<0;10;10M"]
    return keys


def flood(rng, n):
    """n keys' worth of bytes, some cut short."""
    voc = vocabulary()
    out = bytearray()
    for _ in range(n):
        r = rng.random()
        if r < 0.05:
            text = "".join(rng.choice("abcdefghijklmnopqrstuvwxyzАБВгдеё0123456789 .,-")
                           for _ in range(rng.randint(1, 3000)))
            out += b"\x1b[200~" + text.encode() + b"\x1b[201~"
        elif r < 0.15:
            k = rng.choice(voc)
            # cut anywhere but right after its ESC, which would be the Esc
            # key at the end of a burst and end the run early
            out += k[:rng.randint(2 if len(k) > 1 else 1, max(1, len(k)))]
        elif r < 0.55:
            out += bytes([rng.randint(32, 126)])
        else:
            out += rng.choice(voc)
    return bytes(out)


class Keys:
    def __init__(self, camp):
        self.camp = camp
        self.rng = random.Random(camp.args.seed + 11)
        self.alive = 0  # sessions still running after their flood

    def steady(self, p, rows=25, cols=80):
        """The screen once the program settled after the resize (its idle
        mark) and the screen stopped changing: a program slowed down (the
        sanitizers, a loaded machine) may be quiet for a while before it
        has handled every key."""
        marks = p.marks
        p.resize(rows, cols)
        end = time.monotonic() + self.camp.timeout
        last = None
        while time.monotonic() < end and p.alive():
            p.pump(0.3)
            now = p.text()
            if now == last and p.marks > marks:
                return now
            last = now
        return last

    def one(self, case, trial, storm, extra):
        d = self.camp.fresh_dir()
        self.camp.lay(case, d)
        argv = [self.camp.korv] + list(extra) + [case.table] + ([case.index] if case.index else [])
        p = session.Pty(argv, d, os.path.join(d, "log"),
                        extra_env={"PATH": self.camp.bin + ":" + os.environ.get("PATH", "")})
        p.settle(self.camp.timeout)
        rng = random.Random("%d/%s/%d" % (self.camp.args.seed, case.name, trial))
        actions = open(os.path.join(d, "actions.txt"), "w")  # for a replay by hand
        label = "%s, %s %d%s" % (case.name, "resize storm" if storm else "key flood", trial,
                                 " " + " ".join(extra) if extra else "")
        bursts = 30 if self.camp.args.long else 8
        for _ in range(bursts):
            if not p.alive():
                break
            keys = flood(rng, rng.randint(50, 400))
            actions.write("keys %r\n" % keys)
            p.write(keys)
            if storm or rng.random() < 0.2:
                for _ in range(rng.randint(1, 20 if storm else 3)):
                    size = (rng.choice([1, 2, 5, 10, 24, 25, 26, 50, 100]) if rng.random() < 0.5
                            else rng.randint(1, 100),
                            rng.choice([1, 2, 20, 79, 80, 81, 132, 300]) if rng.random() < 0.5
                            else rng.randint(1, 300))
                    actions.write("size %d %d\n" % size)
                    p.resize(*size)
                    p.pump(rng.choice([0, 0, 0.001, 0.01]))
            p.pump(0.01)
        actions.close()
        self.camp.counted()
        findings = []
        if p.alive():
            self.alive += 1
            a = self.steady(p)
            # the same screen drawn whole: another size and back
            self.steady(p, 25, 81)
            b = self.steady(p)
            if a and b and p.alive():  # (empty without a screen reader)
                ra, rb = a.splitlines(), b.splitlines()
                # the clock at the end of the status line may tick meanwhile
                if ra[1:] != rb[1:] or ra[0][:60] != rb[0][:60]:
                    diff = [i for i in range(min(len(ra), len(rb))) if ra[i] != rb[i]]
                    findings.append("the screen is not whole after the %s: rows %s differ from a "
                                    "full redraw:\n%s\n---\n%s" % ("storm" if storm else "flood", diff,
                                                                   a, b))
            # F10 (or Esc out of a box first) must end it promptly
            t0 = time.monotonic()
            r = p.finish(self.camp.timeout)
            if r.status is not None and time.monotonic() - t0 > 10:
                findings.append("F10 and Esc took %.1fs to end the program" % (time.monotonic() - t0))
        else:
            r = p.finish(1)
        if r.status is not None and r.status not in (0, 1):
            findings.append("exit status %s: %s" % (r.status, session.last_words(r)))
        for f in r.findings + findings:
            self.camp.report("keys", label, f, d, case=case)
        shutil.rmtree(d, ignore_errors=True)

    def part(self):
        dbf, dbt = craft.people()
        bases = [craft.Case("people", {"T.DBF": dbf, "T.DBT": dbt}, "T.DBF")]
        bases += [c for c in craft.base_cases() if c.name in ("fixture:cyrillic.dbf", "fixture:big.dbf",
                                                             "fixture:empty.dbf")]
        n = 12 if self.camp.args.long else 2
        items = []
        for c in bases:
            for t in range(n):
                items.append((c, t, t % 2 == 1, ("/N",) if t % 4 == 2 else ()))
        print("keys: %d floods and storms" % len(items), flush=True)
        self.camp.parallel(self.one, items)
        print("keys: %d of %d still running after the keys" % (self.alive, len(items)), flush=True)
