// A real terminal for end-to-end tests: the program runs in a pseudo-
// terminal (forkpty, 80x25, TERM=xterm-256color) whose output is fed into
// libvterm, so tests read back what a user would see - cell text and
// colours, blink, the bell, the alternate screen, the cursor - and send keys
// encoded exactly as xterm sends them.
//
// Synchronisation: the programs run here (korv_e2e, korv_termdemo) write a
// private OSC (idle_mark.h) each time their screen has settled, waiting for
// input after a change. wait_idle() returns once such a mark has arrived
// after the last input sent. Typical use:
//
//   e2e::VTermHarness t;
//   ASSERT_TRUE(t.start({KORV_BINARY_DIR "/korv_e2e", "CLIENTS"}, dir));
//   ASSERT_TRUE(t.wait_idle());
//   t.send_fkey(1, VTERM_MOD_ALT);                       // Alt-F1
//   ASSERT_TRUE(t.wait_idle());
//   EXPECT_EQ(t.row_text(0).substr(0, 6), "Record");
//   EXPECT_EQ(t.attr(0, 0), 0x30);                       // N/BG
//   t.send_key(VTERM_KEY_ESCAPE);
//   EXPECT_EQ(t.wait_exit(), 0);
//   EXPECT_FALSE(t.alt_screen());
//
// A key that the program drops (one without a key code) makes no mark;
// wait_idle() then times out. Texts are UTF-8 as shown on the terminal.
#pragma once

#include <vterm.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

struct CellInfo {
  char32_t ch = ' ';     // first code point (blank for an empty cell)
  int fg = -1, bg = -1;  // indexed colours (ANSI numbering, 0-15); -1 default or RGB
  bool blink = false, bold = false, reverse = false;
};

class VTermHarness {
 public:
  explicit VTermHarness(int rows = 25, int cols = 80);
  ~VTermHarness();  // kills a program still running
  VTermHarness(const VTermHarness&) = delete;
  VTermHarness& operator=(const VTermHarness&) = delete;

  // Starts argv[0] (a path) with the arguments in `cwd` ("" = this
  // process's), with TERM=xterm-256color and the extra "NAME=value" entries
  // of `env` on top of this process's environment.
  bool start(const std::vector<std::string>& argv, const std::string& cwd = "",
             const std::vector<std::string>& env = {});

  // --- Input, as xterm encodes it -----------------------------------------
  // key: a VTermKey or VTERM_KEY_FUNCTION(n); mod: VTermModifier bits
  // (VTERM_MOD_CTRL | VTERM_MOD_SHIFT ...).
  void send_key(int key, int mod = VTERM_MOD_NONE);
  void send_fkey(int n, int mod = VTERM_MOD_NONE) { send_key(VTERM_KEY_FUNCTION(n), mod); }
  void send_char(uint32_t ch, int mod = VTERM_MOD_NONE);  // Ctrl-W: send_char('w', VTERM_MOD_CTRL)
  void send_text(std::string_view utf8);                  // typed characters
  void send_raw(std::string_view bytes);                  // anything else (kitty, Linux console)
  // The mouse, as the terminal reports it in the mode the program asked
  // for (nothing when it asked for none): button 1 left, 4 and 5 the
  // wheel; a press, or press and release with `click`.
  void send_mouse(int row, int col, int button, bool click = true, int mod = VTERM_MOD_NONE);

  // --- Synchronisation -----------------------------------------------------
  // True once an idle mark came after the last input (or after start).
  bool wait_idle(int timeout_ms = 10000);
  // Reads output until pred() holds or the time is up.
  bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000);
  bool wait_text(std::string_view utf8, int timeout_ms = 10000);  // anywhere on the screen
  // Waits for the program to end, reading its output to the last byte; the
  // exit status, 128 + signal when killed, nullopt on timeout.
  std::optional<int> wait_exit(int timeout_ms = 10000);
  bool running() const { return pid_ > 0; }
  int pid() const { return static_cast<int>(pid_); }  // the program's, while it runs
  // A signal and a resize count as input for wait_idle().
  void kill_program(int sig);
  // The terminal goes away (its master side closed, as when a terminal
  // window is closed or a connection drops): the program gets SIGHUP.
  void hang_up();
  void resize(int rows, int cols);

  // --- What the terminal shows (the screen in use, alternate or main) -----
  std::string row_text(int row) const;  // the whole row, UTF-8, blanks kept
  std::string screen_text() const;      // all rows, trailing blanks cut, joined with \n
  CellInfo cell(int row, int col) const;
  // The cell's colours as a PC attribute byte (blink as bit 7, a bright
  // background 100-107 as bit 7 too); -1 for default or RGB colours.
  int attr(int row, int col) const;
  bool alt_screen() const { return alt_screen_; }
  bool cursor_visible() const { return cursor_visible_; }
  int mouse_mode() const { return mouse_; }  // VTERM_PROP_MOUSE_*: what the program asked for
  const std::string& title() const { return title_; }
  std::pair<int, int> cursor() const;  // row, column
  int bells() const { return bells_; }
  // The tty mode the program left: true when echo and line editing were on
  // as its output ended (nullopt until then).
  std::optional<bool> line_mode_at_end() const { return line_mode_at_end_; }
  long idle_marks() const { return marks_; }
  // Every byte the program wrote, as sent.
  const std::string& output() const { return output_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  void pump(int wait_ms);
  void flush_vterm_output();
  void reap(bool wait);

  int rows_, cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* vs_ = nullptr;
  int master_ = -1;
  int pid_ = -1;
  std::optional<int> status_;
  bool alt_screen_ = false;
  bool cursor_visible_ = true;
  int mouse_ = 0;
  std::string title_;
  int bells_ = 0;
  std::optional<bool> line_mode_at_end_;
  long marks_ = 0;
  long marks_at_input_ = 0;
  std::string output_;
  // The start of a UTF-8 character whose last bytes have not been read yet:
  // the terminal library decodes each write on its own.
  std::string partial_;

  static int on_bell(void* user);
  static int on_prop(VTermProp prop, VTermValue* val, void* user);
  static int on_osc(const char* cmd, size_t len, void* user);
};

}  // namespace e2e
