// The terminal's character set, from the user's locale variables (LC_ALL,
// LC_CTYPE, LANG) without changing the program's own locale. UTF-8, and also
// the plain C locale (terminals are UTF-8 nearly everywhere), go as they
// are; a single-byte set (KOI8-R, CP1251, CP866 ...) becomes a code page
// whose table iconv gives.
#pragma once

#include <memory>
#include <string>

#include "runtime/base/codepage.h"

namespace runtime::posix {

// The character set named by the locale variables ("ru_RU.KOI8-R" ->
// "KOI8-R"); "" for UTF-8, plain C and names without one.
std::string locale_codeset();

// The single-byte code page iconv knows as `codeset`; nullptr when iconv
// does not know it or it is not single-byte.
std::shared_ptr<const CodePage> iconv_code_page(const std::string& codeset);

// The terminal's character set for cells of `screen`.
TerminalCharset locale_charset(const CodePage& screen = cp866());

}  // namespace runtime::posix
