// Key decoding: raw terminal input bytes -> key events -> the program's key
// codes (runtime/keys.h). Table-driven and free of I/O, so a case table and
// a fuzzer both reach it.
//
// Accepted input: the xterm family (xterm, VTE, kitty in legacy mode,
// libvterm; tmux re-encodes into it), Konsole's SS3-with-modifier F-keys,
// the Linux console (CSI [A..[E, CSI 25~..34~, ESC-prefixed Alt), rxvt and
// PuTTY (CSI 11~..14~, $ ^ @ modifier finals, ESC + sequence for Alt), the
// kitty keyboard protocol (CSI code[:shifted[:base]];mods[:event];text u,
// press/repeat/release, modifier keys), tmux extended keys and xterm
// modifyOtherKeys (CSI 27;mods;code~), bracketed paste (CSI 200~ .. 201~:
// text, its line breaks and tabs as key::PastedBreak and key::PastedTab,
// other control bytes dropped) and UTF-8 text, which becomes code page 866
// (never 0-31 or 127), or typed-character codes (keys.h) for what code page
// 866 lacks. Mouse reports: SGR (CSI < b;x;y M, release m) and the older X10
// form (CSI M and three bytes), button codes as the terminal sends them (0-2
// the buttons, +32 motion, 64/65 the wheel; +4 Shift, +8 Alt, +16 Ctrl).
//
// A lone ESC is held until more bytes come or the caller decides that none
// will (flush() after a short timeout): it is then the Esc key, and ends a
// paste whose end marker never came.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

enum class KeyName : uint8_t {
  None,
  Char,  // ch holds the code page 866 code, a control byte or a typed-character code
  Enter,
  Esc,
  Backspace,
  Tab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PgUp,
  PgDn,
  Ins,
  Del,
  Begin,  // keypad 5
  F,      // fn holds 1..24
  Other,  // a key with no name here (keypad extras, media keys ...)
};

inline constexpr unsigned kModShift = 1, kModAlt = 2, kModCtrl = 4;

struct KeyEvent {
  enum class Kind : uint8_t {
    Key,          // a key press (or repeat; release = true for releases)
    Modifier,     // a modifier key itself (kitty): which in `value`
    Unmappable,   // typed text that is no character (C1 controls, noncharacters)
    KittyReply,   // CSI ? flags u: the terminal speaks the kitty protocol
    DeviceReply,  // CSI ? ... c (primary device attributes)
    Mouse,        // a mouse report: button code in `value`, the cell in row/col
  };
  Kind kind = Kind::Key;
  KeyName key = KeyName::None;
  int fn = 0;             // KeyName::F
  int ch = 0;             // KeyName::Char
  unsigned mods = 0;      // kModShift | kModAlt | kModCtrl
  bool has_mods = false;  // the sequence carried a modifier field (held-state resync)
  bool release = false;
  bool pasted = false;  // Enter or Tab: a line break or tab inside a bracketed paste
  int value = 0;  // KittyReply: flags; Modifier: kMod* bit (0: Super, AltGr ...); Mouse: button
  int row = 0, col = 0;  // Mouse: the terminal's cell, from 0 (release: a button let go)

  bool operator==(const KeyEvent& o) const = default;
};

class KeyDecoder {
 public:
  // Appends input; complete events can then be taken with next().
  void feed(std::string_view bytes);
  std::optional<KeyEvent> next();
  // Events are decoded and not yet taken (keys typed ahead).
  bool ready() const { return !out_.empty(); }
  // True while bytes are held for the rest of a sequence (a lone ESC, a
  // split sequence or UTF-8 character).
  bool waiting() const { return !buf_.empty(); }
  // No more bytes came in time: a held ESC is the Esc key, a partial escape
  // sequence or character is dropped.
  void flush();
  bool in_paste() const { return paste_; }
  // The input fell quiet inside a paste: its end marker is not coming (the
  // start was cut out of other input), so what follows is keys again.
  void end_paste() {
    paste_ = false;
    paste_cr_ = false;
  }

 private:
  void parse(bool flushing);
  std::string buf_;
  std::deque<KeyEvent> out_;
  bool paste_ = false;
  bool paste_cr_ = false;  // the last pasted byte was a CR
};

// The program's key code of an event; nullopt for what is no key press
// (releases, modifier keys, replies, unmappable text, Ctrl-Space).
std::optional<int> key_code(const KeyEvent& e);

// Pure forms for tests and the fuzzer: all of `bytes` as if nothing more
// follows (a trailing lone ESC is the Esc key).
std::vector<KeyEvent> decode_keys(std::string_view bytes);
std::vector<int> decode_codes(std::string_view bytes);

}  // namespace runtime
