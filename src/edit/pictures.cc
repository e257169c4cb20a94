// Entry and display pictures and display widths of a value, by its type.
#include <algorithm>
#include <string>

#include "edit/edit.h"
#include "runtime/base/field_text.h"

namespace edit {

namespace {

constexpr int kMaxEntry = 78;  // widest entry area: the screen less a frame

}  // namespace

std::string GETPIC(const runtime::Value& v) {
  using runtime::Type;
  if (v.type() == Type::Char) {
    int len = static_cast<int>(v.str().size());
    return "@KS" + std::to_string(std::min(len, kMaxEntry));
  }
  if (v.type() == Type::Num) {
    // One digit place per character of the value's text form at its own
    // width, "." where that text has its point: a value another writer
    // stored with fewer decimals than declared (31647227904 in N(12,3)) is
    // entered as its digits show. A text form that is no plain number
    // (asterisks) is entered in the declared layout, as a new number.
    std::string text = runtime::str_num(v);
    if (v.width() >= 0) {
      text = runtime::number_shown(v, v.width(), v.dec());
      if (!runtime::plain_number(text))
        text = runtime::str_num(runtime::Value::num(0, v.width(), v.dec()));
    }
    size_t dot = text.find('.');
    std::string pic = dot == std::string::npos
                          ? std::string(text.size(), '9')
                          : std::string(dot, '9') + "." + std::string(text.size() - dot - 1, '9');
    // A number wider than the screen (N fields of up to 254) scrolls in an
    // area as wide as the widest text entry.
    if (static_cast<int>(pic.size()) > kMaxEntry)
      pic = "@S" + std::to_string(kMaxEntry) + " " + pic;
    return pic;
  }
  return "";
}

std::string SAYPIC(const runtime::Value& v, int SAV_COL) {
  if (v.type() == runtime::Type::Char) {
    int len = static_cast<int>(v.str().size());
    return std::string(static_cast<size_t>(std::max(0, std::min(len, 79 - SAV_COL))), 'X');
  }
  return GETPIC(v);
}

int ANYLEN(const runtime::Value& v) {
  switch (v.type()) {
    case runtime::Type::Char:
      return static_cast<int>(v.str().size());
    case runtime::Type::Num:
      return static_cast<int>(runtime::str_num(v).size());
    case runtime::Type::Date:
      return 8;
    case runtime::Type::Logic:
      return 1;
    default:
      return 0;
  }
}

}  // namespace edit
