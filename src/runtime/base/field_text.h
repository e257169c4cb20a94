// The one owner of each field type's texts, numbers (N and F) above all:
// what a stored value is, how it shows at a width, how typed text becomes
// stored bytes, what STR, an index key and an export make of it. The grid,
// the current cell, the form, the entry, REPLACE, the index keys, the search
// and korvutil all ask here, so one value shows, edits, sorts and exports
// one way.
//
// A number keeps the text it was read from (a field's stored bytes) or typed
// as (an entry's digits): other writers store numbers with more digits than a
// double holds (19-digit integers), more integer digits than the declared
// decimals leave room for (R's 31647227904 in N(12,3), the decimals given up)
// or with an exponent (GDAL's 8.77458979542389E-05 in F(20,5)). Shown,
// stored and exported, such a value keeps its digits; the double serves
// arithmetic and comparison only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/base/value.h"

namespace runtime {

// --- The decimal text of a number ----------------------------------------
//
// What a dBASE reader takes from a numeric field's bytes:
// - blanks (spaces, NULs, other ASCII white space) and asterisks around the
//   number are padding;
// - the number: a sign ('+' or '-', blanks may follow it), digits with at
//   most one point (a comma stands for it, as some European writers store
//   it), and an exponent as GIS writers store it (E or e, a sign, digits);
// - padding alone is no number: blanks (an appended record) or asterisks (a
//   value that did not fit, a GIS NULL); the value is 0;
// - anything else is not a number (the value 0, shown as stored): garbage,
//   a cut exponent, and the forms only a programming language reads
//   ("1_000", "nan", "inf").
struct DecimalText {
  enum class Kind : uint8_t { Blank, Overflow, Number, NotANumber };
  Kind kind = Kind::Blank;
  bool neg = false;
  bool exponent = false;  // written with one
  std::string whole;      // integer digits, no leading zeros ("" for 0)
  std::string frac;       // decimals as written, an exponent applied (trailing zeros kept)
  bool number() const { return kind == Kind::Number; }
  bool zero() const;
};
DecimalText parse_decimal(std::string_view text);

// `x` with exactly `dec` decimals, rounded half away from zero on its
// digits (never through a double): "-12.35", "0", no padding, no "-0".
std::string decimal_digits(const DecimalText& x, int dec);

// Two number texts stand for the same value (12.5 and "  12.50").
bool same_decimal(const DecimalText& a, const DecimalText& b);

// --- Numbers of N and F fields ---------------------------------------------

// A field's value from its stored bytes: the double nearest to them and the
// bytes themselves.
Value number_from_field(std::string_view raw, int len, int dec);

// The text of a number at `width` columns for a field of `dec` decimals,
// what the grid, the current cell, the form and the entry show and what is
// stored: right-aligned at the declared decimals when the value fits them
// exactly; else with as many decimals as its own digits need (0.1111049 in
// N(12,3)), or as fit (31647227904 and 123456789.12 in N(12,3) and N(12,4),
// as their writers stored them); rounded only when not even that fits. A
// value without a text (a computed one) is its double at the declared
// decimals, or as many as fit. Stored bytes that are no number show as they
// are (asterisks and all); an exponent form that no plain text fits shows as
// stored; asterisks when nothing fits.
std::string number_shown(const Value& v, int width, int dec);
// A shown text the entry edits as it is: digits, one sign, one point, blanks.
bool plain_number(std::string_view shown);

// The bytes stored for `v` in a field of `len`/`dec`: its shown text, so
// that what is stored is what the user sees and typed; asterisks only when
// no text of the value fits.
std::string number_to_field(const Value& v, int len, int dec);
// Typed text (an entry's digits, a cell of a CSV file) as a number with the
// text kept, for a field of `len`/`dec`; nullopt when it is not a number by
// the grammar above. Blanks alone are 0.
std::optional<Value> number_typed(std::string_view text, int len, int dec);

// -v, its text's digits kept.
Value number_negated(const Value& v);

// STR(v, width, dec) of a value with a text: its digits rounded at `dec`,
// right-aligned, asterisks when they do not fit; false when `v` has no text
// that is a number (the caller formats the double).
bool number_str(const Value& v, int width, int dec, std::string& out);

// The export text of a number field (korvutil dump, the CSV and SQLite
// exports): every digit the file holds, never fewer. A plain stored number
// comes out as stored less its padding, sign '+' and leading zeros ("12.50",
// "-0.005", "1234567890123456789"); one stored with an exponent as the plain
// decimal of the same value when that is no wider than the field, else as
// stored. Blanks and asterisks: "" (no value). Other bytes that are no
// number come out as stored, less their padding.
std::string number_export(std::string_view raw, int len, int dec);

// --- Every type ------------------------------------------------------------

// The export text of a field of type C, N, D or L from its stored bytes, in
// the table's code page still (the caller converts): C as stored less its
// trailing blanks and NULs; N by number_export; D as YYYY-MM-DD, "" for a
// blank date, other bytes as stored less their blanks; L as "T", "F" or ""
// (not set). Memo fields hold a block number: their text is the memo's.
std::string field_export_text(char type, int len, int dec, std::string_view raw);

}  // namespace runtime
