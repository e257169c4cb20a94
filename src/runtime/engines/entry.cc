#include "runtime/engines/entry.h"

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <vector>

#include "runtime/base/codepage.h"
#include "runtime/base/field_text.h"
#include "runtime/engines/runtime.h"
#include "runtime/expr/picture_text.h"
#include "runtime/term/keys.h"

namespace runtime {

namespace {

enum class Kind { Text, Number, Date, Logic };

// How the edit of one field ended.
enum class Exit { Up, Down, Enter, Top, Write, Escape };

// The edit buffer of the focused field: one character per place, text read
// from the value's code page. `mask` holds, for each place of `buf`, the
// template character that governs it, or 0 for a literal the cursor skips.
struct Field {
  Kind kind = Kind::Text;
  Picture pic;
  const CodePage* page = &cp866();
  // Text of a UTF-8 value: the bytes it may take (its own length), which
  // a character of several bytes fills faster than one place each; 0: no
  // such limit (a place is a byte).
  size_t capacity = 0;
  std::string mask;
  std::u32string buf;
  std::u32string tail;               // text past the template's reach, kept as it was
  std::string tmpl;                  // a number's template
  size_t point = std::string::npos;  // the decimal point of a number
  // A number entered in another layout than its declared one: the
  // declared template, taken when the first key starts a new number.
  std::string fresh;
  int pos = 0;
  int offset = 0;      // first place shown in an @S window
  int width = 0;       // columns shown
  bool clear = false;  // @K / number: the first typed key replaces all
  bool changed = false;
  // The last typed key filled the last place (or a number's integer part):
  // a further key would land somewhere the user did not mean, so it is
  // refused until the cursor is moved.
  bool full = false;
};

bool is_template_char(char t) {
  return t == '9' || t == '#' || t == 'X' || t == '!' || t == 'A' || t == 'N' || t == 'L' ||
         t == 'Y';
}

// Program text (numbers, dates, logicals: ASCII) as buffer characters.
std::u32string widen(std::string_view s) { return std::u32string(s.begin(), s.end()); }
// Buffer characters of such text back, anything else as '?'.
std::string narrow(std::u32string_view s) {
  std::string out;
  for (char32_t u : s) out += u < 0x80 ? static_cast<char>(u) : '?';
  return out;
}

// Letters and capitals by the page: code page 866's own rules for its text;
// in other pages ASCII capitals only (as UPPER there), letters of the Latin,
// Greek and Cyrillic alphabets.
char32_t capital(const CodePage& page, char32_t u) {
  if (&page != &cp866()) return u >= 'a' && u <= 'z' ? u - 32 : u;
  int b = u < 0x80 ? static_cast<int>(u) : page.from_unicode(u);
  return b < 0 ? u : page.to_unicode(pic::upper_char(static_cast<unsigned char>(b)));
}
bool letter(const CodePage& page, char32_t u) {
  if (&page == &cp866()) {
    int b = u < 0x80 ? static_cast<int>(u) : page.from_unicode(u);
    return b >= 0 && pic::is_letter(static_cast<unsigned char>(b));
  }
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         (u >= 0xC0 && u <= 0x24F && u != 0xD7 && u != 0xF7) || (u >= 0x386 && u <= 0x4FF);
}

// A number's template: its places, literals and point.
void set_number_layout(Field& f, const std::string& t) {
  f.tmpl = t;
  f.point = t.find('.');
  f.mask.clear();
  for (char c : t) f.mask += pic::is_digit_place(c) ? c : '\0';
}

Field make_field(const Value& v, const std::string& picture, const EvalSettings& es,
                 const CodePage& page) {
  Field f;
  f.page = &page;
  f.pic = parse_picture(picture);
  const Picture& p = f.pic;
  switch (v.type()) {
    case Type::Num: {
      f.kind = Kind::Number;
      std::string t = p.tmpl.empty() ? pic::number_template(v) : p.tmpl;
      const std::string form = pic::number_form(v);
      std::string text =
          p.tmpl.empty() && form.size() == t.size() ? form : pic::number_in_template(v, t);
      set_number_layout(f, t);
      // A value that is no plain number here (the asterisks of one that
      // does not fit the picture, a GIS NULL, stored bytes that are no
      // number) is never edited as such: the entry shows its places blank
      // and what is typed is a new number.
      f.buf = widen(text);
      if (!plain_number(text) || !plain_number(form)) {
        for (size_t i = 0; i < f.buf.size(); ++i)
          f.buf[i] = f.mask[i] != '\0' ? U' ' : static_cast<char32_t>(t[i]);
      }
      // Entered in the layout of another writer's digits (fewer decimals
      // than declared): the first key starts a new number in the declared
      // layout, as wide.
      if (v.width() >= 0 && t == pic::number_template(v)) {
        std::string declared = pic::declared_template(v);
        if (declared.size() == t.size() && declared != t) f.fresh = declared;
      }
      f.clear = true;
      break;
    }
    case Type::Date: {
      f.kind = Kind::Date;
      std::string t = pic::date_template(es.date_format);
      for (char c : t) f.mask += c == '9' ? '9' : '\0';
      f.buf = widen(pic::date_text(v.date(), es.date_format));
      break;
    }
    case Type::Logic: {
      f.kind = Kind::Logic;
      bool yn = !p.tmpl.empty() && (p.tmpl[0] == 'Y' || p.tmpl[0] == 'y');
      f.mask = std::string(1, yn ? 'Y' : 'L');
      f.buf = widen(display_text(v, yn ? "Y" : "", es));
      break;
    }
    default: {
      f.kind = Kind::Text;
      const std::string& s = v.str();
      if (p.tmpl.empty()) {
        f.buf = page.chars(s);
        if (p.upper)
          for (char32_t& u : f.buf) u = capital(page, u);
        if (page.utf8()) {
          // As many places as bytes: the blanks after the text are room.
          f.capacity = s.size();
          if (f.buf.size() < s.size()) f.buf.resize(s.size(), U' ');
        }
        f.mask.assign(f.buf.size(), p.upper ? '!' : 'X');
      } else {
        f.buf = page.chars(display_text(v, picture, es));
        const std::u32string chars = page.chars(s);
        size_t consumed = 0;
        for (char t : p.tmpl) {
          bool tc = is_template_char(t);
          f.mask += tc ? t : '\0';
          if (tc || !p.r) ++consumed;
        }
        if (chars.size() > consumed) f.tail = chars.substr(consumed);
        // A UTF-8 text has fewer characters than bytes: one place each.
        f.buf.resize(f.mask.size(), U' ');
        if (page.utf8()) f.capacity = s.size();
      }
      f.clear = p.k;
      break;
    }
  }
  int n = static_cast<int>(f.buf.size());
  f.width = p.s > 0 ? std::min(p.s, n) : n;
  return f;
}

const CodePage& page_of(const EntryField& g) { return g.page ? *g.page : cp866(); }

// A field not being edited: numbers through their whole picture (@B, @Z,
// commas), other values as the edit buffer shows them.
std::u32string shown_text(const EntryField& g, const EvalSettings& es) {
  Value v = g.get ? g.get() : Value();
  if (v.is_num()) {
    // In an @S window a number shows its end, where its digits stand.
    std::u32string t = widen(display_text(v, g.picture, es));
    const Picture p = parse_picture(g.picture);
    if (p.s > 0 && t.size() > static_cast<size_t>(p.s)) t.erase(0, t.size() - p.s);
    return t;
  }
  Field f = make_field(v, g.picture, es, page_of(g));
  return f.buf.substr(0, f.width);
}

bool editable(const Field& f, int i) {
  return i >= 0 && i < static_cast<int>(f.mask.size()) && f.mask[i] != '\0';
}
int first_place(const Field& f) {
  for (int i = 0; i < static_cast<int>(f.mask.size()); ++i)
    if (editable(f, i)) return i;
  return 0;
}
int next_place(const Field& f, int i) {
  for (int j = i + 1; j < static_cast<int>(f.mask.size()); ++j)
    if (editable(f, j)) return j;
  return -1;
}
int prev_place(const Field& f, int i) {
  for (int j = i - 1; j >= 0; --j)
    if (editable(f, j)) return j;
  return -1;
}
// The run of editable places around `i` (between literals).
void segment(const Field& f, int i, int& s, int& e) {
  s = e = i;
  while (editable(f, s - 1)) --s;
  while (editable(f, e + 1)) ++e;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// What accept() answers: the character, or -1 for a refused key (a
// conditional of char32_t and -1 would be unsigned and never negative).
long taken(bool ok, char32_t c) { return ok ? static_cast<long>(c) : -1; }

// The character `c` as place `i` accepts it, or -1 when refused.
long accept(const Field& f, int i, char32_t c) {
  if (!editable(f, i) || c < 32 || c == 127) return -1;
  if (f.kind != Kind::Text && c >= 0x80) return -1;
  const CodePage& page = *f.page;
  char t = f.mask[i];
  switch (f.kind) {
    case Kind::Number:
      if (is_digit(c)) return c;
      if ((c == '-' || c == '+') &&
          (f.point == std::string::npos || i < static_cast<int>(f.point))) {
        // A sign after a digit would not be where the value shows it.
        for (int j = 0; j < i; ++j)
          if (is_digit(f.buf[j])) return -1;
        return c;
      }
      if (c == ' ' && t == '#') return c;
      return -1;
    case Kind::Date:
      return taken(is_digit(c), c);
    case Kind::Logic: {
      char32_t up = capital(cp866(), c);
      if (t == 'Y') return taken(up == 'Y' || up == 'N', up);
      return taken(up == 'Y' || up == 'N' || up == 'T' || up == 'F', up);
    }
    case Kind::Text:
      break;
  }
  char32_t r = c;
  switch (t) {
    case '9':
      if (!is_digit(c)) return -1;
      break;
    case '#':
      if (!is_digit(c) && c != ' ' && c != '+' && c != '-') return -1;
      break;
    case 'A':
      if (!letter(page, c)) return -1;
      break;
    case 'N':
      if (!letter(page, c) && !is_digit(c)) return -1;
      break;
    case '!':
      r = capital(page, c);
      break;
    case 'L': {
      char32_t up = capital(page, c);
      if (up != 'Y' && up != 'N' && up != 'T' && up != 'F') return -1;
      r = up;
      break;
    }
    case 'Y': {
      char32_t up = capital(page, c);
      if (up != 'Y' && up != 'N') return -1;
      r = up;
      break;
    }
    default:
      break;  // X
  }
  if (f.pic.alpha && !letter(page, r)) return -1;
  if (f.pic.upper) r = capital(page, r);
  return r;
}

// The bytes the text takes, the blanks after it not counted.
size_t bytes_taken(const Field& f) {
  std::string b = f.page->bytes(f.buf);
  return b.find_last_not_of(' ') + 1;  // npos + 1 == 0
}

void blank_all(Field& f) {
  for (size_t i = 0; i < f.buf.size(); ++i)
    if (f.mask[i] != '\0') f.buf[i] = ' ';
}

// Deletes the character at `i`, pulling the rest of its run to the left.
void delete_at(Field& f, int i) {
  if (!editable(f, i)) return;
  int s, e;
  segment(f, i, s, e);
  for (int j = i; j < e; ++j) f.buf[j] = f.buf[j + 1];
  f.buf[e] = ' ';
  f.changed = true;
}

// Where the cursor starts. A number wider than its area starts on its first
// character and shows from there, not on the blank places far to its left.
void start(Field& f) {
  f.pos = first_place(f);
  f.offset = 0;
  const int n = static_cast<int>(f.buf.size());
  if (f.kind != Kind::Number || f.width >= n) return;
  int at = static_cast<int>(f.buf.find_first_not_of(U' '));
  if (at < 0) at = f.point != std::string::npos ? static_cast<int>(f.point) - 1 : n - 1;
  int p = editable(f, at) ? at : next_place(f, at);
  if (p < 0) return;
  f.pos = p;
  f.offset = std::clamp(p, 0, n - f.width);
}

// Ctrl-Right: the start of the next word, or nowhere.
int word_right(const Field& f, int pos) {
  int n = static_cast<int>(f.buf.size());
  int i = pos;
  while (i < n && f.buf[i] != ' ') ++i;
  while (i < n && f.buf[i] == ' ') ++i;
  if (i >= n) return -1;
  return editable(f, i) ? i : next_place(f, i);
}

// Ctrl-Left: the start of this word if inside it, else of the one before.
int word_left(const Field& f, int pos) {
  int i = pos - 1;
  while (i >= 0 && f.buf[i] == ' ') --i;
  if (i < 0) return first_place(f);
  while (i > 0 && f.buf[i - 1] != ' ') --i;
  return editable(f, i) ? i : std::max(first_place(f), next_place(f, i));
}

Value field_value(const Field& f, const Value& original, const EvalSettings& es) {
  switch (f.kind) {
    case Kind::Number: {
      std::string t;
      bool neg = false;
      for (size_t i = 0; i < f.buf.size(); ++i) {
        char32_t c = f.buf[i];
        if (f.mask[i] != '\0') {
          if (is_digit(c)) t += static_cast<char>(c);
          if (c == '-') neg = true;
        } else if (i == f.point) {
          t += '.';
        }
      }
      double n = 0;
      std::from_chars(t.data(), t.data() + t.size(), n);  // "" and "." stay 0
      if (neg && n != 0) n = -n;
      // The digits as typed go with the value: what is stored is what the
      // user sees, however many digits a double holds.
      std::string text;
      if (neg && n != 0) text.push_back('-');
      if (t.find_first_of("0123456789") == std::string::npos) {
        text.push_back('0');
      } else {
        if (t.back() == '.') t.pop_back();
        text.append(t);
      }
      return Value::num_text(n, original.width(), original.dec(), std::move(text));
    }
    case Kind::Date: {
      Date d;
      if (pic::parse_date(narrow(f.buf), es, d, original.date()) == pic::DateParse::Invalid)
        return original;
      return Value::date(d);
    }
    case Kind::Logic: {
      char32_t c = f.buf.empty() ? U' ' : f.buf[0];
      if (c == 'T' || c == 'Y') return Value::logic(true);
      if (c == 'F' || c == 'N') return Value::logic(false);
      return original;
    }
    case Kind::Text:
      break;
  }
  std::u32string chars;
  if (f.pic.r && !f.pic.tmpl.empty()) {
    for (size_t i = 0; i < f.buf.size(); ++i)
      if (f.mask[i] != '\0') chars += f.buf[i];
  } else {
    chars = f.buf;
  }
  chars += f.tail;
  std::string s = f.page->bytes(chars);
  // A UTF-8 text keeps its own length: the blanks past it go.
  if (f.capacity && s.size() > f.capacity) {
    size_t end = std::max(f.capacity, s.find_last_not_of(' ') + 1);
    s.resize(end);
  }
  return original.type() == Type::Memo ? Value::memo(s) : Value::chr(s);
}

class Reader {
 public:
  Reader(Runtime& rt, const std::vector<int>& exit_keys) : rt_(rt), exit_keys_(exit_keys) {}

  uint8_t shown_attr() const {
    return rt_.set.intensity ? rt_.screen.attr(kUnselected) : rt_.screen.attr(kStandard);
  }
  uint8_t edit_attr() const {
    return rt_.set.intensity ? rt_.screen.attr(kEnhanced) : rt_.screen.attr(kStandard);
  }

  void bell() {
    if (!probing_) rt_.tone(kBellHz, kBellTicks, true);
  }

  // The field as it stands, at its place; the cursor at the editing place.
  void show(const EntryField& g, const Field& f, bool focused) {
    std::u32string buf = f.buf;
    if (f.kind == Kind::Number) {
      // A "," shows only with a digit to its left, as the number was drawn.
      bool digit = false;
      for (size_t i = 0; i < buf.size(); ++i) {
        if (f.mask[i] != '\0') {
          if (is_digit(buf[i])) digit = true;
        } else if (i < f.tmpl.size() && f.tmpl[i] == ',') {
          buf[i] = digit ? U',' : U' ';
        }
      }
    }
    std::u32string text = buf.substr(std::min<size_t>(f.offset, buf.size()), f.width);
    if (static_cast<int>(text.size()) < f.width) text.append(f.width - text.size(), U' ');
    rt_.screen.write(g.row, g.col, text, focused ? edit_attr() : shown_attr(), *f.page);
    if (focused) {
      long lin = static_cast<long>(g.row) * kCols + g.col + (f.pos - f.offset);
      lin = std::clamp<long>(lin, 0, kRows * kCols - 1);
      rt_.screen.set_pos(static_cast<int>(lin / kCols), static_cast<int>(lin % kCols));
    }
  }

  // Runs a key procedure or a VALID: a read inside it must not change
  // READVAR() or UPDATED() of this one.
  template <typename F>
  auto call_keeping_state(const F& f) {
    std::string readvar = rt_.entry.readvar;
    bool updated = rt_.entry.updated;
    auto restore = [&] {
      rt_.entry.readvar = readvar;
      rt_.entry.updated = updated;
    };
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      restore();
    } else {
      auto r = f();
      restore();
      return r;
    }
  }

  void show_unselected(const EntryField& g) {
    rt_.screen.write(g.row, g.col, shown_text(g, rt_.set.eval), shown_attr(), page_of(g));
  }

  void scoreboard(const char* message) {
    if (!rt_.set.scoreboard) return;
    uint8_t a = rt_.screen.attr(kStandard);
    rt_.screen.write(0, 60, rt_.entry.insert ? "Ins" : "   ", a);
    if (message) rt_.screen.write(0, 40, message, a);
  }
  void clear_message() {
    if (rt_.set.scoreboard)
      rt_.screen.write(0, 40, std::string(12, ' '), rt_.screen.attr(kStandard));
  }

  void keep_visible(Field& f) {
    int n = static_cast<int>(f.buf.size());
    if (f.pos < f.offset) f.offset = f.pos;
    if (f.pos >= f.offset + f.width) f.offset = f.pos - f.width + 1;
    f.offset = std::clamp(f.offset, 0, std::max(0, n - f.width));
  }

  // Edits the focused field until a key leaves it.
  Exit edit(const EntryField& g, Field& f, const Value& original) {
    const EvalSettings& es = rt_.set.eval;
    const char* message = message_;
    message_ = nullptr;
    for (;;) {
      keep_visible(f);
      show(g, f, true);
      scoreboard(message);
      int k = rt_.kb.inkey_wait();
      if (message) {
        clear_message();
        message = nullptr;
      }
      if (const auto* proc = rt_.kb.key_proc(k); proc && *proc) {
        // The procedure may draw over the field (it is shown again above)
        // or run a read of its own.
        call_keeping_state(*proc);
        continue;
      }
      if (std::find(exit_keys_.begin(), exit_keys_.end(), k) != exit_keys_.end())
        return Exit::Write;
      switch (k) {
        case key::Ins:
          rt_.entry.insert = !rt_.entry.insert;
          continue;
        case key::Esc:
          return Exit::Escape;
        case key::Enter:
          return Exit::Enter;
        case key::Up:
          return Exit::Up;
        case key::Down:
          return Exit::Down;
        case key::PgUp:
        case key::PgDn:
        case key::CtrlW:
          return Exit::Write;
        case key::CtrlHome:
          return Exit::Top;
        case key::CtrlU: {
          Field fresh = make_field(original, g.picture, es, page_of(g));
          fresh.clear = false;
          fresh.changed = g.get && g.get() != original;  // a VALID refused an earlier write
          f = fresh;
          start(f);
          continue;
        }
        default:
          break;
      }
      if (is_text(k)) {
        Typed t = type(f, k);
        if (t == Typed::Leave) return Exit::Enter;  // typed past the end, confirm off
        if (t == Typed::Refused) drop_refused(f);
        continue;
      }
      f.clear = false;
      f.full = false;
      move_or_delete(f, k);
    }
  }

  void move_or_delete(Field& f, int k) {
    int n = static_cast<int>(f.buf.size());
    if (n == 0) return;
    // A logical's one place always holds a value: it is typed over, and the
    // keys that would empty it are refused.
    if (f.kind == Kind::Logic &&
        (k == key::Backspace || k == key::Del || k == key::CtrlT || k == key::CtrlY || k == 127)) {
      bell();
      return;
    }
    switch (k) {
      case key::Left:
        if (int p = prev_place(f, f.pos); p >= 0) f.pos = p;
        break;
      case key::Right:
        if (int p = next_place(f, f.pos); p >= 0) f.pos = p;
        break;
      case key::Home:
        f.pos = first_place(f);
        break;
      case key::End: {
        int last = -1;
        for (int i = 0; i < n; ++i)
          if (editable(f, i) && f.buf[i] != ' ') last = i;
        if (last < 0) {
          f.pos = first_place(f);
        } else {
          int p = next_place(f, last);
          f.pos = p >= 0 ? p : last;
        }
        break;
      }
      case key::CtrlRight:
        if (int p = word_right(f, f.pos); p >= 0) f.pos = p;
        break;
      case key::CtrlLeft:
        f.pos = word_left(f, f.pos);
        break;
      case key::Backspace:
        if (int p = prev_place(f, f.pos); p >= 0) {
          f.pos = p;
          delete_at(f, p);
        }
        break;
      case key::Del:
        delete_at(f, f.pos);
        break;
      case key::CtrlT: {  // the word right of the cursor and the blanks after it
        int i = f.pos;
        int s, e;
        segment(f, i, s, e);
        int j = i;
        while (j <= e && f.buf[j] != ' ') ++j;
        while (j <= e && f.buf[j] == ' ') ++j;
        for (int c = i; c < j; ++c) delete_at(f, i);
        break;
      }
      case key::CtrlY:  // to the end of the field
        for (int i = f.pos; i < n; ++i)
          if (editable(f, i) && f.buf[i] != ' ') {
            f.buf[i] = ' ';
            f.changed = true;
          }
        break;
      case 127: {  // Ctrl-Backspace: the word left of the cursor
        int p = word_left(f, f.pos);
        for (int c = p; c < f.pos; ++c)
          if (editable(f, c)) delete_at(f, p);
        f.pos = p;
        break;
      }
      default:
        break;  // other keys do nothing in a field
    }
  }

  static bool is_text(int k) { return (k >= 32 && k <= 255 && k != 127) || key::is_typed(k); }

  // A key refused leaves the field as it was, so the text typed ahead of
  // it that the field refuses too (a paste or a flood beyond its end) goes
  // at once, with the one bell already rung.
  void drop_refused(const Field& f) {
    rt_.kb.drop_typed([&](int k) {
      if (k == key::PastedBreak || k == key::PastedTab) return true;  // the paste's, ignored
      if (!is_text(k) || rt_.kb.key_proc(k) ||
          std::find(exit_keys_.begin(), exit_keys_.end(), k) != exit_keys_.end())
        return false;
      Field probe = f;
      probing_ = true;
      bool refused = type(probe, k) == Typed::Refused;
      probing_ = false;
      return refused;
    });
  }

  enum class Typed { Refused, Stay, Leave };

  // Types `k`; Leave when the field is to be left (typed past the end with
  // confirm off).
  Typed type(Field& f, int k) {
    if (f.kind == Kind::Number && f.clear && !f.fresh.empty()) {
      // The first key of a number shown in another writer's layout starts
      // a new number in the declared one (where "." has its place).
      Field g = f;
      set_number_layout(g, g.fresh);
      g.fresh.clear();
      for (size_t i = 0; i < g.buf.size(); ++i)
        g.buf[i] = g.mask[i] != '\0' ? U' ' : static_cast<char32_t>(g.tmpl[i]);
      if (!editable(g, g.pos)) g.pos = first_place(g);
      const Typed t = type(g, k);
      if (t != Typed::Refused) f = std::move(g);
      return t;
    }
    if (f.buf.empty() || !editable(f, f.pos)) {
      bell();
      return Typed::Refused;
    }
    if (f.kind == Kind::Number && k == '.') {
      if (f.point == std::string::npos) {
        bell();  // no decimals: refused, the field as it was
        return Typed::Refused;
      }
      // As the first key, "." starts a new number like a digit does.
      if (f.clear) {
        blank_all(f);
        f.pos = first_place(f);
        f.changed = true;
      }
      f.clear = false;
      f.full = false;
      decimal_point(f);
      return Typed::Stay;
    }
    if (f.full) {
      bell();
      return Typed::Refused;
    }
    // The key as a character the value's page holds (a code page 866 code,
    // or a typed character of any other).
    char32_t ch =
        key::is_typed(k) ? key::typed_char(k) : cp866().to_unicode(static_cast<uint8_t>(k));
    if (f.kind == Kind::Text) {
      const std::string held = f.page->typed_bytes(ch);
      if (held.empty()) {
        bell();
        return Typed::Refused;
      }
      size_t at = 0;
      ch = f.page->read(held, at);
    }
    long c = accept(f, f.pos, ch);
    if (c < 0) {
      bell();
      return Typed::Refused;
    }
    const std::u32string before = f.buf;
    const bool was_clear = f.clear;
    const int was_at = f.pos;
    if (f.clear) {
      // The first key: a new number from its first place (a number wider
      // than its area started the cursor on its digits), a text where the
      // cursor started.
      blank_all(f);
      if (f.kind == Kind::Number) f.pos = first_place(f);
    }
    f.clear = false;
    if (rt_.entry.insert && !insert_room(f)) {
      f.buf = before;
      f.clear = was_clear;
      f.pos = was_at;
      bell();
      return Typed::Refused;
    }
    f.buf[f.pos] = static_cast<char32_t>(c);
    if (f.capacity && bytes_taken(f) > f.capacity) {
      // No more bytes than the field holds, and never part of a character.
      f.buf = before;
      f.clear = was_clear;
      f.pos = was_at;
      bell();
      return Typed::Refused;
    }
    f.changed = true;
    if (int p = next_place(f, f.pos); p >= 0) {
      if (f.kind == Kind::Number && f.point != std::string::npos &&
          f.pos < static_cast<int>(f.point) && p > static_cast<int>(f.point))
        f.full = integer_part_full(f);
      f.pos = p;
      return Typed::Stay;
    }
    f.full = f.kind != Kind::Logic;  // a logical's one place is simply typed over
    if (rt_.set.bell) bell();
    return rt_.set.confirm ? Typed::Stay : Typed::Leave;
  }

  static bool integer_part_full(const Field& f) {
    for (int i = 0; i < static_cast<int>(f.point); ++i)
      if (editable(f, i) && f.buf[i] == ' ') return false;
    return true;
  }

  // Insert mode: shifts the run right of the cursor one place into a blank
  // at its end; false when the run is full, as a key that does not fit is
  // refused rather than pushing a character out. Dates and logicals are
  // always typed over.
  bool insert_room(Field& f) {
    if (f.kind == Kind::Date || f.kind == Kind::Logic) return true;
    int s, e;
    segment(f, f.pos, s, e);
    int end = -1;
    if (f.kind == Kind::Number) {
      for (int i = f.pos; i <= e; ++i)
        if (f.buf[i] == ' ') {
          end = i;
          break;
        }
      // A trailing zero of the decimals carries nothing.
      if (end < 0 && f.point != std::string::npos && s > static_cast<int>(f.point) &&
          f.buf[e] == '0')
        end = e;
    } else if (f.buf[e] == ' ') {
      end = e;
    }
    if (end < 0) return false;
    for (int i = end; i > f.pos; --i) f.buf[i] = f.buf[i - 1];
    return true;
  }

  // "." in a number with decimals: the integer digits move right against
  // the point and the cursor goes to the first decimal.
  void decimal_point(Field& f) {
    std::u32string chars;
    std::vector<int> places;
    for (int i = 0; i < static_cast<int>(f.point); ++i)
      if (editable(f, i)) {
        places.push_back(i);
        if (f.buf[i] != ' ') chars += f.buf[i];
      }
    size_t pad = places.size() - chars.size();
    for (size_t j = 0; j < places.size(); ++j) {
      char32_t c = j < pad ? U' ' : chars[j - pad];
      if (f.buf[places[j]] != c) {
        f.buf[places[j]] = c;
        f.changed = true;
      }
    }
    if (int p = next_place(f, static_cast<int>(f.point)); p >= 0) f.pos = p;
  }

  bool run(std::vector<EntryField>& entries) {
    const EvalSettings& es = rt_.set.eval;
    rt_.entry.updated = false;
    size_t cur = 0;
    bool abandoned = false;
    for (;;) {
      EntryField& g = entries[cur];
      rt_.entry.readvar = pic::upper_text(g.name);
      const Value original = g.get ? g.get() : Value();
      Field f = make_field(original, g.picture, es, page_of(g));
      start(f);
      bool wrote = false;
      const bool updated_before = rt_.entry.updated;
      Exit how;
      for (;;) {
        how = edit(g, f, original);
        if (how == Exit::Escape) break;
        if (f.kind == Kind::Date) {
          Date d;
          if (pic::parse_date(narrow(f.buf), es, d, original.date()) == pic::DateParse::Invalid) {
            bell();
            message_ = "Invalid date";
            f.pos = first_place(f);
            f.full = false;
            f.offset = 0;
            continue;
          }
        }
        if (f.changed) {
          Value nv = field_value(f, original, es);
          if (g.set && (!g.get || nv != g.get())) {
            g.set(nv);
            wrote = true;
            rt_.entry.updated = true;
          }
        }
        if (g.valid && !call_keeping_state(g.valid)) {
          // The VALID may have changed the variable: show what it holds.
          f = make_field(g.get ? g.get() : original, g.picture, es, page_of(g));
          f.clear = false;
          start(f);
          continue;
        }
        break;
      }
      if (how == Exit::Escape) {
        if (wrote && g.set) g.set(original);
        rt_.entry.updated = updated_before;
        abandoned = true;
      }
      show_unselected(g);
      if (abandoned) break;
      size_t last = entries.size() - 1;
      bool end = false;
      switch (how) {
        case Exit::Up:
          if (cur == 0)
            end = rt_.entry.exit;
          else
            --cur;
          break;
        case Exit::Down:
          if (cur == last)
            end = rt_.entry.exit;
          else
            ++cur;
          break;
        case Exit::Enter:
          if (cur == last)
            end = true;
          else
            ++cur;
          break;
        case Exit::Top:
          cur = 0;
          break;
        case Exit::Write:
        case Exit::Escape:
          end = true;
          break;
      }
      if (end) break;
    }
    rt_.entry.readvar.clear();
    return !abandoned;
  }

 private:
  Runtime& rt_;
  const std::vector<int>& exit_keys_;
  const char* message_ = nullptr;  // scoreboard message until the next key
  bool probing_ = false;           // trying keys on a copy of the field: no bell
};

}  // namespace

EntryField entry_var(int row, int col, std::string name, Value& var, std::string picture,
                     std::function<bool()> valid) {
  EntryField g;
  g.row = row;
  g.col = col;
  g.name = std::move(name);
  g.get = [&var] { return var; };
  g.set = [&var](const Value& v) { var = v; };
  g.picture = std::move(picture);
  g.valid = std::move(valid);
  return g;
}

EntryField entry_field(Runtime& rt, int row, int col, const std::string& name, std::string picture,
                       std::function<bool()> valid) {
  EntryField g;
  g.row = row;
  g.col = col;
  g.name = name;
  g.get = [&rt, name] {
    Result<Value> r = rt.db.get(name);
    return r ? std::move(r).value() : Value();
  };
  g.set = [&rt, name](const Value& v) { must(rt.db.put(name, v)); };
  g.page = &rt.db.codepage();
  g.picture = std::move(picture);
  g.valid = std::move(valid);
  return g;
}

void EntryList::add(EntryField g) { fields_.push_back(std::move(g)); }

void EntryList::add(Runtime& rt, EntryField g) {
  rt.screen.write(g.row, g.col, shown_text(g, rt.set.eval),
                  rt.set.intensity ? rt.screen.attr(kUnselected) : rt.screen.attr(kStandard),
                  page_of(g));
  fields_.push_back(std::move(g));
  rt.entry.pending = true;
}

void EntryList::clear() { fields_.clear(); }

void EntryList::clear(Runtime& rt) {
  fields_.clear();
  rt.entry.pending = false;
  rt.entry.readvar.clear();
}

void EntryList::display(Runtime& rt) {
  uint8_t a = rt.set.intensity ? rt.screen.attr(kUnselected) : rt.screen.attr(kStandard);
  for (const EntryField& g : fields_)
    rt.screen.write(g.row, g.col, shown_text(g, rt.set.eval), a, page_of(g));
}

bool EntryList::read(Runtime& rt) {
  if (fields_.empty()) {
    rt.entry.pending = false;
    return true;
  }
  // The read works on its own copy, so a key procedure or a VALID that
  // adds to or clears this list cannot pull the fields from under it.
  std::vector<EntryField> fields = std::move(fields_);
  fields_.clear();
  const std::vector<int> exit_keys = exit_keys_;
  Reader reader(rt, exit_keys);
  bool ok = reader.run(fields);
  rt.entry.pending = !fields_.empty();
  return ok;
}

}  // namespace runtime
