// The tables of the batch and interactive benchmarks: 140-byte records
// (NAME C(30) "SURNAME FIRST number" with Latin and Cyrillic surnames, CODE
// N(8), CITY, STREET, AMOUNT N(12,2), QTY, BORN D, ACTIVE L, NOTE), every
// tenth deleted, and beside each table its search text one line a record.
// Written once into the work directory and reused.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"

namespace bench {

// 1 + 139 = 140 bytes a record.
inline const std::vector<Field> kFields = {
    {"NAME", 'C', 30, 0},   {"CODE", 'N', 8, 0},    {"CITY", 'C', 20, 0},
    {"STREET", 'C', 40, 0}, {"AMOUNT", 'N', 12, 2}, {"QTY", 'N', 6, 0},
    {"BORN", 'D', 8, 0},    {"ACTIVE", 'L', 1, 0},  {"NOTE", 'C', 14, 0}};

inline const char* const kSurnames[] = {"IVANOV",
                                        "PETROVA",
                                        "SIDOROV",
                                        "SMITH",
                                        "JONES",
                                        "MUELLER",
                                        "NOWAK",
                                        "LARSEN",
                                        "KOVACS",
                                        "DUBOIS",
                                        "\x88\x82\x80\x8D\x8E\x82",
                                        "\x8F\x85\x92\x90\x8E\x82\x80",
                                        "\x91\x8C\x88\x90\x8D\x8E\x82",
                                        "\x8A\x93\x87\x8D\x85\x96\x8E\x82"};
inline const char* const kFirst[] = {"ANNA", "IVAN", "OLGA", "PETR", "JOHN", "MARIA", "EWA", "OLE"};
inline const char* const kCities[] = {
    "MOSCOW", "Kazan", "London", "Praha", "Riga", "Oslo", "\x8C\xAE\xE1\xAA\xA2\xA0"};

struct Table {
  long records;
  std::string dbf, txt, sqlite;  // paths
  std::string name;              // base name
};

// The search text of a record (the search expression's value: each field
// after a blank), a line.
inline void append_text(std::string& text, const char* rec) {
  size_t at = 1;
  for (const Field& f : kFields) {
    text += ' ';
    text.append(rec + at, static_cast<size_t>(f.len));
    at += static_cast<size_t>(f.len);
  }
  text += '\n';
}

// The text file of a table written before (without text: the biggest
// tables make it only while it is needed).
inline void generate_text(const Table& t) {
  int reclen = 0;
  const std::string h = dbf_header(kFields, t.records, reclen);
  const uint64_t want = static_cast<uint64_t>(t.records) * (reclen + kFields.size());
  if (std::filesystem::exists(t.txt) && std::filesystem::file_size(t.txt) == want) return;
  std::printf("  writing %s...\n", t.txt.c_str());
  std::fflush(stdout);
  std::ifstream in(t.dbf, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(h.size()));
  std::ofstream x(t.txt, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(static_cast<size_t>(reclen) * 8192);
  std::string text;
  for (long done = 0; done < t.records;) {
    const long n = std::min<long>(8192, t.records - done);
    in.read(buf.data(), static_cast<std::streamsize>(n) * reclen);
    for (long i = 0; i < n; ++i) append_text(text, buf.data() + i * reclen);
    x.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
    done += n;
  }
}

// The table and, one line per record, its search text; `with_text` false:
// the table alone.
inline void generate(const Table& t, bool with_text = true) {
  int reclen = 0;
  std::string h = dbf_header(kFields, t.records, reclen);
  const uint64_t want = h.size() + static_cast<uint64_t>(t.records) * reclen + 1;
  if (std::filesystem::exists(t.dbf) && std::filesystem::file_size(t.dbf) == want) {
    if (with_text) generate_text(t);
    return;
  }
  std::printf("  writing %s%s (%ld records)...\n", t.dbf.c_str(),
              with_text ? " and its text file" : "", t.records);
  std::fflush(stdout);
  std::ofstream o(t.dbf, std::ios::binary | std::ios::trunc);
  std::ofstream x;
  if (with_text) x.open(t.txt, std::ios::binary | std::ios::trunc);
  o << h;
  uint64_t seed = 20261220;
  auto rnd = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(seed >> 33);
  };
  std::string buf, text;
  char rec[256], tmp[64];
  for (long r = 1; r <= t.records; ++r) {
    std::memset(rec, ' ', static_cast<size_t>(reclen));
    rec[0] = r % 10 == 0 ? '*' : ' ';
    char* p = rec + 1;
    auto put = [&](const char* s, size_t n, size_t width) {
      std::memcpy(p, s, std::min(n, width));
      p += width;
    };
    int n = std::snprintf(tmp, sizeof tmp, "%s %s %u", kSurnames[rnd() % 14], kFirst[rnd() % 8],
                          rnd() % 1000000);
    put(tmp, static_cast<size_t>(n), 30);
    n = std::snprintf(tmp, sizeof tmp, "%8u", rnd() % 100000000);
    put(tmp, static_cast<size_t>(n), 8);
    const char* city = kCities[rnd() % 7];
    put(city, std::strlen(city), 20);
    n = std::snprintf(tmp, sizeof tmp, "Lenina street, house %u, flat %u", rnd() % 200,
                      rnd() % 500);
    put(tmp, static_cast<size_t>(n), 40);
    n = std::snprintf(tmp, sizeof tmp, "%12.2f",
                      (static_cast<int>(rnd() % 20000000) - 10000000) / 100.0);
    put(tmp, static_cast<size_t>(n), 12);
    n = std::snprintf(tmp, sizeof tmp, "%6u", rnd() % 100000);
    put(tmp, static_cast<size_t>(n), 6);
    n = std::snprintf(tmp, sizeof tmp, "%04u%02u%02u", 1930 + rnd() % 80, 1 + rnd() % 12,
                      1 + rnd() % 28);
    put(tmp, static_cast<size_t>(n), 8);
    *p++ = rnd() % 2 ? 'T' : 'F';
    n = std::snprintf(tmp, sizeof tmp, "N-%09ld", r);
    put(tmp, static_cast<size_t>(n), 14);
    buf.append(rec, static_cast<size_t>(reclen));
    if (with_text) append_text(text, rec);
    if (buf.size() >= (4u << 20)) {
      o.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      if (with_text) x.write(text.data(), static_cast<std::streamsize>(text.size()));
      buf.clear();
      text.clear();
    }
  }
  buf += '\x1A';
  o.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  if (with_text) x.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The table of `records` records named NAME in `dir` (NAME.DBF, NAME.TXT,
// NAME.sqlite for the sqlite copy).
inline Table batch_table(const std::filesystem::path& dir, const std::string& name, long records) {
  Table t;
  t.records = records;
  t.name = name;
  t.dbf = (dir / (name + ".DBF")).string();
  t.txt = (dir / (name + ".TXT")).string();
  t.sqlite = (dir / (name + ".sqlite")).string();
  return t;
}

}  // namespace bench
