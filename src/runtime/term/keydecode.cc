#include "runtime/term/keydecode.h"

#include <array>

#include "runtime/base/codepage.h"
#include "runtime/term/keys.h"

namespace runtime {

namespace {

constexpr char kEsc = '\x1b';
constexpr size_t kMaxSequence = 128;  // longer "sequences" are garbage
constexpr std::string_view kPasteEnd = "\x1b[201~";

struct Parsed {
  bool need_more = false;  // the bytes so far may be the start of a sequence
  size_t used = 0;
  std::vector<KeyEvent> evs;
};

Parsed need() { return Parsed{true, 0, {}}; }
Parsed done(size_t used) { return Parsed{false, used, {}}; }
Parsed done(size_t used, KeyEvent e) { return Parsed{false, used, {e}}; }

KeyEvent named(KeyName k, unsigned mods = 0) {
  KeyEvent e;
  e.key = k;
  e.mods = mods;
  return e;
}

KeyEvent fkey(int n, unsigned mods = 0) {
  KeyEvent e = named(KeyName::F, mods);
  e.fn = n;
  return e;
}

KeyEvent chr(int c, unsigned mods = 0) {
  KeyEvent e = named(KeyName::Char, mods);
  e.ch = c;
  return e;
}

// xterm's "1 + bits" modifier parameter (Shift 1, Alt 2, Ctrl 4; Super,
// Meta and the lock bits are dropped).
unsigned mods_of(int param) {
  if (param < 1) return 0;
  unsigned m = static_cast<unsigned>(param - 1);
  return (m & 1 ? kModShift : 0) | (m & 2 ? kModAlt : 0) | (m & 4 ? kModCtrl : 0);
}

// A typed character (Unicode) as an event: its code page 866 code, else
// its typed-character code; C1 controls and noncharacters are unmappable.
KeyEvent text_char(char32_t u, unsigned mods = 0) {
  int c = unicode_to_cp866_typed(u);
  const bool character = u >= 0xA0 && u <= 0x10FFFF && (u & 0xFFFE) != 0xFFFE &&
                         !(u >= 0xD800 && u <= 0xDFFF) && u != 0xFFFD;
  if (c < 0 && character) c = key::typed(u);
  if (c < 0) {
    KeyEvent e;
    e.kind = KeyEvent::Kind::Unmappable;
    e.value = static_cast<int>(u);
    return e;
  }
  return chr(c, mods);
}

// A control byte as the key it is on a PC keyboard.
KeyEvent control(unsigned char b) {
  switch (b) {
    case 0x0D:
    case 0x0A:  // Ctrl-J, and tmux's keypad Enter
      return named(KeyName::Enter);
    case 0x09:
      return named(KeyName::Tab);
    case 0x08:
    case 0x7F:
      return named(KeyName::Backspace);
    case 0x1B:
      return named(KeyName::Esc);
    default:
      return chr(b);
  }
}

// The number-final keys: CSI n ~ (and rxvt's $ ^ @ finals).
KeyEvent tilde_key(int n, unsigned mods) {
  switch (n) {
    case 1:
    case 7:
      return named(KeyName::Home, mods);
    case 2:
      return named(KeyName::Ins, mods);
    case 3:
      return named(KeyName::Del, mods);
    case 4:
    case 8:
      return named(KeyName::End, mods);
    case 5:
      return named(KeyName::PgUp, mods);
    case 6:
      return named(KeyName::PgDn, mods);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return fkey(n - 10, mods);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return fkey(n - 11, mods);
    case 23:
    case 24:
      return fkey(n - 12, mods);
    // The Linux console's Shift+F1..F8.
    case 25:
    case 26:
      return fkey(n - 24, mods | kModShift);
    case 28:
    case 29:
      return fkey(n - 25, mods | kModShift);
    case 31:
    case 32:
    case 33:
    case 34:
      return fkey(n - 26, mods | kModShift);
    default:
      return named(KeyName::Other, mods);
  }
}

// Control byte of Ctrl + a character, as terminals send it; -1 if none.
int ctrl_byte(char32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 1);
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 1);
  switch (c) {
    case '@':
    case ' ':
    case '2':
      return 0;
    case '[':
    case '3':
      return 27;
    case '\\':
    case '4':
      return 28;
    case ']':
    case '5':
      return 29;
    case '^':
    case '6':
    case '~':
      return 30;
    case '_':
    case '/':
    case '7':
    case '-':
      return 31;
    case '8':
    case '?':
      return 127;
    default:
      return -1;
  }
}

char32_t upper_of(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// A kitty key (also tmux extended keys and modifyOtherKeys): the key's code
// point or functional number, the shifted and base-layout alternates, the
// modifier parameter, the event type and the associated text.
std::vector<KeyEvent> kitty_key(int code, int shifted, int base, int modparam, int event,
                                const std::vector<int>& text) {
  unsigned mods = mods_of(modparam);
  unsigned raw = modparam >= 1 ? static_cast<unsigned>(modparam - 1) : 0;
  bool caps = raw & 64, num = raw & 128;
  bool release = event == 3;
  auto one = [&](KeyEvent e) {
    e.mods |= mods;
    e.has_mods = modparam >= 1;
    e.release = release;
    return std::vector<KeyEvent>{e};
  };
  switch (code) {
    case 27:
      return one(named(KeyName::Esc));
    case 13:
    case 57414:
      return one(named(KeyName::Enter));
    case 9:
      return one(named(KeyName::Tab));
    case 8:
    case 127:
      return one(named(KeyName::Backspace));
    default:
      break;
  }
  if (code >= 57441 && code <= 57454) {
    KeyEvent e;
    e.kind = KeyEvent::Kind::Modifier;
    switch (code) {
      case 57441:
      case 57447:
        e.value = static_cast<int>(kModShift);
        break;
      case 57442:
      case 57448:
        e.value = static_cast<int>(kModCtrl);
        break;
      case 57443:
      case 57449:
        e.value = static_cast<int>(kModAlt);
        break;
      default:
        e.value = 0;
        break;  // Super, Hyper, Meta, AltGr, Level5
    }
    e.mods = mods;
    e.has_mods = modparam >= 1;
    e.release = release;
    return {e};
  }
  if (code >= 57399 && code <= 57427) {  // the keypad
    static constexpr KeyName kNav[10] = {
        KeyName::Ins,   KeyName::End,   KeyName::Down, KeyName::PgDn, KeyName::Left,
        KeyName::Begin, KeyName::Right, KeyName::Home, KeyName::Up,   KeyName::PgUp};
    if (code <= 57408) return one(num ? chr('0' + (code - 57399)) : named(kNav[code - 57399]));
    switch (code) {
      case 57409:
        return one(num ? chr('.') : named(KeyName::Del));
      case 57410:
        return one(chr('/'));
      case 57411:
        return one(chr('*'));
      case 57412:
        return one(chr('-'));
      case 57413:
        return one(chr('+'));
      case 57415:
        return one(chr('='));
      case 57416:
        return one(chr(','));
      case 57417:
        return one(named(KeyName::Left));
      case 57418:
        return one(named(KeyName::Right));
      case 57419:
        return one(named(KeyName::Up));
      case 57420:
        return one(named(KeyName::Down));
      case 57421:
        return one(named(KeyName::PgUp));
      case 57422:
        return one(named(KeyName::PgDn));
      case 57423:
        return one(named(KeyName::Home));
      case 57424:
        return one(named(KeyName::End));
      case 57425:
        return one(named(KeyName::Ins));
      case 57426:
        return one(named(KeyName::Del));
      default:
        return one(named(KeyName::Begin));
    }
  }
  if (code < 32 || code == 127 || (code >= 0xE000 && code <= 0xF8FF) || code > 0x10FFFF)
    return one(named(KeyName::Other));  // other functional keys (F13.., media, locks)

  if (mods & kModCtrl) {
    char32_t c = static_cast<char32_t>(code);
    if (c >= 0x80 && base > 0 && base < 0x80) c = static_cast<char32_t>(base);  // other layouts
    int b = ctrl_byte(c);
    if (b < 0) return one(named(KeyName::Other));
    if (b == 127) return one(named(KeyName::Backspace));
    if (b == 27) return one(named(KeyName::Esc));
    return one(chr(b));
  }
  if (!text.empty()) {
    std::vector<KeyEvent> evs;
    for (int u : text) {
      if (u < 32 || u == 127 || u > 0x10FFFF) continue;
      KeyEvent e = text_char(static_cast<char32_t>(u), mods);
      e.has_mods = modparam >= 1;
      e.release = release;
      evs.push_back(e);
    }
    return evs;
  }
  char32_t c = static_cast<char32_t>(code);
  if ((mods & kModShift) && shifted > 0)
    c = static_cast<char32_t>(shifted);
  else if (bool(mods & kModShift) != caps)
    c = upper_of(c);
  KeyEvent e = text_char(c, mods);
  e.has_mods = modparam >= 1;
  e.release = release;
  return {e};
}

class Fields {
 public:
  explicit Fields(std::string_view p) {
    std::vector<int> cur{-1};
    for (char c : p) {
      if (c == ';') {
        f_.push_back(cur);
        cur = {-1};
      } else if (c == ':') {
        cur.push_back(-1);
      } else if (c >= '0' && c <= '9') {
        int& v = cur.back();
        v = v < 0 ? c - '0' : (v > 10000000 ? v : v * 10 + (c - '0'));
      }
    }
    f_.push_back(cur);
  }
  int get(size_t field, size_t sub, int def) const {
    if (field >= f_.size() || sub >= f_[field].size() || f_[field][sub] < 0) return def;
    return f_[field][sub];
  }
  bool has(size_t field) const { return field < f_.size() && f_[field][0] >= 0; }
  std::vector<int> all(size_t field) const {
    std::vector<int> v;
    if (field < f_.size())
      for (int x : f_[field])
        if (x >= 0) v.push_back(x);
    return v;
  }

 private:
  std::vector<std::vector<int>> f_;
};

// The finals that CSI and SS3 share: cursor keys, Home, End, the keypad
// centre and F1-F4.
bool letter_final(char fin, KeyEvent& e) {
  switch (fin) {
    case 'A':
      e = named(KeyName::Up);
      return true;
    case 'B':
      e = named(KeyName::Down);
      return true;
    case 'C':
      e = named(KeyName::Right);
      return true;
    case 'D':
      e = named(KeyName::Left);
      return true;
    case 'H':
      e = named(KeyName::Home);
      return true;
    case 'F':
      e = named(KeyName::End);
      return true;
    case 'E':
      e = named(KeyName::Begin);
      return true;
    case 'P':
      e = fkey(1);
      return true;
    case 'Q':
      e = fkey(2);
      return true;
    case 'R':
      e = fkey(3);
      return true;
    case 'S':
      e = fkey(4);
      return true;
    default:
      return false;
  }
}

// CSI at b[i] (ESC [ ...). `paste` is set when a bracketed paste starts.
Parsed parse_csi(std::string_view b, size_t i, bool& paste) {
  size_t j = i + 2;
  if (j >= b.size()) return need();
  if (b[j] == '[') {  // Linux console F1..F5
    if (j + 1 >= b.size()) return need();
    char f = b[j + 1];
    if (f >= 'A' && f <= 'E') return done(j + 2 - i, fkey(f - 'A' + 1));
    return done(j + 2 - i);
  }
  // The body: parameter and intermediate bytes (0x20-0x3F) up to a final
  // byte. rxvt ends Shift + a tilde key with '$', an intermediate byte
  // otherwise: after plain digit parameters it is taken as the final.
  size_t p0 = j;
  bool digits = true;
  while (j < b.size()) {
    unsigned char c = static_cast<unsigned char>(b[j]);
    if (c == '$' && j > p0 && digits && b[p0] >= '0' && b[p0] <= '9') break;
    if (c < 0x20 || c > 0x3F) break;
    if (c < 0x30) digits = false;
    if (j + 1 - i > kMaxSequence) return done(j + 1 - i);  // garbage: cut it off here
    ++j;
  }
  if (j >= b.size()) return need();
  char fin = b[j];
  size_t used = j + 1 - i;
  if (fin != '$' && (fin < 0x40 || fin > 0x7E)) return done(j - i);  // broken off: drop it
  std::string_view params = b.substr(p0, j - p0);
  if (!digits) return done(used);  // intermediates: nothing a key sends
  if (fin == '$' && params.find_first_not_of("0123456789;") != std::string_view::npos)
    return done(used);

  char priv = 0;
  if (!params.empty() &&
      (params[0] == '?' || params[0] == '<' || params[0] == '=' || params[0] == '>')) {
    priv = params[0];
    params.remove_prefix(1);
  }
  Fields f(params);
  if (priv == '<' && (fin == 'M' || fin == 'm')) {  // SGR mouse report (1006)
    KeyEvent e;
    e.kind = KeyEvent::Kind::Mouse;
    e.value = f.get(0, 0, 0);
    e.col = std::max(0, f.get(1, 0, 1) - 1);
    e.row = std::max(0, f.get(2, 0, 1) - 1);
    e.release = fin == 'm';
    return done(used, e);
  }
  if (priv == '?') {
    KeyEvent e;
    if (fin == 'u') {
      e.kind = KeyEvent::Kind::KittyReply;
      e.value = f.get(0, 0, 0);
      return done(used, e);
    }
    if (fin == 'c') {
      e.kind = KeyEvent::Kind::DeviceReply;
      return done(used, e);
    }
    return done(used);
  }
  if (priv) return done(used);

  int modparam = f.get(1, 0, -1);
  int event = f.get(1, 1, 1);
  auto with = [&](KeyEvent e) {
    e.mods |= mods_of(modparam);
    e.has_mods = modparam >= 1;
    e.release = event == 3;
    return done(used, e);
  };
  if (KeyEvent e; letter_final(fin, e)) return with(e);
  switch (fin) {
    case 'M':
      if (params.empty()) {  // X10 mouse report: button, column, row as bytes + 32
        if (b.size() < i + used + 3) return need();
        KeyEvent e;
        e.kind = KeyEvent::Kind::Mouse;
        const auto at = [&](size_t k) { return static_cast<unsigned char>(b[i + used + k]) - 32; };
        e.value = at(0);
        e.release = (e.value & 3) == 3 && (e.value & 64) == 0;
        e.col = std::max(0, at(1) - 1);
        e.row = std::max(0, at(2) - 1);
        return done(used + 3, e);
      }
      return done(used);
    case '~':
    case '$':
    case '^':
    case '@': {
      int n = f.get(0, 0, -1);
      if (fin == '~' && n == 200) {
        paste = true;
        return done(used);
      }
      if (n == 201) return done(used);
      if (fin == '~' && n == 27 && f.has(2)) {  // xterm modifyOtherKeys
        Parsed r = done(used);
        r.evs = kitty_key(f.get(2, 0, 0), -1, -1, modparam, 1, {});
        return r;
      }
      unsigned extra = fin == '$'   ? kModShift
                       : fin == '^' ? kModCtrl
                       : fin == '@' ? (kModCtrl | kModShift)
                                    : 0;
      return with(tilde_key(n, extra));
    }
    case 'u': {
      Parsed r = done(used);
      r.evs =
          kitty_key(f.get(0, 0, 0), f.get(0, 1, -1), f.get(0, 2, -1), modparam, event, f.all(2));
      return r;
    }
    case 'Z':
      return with(named(KeyName::Tab, kModShift));
    // rxvt: Shift + arrows.
    case 'a':
      return with(named(KeyName::Up, kModShift));
    case 'b':
      return with(named(KeyName::Down, kModShift));
    case 'c':
      return with(named(KeyName::Right, kModShift));
    case 'd':
      return with(named(KeyName::Left, kModShift));
    default:
      return done(used);  // focus reports and the like
  }
}

// SS3 at b[i] (ESC O [digits] final).
Parsed parse_ss3(std::string_view b, size_t i) {
  size_t j = i + 2;
  int m = -1;
  while (j < b.size() && b[j] >= '0' && b[j] <= '9' && j - i < 8) {
    m = (m < 0 ? 0 : m * 10) + (b[j] - '0');
    ++j;
  }
  if (j >= b.size()) return need();
  char fin = b[j];
  size_t used = j + 1 - i;
  unsigned mods = mods_of(m);
  auto with = [&](KeyEvent e) {
    e.mods |= mods;
    e.has_mods = m >= 1;
    return done(used, e);
  };
  if (KeyEvent e; letter_final(fin, e)) return with(e);
  switch (fin) {
    case 'M':
      return with(named(KeyName::Enter));
    // rxvt: Ctrl + arrows.
    case 'a':
      return with(named(KeyName::Up, kModCtrl));
    case 'b':
      return with(named(KeyName::Down, kModCtrl));
    case 'c':
      return with(named(KeyName::Right, kModCtrl));
    case 'd':
      return with(named(KeyName::Left, kModCtrl));
    // The keypad in application mode.
    case 'j':
      return with(chr('*'));
    case 'k':
      return with(chr('+'));
    case 'l':
      return with(chr(','));
    case 'm':
      return with(chr('-'));
    case 'n':
      return with(chr('.'));
    case 'o':
      return with(chr('/'));
    case 'X':
      return with(chr('='));
    default:
      if (fin >= 'p' && fin <= 'y') return with(chr('0' + (fin - 'p')));
      if (m < 0) {
        // Not a sequence: Alt+Shift+O, then the byte is read on its own.
        return done(2, chr('O', kModAlt));
      }
      return done(used);
  }
}

Parsed parse_one(std::string_view b, size_t i, bool& paste);

// A byte or character that is not ESC.
Parsed parse_plain(std::string_view b, size_t i) {
  unsigned char c = static_cast<unsigned char>(b[i]);
  if (c < 0x20 || c == 0x7F) return done(1, control(c));
  if (c < 0x80) return done(1, chr(c));
  char32_t u = 0;
  int len = utf8::decode(b, i, u);
  if (len == 0) return need();
  if (len < 0) return done(1);                                                     // a stray byte
  if (u < 0x20 || (u >= 0x7F && u < 0xA0)) return done(static_cast<size_t>(len));  // C1 controls
  return done(static_cast<size_t>(len), text_char(u));
}

Parsed parse_one(std::string_view b, size_t i, bool& paste) {
  if (b[i] != kEsc) return parse_plain(b, i);
  if (i + 1 >= b.size()) return need();
  char c = b[i + 1];
  if (c == '[') return parse_csi(b, i, paste);
  if (c == 'O') return parse_ss3(b, i);
  if (c == kEsc) {
    // ESC + a whole sequence is Alt + that key (rxvt, PuTTY, metaSendsEscape);
    // ESC ESC otherwise is Esc twice.
    if (i + 2 >= b.size()) return need();
    if (b[i + 2] != '[' && b[i + 2] != 'O') return done(1, named(KeyName::Esc));
    bool inner_paste = false;
    Parsed r = parse_one(b, i + 1, inner_paste);
    if (r.need_more) return r;
    r.used += 1;
    for (auto& e : r.evs) e.mods |= kModAlt;
    return r;
  }
  if (c == '\t') return done(2, named(KeyName::Tab, kModShift));  // Linux console Shift+Tab
  // ESC + a character: Alt + that key.
  Parsed r = parse_plain(b, i + 1);
  if (r.need_more) return r;
  r.used += 1;
  for (auto& e : r.evs) e.mods |= kModAlt;
  return r;
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes) {
  buf_.append(bytes);
  parse(false);
}

void KeyDecoder::flush() { parse(true); }

std::optional<KeyEvent> KeyDecoder::next() {
  if (out_.empty()) return std::nullopt;
  KeyEvent e = out_.front();
  out_.pop_front();
  return e;
}

void KeyDecoder::parse(bool flushing) {
  std::string_view b = buf_;
  size_t i = 0;
  while (i < b.size()) {
    if (paste_) {
      // Pasted text is text: no control bytes and no sequences but the end.
      size_t end = b.find(kPasteEnd, i);
      size_t stop = end;
      bool broken = false;
      if (end == std::string_view::npos) {
        stop = b.size();
        // The end marker may be split; one that stops short when nothing
        // more comes was no end marker: the paste was cut off, and the
        // bytes held (an Esc alone) are keys.
        for (size_t k = std::min(kPasteEnd.size() - 1, b.size() - i); k > 0; --k)
          if (b.substr(b.size() - k) == kPasteEnd.substr(0, k)) {
            stop = b.size() - k;
            broken = flushing;
            break;
          }
      }
      while (i < stop) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        // CR LF is one line break: the LF right after a CR (now or in the
        // next bytes to come) is part of it.
        const bool lf_of_crlf = c == '\n' && paste_cr_;
        paste_cr_ = c == '\r';
        if (lf_of_crlf) {
          ++i;
          continue;
        }
        if (c == '\r' || c == '\n' || c == '\t') {
          KeyEvent e = named(c == '\t' ? KeyName::Tab : KeyName::Enter);
          e.pasted = true;
          out_.push_back(e);
          ++i;
          continue;
        }
        if (c < 0x20 || c == 0x7F) {
          ++i;
          continue;
        }
        char32_t u = 0;
        int len = utf8::decode(b.substr(0, stop), i, u);
        if (len == 0) {
          if (!flushing && stop == b.size()) goto keep;  // a split character
          ++i;
          continue;
        }
        if (len < 0) {
          ++i;
          continue;
        }
        i += static_cast<size_t>(len);
        if (u >= 0x80 && u < 0xA0) continue;
        out_.push_back(text_char(u));
      }
      if (broken) {
        paste_ = false;
        paste_cr_ = false;
        continue;
      }
      if (end == std::string_view::npos) {
        if (flushing) i = b.size();
        break;
      }
      i = end + kPasteEnd.size();
      paste_ = false;
      paste_cr_ = false;
      continue;
    }
    Parsed r = parse_one(b, i, paste_);
    if (r.need_more) {
      if (!flushing) break;
      // Nothing more came in time.
      if (b[i] == kEsc && (i + 1 >= b.size() || b[i + 1] == kEsc)) {
        out_.push_back(named(KeyName::Esc));
        i += 1;
      } else if (b[i] == kEsc && b[i + 1] == 'O' && i + 2 >= b.size()) {
        out_.push_back(chr('O', kModAlt));
        i += 2;
      } else {
        i = b.size();  // a sequence or character broken off: dropped
      }
      continue;
    }
    for (auto& e : r.evs) out_.push_back(e);
    i += r.used;
  }
keep:
  buf_.erase(0, i);
}

std::optional<int> key_code(const KeyEvent& e) {
  if (e.kind != KeyEvent::Kind::Key || e.release) return std::nullopt;
  bool shift = e.mods & kModShift, alt = e.mods & kModAlt, ctrl = e.mods & kModCtrl;
  switch (e.key) {
    case KeyName::Char:
      // Alt + a character has no code in the program: dropped, so that it
      // cannot come back from the buffer as some other character.
      if (e.ch == 0 || alt) return std::nullopt;
      return e.ch;
    case KeyName::Enter:
      if (e.pasted) return key::PastedBreak;
      if (alt) return std::nullopt;
      return ctrl ? key::CtrlJ : key::Enter;
    case KeyName::Esc:
      return key::Esc;
    case KeyName::Backspace:
      if (alt) return std::nullopt;
      return key::Backspace;
    case KeyName::Tab:
      if (e.pasted) return key::PastedTab;
      if (alt || ctrl) return std::nullopt;
      return shift ? key::ShiftTab : key::Tab;
    case KeyName::Up:
    case KeyName::Down:
    case KeyName::Left:
    case KeyName::Right:
    case KeyName::Home:
    case KeyName::End:
    case KeyName::PgUp:
    case KeyName::PgDn:
    case KeyName::Ins:
    case KeyName::Del: {
      if (alt) return std::nullopt;
      static constexpr std::array<int, 10> kPlain = {key::Up,   key::Down, key::Left, key::Right,
                                                     key::Home, key::End,  key::PgUp, key::PgDn,
                                                     key::Ins,  key::Del};
      static constexpr std::array<int, 10> kCtrl = {0,
                                                    0,
                                                    key::CtrlLeft,
                                                    key::CtrlRight,
                                                    key::CtrlHome,
                                                    key::CtrlEnd,
                                                    key::CtrlPgUp,
                                                    key::CtrlPgDn,
                                                    0,
                                                    0};
      size_t idx = static_cast<size_t>(e.key) - static_cast<size_t>(KeyName::Up);
      if (ctrl) return kCtrl[idx] ? std::optional<int>(kCtrl[idx]) : std::nullopt;
      return kPlain[idx];  // Shift + a cursor key is the key
    }
    case KeyName::F:
      if (e.fn < 1 || e.fn > 10 || ctrl) return std::nullopt;
      // Shift+F1..F10 stand in for Alt+F1..F10, which desktops and the
      // Linux console take for themselves.
      return (alt || shift) ? key::AltF(e.fn) : key::F(e.fn);
    default:
      return std::nullopt;
  }
}

std::vector<KeyEvent> decode_keys(std::string_view bytes) {
  KeyDecoder d;
  d.feed(bytes);
  d.flush();
  std::vector<KeyEvent> out;
  while (auto e = d.next()) out.push_back(*e);
  return out;
}

std::vector<int> decode_codes(std::string_view bytes) {
  std::vector<int> out;
  for (const auto& e : decode_keys(bytes))
    if (auto c = key_code(e)) out.push_back(*c);
  return out;
}

}  // namespace runtime
