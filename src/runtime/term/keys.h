// Key codes as the keyboard service returns them (DOS conventions): plain
// and control keys by their character code, F1 28, F2-F10 -1..-9, Alt-F1 to
// Alt-F10 -30..-39. A key that comes back through the type-ahead buffer
// arrives as one character: code modulo 256 (F2 as 255, Alt-F10 as 217).
#pragma once

namespace runtime::key {

inline constexpr int Home = 1, CtrlRight = 2, PgDn = 3, Right = 4, Up = 5, End = 6, Del = 7,
                     Backspace = 8, Tab = 9, CtrlJ = 10, Enter = 13, PgUp = 18, Left = 19,
                     CtrlT = 20, CtrlU = 21, Ins = 22, CtrlEnd = 23, CtrlW = 23, Down = 24,
                     CtrlY = 25, CtrlLeft = 26, Esc = 27, F1 = 28, CtrlHome = 29, CtrlPgDn = 30,
                     CtrlPgUp = 31, ShiftTab = 271;

inline constexpr int F(int n) { return n == 1 ? 28 : -(n - 1); }  // F1..F10
inline constexpr int AltF(int n) { return -29 - n; }              // Alt-F1..Alt-F10
// The form a key takes after a trip through the type-ahead buffer.
inline constexpr int as_char(int code) { return ((code % 256) + 256) % 256; }
// True when `got` is `code` read directly or back from the buffer.
inline constexpr bool is(int got, int code) { return got == code || got == as_char(code); }

// Keys with no program code get codes outside -39..255 so that no
// dispatcher matches them by accident.
inline constexpr int kNoCode = 1000;  // F11, F12, Alt-letters ... (kNoCode + n)
// A line break (CR, LF or CR LF) and a tab inside a bracketed paste: the
// memo editor takes them as a new line and as Tab; a one-line entry, a
// menu or the browse ignore them, so that a paste cannot end a field.
inline constexpr int PastedBreak = kNoCode + 1, PastedTab = kNoCode + 2;

// A typed character code page 866 has not (é, €, Ł ...): kTyped + its code
// point. Field entry takes it into a table's own code page, or refuses it.
inline constexpr int kTyped = 0x200000;
inline constexpr int typed(char32_t u) { return kTyped + static_cast<int>(u); }
inline constexpr bool is_typed(int code) { return code > kTyped && code <= kTyped + 0x10FFFF; }
inline constexpr char32_t typed_char(int code) { return static_cast<char32_t>(code - kTyped); }

// A mouse report, as the terminal hands it to the keyboard: what was done
// and the screen cell (row 0-24, column 0-79). The keyboard turns it into
// the keys it stands for where it was made (Keyboard::MouseScope); no
// dispatcher ever sees one.
enum class Mouse { Click = 1, WheelUp = 2, WheelDown = 3 };
inline constexpr int kMouse = 0x400000;
inline constexpr int mouse(Mouse what, int row, int col) {
  return kMouse + (static_cast<int>(what) << 16) + (row << 8) + col;
}
inline constexpr bool is_mouse(int code) {
  return code >= kMouse + 0x10000 && code < kMouse + 0x40000;
}
inline constexpr Mouse mouse_what(int code) { return static_cast<Mouse>((code - kMouse) >> 16); }
inline constexpr int mouse_row(int code) { return ((code - kMouse) >> 8) & 0xFF; }
inline constexpr int mouse_col(int code) { return (code - kMouse) & 0xFF; }

}  // namespace runtime::key
