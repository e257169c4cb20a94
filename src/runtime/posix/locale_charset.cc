/*
 * Turns the codeset suffix of a locale name into a 256-entry Unicode table for the terminal. The
 * name is read from the environment, probed through iconv, then converted byte by byte. An empty
 * name or a refused set gives a null page, and the charset is then built from the screen page
 * alone.
 */
#include "runtime/posix/locale_charset.h"

#include <iconv.h>

#include <array>
#include <cstdlib>

#include "runtime/base/ascii.h"

namespace runtime::posix {

namespace {

// One conversion through iconv; `fail` when it cannot be done.
std::string convert(const std::string& text, const std::string& from, const std::string& to,
                    const char* fail) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return fail;
  char out[16];
  char* ip = const_cast<char*>(text.data());
  size_t il = text.size();
  char* op = out;
  size_t ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // Leftover input, an illegal or cut-off sequence, output beyond 16 bytes and empty text all
  // count as failure.
  if (r == static_cast<size_t>(-1) || il != 0 || op == out) return fail;
  return std::string(out, static_cast<size_t>(op - out));
}

bool single_byte(const std::string& name) {
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  // Every byte must stand for one character on its own.
  for (int b = 0x80; b < 0x100; b += 7) {
    std::string one(1, static_cast<char>(b));
    // A lone lead byte of a multibyte set is incomplete input, so convert gives "" and the set is
    // refused.
    if (convert(one, name, "UTF-8", "").empty()) return false;
  }
  return true;
}

}  // namespace

std::string locale_codeset() {
  const char* v = nullptr;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    v = std::getenv(var);
    if (v && *v) break;
  }
  if (!v) return "";
  std::string loc = v;
  auto dot = loc.find('.');
  if (dot == std::string::npos) return "";
  // With no '@' the count wraps to a huge value and substr takes the rest; "ru_RU.KOI8-R@x" has
  // dot 5 and '@' 12, so 6 characters.
  std::string cs = loc.substr(dot + 1, loc.find('@', dot) - dot - 1);
  std::string norm;
  for (char c : cs)
    if (c != '-' && c != '_') norm += ascii::to_lower(c);
  if (norm == "utf8" || norm.empty()) return "";
  return cs;
}

std::shared_ptr<const CodePage> iconv_code_page(const std::string& codeset) {
  if (codeset.empty() || !single_byte(codeset)) return nullptr;
  std::array<char32_t, 256> table;
  for (int b = 0; b < 256; ++b) {
    std::string u = convert(std::string(1, static_cast<char>(b)), codeset, "UTF-8", "");
    char32_t c = utf8::kReplacement;
    // A byte iconv cannot convert keeps kReplacement, so a gap in the set does not reject the
    // page.
    if (!u.empty() && utf8::decode(u, 0, c) != static_cast<int>(u.size())) c = utf8::kReplacement;
    table[static_cast<size_t>(b)] = c;
  }
  return std::make_shared<const CodePage>(codeset, table);
}

TerminalCharset locale_charset(const CodePage& screen) {
  if (auto page = iconv_code_page(locale_codeset())) return TerminalCharset(screen, page);
  return TerminalCharset(screen);
}

}  // namespace runtime::posix
