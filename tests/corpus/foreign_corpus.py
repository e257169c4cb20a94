#!/usr/bin/python3
"""The tables other programs wrote (tests/fixtures/foreign) as korvutil reads
them, against python3-dbfread reading them in the code page KORV chooses:
the .cpg file beside the table, else byte 29, else 866.

    foreign_corpus.py compare KORVUTIL CORPUS_DIR
        every table of the MANIFEST: `korvutil info` (fields, records, code
        page), `korvutil dump --csv` value by value (each number against the
        digits stored, text as it is), `korvutil check`; the
        tables KORV refuses end each command with one line saying why
    foreign_corpus.py numbers KORVUTIL DIR...
        every table korvutil opens in the folders: each number `korvutil
        dump --csv` writes against the digits stored, value for value
    foreign_corpus.py screen TABLE
        the text the first screen shows of each record in view: lines of
        "RECNO<TAB>TEXT", the first character field that starts in view
"""
import codecs
import csv
import decimal
import io
import os
import re
import struct
import subprocess
import sys
import unicodedata

import dbfread
import dbfread.codepages

# Names GIS writers put into .cpg files.
CPG = {
    'UTF-8': 'utf-8', 'UTF8': 'utf-8',
    'ISO-8859-1': 'latin1', 'ISO8859-1': 'latin1', '88591': 'latin1', 'LATIN1': 'latin1',
    '1252': 'cp1252', 'CP1252': 'cp1252', 'WINDOWS-1252': 'cp1252', 'ANSI 1252': 'cp1252',
    '866': 'cp866', 'CP866': 'cp866', 'OEM 866': 'cp866', 'IBM866': 'cp866',
    '437': 'cp437', 'CP437': 'cp437', 'OEM 437': 'cp437', 'IBM437': 'cp437',
    '850': 'cp850', 'CP850': 'cp850', 'OEM 850': 'cp850', 'IBM850': 'cp850',
    '852': 'cp852', 'CP852': 'cp852', 'OEM 852': 'cp852', 'IBM852': 'cp852',
    '1251': 'cp1251', 'CP1251': 'cp1251', 'WINDOWS-1251': 'cp1251', 'ANSI 1251': 'cp1251',
}
# Every single-byte page KORV has: the Python codec and how `korvutil
# info` names it.
SHOWN = {'utf-8': 'UTF-8', 'latin1': 'ISO-8859-1', 'koi8_r': 'KOI8-R', 'koi8_u': 'KOI8-U',
         'mac_roman': '10000', 'mac_greek': '10006', 'mac_cyrillic': '10007',
         'mac_latin2': '10029'}
for n in (437, 737, 775, 850, 852, 857, 860, 861, 863, 865, 866, 869, 874,
          1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258):
    SHOWN['cp%d' % n] = str(n)
    for name in ('%d', 'CP%d', 'WINDOWS-%d', 'ANSI %d', 'OEM %d', 'IBM%d'):
        CPG.setdefault(name % n, 'cp%d' % n)
CPG.update({'KOI8-R': 'koi8_r', 'KOI8R': 'koi8_r', 'KOI8-U': 'koi8_u', 'KOI8U': 'koi8_u'})
for n in (2, 5, 7, 9, 13, 15):
    SHOWN['iso8859_%d' % n] = 'ISO-8859-%d' % n
    CPG['ISO-8859-%d' % n] = CPG['ISO8859-%d' % n] = CPG['8859%d' % n] = 'iso8859_%d' % n
# Byte 29: the language drivers of python3-dbfread's table whose code page
# KORV has (the others, and 0, mean 866).
LDID = {i: cp for i, (cp, _) in dbfread.codepages.codepages.items() if cp in SHOWN}


def _utf8_or_1252(err):
    # A UTF-8 table's bytes that are not UTF-8 show as code page 1252.
    bad = err.object[err.start:err.end]
    return bad.decode('cp1252', errors='replace'), err.end


codecs.register_error('korv-1252', _utf8_or_1252)


def encoding(dbf_path):
    base = os.path.splitext(dbf_path)[0]
    for ext in ('.cpg', '.CPG'):
        if os.path.exists(base + ext):
            with open(base + ext, 'rb') as f:
                name = f.read().decode('ascii', errors='replace').strip().upper()
            if name in CPG:
                return CPG[name]
    with open(dbf_path, 'rb') as f:
        ldid = f.read(32)[29]
    if ldid in LDID:
        return LDID[ldid]
    return 'utf-8' if text_is_utf8(dbf_path) else 'cp866'


def text_is_utf8(dbf_path):
    """A table that names no page this program knows reads as UTF-8 when its
    character fields are UTF-8 with a character of more than one byte (a
    character cut at a field's end allowed, no C1 control). The corpus
    tables are small: the whole table is the sample."""
    t = dbfread.DBF(dbf_path, raw=True, load=True)
    multi = False
    for rec in list(t.records) + list(t.deleted):
        for field in t.fields:
            if field.type != 'C':
                continue
            try:
                text = codecs.getincrementaldecoder('utf-8')().decode(rec[field.name])
            except UnicodeDecodeError:
                return False
            if any(0x80 <= ord(ch) < 0xA0 for ch in text):
                return False
            multi = multi or any(ord(ch) > 0x7F for ch in text)
    return multi


def read(path):
    """The table as python3-dbfread reads it: fields, and every record with
    its deletion flag in file order."""
    enc = encoding(path)
    t = dbfread.DBF(path, encoding=enc, char_decode_errors='korv-1252' if enc == 'utf-8'
                    else 'strict', load=True)
    live, dead = iter(t.records), iter(t.deleted)
    rows = []
    with open(path, 'rb') as f:
        f.seek(t.header.headerlen)
        while True:
            flag = f.read(1)
            if flag in (b'\x1a', b''):
                break
            body = f.read(t.header.recordlen - 1)
            raw, at = {}, 0
            for field in t.fields:
                raw[field.name] = body[at:at + field.length]
                at += field.length
            if flag == b' ':
                rows.append((False, next(live), raw))
            elif flag == b'*':
                rows.append((True, next(dead), raw))
    return enc, t, rows


def manifest(corpus):
    with open(os.path.join(corpus, 'MANIFEST'), encoding='utf-8') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            files, _, _, _, expect = line.rstrip('\n').split('\t')
            yield files.split('/')[0], expect


def korvutil(tool, *args):
    p = subprocess.run([tool] + list(args), capture_output=True)
    return p.returncode, p.stdout.decode('utf-8'), p.stderr.decode('utf-8')


# --- Values --------------------------------------------------------------------

NUMBER = re.compile(rb'[ \x00\t\n\x0b\x0c\r*]*([+-]?) *(\d+(?:[.,]\d*)?|[.,]\d+)([eE][+-]?\d+)?'
                    rb'[ \x00\t\n\x0b\x0c\r*]*$')


def stored_decimal(raw):
    """The exact value of a number field's stored bytes, or None when they
    hold none (blanks, asterisks, anything else)."""
    m = NUMBER.match(raw)
    if not m:
        return None
    return decimal.Decimal((m.group(1) + m.group(2).replace(b',', b'.') + (m.group(3) or b'')).decode())


def same_number(text, value, raw):
    """korvutil's text of a number against the stored text, value for value
    (every digit the file holds, never fewer), and against dbfread's value:
    the same double."""
    want = stored_decimal(raw)
    if want is None:
        return False
    try:
        got = decimal.Decimal(text)
    except decimal.InvalidOperation:
        return False
    return got == want and float(text) == float(value)


def mismatch(field, text, value, raw):
    """Why korvutil's text of a field differs from dbfread's value and the
    stored bytes (None when it does not)."""
    kind = field.type
    if kind in 'NF' and stored_decimal(raw) is None and raw.strip(b' \0*') == b'':
        # No value: blanks or asterisks.
        return None if text == '' else 'the field holds no number'
    if value is None:
        # No value: blank dates, logicals, memos.
        return None if text == '' else 'dbfread reads no value'
    if kind in 'NF':
        return None if same_number(text, value, raw) else \
            'stored %r, dbfread reads %r' % (raw, value)
    if kind == 'D':
        return None if text == value.isoformat() else 'dbfread reads %s' % value
    if kind == 'L':
        return None if text == ('T' if value else 'F') else 'dbfread reads %r' % value
    # Text as it is, memo line ends and control bytes too (CSV into a file).
    return None if text == value else 'dbfread reads %r' % value[:60]


# --- The commands ----------------------------------------------------------------

def check_info(tool, path, enc, t, rows):
    rc, text, err = korvutil(tool, 'info', path)
    if rc != 0:
        return ['info: exit %d: %s' % (rc, err.strip())]
    problems = []
    facts = dict(re.findall(r'^([A-Z][a-z ]+):\s+(.*)$', text, re.M))
    want = {'Number of fields': str(len(t.fields)), 'Number of records': str(len(rows))}
    for k, v in want.items():
        if facts.get(k, '').split(' ')[0] != v:
            problems.append('info: %s %r, dbfread %s' % (k, facts.get(k), v))
    page = facts.get('Code page', '')
    if page.split(' ')[0] != SHOWN[enc]:
        problems.append('info: code page %r, should be %s' % (page, SHOWN[enc]))
    struct = re.findall(r'^\s*\d+\. (.*?)\s*(\S)\s+(\d+)\s+(\d+)$', text, re.M)
    fields = [(f.name.upper(), f.type, str(f.length), str(f.decimal_count)) for f in t.fields]
    if struct != fields:
        problems.append('info: structure %s, dbfread %s' % (struct, fields))
    return problems


def check_dump(tool, path, t, rows):
    rc, text, err = korvutil(tool, 'dump', '--csv', path)
    if rc != 0:
        return ['dump: exit %d: %s' % (rc, err.strip())]
    got = list(csv.reader(io.StringIO(text, newline='')))
    head = ['RECNO', 'DELETED'] + [f.name.upper() for f in t.fields]
    if not got or got[0] != head:
        return ['dump: heading %s, dbfread %s' % (got[:1], head)]
    problems = []
    if len(got) - 1 != len(rows):
        problems.append('dump: %d records, dbfread %d' % (len(got) - 1, len(rows)))
    for n, (line, (deleted, rec, raw)) in enumerate(zip(got[1:], rows), 1):
        if line[:2] != [str(n), '*' if deleted else '']:
            problems.append('dump: record %d begins %s' % (n, line[:2]))
        for field, text in zip(t.fields, line[2:]):
            why = mismatch(field, text, rec[field.name], raw[field.name])
            if why:
                problems.append('dump: record %d %s %s(%d,%d): %r, %s' % (
                    n, field.name, field.type, field.length, field.decimal_count, text, why))
    return problems


def check_check(tool, path):
    rc, text, err = korvutil(tool, 'check', path)
    return [] if rc == 0 else ['check: exit %d: %s' % (rc, (text + err).strip())]


def check_refused(tool, path, says):
    problems = []
    for args in (['info'], ['dump', '--csv'], ['check']):
        rc, text, err = korvutil(tool, *(args + [path]))
        lines = err.splitlines()
        if rc != 2 or text or len(lines) != 1 or says not in lines[0]:
            problems.append('%s: exit %d, output %r, message %r; should say %r' % (
                args[0], rc, text[:60], err, says))
    return problems


def compare(tool, corpus):
    listed = dict(manifest(corpus))
    on_disk = {f for f in os.listdir(corpus) if f.lower().endswith('.dbf')}
    failed = 0
    for name in sorted(on_disk ^ set(listed)):
        print('%s: in the MANIFEST or in the folder, not both' % name)
        failed += 1
    for name, expect in listed.items():
        path = os.path.join(corpus, name)
        if expect.startswith('refuse: '):
            problems = check_refused(tool, path, expect[len('refuse: '):])
        else:
            enc, t, rows = read(path)
            problems = check_info(tool, path, enc, t, rows)
            problems += check_dump(tool, path, t, rows)
            problems += check_check(tool, path)
        if problems:
            failed += 1
            print('%s:' % name)
            for p in problems[:12]:
                print('  ' + p)
            if len(problems) > 12:
                print('  ... %d more' % (len(problems) - 12))
    print('%d of %d tables read as python3-dbfread reads them' %
          (len(listed) - failed, len(listed)))
    return 1 if failed else 0


def raw_records(path):
    """Fields (name, type, length) and each record's stored field bytes, as
    the table's header lays them out; None for a file that is no table."""
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) < 32 or data[0] not in (0x03, 0x83):
        return None
    count, hlen, rlen = struct.unpack('<IHH', data[4:12])
    fields, pos = [], 32
    while pos + 32 <= min(hlen, len(data)) and data[pos] != 0x0D:
        d = data[pos:pos + 32]
        length = d[16] + (256 * d[17] if chr(d[11]) == 'C' else 0)
        fields.append((d[:11].split(b'\0')[0].decode('latin-1'), chr(d[11]), length))
        pos += 32
    records = []
    for n in range(min(count, max(0, (len(data) - hlen) // rlen))):
        at, rec = hlen + n * rlen + 1, []
        for _, _, length in fields:
            rec.append(data[at:at + length])
            at += length
        records.append(rec)
    return fields, records


def numbers(tool, dirs):
    """`korvutil dump --csv` of every table it opens in `dirs`, each number
    against the stored digits value for value (the stored text or a plain
    decimal of exactly its value; "" for blanks and asterisks)."""
    failed = tables = 0
    for d in dirs:
        for name in sorted(os.listdir(d)):
            path = os.path.join(d, name)
            if not name.lower().endswith('.dbf'):
                continue
            rc, text, _ = korvutil(tool, 'dump', '--csv', path)
            layout = raw_records(path)
            if rc != 0 or layout is None:
                continue  # a table korvutil refuses: its message is tested elsewhere
            tables += 1
            fields, records = layout
            got = list(csv.reader(io.StringIO(text, newline='')))[1:]
            problems = ['%d records dumped, %d stored' % (len(got), len(records))] \
                if len(got) != len(records) else []
            for n, (line, rec) in enumerate(zip(got, records), 1):
                for (fname, kind, _), cell, raw in zip(fields, line[2:], rec):
                    if kind not in 'NF':
                        continue
                    want = stored_decimal(raw)
                    if want is None and raw.strip(b' \0*') == b'':
                        ok = cell == ''
                    elif want is None:
                        ok = cell.encode('latin-1', 'replace') == raw.strip(b' \0\t\n\r')
                    else:
                        try:
                            ok = decimal.Decimal(cell) == want
                        except decimal.InvalidOperation:
                            ok = False
                    if not ok:
                        problems.append('record %d %s: %r dumped, %r stored' % (n, fname, cell, raw))
            if problems:
                failed += 1
                print('%s:' % path)
                for p in problems[:12]:
                    print('  ' + p)
    print('%d of %d tables dump every number with the digits stored' % (tables - failed, tables))
    return 1 if failed or not tables else 0


# --- The first screen --------------------------------------------------------

SCREEN_RECORDS = 18  # rows 5 to 22
SCREEN_COLUMNS = 78


def screen(path):
    """Each record in view and the start of the text of its first character
    field that begins on the screen, cut where the screen or the field ends
    (at most 20 characters)."""
    _, t, rows = read(path)
    col, field = 0, None
    for f in t.fields:
        if f.type == 'C':
            field = f
            break
        col += max(f.length, len(f.name)) + 2
    if field is None or col > SCREEN_COLUMNS - 10:
        return []
    room = min(20, field.length, SCREEN_COLUMNS - col - 2)
    out = []
    for n, (_, rec, _raw) in enumerate(rows[:SCREEN_RECORDS], 1):
        text = rec[field.name][:room].rstrip()
        # Characters that take two columns or none are not cells of their own.
        if text and all(c.isprintable() and unicodedata.east_asian_width(c) not in 'WF' and
                        unicodedata.category(c) not in ('Mn', 'Me') for c in text):
            out.append('%d\t%s' % (n, text))
    return out


if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == 'compare':
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    if len(sys.argv) >= 4 and sys.argv[1] == 'numbers':
        sys.exit(numbers(sys.argv[2], sys.argv[3:]))
    if len(sys.argv) == 3 and sys.argv[1] == 'screen':
        for line in screen(sys.argv[2]):
            print(line)
        sys.exit(0)
    sys.exit(__doc__)
