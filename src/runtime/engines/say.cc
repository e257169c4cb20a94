#include "runtime/engines/say.h"

#include "runtime/expr/picture.h"

namespace runtime {

void say_value(Screen& screen, int row, int col, const Value& v, std::string_view picture,
               const EvalSettings& s, const CodePage* page) {
  const CodePage& p = page ? *page : cp866();
  if (p.utf8() && v.is_char() && !picture.empty() &&
      picture.find_first_not_of('X') == std::string_view::npos) {
    // As many columns as the picture has places, whole characters each.
    std::u32string chars = p.chars(v.str());
    chars.resize(picture.size(), U' ');
    screen.write(row, col, chars, screen.attr(kStandard), p);
    return;
  }
  std::string text = display_text(v, picture, s);
  // An @S window shows that many columns: a number's end, where its digits
  // stand, a text's start.
  const Picture pic = parse_picture(picture);
  if (pic.s > 0 && text.size() > static_cast<size_t>(pic.s)) {
    if (v.is_num())
      text.erase(0, text.size() - static_cast<size_t>(pic.s));
    else
      text.resize(static_cast<size_t>(pic.s));
  }
  screen.write(row, col, text, screen.attr(kStandard), p);
}

}  // namespace runtime
