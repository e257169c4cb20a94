/*
 * Runs a program on a pseudo-terminal and keeps a libvterm screen of what it draws, so tests can
 * type at it and look at the result. pump() does the reading: it appends the bytes to output_,
 * counts the idle marks among them and feeds the rest of the harness's state through libvterm,
 * whose callbacks note bells, modes and the title. The send functions, signals and resizes first
 * copy marks_ to marks_at_input_, and wait_idle() then waits for a newer mark. The screen moves on
 * only while a wait function pumps, so a test sends, waits and then looks.
 */
#include "vterm_harness.h"

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "idle_mark.h"
#include "runtime/term/screen.h"

namespace e2e {

namespace {

// The monotonic clock keeps the deadlines right when the system time is set during a test.
uint64_t now_ms() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// ANSI colour numbers have red in bit 0, PC ones blue.
int swap_rb(int c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); }

}  // namespace

VTermHarness::VTermHarness(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vs_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(vs_, 1);
  // libvterm keeps a pointer to the table, not a copy, so the tables are static; `this`, passed
  // beside them, tells the harnesses apart.
  static VTermScreenCallbacks cb{};
  cb.bell = &VTermHarness::on_bell;
  cb.settermprop = &VTermHarness::on_prop;
  vterm_screen_set_callbacks(vs_, &cb, this);
  static VTermParserCallbacks fb{};
  fb.osc = &VTermHarness::on_osc;
  vterm_screen_set_unrecognised_fallbacks(vs_, &fb, this);
  // Comes after the callbacks are set, so that the properties the reset initialises reach on_prop.
  vterm_screen_reset(vs_, 1);
}

VTermHarness::~VTermHarness() {
  // reap() sets pid_ to -1, so a program already collected is neither killed nor waited for again.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (master_ >= 0) ::close(master_);
  vterm_free(vt_);
}

int VTermHarness::on_bell(void* user) {
  ++static_cast<VTermHarness*>(user)->bells_;
  return 1;
}

int VTermHarness::on_prop(VTermProp prop, VTermValue* val, void* user) {
  auto* h = static_cast<VTermHarness*>(user);
  if (prop == VTERM_PROP_ALTSCREEN) h->alt_screen_ = val->boolean;
  if (prop == VTERM_PROP_CURSORVISIBLE) h->cursor_visible_ = val->boolean;
  if (prop == VTERM_PROP_MOUSE) h->mouse_ = val->number;
  if (prop == VTERM_PROP_TITLE) h->title_ = val->string ? val->string : "";
  return 1;
}

int VTermHarness::on_osc(const char*, size_t, void*) {
  return 1;  // the idle marks are counted in the byte stream; nothing is drawn
}

bool VTermHarness::start(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::string>& env) {
  // One program at a time: a second start is refused until the first has been reaped.
  if (argv.empty() || pid_ > 0) return false;
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return false;
  // The child leaves by _exit, so the test process's exit handlers and buffered output do not run
  // twice; 126 and 127 reach the test through wait_exit().
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "xterm-256color", 1);
    // Set after TERM, so an entry may replace it. The split is at the first '=': "LC_ALL=" sets an
    // empty value, and an entry without '=' is skipped.
    for (const auto& e : env) {
      auto eq = e.find('=');
      if (eq != std::string::npos) ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  line_mode_at_end_.reset();
  master_ = master;
  pid_ = pid;
  status_.reset();
  // Marks counted from an earlier program must not satisfy the first wait_idle().
  marks_at_input_ = marks_;
  return true;
}

// Passes on what libvterm has to say to the program: encoded keys and mouse reports, and answers
// to its queries. With the terminal closed the buffer is still emptied, its bytes dropped.
void VTermHarness::flush_vterm_output() {
  char buf[4096];
  size_t n;
  while ((n = vterm_output_read(vt_, buf, sizeof buf)) > 0) {
    const char* p = buf;
    while (n > 0 && master_ >= 0) {
      ssize_t w = ::write(master_, p, n);
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
}

void VTermHarness::pump(int wait_ms) {
  if (master_ < 0) {
    reap(false);
    return;
  }
  struct pollfd pf {
    master_, POLLIN, 0
  };
  int r = ::poll(&pf, 1, wait_ms);
  if (r <= 0) {
    reap(false);
    return;
  }
  char buf[8192];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) {
    // Steps back one byte less than a mark: a mark split between two reads is found, and one
    // already counted cannot match again.
    size_t from = output_.size() >= kIdleMark.size() ? output_.size() - (kIdleMark.size() - 1) : 0;
    output_.append(buf, static_cast<size_t>(n));
    for (size_t at = output_.find(kIdleMark, from); at != std::string::npos;
         at = output_.find(kIdleMark, at + kIdleMark.size()))
      ++marks_;
    std::string in = partial_ + std::string(buf, static_cast<size_t>(n));
    partial_.clear();
    // A character cut by the read waits for the rest of its bytes.
    size_t lead = in.size();
    // Looks back for the last lead byte. If the read ends in E2 94, the start of ┌ (E2 94 8C),
    // back reaches 2 at E2, whose length 3 is more than 2, so both bytes are held back. With 8C
    // there too, back is 3 and nothing is held.
    for (size_t back = 1; back <= 3 && back <= in.size(); ++back) {
      const unsigned char c = static_cast<unsigned char>(in[in.size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (len > back) lead = in.size() - back;
      break;
    }
    partial_ = in.substr(lead);
    vterm_input_write(vt_, in.data(), lead);
    flush_vterm_output();
    return;
  }
  // Linux reports the closed other side as an EIO error, so errors besides these two count as the
  // end, as does a read of 0.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // The program closed its side: all output is in, and the mode it left is
  // still there to read.
  struct termios tio {};
  if (::tcgetattr(master_, &tio) == 0)
    line_mode_at_end_ = (tio.c_lflag & ICANON) != 0 && (tio.c_lflag & ECHO) != 0;
  ::close(master_);
  master_ = -1;
  reap(false);
}

void VTermHarness::reap(bool wait) {
  if (pid_ <= 0) return;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, wait ? 0 : WNOHANG);
  if (r == pid_) {
    // As a shell reports it: an end by SIGTERM (15) gives 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid_ = -1;
  }
}

void VTermHarness::send_raw(std::string_view bytes) {
  marks_at_input_ = marks_;
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0 && master_ >= 0) {
    ssize_t w = ::write(master_, p, n);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void VTermHarness::send_key(int key, int mod) {
  marks_at_input_ = marks_;
  // libvterm encodes the key by the modes the program has set, so output must have been pumped for
  // the right sequence.
  vterm_keyboard_key(vt_, static_cast<VTermKey>(key), static_cast<VTermModifier>(mod));
  flush_vterm_output();
}

void VTermHarness::send_mouse(int row, int col, int button, bool click, int mod) {
  marks_at_input_ = marks_;
  const auto m = static_cast<VTermModifier>(mod);
  // The button report carries the last position moved to, so the move goes first. Buttons 4 and up
  // are the wheel, which has no release.
  vterm_mouse_move(vt_, row, col, m);
  vterm_mouse_button(vt_, button, true, m);
  if (click && button < 4) vterm_mouse_button(vt_, button, false, m);
  flush_vterm_output();
}

void VTermHarness::send_char(uint32_t ch, int mod) {
  marks_at_input_ = marks_;
  vterm_keyboard_unichar(vt_, ch, static_cast<VTermModifier>(mod));
  flush_vterm_output();
}

void VTermHarness::send_text(std::string_view utf8) { send_raw(utf8); }

bool VTermHarness::wait_until(const std::function<bool()>& pred, int timeout_ms) {
  const uint64_t end = now_ms() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    if (pred()) return true;
    uint64_t now = now_ms();
    if (now >= end) return false;
    // With the terminal closed no more output can come, so the answer is final before the
    // deadline.
    if (master_ < 0) return pred();
    pump(static_cast<int>(std::min<uint64_t>(end - now, 50)));
  }
}

bool VTermHarness::wait_idle(int timeout_ms) {
  return wait_until([this] { return marks_ > marks_at_input_; }, timeout_ms);
}

bool VTermHarness::wait_text(std::string_view utf8, int timeout_ms) {
  return wait_until([&] { return screen_text().find(utf8) != std::string::npos; }, timeout_ms);
}

std::optional<int> VTermHarness::wait_exit(int timeout_ms) {
  // One deadline serves both loops. Reading to the end first gets the last output and keeps the
  // program from blocking on a full terminal; the exit may become collectable only a little later.
  // The result is empty if the program has not ended in time.
  const uint64_t end = now_ms() + static_cast<uint64_t>(timeout_ms);
  while (master_ >= 0 && now_ms() < end) pump(50);
  while (pid_ > 0 && now_ms() < end) {
    reap(false);
    if (pid_ > 0) ::usleep(5000);
  }
  return status_;
}

void VTermHarness::kill_program(int sig) {
  marks_at_input_ = marks_;
  // The guard matters: kill() with -1 would signal every process the user may signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

void VTermHarness::hang_up() {
  marks_at_input_ = marks_;
  // Closing the master side hangs up the program's terminal. pump() never sees the end then, so
  // line_mode_at_end_ stays unset.
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void VTermHarness::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  // libvterm gets the new size before the program hears of it by SIGWINCH, so the redraw lands on
  // a screen of the right size.
  vterm_set_size(vt_, rows, cols);
  marks_at_input_ = marks_;
  if (master_ >= 0) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }
}

std::string VTermHarness::row_text(int row) const {
  std::string out;
  if (row < 0 || row >= rows_) return out;
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell cell;
    vterm_screen_get_cell(vs_, VTermPos{row, c}, &cell);
    uint32_t ch = cell.chars[0];
    if (ch == static_cast<uint32_t>(-1)) continue;  // the right half of a wide character
    runtime::append_utf8(out, ch == 0 ? U' ' : static_cast<char32_t>(ch));
  }
  return out;
}

std::string VTermHarness::screen_text() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) {
    std::string row = row_text(r);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    // Blank rows stay as empty lines, so line n of the text is row n of the screen.
    if (r) out += '\n';
    out += row;
  }
  return out;
}

CellInfo VTermHarness::cell(int row, int col) const {
  CellInfo info;
  VTermScreenCell c;
  vterm_screen_get_cell(vs_, VTermPos{row, col}, &c);
  info.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  if (VTERM_COLOR_IS_INDEXED(&c.fg)) info.fg = c.fg.indexed.idx;
  if (VTERM_COLOR_IS_INDEXED(&c.bg)) info.bg = c.bg.indexed.idx;
  info.blink = c.attrs.blink;
  info.bold = c.attrs.bold;
  info.reverse = c.attrs.reverse;
  return info;
}

int VTermHarness::attr(int row, int col) const {
  CellInfo c = cell(row, col);
  // PC attributes know 16 colours; -1 stands for a cell with other ones.
  if (c.fg < 0 || c.fg > 15 || c.bg < 0 || c.bg > 15) return -1;
  // Foreground 11 on background 1: swap_rb(3) is 6, with the bright bit 14; swap_rb(1) is 4,
  // shifted 0x40; together 0x4E. A bright background shares the top bit with blinking.
  int a = swap_rb(c.fg & 7) | (c.fg & 8) | (swap_rb(c.bg & 7) << 4);
  if (c.blink || c.bg > 7) a |= 0x80;
  return a;
}

std::pair<int, int> VTermHarness::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row, pos.col};
}

}  // namespace e2e
