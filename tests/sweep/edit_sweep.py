#!/usr/bin/python3
"""Edits change exactly the bytes the user changed: every table of the
repository's fixtures and of the corpus other programs wrote, edited through
korv's keys in a real pseudo-terminal, then compared byte for byte with the
copy it was made from.

    tests/sweep/edit_sweep.py --build build/release [--long] [TABLE...]

For each table that opens: opened and left without an edit, no byte of any
file changes. For one field of each type present (C, N, F, D, L, M), in the
grid and in the form: a changed value changes only that field's bytes (and
the header's date; the memo's blocks for a memo), stored in the table's code
page, at the field's width and decimals, a date keeping its century; the
same value typed again, and an edit left with Esc, change nothing. An append
in the grid and in the form adds one record and changes no other byte; F8
marks a record deleted and F8 again recalls it, nothing else. With an index
open, an edit of the key leaves an index the peer reader and korvutil check
find sound.

Numbers are typed changed, negative, with a first ".", one digit past
their places (refused), and on every numeric field one digit changed (End,
Backspace, a digit), stored as korv shows what the entry holds (a number
another writer stored wider than its declared decimals, asterisks, an
exponent); a date outside 1950-2049 keeps its century, a blank
one takes the window's; a memo saved unchanged keeps its text and every
other memo. The short form (a ctest) takes a sample of the cases of each
table; --long, or KORV_SWEEP_LONG=1, runs every case (and each width and
decimals of a number, and records another writer stored otherwise than
korv would). Each finding names the table and the case, with the directory
it was kept in; the exit status is 1 when there was any.
"""
import argparse
import concurrent.futures
import datetime
import decimal
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "attack"))
sys.dont_write_bytecode = True  # no cache files in the source tree

import session  # noqa: E402

FIXTURES = os.path.normpath(os.path.join(HERE, "..", "fixtures"))
NTX_PEER = os.path.normpath(os.path.join(HERE, "..", "peers", "ntx-peer"))

# Indexes of the fixtures and the field each one is keyed on.
INDEXES = {"alltypes.dbf": [("alltypes_amount.ntx", "AMOUNT"), ("alltypes_born.ntx", "BORN"),
                            ("alltypes_active.ntx", "ACTIVE")],
           "big.dbf": [("big_name.ntx", "NAME"), ("big_amount.ntx", "AMOUNT")]}

# A character no single-byte page holds: refused with the bell.
FOREIGN_CHAR = "\u4e2d"
# Letters to type beside ASCII, the first the table's page holds.
LETTERS = "\u0416\u00e9\u00fc\u03a9\u0161\u05d0\u0627\u0e01"


def codec_of(name):
    if name.isdigit():
        return {"10000": "mac_roman", "10007": "mac_cyrillic"}.get(name, "cp" + name)
    return name.lower()


class Table:
    """The raw layout of a .dbf file, as the sweep reads it itself."""

    def __init__(self, data):
        self.data = data
        self.nrec, self.hlen, self.rlen = struct.unpack("<IHH", data[4:12])
        self.fields = []
        pos, off = 32, 1
        while pos + 32 <= self.hlen and data[pos] != 0x0D:
            d = data[pos:pos + 32]
            name = d[:11].split(b"\0")[0].decode("latin-1")
            typ, ln, dec = chr(d[11]), d[16], d[17]
            if typ == "C":  # a long text field's length goes on in the decimals byte
                ln, dec = ln + 256 * dec, 0
            self.fields.append((name, typ, ln, dec, off))
            off += ln
            pos += 32

    def shown(self):
        """The records korv shows: a count past the file's end counts
        only the whole records the file holds."""
        return min(self.nrec, max(0, (len(self.data) - self.hlen) // self.rlen))

    def start(self, recno):
        return self.hlen + (recno - 1) * self.rlen

    def value(self, recno, fno):
        name, typ, ln, dec, off = self.fields[fno]
        s = self.start(recno) + off
        return self.data[s:s + ln]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(d):
    return {n: read(os.path.join(d, n)) for n in sorted(os.listdir(d))
            if os.path.isfile(os.path.join(d, n))}


def today_bytes():
    t = datetime.date.today()
    return bytes([t.year - 1900, t.month, t.day])


def number_of(raw):
    try:
        return float(raw.replace(b"\0", b" ").strip().decode("ascii"))
    except (ValueError, UnicodeDecodeError):
        return None


# --- numbers as korv shows, enters and stores them --------------------------
# Written here from what the program must do, not from its code: a number is
# shown at its field's width with the declared decimals when its digits fit
# them, else with as many as its digits need or as fit; a number that is no
# plain text at that width is entered as a new number in the declared
# layout; what the entry holds is stored by the same rule.

decimal.getcontext().prec = 2000  # numbers of 254 digits, exactly
PAD = b" \0\t\n\x0b\x0c\r*"
NUMBER = re.compile(rb"([+-]?) *(\d+(?:[.,]\d*)?|[.,]\d+)([eE][+-]?\d+)?$")


def decimal_of(raw):
    """The exact value of a number field's text (None: no number, "" for
    padding alone)."""
    t = raw.strip(PAD)
    if not t:
        return ""
    m = NUMBER.match(t)
    if not m:
        return None
    return decimal.Decimal((m.group(1) + m.group(2).replace(b",", b".") +
                            (m.group(3) or b"")).decode())


def digits_at(value, d):
    """The value with d decimals, rounded half away from zero, no "-0"."""
    q = value.quantize(decimal.Decimal(1).scaleb(-d), rounding=decimal.ROUND_HALF_UP)
    s = format(q, "f")
    return s[1:] if s.startswith("-") and q == 0 else s


def shown_number(raw, ln, dec):
    """The text korv shows for a number field's bytes at its width."""
    if dec > 0 and dec > ln - 2:
        dec = max(ln - 2, 0)
    value = decimal_of(raw)
    if value is None:
        return raw.replace(b"\0", b" ").decode("latin-1")
    if value == "":
        if b"*" in raw:
            return "*" * ln
        value = decimal.Decimal(0)
    t = format(value, "f")
    own = len(t.split(".")[1].rstrip("0")) if "." in t else 0
    for d in range(min(max(dec, own), max(ln - 2, 0)), -1, -1):
        s = digits_at(value, d)
        if len(s) <= ln:
            return s.rjust(ln)
    stored = raw.strip(PAD).decode("latin-1")
    return stored.rjust(ln) if stored and len(stored) <= ln else "*" * ln


def plain(text):
    return re.fullmatch(r" *-?(\d+\.?\d*|\.\d+) *", text) is not None and \
        re.search(r"\d", text) is not None


def end_backspace_digit(raw, ln, dec, digit):
    """The entry after End, Backspace and `digit` on a number field (insert
    on, as korv starts): its text, or None when the digit is refused."""
    text = shown_number(raw, ln, dec)
    if not plain(text):  # entered as a new number in the declared layout
        text = (" " * (ln - dec - 1) + "." + " " * dec) if dec else " " * ln
    buf = list(text)
    point = text.find(".")
    places = [i for i in range(ln) if i != point]
    runs = [[i for i in places if i < point], [i for i in places if i > point]] \
        if point >= 0 else [places]
    run_of = {i: r for r in runs for i in r}
    filled = [i for i in places if buf[i] != " "]
    if not filled:
        pos = places[0]
    else:
        after = [i for i in places if i > filled[-1]]
        pos = after[0] if after else filled[-1]
    before = [i for i in places if i < pos]
    if before:  # Backspace: the place before, its run pulled left
        pos = before[-1]
        run = run_of[pos]
        k = run.index(pos)
        for a, b in zip(run[k:], run[k + 1:]):
            buf[a] = buf[b]
        buf[run[-1]] = " "
    run = run_of[pos]
    tail = run[run.index(pos):]
    room = next((i for i in tail if buf[i] == " "), None)
    if room is None and point >= 0 and run[0] > point and buf[run[-1]] == "0":
        room = run[-1]
    if room is None:
        return None
    # The run from the cursor shifted right into the blank, the digit typed.
    j = tail.index(room)
    for k in range(j, 0, -1):
        buf[tail[k]] = buf[tail[k - 1]]
    buf[pos] = digit
    return "".join(buf)


def typed_value(entry):
    """The number an entry's text stands for, exactly."""
    neg = "-" in entry
    ds = "".join(c for c in entry if c.isdigit() or c == ".")
    if not any(c.isdigit() for c in ds):
        return decimal.Decimal(0)
    v = decimal.Decimal(ds.rstrip(".") or "0")
    return -v if neg and v != 0 else v


class Case:
    """One session of keys on a copy of one table and what it may change."""

    def __init__(self, table, kind, **kw):
        self.table, self.kind = table, kind
        self.__dict__.update(kw)

    def name(self):
        extra = ["%s%s" % (k == "recno" and "#" or "", getattr(self, k))
                 for k in ("view", "field", "recno", "what", "ntx") if hasattr(self, k)]
        return "%s %s %s" % (os.path.basename(self.table), self.kind, " ".join(extra))


class Sweep:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.korv = os.path.join(self.build, "korv_e2e")
        self.korvutil = os.path.join(self.build, "korvutil")
        self.work = tempfile.mkdtemp(prefix="korv-sweep-")

    # --- the tables ------------------------------------------------------
    def tables(self):
        out = []
        for d in (FIXTURES, os.path.join(FIXTURES, "foreign")):
            for n in sorted(os.listdir(d)):
                if n.lower().endswith(".dbf"):
                    out.append(os.path.join(d, n))
        if self.args.tables:
            out = [t for t in out if os.path.basename(t) in self.args.tables]
        return out

    def codepage(self, path):
        p = subprocess.run([self.korvutil, "info", path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        if p.returncode != 0:
            return None
        m = re.search(rb"Code page:\s+(\S+)", p.stdout)
        return codec_of(m.group(1).decode()) if m else "cp866"

    def copy(self, table, d, ntx=None):
        stem = os.path.splitext(os.path.basename(table))[0]
        src = os.path.dirname(table)
        for n in os.listdir(src):
            if os.path.splitext(n)[0] == stem and os.path.isfile(os.path.join(src, n)):
                shutil.copy(os.path.join(src, n), os.path.join(d, n))
        if ntx:
            shutil.copy(os.path.join(src, ntx), os.path.join(d, ntx))
        return stem

    # --- choosing the cases ------------------------------------------------
    def cases(self, table):
        page = self.codepage(table)
        if page is None:
            return []  # a table korv refuses: its message is tested elsewhere
        t = Table(read(table))
        out = [Case(table, "open", page=page)]
        if not t.fields:
            return out
        if t.shown() == 0:  # an empty table starts on its blank row
            return out + [Case(table, "append", page=page, view=view, field=t.fields[0][0],
                               fno=0, what="change", first=True) for view in ("grid", "form")]
        seen = set()
        for fno, (name, typ, ln, dec, off) in enumerate(t.fields):
            kind = "N" if typ == "F" else typ
            # Each type once, and each width and decimals of a number (and
            # a text wider than the entry area) once more.
            shape = (kind, ln, dec) if kind == "N" else (kind, ln > 78)
            if fno == len(t.fields) - 1 and fno > 0:
                shape = "last"  # on a later page of the form when there are many
            if kind == "N" and shape in seen:
                # One digit changed, on every numeric field.
                for recno in self.number_records(t, fno, page):
                    for view in ("grid", "form"):
                        out.append(Case(table, "edit", page=page, view=view, field=name,
                                        fno=fno, recno=recno, what="digit", field_type=typ,
                                        whats=["digit"]))
                continue
            if kind not in "CNDLM" or shape in seen:
                continue
            seen.add(shape)
            records = [self.record_for(t, fno, page)]
            odd = self.odd_record(t, fno)
            if odd and odd not in records:
                records.append(odd)
            for recno in records:
                for view in ("grid", "form"):
                    whats = ["change", "same", "esc"]
                    if kind == "D" and recno == records[0] and self.blank_date(t, fno):
                        whats.append("blank")
                    if kind == "M" and recno == records[0] and self.blank_memo(t, fno):
                        whats.append("blank")
                    if kind == "N":
                        whats += ["negative", "long", "digit"] + (["dot"] if dec else [])
                    for what in whats:
                        if what == "same" and kind != "M" and \
                                self.same_text(t, recno, fno, page) is None:
                            continue
                        at = recno
                        if what == "blank":
                            at = (self.blank_memo if kind == "M" else self.blank_date)(t, fno)
                        out.append(Case(table, "edit", page=page, view=view, field=name, fno=fno,
                                        recno=at, what=what, field_type=typ, whats=whats))
        if t.fields[0][1] != "M":
            for view in ("grid", "form"):
                for what in ("change", "esc") if t.fields[0][2] > 1 else ("change",):
                    out.append(Case(table, "append", page=page, view=view, field=t.fields[0][0],
                                    fno=0, what=what))
        out.append(Case(table, "delete", page=page, recno=min(2, t.nrec)))
        for ntx, key in INDEXES.get(os.path.basename(table), []):
            fno = [f[0] for f in t.fields].index(key)
            out.append(Case(table, "open", page=page, ntx=ntx))
            for view in ("grid", "form"):
                out.append(Case(table, "index", page=page, ntx=ntx, view=view, field=key, fno=fno))
            out.append(Case(table, "append", page=page, ntx=ntx, view="grid",
                            field=t.fields[0][0], fno=0, what="change"))
        return out

    def number_records(self, t, fno, page):
        records = [self.record_for(t, fno, page)]
        odd = self.odd_record(t, fno)
        return records + ([odd] if odd and odd not in records else [])

    @staticmethod
    def blank_date(t, fno):
        """A record with a blank date (blanks or zeros), or None."""
        for r in range(1, min(t.shown(), 50) + 1):
            if t.value(r, fno).strip(b" 0\0") == b"":
                return r
        return None

    @staticmethod
    def blank_memo(t, fno):
        """A record without a memo, or None."""
        for r in range(1, min(t.shown(), 50) + 1):
            if not number_of(t.value(r, fno)):
                return r
        return None

    @staticmethod
    def odd_record(t, fno):
        """A record whose number another writer stored otherwise than
        korv would (left-aligned, exponent, other decimals)."""
        name, typ, ln, dec, off = t.fields[fno]
        if typ not in "NF":
            return None
        for r in range(1, min(t.shown(), 50) + 1):
            raw = t.value(r, fno)
            v = decimal_of(raw)
            if v not in (None, "") and raw != digits_at(v, dec).rjust(ln).encode():
                return r
        return None

    @staticmethod
    def record_for(t, fno, page):
        """The first record (of the first 20) with a value in the field
        that the sweep can type back, else record 1."""
        typ = t.fields[fno][1]
        if typ == "D":  # a year outside the entry window first: it keeps its century
            for r in range(1, min(t.shown(), 20) + 1):
                raw = t.value(r, fno)
                if raw.isdigit() and not 1950 <= int(raw[:4]) <= 2049 and int(raw[:4]) > 0:
                    return r
        for r in range(1, min(t.shown(), 20) + 1):
            raw = t.value(r, fno)
            if typ in "NF" and number_of(raw) is not None:
                return r
            if typ == "D" and raw.isdigit() and int(raw[:4]) > 0:
                return r
            if typ == "L" and raw in (b"T", b"F"):
                return r
            if typ == "C" and Sweep.same_text(t, r, fno, page) is not None:
                return r
            if typ == "M" and raw.strip(b" \0"):
                return r
        return 1

    @staticmethod
    def same_text(t, recno, fno, page):
        """What to type to give the field the value it holds, or None."""
        name, typ, ln, dec, off = t.fields[fno]
        raw = t.value(recno, fno)
        if typ == "C":
            try:
                text = raw.decode(page).rstrip(" ")
            except UnicodeDecodeError:
                return None
            if not text or text[0] == " " or len(text) >= min(ln, 70) or \
                    any(ord(c) < 32 or c == "\x7f" or 0x80 <= ord(c) < 0xa0 for c in text):
                return None
            return text
        if typ in "NF":
            v = decimal_of(raw)
            # The value as typed in the field's own layout, when that is the
            # value stored (a number another writer left-aligned too).
            if v in (None, "") or v == 0 or decimal.Decimal(digits_at(v, dec)) != v or \
                    len(digits_at(v, dec)) > ln:
                return None
            return digits_at(v, dec).lstrip("0")
        if typ == "D":
            s = raw.decode("latin-1")
            if not s.isdigit() or int(s[:4]) == 0:
                return None
            return s[6:8] + s[4:6] + s[2:4]
        if typ == "L":
            return {b"T": "T", b"F": "F"}.get(raw)
        return None

    # --- running one case ---------------------------------------------------
    def run(self, case):
        t0 = time.monotonic()
        try:
            return self.run_case(case)
        finally:
            if os.environ.get("KORV_SWEEP_TIMES"):
                print("%.2f %s" % (time.monotonic() - t0, case.name()), file=sys.stderr)

    def run_case(self, case):
        d = tempfile.mkdtemp(dir=self.work)
        log = os.path.join(d, "log")
        os.makedirs(log)
        data = os.path.join(d, "data")
        os.makedirs(data)
        stem = self.copy(case.table, data, getattr(case, "ntx", None))
        case.data = data
        before = snapshot(data)
        t = Table(before[os.path.basename(case.table)])
        findings = []
        argv = [self.korv, stem] + ([os.path.splitext(case.ntx)[0]] if hasattr(case, "ntx") else [])
        steps = {"open": lambda p, c, t: True, "edit": self.edit, "append": self.append,
                 "delete": self.delete, "index": self.edit_key}[case.kind]
        passes = 2 if case.kind == "delete" else 1
        for n in range(passes):
            p = session.Pty(argv, data, log, extra_env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
            ok = self.settle(p)
            if ok and case.kind != "open":
                ok = steps(p, case, t) is not False
            screen = p.text()
            self.leave(p)
            r = p.finish()
            findings += r.findings
            # A table korv refuses to open (status 1 after its message) is
            # only looked at: nothing may change; the message is tested
            # elsewhere.
            case.refused = case.kind == "open" and r.status == 1
            if not ok and not case.refused:
                findings.append("keys not answered as expected:\n" + screen)
            if r.status != 0 and not case.refused:
                findings.append("exit status %s" % r.status)
            if n == 0 and passes == 2:
                findings += self.check_delete(case, t, before, snapshot(data), first=True)
        after = snapshot(data)
        findings += getattr(self, "check_" + case.kind)(case, t, before, after)
        if not findings:
            shutil.rmtree(d, ignore_errors=True)
        return case, findings, d

    # --- keys -------------------------------------------------------------
    @staticmethod
    def leave(p):
        """F10 ends the program from the browse and the form at once (what
        is left over, a box or a window, the session's own quit ends)."""
        time.sleep(0.06)  # a lone Esc just sent is read as Esc, not as Alt
        p.write(session.KEYS["F10"])
        end = time.monotonic() + 1.0
        while p.alive() and time.monotonic() < end:
            p.pump(0.01)

    @staticmethod
    def send(p, data, wait=5.0):
        """Sends a key and waits for the next settled screen, in short
        slices (a key is answered in a millisecond or two)."""
        m = p.marks
        if not p.write(data):
            return False
        end = time.monotonic() + wait
        while p.marks == m and time.monotonic() < end and p.alive():
            if not p.pump(0.002):
                break
        return p.marks > m

    @staticmethod
    def settle(p):
        """The first settled screen, and any later one the start brings
        (the answer to the terminal's probe is drawn after the first)."""
        if not p.settle():
            return False
        m = -1
        while m != p.marks:
            m = p.marks
            p.pump(0.03)
        return True

    def key(self, p, name, times=1):
        for _ in range(times):
            if not self.send(p, session.KEYS[name]):
                return False
        return True

    def typed(self, p, text):
        for c in text:
            self.send(p, c.encode("utf-8"), wait=2.0)
        return True

    @staticmethod
    def status(p):
        return p.screen.display[0] if p.screen else ""

    def wait_status(self, p, test, wait=5.0):
        """Waits for the status line to pass the test (a window that
        explodes is drawn over several frames)."""
        end = time.monotonic() + wait
        while not test(self.status(p)) and time.monotonic() < end and p.alive():
            p.pump(0.005)
        return test(self.status(p))

    def shows(self, p, word):
        return self.wait_status(p, lambda s: word in s)

    def in_memo(self, p, wait=5.0):
        return self.wait_status(p, lambda s: s.startswith("L:"), wait)

    def at_record(self, p, recno):
        """Whether the status line shows the record (None: any record)."""
        def shows(status):
            m = re.search(r"(\d+)/\s*\d+", status)
            return m is not None and recno in (None, int(m.group(1)))
        return self.wait_status(p, shows)

    def to_cell(self, p, recno, fno):
        return self.key(p, "Down", recno - 1) and self.key(p, "Right", fno) and \
            self.at_record(p, recno)

    def text_for(self, case, t, recno):
        """The keys of the case's new value and the bytes it must store
        (None: the field's bytes must not change)."""
        name, typ, ln, dec, off = t.fields[case.fno]
        raw = t.value(recno, case.fno) if recno <= t.nrec else b" " * ln
        if case.what == "same":
            return Sweep.same_text(t, recno, case.fno, case.page), None
        if typ == "C":
            letter = next((c for c in LETTERS if self.holds(case.page, c)), "")
            keys = ("Zq" + letter + FOREIGN_CHAR + "x")[:max(1, min(ln - 1, 5))]
            # A character the page cannot hold, or that no longer fits in
            # the field's bytes, is refused; the keys after it still count.
            stored = b""
            for c in keys:
                if self.holds(case.page, c) and len(stored + c.encode(case.page)) <= ln:
                    stored += c.encode(case.page)
            return keys, stored.ljust(ln, b" ")
        if typ in "NF" and case.what == "digit":
            # End, Backspace and a digit: the digit in place of the one
            # before the last, stored as the entry then shows it.
            entry = end_backspace_digit(raw, ln, dec, "7")
            keys = ("End", "BS", "7")
            if entry is None:
                return keys, None  # refused: nothing changes
            new = typed_value(entry)
            was = decimal_of(raw)
            if was == "":
                was = decimal.Decimal(0)
            if was is not None and b"*" not in raw.strip(b" \0") and new == was:
                return keys, None
            return keys, shown_number(format(new, "f").encode(), ln, dec).encode("latin-1")
        if typ in "NF":
            v = number_of(raw)
            room = ln - dec - 1 if dec else ln
            new = 7 if v != 7 else 8
            if room < 1:
                return None, None
            if case.what == "negative":  # the sign takes a place
                if room < 2:
                    return None, None
                keys, value = ("-3.25", -3.25) if dec >= 2 else ("-3.5", -3.5) if dec else ("-3", -3)
            elif case.what == "dot":  # a first "." starts a new number
                keys, value = ".5", 0.5
            elif case.what == "long":  # the digit past the places is refused
                keys, value = "1" * (room + 1), int("1" * room)
            elif dec:
                keys, value = "%d.5" % new, new + 0.5
            else:
                keys, value = "%d" % new, new
            return keys, digits_at(decimal.Decimal(str(value)), dec).rjust(ln).encode()
        if typ == "D" and case.what == "blank":
            # A blank date takes the century of the entry window, 1950-2049.
            return "150347", b"20470315"
        if typ == "D":
            s = raw.decode("latin-1")
            if not s.isdigit() or int(s[:4]) == 0:
                return None, None
            day = "27" if s[6:8] == "28" else "28"
            return day + s[4:6] + s[2:4], (s[:6] + day).encode()
        if typ == "L":
            new = b"F" if raw in (b"T", b"t", b"Y", b"y") else b"T"
            return new.decode(), new
        return None, None

    def memo_keys(self, case):
        """What is typed at the start of a memo: text with a letter of the
        table's page; nothing for a memo saved as it is."""
        letter = next((c for c in LETTERS if self.holds(case.page, c)), "")
        return {"change": "Memo" + letter + " ", "blank": "New" + letter + " memo",
                "esc": "Lost "}.get(case.what, "")

    @staticmethod
    def holds(page, c):
        try:
            c.encode(page)
            return True
        except (UnicodeEncodeError, LookupError):
            return False

    def to_page(self, p, t, fno):
        """PgDn in the form until the field's label shows; the number of
        the first field of that page, or None."""
        labels = [f[0][:1].upper() + f[0][1:].lower() for f in t.fields]
        for _ in range(len(t.fields)):
            rows = [p.screen.display[r][2:12].strip() for r in range(4, 23)]
            if labels[fno] in rows:
                return labels.index(rows[0]) if rows[0] in labels else None
            if not self.key(p, "PgDn"):
                return None
        return None

    def finish_entry(self, p, word):
        """An entry the typing did not end is ended with Enter."""
        if word in self.status(p):
            return self.key(p, "Enter")
        return True

    def edit(self, p, case, t):
        name, typ, ln, dec, off = t.fields[case.fno]
        if case.view == "grid" and not self.to_cell(p, case.recno, case.fno):
            return False
        if case.view == "form":
            if not (self.key(p, "Down", case.recno - 1) and self.at_record(p, case.recno)):
                return False
            if not (self.key(p, "F4") and p.wait_text("Page")):
                return False
            first = self.to_page(p, t, case.fno)
            if first is None or not self.key(p, "Enter"):
                return False
            for passed in t.fields[first:case.fno]:
                self.key(p, "Down")
                if passed[1] == "M" and self.in_memo(p):  # a memo passed on the way
                    self.key(p, "Esc")
        if typ == "M":
            if case.view == "grid":
                self.key(p, "Enter")
            elif not self.key(p, "Enter"):
                return False
            if not self.in_memo(p):
                return False
            self.typed(p, self.memo_keys(case))
            self.key(p, "Esc" if case.what == "esc" else "CtrlW")
            if case.view == "form" and case.what != "esc":
                self.key(p, "CtrlW")
            return True
        keys, _ = self.text_for(case, t, case.recno)
        if keys is None:
            return True
        if case.view == "grid":
            if not (self.key(p, "Enter") and self.shows(p, "EDIT")):
                return False
        elif typ == "C":
            self.key(p, "CtrlY")
        if isinstance(keys, tuple):  # keys by name, then the text typed
            for k in keys[:-1]:
                self.key(p, k)
            keys = keys[-1]
        self.typed(p, keys)
        if case.what == "esc":
            return self.key(p, "Esc")
        if case.view == "grid":
            return self.finish_entry(p, "EDIT")
        return self.key(p, "CtrlW")

    def append(self, p, case, t):
        name, typ, ln, dec, off = t.fields[0]
        keys, _ = self.text_for(case, t, t.nrec + 1)
        if keys is None:
            keys = "1"
        # Left with Esc, the value typed on the new row adds no record.
        if case.what == "esc":
            keys = keys[:1]  # one key never fills a field and ends the entry
        if case.view == "grid":
            if t.shown() and not (self.key(p, "CtrlPgDn") and self.key(p, "Down")):
                return False
            if not self.shows(p, "NEW REC"):
                return False
            if not (self.key(p, "Enter") and self.shows(p, "APPEND")):
                return False
            self.typed(p, keys)
            if case.what == "esc":
                return "APPEND" not in self.status(p) or self.key(p, "Esc")
            return self.finish_entry(p, "APPEND")
        if not (self.key(p, "F4") and p.wait_text("Page") and self.key(p, "F6")):
            return False
        if "APPEND" not in self.status(p):
            return False
        if typ == "C":
            self.key(p, "CtrlY")
        self.typed(p, keys)
        return self.key(p, "Esc" if case.what == "esc" else "CtrlW")

    def delete(self, p, case, t):
        return self.key(p, "Down", case.recno - 1) and self.at_record(p, case.recno) and \
            self.key(p, "F8")

    def edit_key(self, p, case, t):
        # The first row in index order: its key field gets a new value.
        m = re.search(r"(\d+)/\s*\d+", self.status(p))
        if not m:
            return False
        if case.view == "grid":
            if not (self.key(p, "Right", case.fno) and self.key(p, "Enter") and
                    self.shows(p, "EDIT")):
                return False
        elif not (self.key(p, "F4") and p.wait_text("Page") and self.key(p, "Enter") and
                  self.key(p, "Down", case.fno)):
            return False
        name, typ, ln, dec, off = t.fields[case.fno]
        keys = {"C": "AAA", "N": "1.5", "D": "010203", "L": "F"}[typ]
        if typ == "L":
            keys = "T" if b"F" in t.value(int(m.group(1)), case.fno) else "F"
        elif typ == "C" and case.view == "form":
            self.key(p, "CtrlY")
        self.typed(p, keys)
        if case.view == "form":
            return self.key(p, "CtrlW")
        return self.finish_entry(p, "EDIT")

    # --- checks -----------------------------------------------------------
    def check_open(self, case, t, before, after):
        return self.unchanged(before, after)

    @staticmethod
    def unchanged(before, after, skip=()):
        out = []
        for n in sorted(set(before) | set(after)):
            if n in skip:
                continue
            if before.get(n) != after.get(n):
                out.append("%s changed where nothing was to change%s" %
                           (n, Sweep.first_diff(before.get(n), after.get(n))))
        return out

    @staticmethod
    def first_diff(a, b):
        if a is None or b is None:
            return " (created or removed)"
        if len(a) != len(b):
            return " (length %d, was %d)" % (len(b), len(a))
        diff = [i for i in range(len(a)) if a[i] != b[i]]
        return " (bytes %d..%d: %r, were %r)" % (diff[0], diff[-1], b[diff[0]:diff[-1] + 1],
                                                  a[diff[0]:diff[-1] + 1])

    def dbf_name(self, case):
        return os.path.basename(case.table)

    def diff_outside(self, a, b, allowed, what):
        """Bytes that changed outside the allowed ranges [s, e)."""
        if len(a) != len(b):
            return ["%s length %d, was %d" % (what, len(b), len(a))]
        bad = [i for i in range(len(a)) if a[i] != b[i] and
               not any(s <= i < e for s, e in allowed)]
        if bad:
            return ["%s: bytes %s changed that the edit did not touch (%r, were %r)" %
                    (what, bad[:8], b[bad[0]:bad[0] + 16], a[bad[0]:bad[0] + 16])]
        return []

    def header_date(self, a, b):
        if a[1:4] != b[1:4] and b[1:4] != today_bytes():
            return ["header date %r is not today's %r" % (b[1:4], today_bytes())]
        return []

    def check_edit(self, case, t, before, after):
        name = self.dbf_name(case)
        a, b = before[name], after[name]
        fname, typ, ln, dec, off = t.fields[case.fno]
        if case.what == "esc" or (case.what == "same" and typ != "M") or \
                (case.what == "digit" and self.text_for(case, t, case.recno)[1] is None):
            return self.unchanged(before, after)
        s = t.start(case.recno) + off
        out = self.diff_outside(a, b, [(1, 4), (s, s + ln)], name)
        out += self.header_date(a, b)
        if typ == "M":
            out += self.check_memo(case, t, before, after, s, ln)
            return out
        out += self.unchanged(before, after, skip=(name,))
        _, stored = self.text_for(case, t, case.recno)
        if stored is not None and b[s:s + ln] != stored:
            out.append("field %s of record %d is %r, should be %r" %
                       (fname, case.recno, b[s:s + ln], stored))
        return out

    def check_memo(self, case, t, before, after, s, ln):
        out = []
        name = self.dbf_name(case)
        dbt = next((n for n in before if n.lower().endswith(".dbt")), None)
        if dbt is None:
            return ["no memo file"]
        tb = Table(after[name])
        ptr = number_of(tb.value(case.recno, case.fno))
        if ptr is None:
            return ["memo pointer %r" % tb.value(case.recno, case.fno)]
        start = int(ptr) * 512
        old = self.memo_text(before[dbt], number_of(t.value(case.recno, case.fno)))
        new = self.memo_text(after[dbt], ptr)
        want = self.memo_keys(case).encode(case.page) + old
        if not old:
            # A new memo goes past every block in use: past the next-free
            # block and past the end of the file, whichever is further.
            a = before[dbt]
            free = struct.unpack("<I", a[:4])[0] if len(a) >= 4 else 0
            if ptr < max(free, (len(a) + 511) // 512):
                out.append("new memo at block %d, next free %d, file of %d bytes" %
                           (ptr, free, len(a)))
        if new != want:
            out.append("memo of record %d reads %r, should be %r" % (case.recno, new[:60],
                                                                     want[:60]))
        end = start + len(new) + 2
        a, b = before[dbt], after[dbt]
        # Only the memo's own blocks and the next-free pointer may change;
        # the file may grow by the new memo.
        grown = b[len(a):]
        out += self.diff_outside(a, b[:len(a)], [(0, 4), (start, end)], dbt)
        if grown and start < len(a) and not all(c == 0 for c in grown):
            out.append("%s grew by %d bytes, the memo being in place" % (dbt, len(grown)))
        for r in range(1, t.nrec + 1):
            for f, fl in enumerate(t.fields):
                if fl[1] != "M" or (r == case.recno and f == case.fno):
                    continue
                if self.memo_text(a, number_of(t.value(r, f))) != \
                        self.memo_text(b, number_of(tb.value(r, f))):
                    out.append("memo of record %d field %s changed" % (r, fl[0]))
        return out

    @staticmethod
    def memo_text(dbt, block):
        if not block:
            return b""
        s = int(block) * 512
        e = dbt.find(b"\x1a", s)
        return dbt[s:e if e >= 0 else len(dbt)]

    def check_append(self, case, t, before, after):
        if case.what == "esc":
            return self.unchanged(before, after)
        name = self.dbf_name(case)
        a, b = before[name], after[name]
        out = self.unchanged(before, after, skip=(name, getattr(case, "ntx", None)))
        if hasattr(case, "ntx"):
            out += self.index_sound(case)
        tb = Table(b)
        # A count past the records the file holds counts only those.
        shown = t.shown()
        if tb.nrec != shown + 1:
            return out + ["%d records after the append, were %d" % (tb.nrec, shown)]
        end = t.start(shown + 1)
        out += self.header_date(a, b)
        out += self.diff_outside(a[:end], b[:end], [(1, 8)], name)
        _, stored = self.text_for(case, t, t.nrec + 1)
        rec = b[end:end + t.rlen]
        fname, typ, ln, dec, off = t.fields[0]
        want = bytearray(b" " * t.rlen)
        if stored is not None:
            want[off:off + ln] = stored
        if rec != bytes(want):
            out.append("the appended record is %r, should be %r" % (rec, bytes(want)))
        # The end marker after it; bytes past a count lower than the file's
        # records stay as they were.
        tail = b[end + t.rlen:]
        if tail[:1] not in (b"", b"\x1a") or tail[1:] != a[end + t.rlen + 1:len(b)]:
            out.append("after the appended record: %r" % tail[:16])
        return out

    def check_delete(self, case, t, before, after, first=False):
        name = self.dbf_name(case)
        a, b = before[name], after[name]
        s = t.start(case.recno)
        out = self.unchanged(before, after, skip=(name,))
        out += self.diff_outside(a, b, [(1, 4), (s, s + 1)], name)
        out += self.header_date(a, b)
        want = (b"*" if a[s:s + 1] != b"*" else b" ") if first else a[s:s + 1]
        if b[s:s + 1] != want:
            out.append("deleted mark of record %d is %r, should be %r%s" %
                       (case.recno, b[s:s + 1], want, " (after F8)" if first else " (after F8 twice)"))
        return out

    def check_index(self, case, t, before, after):
        name = self.dbf_name(case)
        a, b = before[name], after[name]
        out = self.unchanged(before, after, skip=(name, case.ntx))
        changed = [r for r in range(1, t.nrec + 1)
                   if a[t.start(r):t.start(r) + t.rlen] != b[t.start(r):t.start(r) + t.rlen]]
        if len(changed) != 1:
            out.append("records changed: %s (one was edited)" % changed)
        else:
            s = t.start(changed[0]) + t.fields[case.fno][4]
            out += self.diff_outside(a, b, [(1, 4), (s, s + t.fields[case.fno][2])], name)
        return out + self.index_sound(case)

    def index_sound(self, case):
        dbf = os.path.join(case.data, self.dbf_name(case))
        ntx = os.path.join(case.data, case.ntx)
        out = []
        for argv in ([NTX_PEER, "--check", dbf, ntx], [self.korvutil, "check", dbf, ntx]):
            p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if p.returncode != 0:
                out.append("%s: %s" % (os.path.basename(argv[0]),
                                       p.stdout.decode("utf-8", "replace")[-600:]))
        return out


def sample(cases):
    """The short form: every table opened, and of each table one edit per
    type, the views and variants taking turns from table to table; an
    append, a delete and the indexes on some."""
    out, turn, kept = [], 0, set()
    for i, c in enumerate(cases):
        if c.kind == "open" or c.kind == "index":
            out.append(c)
        elif c.kind == "edit":
            typ = "N" if c.field_type in "NF" else c.field_type
            key = (c.table, typ)
            if key in kept:
                continue
            combos = [(v, w) for v in ("grid", "form") for w in c.whats]
            if (c.view, c.what) == combos[turn % len(combos)]:
                kept.add(key)
                out.append(c)
                turn += 1
        elif c.kind == "append":
            turns = [("grid", "change"), ("form", "change"), ("grid", "esc"), ("form", "esc")]
            if hasattr(c, "ntx") or hasattr(c, "first") or \
                    (c.view, c.what) == turns[hash_of(c.table) % 4]:
                out.append(c)
        elif c.kind == "delete" and hash_of(c.table) % 3 == 0:
            out.append(c)
    # One digit changed on a numeric field of every table, the views and the
    # fields taking turns.
    digits = {}
    for c in cases:
        if c.kind == "edit" and c.what == "digit":
            digits.setdefault(c.table, []).append(c)
    for table, cs in digits.items():
        pick = cs[hash_of(table) % len(cs)]
        if pick not in out:
            out.append(pick)
    # A type whose turn fell on a variant the record did not allow: its
    # first case instead.
    for c in cases:
        if c.kind == "edit":
            typ = "N" if c.field_type in "NF" else c.field_type
            if (c.table, typ) not in kept:
                kept.add((c.table, typ))
                out.append(c)
    return out


def hash_of(text):
    return sum(ord(ch) for ch in os.path.basename(text))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("tables", nargs="*", help="file names of tables to sweep (all by default)")
    ap.add_argument("--build", required=True, help="build directory with korvutil and korv_e2e")
    ap.add_argument("--long", action="store_true", default=os.environ.get("KORV_SWEEP_LONG") == "1")
    ap.add_argument("--jobs", type=int, default=min(os.cpu_count() or 2, 8))
    args = ap.parse_args()
    sw = Sweep(args)
    cases = [c for t in sw.tables() for c in sw.cases(t)]
    if not args.long:
        cases = sample(cases)
    bad = 0

    def report(case, findings, d):
        nonlocal bad
        if findings:
            bad += 1
            print("FINDING %s (kept in %s):\n  %s" % (case.name(), d, "\n  ".join(
                f.replace("\n", "\n    ") for f in findings)), flush=True)

    with concurrent.futures.ProcessPoolExecutor(args.jobs) as ex:
        # First each table opened and left: the edits only of those it opens.
        opens = [c for c in cases if c.kind == "open" and not hasattr(c, "ntx")]
        refused = set()
        for case, findings, d in ex.map(sw.run, opens):
            report(case, findings, d)
            if case.refused:
                refused.add(case.table)
        cases = [c for c in cases if c.table not in refused and c not in opens]
        print("%d tables open, %d refused; %d cases" % (len(opens) - len(refused), len(refused),
                                                      len(cases)))
        for case, findings, d in ex.map(sw.run, cases):
            report(case, findings, d)
    print("%d cases with findings" % bad)
    if not bad:
        shutil.rmtree(sw.work, ignore_errors=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
