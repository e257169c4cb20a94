"""Crafted and mutated tables, memo files and indexes for the attack campaign.

Every generator yields Case objects: a name, the files of one directory and
the table (and index) to open there. Tables are built here byte by byte (no
library: damaged headers are the point), indexes come from the fixtures and
from korvutil run on the base tables, then have their fields set to the
edges of what their format allows.
"""
import os
import random
import struct

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")


class Case:
    def __init__(self, name, files, table, index=None, key=None):
        self.name = name
        self.files = dict(files)  # file name -> bytes
        self.table = table        # file name of the table
        self.index = index        # file name of an index, or None
        self.key = key            # a key expression for `korvutil index`

    def with_file(self, name, data, suffix):
        files = dict(self.files)
        files[name] = data
        return Case(self.name + "/" + suffix, files, self.table, self.index, self.key)


# --- Tables --------------------------------------------------------------

def field(name, ftype, length, dec=0):
    return (name.encode("latin-1") if isinstance(name, str) else name, ftype, length, dec)


def descriptor(name, ftype, length, dec):
    d = bytearray(32)
    d[0:min(len(name), 11)] = name[:11]
    d[11] = ord(ftype) if isinstance(ftype, str) else ftype
    d[16] = length & 0xFF
    d[17] = dec & 0xFF
    return bytes(d)


def value_bytes(ftype, length, dec, value):
    if isinstance(value, bytes):
        return value[:length].ljust(length, b" ")
    text = str(value)
    if ftype in ("N", "F"):
        return text.encode("cp866")[:length].rjust(length, b" ")
    if ftype == "M":
        return text.encode()[:length].rjust(length, b" ")
    return text.encode("cp866", "replace")[:length].ljust(length, b" ")


def dbf(fields, rows, version=None, deleted=(), eof=True, terminator=True):
    """A dBASE III table: fields [(name, type, len, dec)], rows of values."""
    memo = any(f[1] == "M" for f in fields)
    if version is None:
        version = 0x83 if memo else 0x03
    hdr_len = 32 + 32 * len(fields) + (1 if terminator else 0)
    rec_len = 1 + sum(f[2] for f in fields)
    out = bytearray(32)
    out[0] = version
    out[1:4] = bytes([124, 5, 17])
    struct.pack_into("<IHH", out, 4, len(rows), hdr_len, rec_len)
    for f in fields:
        out += descriptor(*f)
    if terminator:
        out += b"\r"
    for i, row in enumerate(rows):
        out += b"*" if i in deleted else b" "
        for f, v in zip(fields, row):
            out += value_bytes(f[1], f[2], f[3], v)
    if eof:
        out += b"\x1a"
    return bytes(out)


def dbt(memos, next_free=None, terminator=b"\x1a\x1a"):
    """A memo file: block 0 the header, each memo from a fresh block.
    Returns (bytes, [block numbers])."""
    out = bytearray(512)
    blocks = []
    for m in memos:
        b = len(out) // 512
        blocks.append(b)
        data = m + terminator
        out += data
        if len(out) % 512:
            out += bytes(512 - len(out) % 512)
    if next_free is None:
        next_free = len(out) // 512
    struct.pack_into("<I", out, 0, next_free)
    return bytes(out), blocks


PEOPLE_FIELDS = [field("NAME", "C", 12), field("AMOUNT", "N", 8, 2), field("BORN", "D", 8),
                 field("FLAG", "L", 1), field("NOTES", "M", 10)]
PEOPLE_ROWS = [
    ["Ann", "12.50", "19800101", "T"],
    ["Bob", "-3.25", "20240229", "F"],
    ["Cleo", "", "", "?"],
    ["Dan", "99999.99", "19991231", "T"],
    ["Eve", "0.00", "19000101", " "],
]
PEOPLE_MEMOS = [b"first memo", b"x" * 511, b"", b"line\r\nline\x8d\nend", b"y" * 1100]


def people():
    """A small table of every type with memos, and its .DBT."""
    memo_file, blocks = dbt([m for m in PEOPLE_MEMOS if m])
    rows = []
    it = iter(blocks)
    for row, m in zip(PEOPLE_ROWS, PEOPLE_MEMOS):
        rows.append(row + [str(next(it)) if m else ""])
    return dbf(PEOPLE_FIELDS, rows, deleted=(2,)), memo_file


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def fixture_cases():
    """Each fixture table with its memo file, as shipped."""
    names = sorted(n for n in os.listdir(FIXTURES) if n.endswith(".dbf"))
    for n in names:
        base = n[:-4]
        files = {"T.DBF": fixture(n)}
        if os.path.exists(os.path.join(FIXTURES, base + ".dbt")):
            files["T.DBT"] = fixture(base + ".dbt")
        yield Case("fixture:" + n, files, "T.DBF", key="NAME")


def base_cases():
    d, m = people()
    yield Case("people", {"T.DBF": d, "T.DBT": m}, "T.DBF", key="NAME")
    yield from fixture_cases()


# Values at the edges of a header field of a given width.
def edges(width, around=()):
    top = (1 << (8 * width)) - 1
    vals = {0, 1, 2, top, top - 1, top >> 1, (top >> 1) + 1}
    for a in around:
        for d in (-2, -1, 1, 2, 31, 32, 33, 512):
            vals.add(a + d)
    return sorted(v for v in vals if 0 <= v <= top)


def set_int(data, off, width, value):
    b = bytearray(data)
    if off + width > len(b):
        return bytes(b)
    b[off:off + width] = value.to_bytes(width, "little")
    return bytes(b)


def dbf_header_cases(case):
    """The table's header fields each at their edges, one at a time."""
    d = case.files[case.table]
    if len(d) < 32:
        return
    count, hdr_len, rec_len = struct.unpack_from("<IHH", d, 4)
    for v in (0x00, 0x02, 0x03, 0x04, 0x30, 0x83, 0x8B, 0xF5, 0xFF):
        yield case.with_file(case.table, bytes([v]) + d[1:], "version=%#x" % v)
    for v in edges(4, (count,)):
        yield case.with_file(case.table, set_int(d, 4, 4, v), "count=%d" % v)
    for v in edges(2, (hdr_len, 32, 64, 65)):
        yield case.with_file(case.table, set_int(d, 8, 2, v), "hdrlen=%d" % v)
    for v in edges(2, (rec_len,)):
        yield case.with_file(case.table, set_int(d, 10, 2, v), "reclen=%d" % v)
    yield case.with_file(case.table, d[:1] + b"\xff\x0d\x20" + d[4:], "date")


def field_cases(case):
    """Each descriptor of the table with its length, decimals, type and
    name at their edges, and the terminator gone."""
    d = case.files[case.table]
    if len(d) < 64:
        return
    hdr_len = struct.unpack_from("<H", d, 8)[0]
    n = 0
    while 32 + 32 * n + 32 <= min(hdr_len, len(d)) and d[32 + 32 * n] != 0x0D:
        n += 1
    for i in range(n):
        off = 32 + 32 * i
        ln, dec = d[off + 16], d[off + 17]
        for v in (0, 1, 2, 8, 10, 19, 20, 21, 254, 255):
            if v != ln:
                yield case.with_file(case.table, set_int(d, off + 16, 1, v), "f%d.len=%d" % (i, v))
        for v in (1, ln - 1, ln, ln + 1, 15, 18, 255):
            if 0 <= v <= 255 and v != dec:
                yield case.with_file(case.table, set_int(d, off + 17, 1, v), "f%d.dec=%d" % (i, v))
        for t in b"CNDLMFBGIT@0+YV\x00 ":
            if t != d[off + 11]:
                b = bytearray(d)
                b[off + 11] = t
                yield case.with_file(case.table, bytes(b), "f%d.type=%r" % (i, chr(t)))
        for name in (b"", b"\x1b]0;pwned\x07\x00", b"A" * 11, b"\x01\x02\x1b[2J", b"\xff" * 11,
                     b"1ST", b"A B", b"NAME\x00\x1b[31m"):
            b = bytearray(d)
            b[off:off + 11] = name[:11].ljust(11, b"\x00")
            yield case.with_file(case.table, bytes(b), "f%d.name=%r" % (i, name[:11]))
    if 32 + 32 * n < len(d) and d[32 + 32 * n] == 0x0D:
        b = bytearray(d)
        b[32 + 32 * n] = 0x20
        yield case.with_file(case.table, bytes(b), "no-terminator")
        for cut in (32, 33, 63, 64, 32 + 32 * n, 32 + 32 * n + 1):
            yield case.with_file(case.table, d[:cut], "cut=%d" % cut)


def memo_cases(case):
    """Memo pointers of every record and the .DBT's next-free at their
    edges, the .DBT cut, and memo text that a terminal would obey."""
    d = case.files[case.table]
    memo_name = case.table[:-4] + ".DBT"
    if len(d) < 32:
        return
    count, hdr_len, rec_len = struct.unpack_from("<IHH", d, 4)
    offs, pos, i = [], 1, 0
    while 32 + 32 * i + 32 <= min(hdr_len, len(d)) and d[32 + 32 * i] != 0x0D:
        off = 32 + 32 * i
        if d[off + 11] == ord("M"):
            offs.append((pos, d[off + 16]))
        pos += d[off + 16]
        i += 1
    for (p, ln) in offs:
        for r in range(min(count, 3)):
            at = hdr_len + r * rec_len + p
            for v in (b"4294967295", b"4294967296", b"2147483647", b"-1", b"0000000000",
                      b"    ABC   ", b"\x00" * 10, b"1e9", b"     65536", b"99999999999"):
                if at + ln <= len(d):
                    b = bytearray(d)
                    b[at:at + ln] = v[:ln].rjust(ln, b" ")
                    yield case.with_file(case.table, bytes(b), "memo r%d=%r" % (r + 1, v))
    m = case.files.get(memo_name)
    if m is None:
        return
    for v in (0, 1, 2, len(m) // 512 - 1, len(m) // 512 + 100, 0x7FFFFFFF, 0xFFFFFFFF):
        if v >= 0:
            yield case.with_file(memo_name, set_int(m, 0, 4, v), "nextfree=%d" % v)
    for cut in (0, 4, 511, 512, 513, len(m) - 1):
        if 0 <= cut < len(m):
            yield case.with_file(memo_name, m[:cut], "dbt-cut=%d" % cut)
    if len(m) > 512:
        b = bytearray(m)
        hostile = b"\x1b]0;title\x07\x1b[2J\x00\x07\x1b[?1049l\x9b31m"
        b[512:512 + len(hostile)] = hostile
        yield case.with_file(memo_name, bytes(b), "memo-escapes")
        b = bytearray(m)
        for j in range(512, len(b)):
            if b[j] == 0x1A:
                b[j] = 0x20
        yield case.with_file(memo_name, bytes(b), "memo-no-terminators")


def record_cases(case):
    """Record bytes a terminal would obey, NULs and high bytes in every
    field of the first record."""
    d = case.files[case.table]
    if len(d) < 32:
        return
    count, hdr_len, rec_len = struct.unpack_from("<IHH", d, 4)
    if count == 0 or hdr_len + rec_len > len(d):
        return
    for fill, tag in ((b"\x1b]0;t\x07\x1b[2J\x00\x0d\x0a\x08\x7f", "escapes"), (b"\x00", "nul"),
                      (b"\xff", "ff"), (b"9", "nines"), (b"*", "stars"), (b"-", "minus"),
                      (b".", "dot"), (b"TYPE(FIELD(1))", "typeexpr")):
        b = bytearray(d)
        rec = (fill * (rec_len // len(fill) + 1))[:rec_len - 1]
        b[hdr_len + 1:hdr_len + rec_len] = rec
        yield case.with_file(case.table, bytes(b), "rec1=" + tag)


def random_mutations(case, rng, n):
    """n copies of one of the case's files with a few bytes changed, a
    block copied, inserted or cut."""
    names = sorted(case.files)
    for k in range(n):
        name = rng.choice(names)
        b = bytearray(case.files[name])
        for _ in range(rng.randint(1, 4)):
            if not b:
                b += bytes([rng.randrange(256)])
                continue
            op = rng.randrange(6)
            i = rng.randrange(len(b))
            if op <= 2:
                b[i] = rng.randrange(256)
            elif op == 3:
                b[i] = rng.choice((0x00, 0x0D, 0x1A, 0x20, 0xFF, 0x7F, 0x80, 0x30))
            elif op == 4:
                del b[i:i + rng.randint(1, 64)]
            else:
                j = rng.randrange(len(b))
                b[i:i] = b[j:j + rng.randint(1, 64)]
        yield case.with_file(name, bytes(b), "rand%d(%s)" % (k, name))


# --- Indexes -------------------------------------------------------------

HOSTILE_KEYS = [
    "NAME", "UPPER(NAME)", "", "   ", "NAME+", "((((((((((", "NOSUCH", "&NAME", "&&",
    # rebuilds its own text and hands it to TYPE again
    ('TYPE(STRTRAN("TYPE(STRTRAN(@,CHR(64),CHR(34)+@+CHR(34)))",CHR(64),CHR(34)+'
     '"TYPE(STRTRAN(@,CHR(64),CHR(34)+@+CHR(34)))"+CHR(34)))'),
    'AT(REPLICATE("a",3999999)+"b",REPLICATE("a",4000000))',
    "LEN(" + "UPPER(" * 30 + "SPACE(4000000)" + ")" * 31,
    'REPLICATE("x",4000000)+REPLICATE("x",4000000)', "SPACE(-1)", "SPACE(1e300)",
    "SUBSTR(NAME,-99999,99999999)", "STR(AMOUNT,-1,-1)", "STR(1e308*10,250,200)",
    "CHR(-1)+CHR(256)", "1/0", "VAL(NAME)/0", "DTOS(CTOD(NAME))", "DTOC(DATE()+1e15)",
    "TYPE(NAME)", 'TYPE("TYPE(""X"")")', "TYPE(REPLICATE('(',300))", "(" * 200 + "1" + ")" * 200,
    "-" * 250 + "1", "!" * 250 + ".T.", "IIF(.T.,NAME,1)", "IIF(FLAG,NAME,AMOUNT)",
    "\x1b]0;title\x07", "NAME\x1b[2J", "X" * 255, "STRTRAN(NAME,'',REPLICATE('y',99999))",
    "TRANSFORM(AMOUNT,REPLICATE('9',300))", "PADL(NAME,4000001)", "FIELD(99999)",
    "RECNO()*1e308", "LTRIM(STR(RECNO()))",
]


def ntx_header(data):
    sig, ver, root, free, item, key, dec, maxi, half = struct.unpack_from("<HHIIHHHHH", data, 0)
    return dict(sig=sig, ver=ver, root=root, free=free, item=item, key=key, dec=dec, max=maxi,
                half=half)


def with_key_text(data, key):
    b = bytearray(data)
    raw = key.encode("cp866", "replace")[:256]
    b[22:22 + 256] = raw.ljust(256, b"\x00")
    return bytes(b)


def ntx_cases(case):
    """The case's index with each header field at its edges, its key
    expression replaced by hostile ones, its root page's count, offsets,
    child pointers and record numbers out of range, and the file cut."""
    x = case.files[case.index]
    if len(x) < 1024:
        return
    h = ntx_header(x)
    fields = [("sig", 0, 2, [0, 3, 6, 0xFFFF]),
              ("ver", 2, 2, [0, 0xFFFF]),
              ("root", 4, 4, [0, 1, 512, 1023, 1024, len(x), len(x) + 1024, h["root"] + 2,
                              0x7FFFFC00, 0xFFFFFC00, 0xFFFFFFFF]),
              ("free", 8, 4, [1024, 3, len(x), 0xFFFFFFFF]),
              ("item", 12, 2, [0, 1, h["item"] - 1, h["item"] + 1, 1024, 0xFFFF]),
              ("key", 14, 2, [0, 1, h["key"] - 1, h["key"] + 1, 255, 256, 1012, 1016, 0xFFFF]),
              ("dec", 16, 2, [1, 2, h["key"], 255, 0xFFFF]),
              ("max", 18, 2, [0, 1, 2, 3, h["max"] + 1, h["max"] * 2, 511, 1000, 0xFFFF]),
              ("half", 20, 2, [0, h["max"], h["max"] + 1, 0xFFFF])]
    for name, off, width, vals in fields:
        for v in vals:
            if 0 <= v < (1 << (8 * width)):
                yield case.with_file(case.index, set_int(x, off, width, v), "ntx.%s=%d" % (name, v))
    yield case.with_file(case.index, set_int(set_int(x, 14, 2, 1012), 12, 2, 1020), "ntx.keyitem=1012")
    yield case.with_file(case.index, set_int(set_int(x, 14, 2, 0), 12, 2, 8), "ntx.keyitem=0")
    yield case.with_file(case.index, set_int(x, 278, 1, 2), "ntx.unique=2")
    for k in HOSTILE_KEYS:
        c = case.with_file(case.index, with_key_text(x, k), "ntx.expr=%r" % k[:40])
        yield c
    root = h["root"]
    pages = len(x) // 1024
    if root % 1024 or root + 1024 > len(x):
        return
    n = struct.unpack_from("<H", x, root)[0]
    maxi = h["max"]
    for v in (0, 1, maxi, maxi + 1, 0xFFFF):
        yield case.with_file(case.index, set_int(x, root, 2, v), "root.n=%d" % v)
    for v in (0, 1, 2, 1020, 1023, 1024, 0xFFFF):
        yield case.with_file(case.index, set_int(x, root + 2, 2, v), "root.off0=%d" % v)
    if n and maxi < 500:
        off0 = struct.unpack_from("<H", x, root + 2)[0]
        if off0 + 8 <= 1024:
            for v in (root, 1024 * (pages - 1), 0, 3, 1024 * (pages + 5), 0xFFFFFC00, 0xFFFFFFFF):
                yield case.with_file(case.index, set_int(x, root + off0, 4, v), "root.child0=%d" % v)
            for v in (0, 0x7FFFFFFF, 0xFFFFFFFF, 1000000):
                yield case.with_file(case.index, set_int(x, root + off0 + 4, 4, v), "root.rec0=%d" % v)
        # every child on every page names the root: a cycle everywhere
        b = bytearray(x)
        for p in range(1, pages):
            cnt = struct.unpack_from("<H", b, p * 1024)[0]
            for j in range(min(cnt, maxi) + 1):
                o = struct.unpack_from("<H", b, p * 1024 + 2 + 2 * j)[0]
                if o + 4 <= 1024:
                    struct.pack_into("<I", b, p * 1024 + o, root)
        yield case.with_file(case.index, bytes(b), "all-children=root")
    for cut in (0, 100, 512, 1023, 1024, len(x) - 512, len(x) - 1):
        if 0 <= cut < len(x):
            yield case.with_file(case.index, x[:cut], "ntx-cut=%d" % cut)


def ndx_cases(table_case):
    """dBASE NDX and FoxBase IDX headers with hostile key expressions, for
    the conversion of the index menu."""
    for k in HOSTILE_KEYS[:20]:
        raw = k.encode("cp866", "replace")
        ndx = bytearray(512)
        struct.pack_into("<IIIHHHI", ndx, 0, 1, 2, 0, 12, 30, 0, 20)
        ndx[24:24 + len(raw[:487])] = raw[:487]
        files = dict(table_case.files)
        files["K.NDX"] = bytes(ndx) + bytes(512)
        yield Case(table_case.name + "/ndx=%r" % k[:40], files, table_case.table, None, k)
        idx = bytearray(1024)
        struct.pack_into("<IIIH", idx, 0, 512, 0, 1024, 12)
        idx[16:16 + len(raw[:219])] = raw[:219]
        files = dict(table_case.files)
        files["K.IDX"] = bytes(idx)
        yield Case(table_case.name + "/idx=%r" % k[:40], files, table_case.table, None, k)
