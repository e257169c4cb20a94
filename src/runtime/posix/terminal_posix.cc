#include "runtime/posix/terminal_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <string>

#include "runtime/keydecode.h"
#include "runtime/posix/terminfo_caps.h"
#include "runtime/screen.h"
#include "runtime/status.h"

namespace runtime {

namespace {

// --- State the signal handlers see -----------------------------------------
// Everything a handler touches is here, written before the handler can run
// and read by it with async-signal-safe calls only (write, tcsetattr,
// sigaction, sigprocmask, raise).

volatile sig_atomic_t g_end_signal = 0;  // SIGTERM, SIGHUP, SIGQUIT, SIGINT
volatile sig_atomic_t g_hup = 0;         // the terminal is gone: write nothing
volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_resumed = 0;  // back from SIGTSTP
volatile sig_atomic_t g_raw = 0;      // the tty is in our raw mode
volatile sig_atomic_t g_alt = 0;      // the program's screen is up
volatile sig_atomic_t g_need_nl = 0;  // line output did not end with a line break
int g_in = 0, g_out = 1;
struct termios g_saved {};
struct termios g_rawios {};
bool g_have_saved = false;
constexpr size_t kSeqMax = 256;
char g_restore[kSeqMax];  // gives the user's screen back
size_t g_restore_len = 0;
char g_enter[kSeqMax];  // takes it again after SIGTSTP
size_t g_enter_len = 0;
bool g_handlers = false;
bool g_atexit = false;

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd pf {
          fd, POLLOUT, 0
        };
        ::poll(&pf, 1, 100);
        continue;
      }
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// The terminal as the user had it: screen, colours, cursor, tty mode.
void restore_now() {
  if (g_alt) {
    if (!g_hup) write_all(g_out, g_restore, g_restore_len);
    g_alt = 0;
  }
  if (g_raw && g_have_saved) {
    ::tcsetattr(g_in, TCSADRAIN, &g_saved);
    g_raw = 0;
  }
}

void finish_output() {
  restore_now();
  if (g_need_nl && !g_hup) write_all(g_out, "\r\n", 2);
  g_need_nl = 0;
}

void on_end(int sig) {
  g_end_signal = sig;
  if (sig == SIGHUP) g_hup = 1;
}

void on_winch(int) { g_winch = 1; }

void set_handler(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: poll() returns EINTR and the flag is seen at once
  ::sigaction(sig, &sa, nullptr);
}

void on_tstp(int) {
  int saved_errno = errno;
  bool alt = g_alt, raw = g_raw;
  if (alt && !g_hup) write_all(g_out, g_restore, g_restore_len);
  if (raw && g_have_saved) ::tcsetattr(g_in, TCSADRAIN, &g_saved);
  set_handler(SIGTSTP, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &s, nullptr);
  ::raise(SIGTSTP);  // stops here until SIGCONT
  set_handler(SIGTSTP, on_tstp);
  if (raw) ::tcsetattr(g_in, TCSADRAIN, &g_rawios);
  if (alt && !g_hup) write_all(g_out, g_enter, g_enter_len);
  g_resumed = 1;
  errno = saved_errno;
}

void on_crash(int sig) {
  restore_now();
  set_handler(sig, SIG_DFL);
  ::raise(sig);
}

void on_terminate() {
  restore_now();
  std::abort();
}

void install_handlers() {
  if (g_handlers) return;
  g_handlers = true;
  for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) set_handler(s, on_end);
  set_handler(SIGWINCH, on_winch);
  set_handler(SIGTSTP, on_tstp);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) set_handler(s, on_crash);
  std::set_terminate(on_terminate);
  if (!g_atexit) {
    g_atexit = true;
    std::atexit(finish_output);
  }
}

void remove_handlers() {
  if (!g_handlers) return;
  g_handlers = false;
  for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGWINCH, SIGTSTP, SIGSEGV, SIGBUS, SIGFPE,
                SIGILL, SIGABRT})
    set_handler(s, SIG_DFL);
}

// Stores a sequence for the handlers with the signals held off meanwhile.
void store_seq(char* buf, size_t& len, const std::string& s) {
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &old);
  len = std::min(s.size(), kSeqMax);
  std::memcpy(buf, s.data(), len);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

uint64_t now_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// DOS numbers colours with bit 0 blue and bit 2 red, ANSI the other way.
int ansi_of(int dos) { return ((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2); }

// The terminal's character set, from the user's locale variables (LC_ALL,
// LC_CTYPE, LANG) without changing the program's own locale. UTF-8, and also the
// plain C locale (terminals are UTF-8 nearly everywhere), go as they are;
// a single-byte set (KOI8-R, CP1251, CP866 ...) is converted both ways
// through tables built with iconv.
struct Codeset {
  bool utf8 = true;
  std::array<std::string, 256> glyph;  // code page 866 code -> bytes to send
  std::array<char32_t, 256> in{};      // a received byte >= 0x80 -> Unicode

  Codeset() {
    std::string name = locale_codeset();
    if (!name.empty() && single_byte(name)) utf8 = false;
    for (int c = 0; c < 256; ++c) {
      std::string u;
      append_utf8(u, cp866_to_unicode(static_cast<uint8_t>(c)));
      glyph[static_cast<size_t>(c)] = utf8 ? u : convert(u, "UTF-8", name, "?");
    }
    if (!utf8)
      for (int b = 0x80; b < 0x100; ++b) {
        std::string one(1, static_cast<char>(b));
        std::string u = convert(one, name, "UTF-8", "");
        in[static_cast<size_t>(b)] = decode_one(u);
      }
  }

  // The character set named by the locale variables ("ru_RU.KOI8-R" ->
  // "KOI8-R"); "" for UTF-8, plain C and names without one.
  static std::string locale_codeset() {
    const char* v = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      v = std::getenv(var);
      if (v && *v) break;
    }
    if (!v) return "";
    std::string loc = v;
    auto dot = loc.find('.');
    if (dot == std::string::npos) return "";
    std::string cs = loc.substr(dot + 1, loc.find('@', dot) - dot - 1);
    std::string norm;
    for (char c : cs)
      if (c != '-' && c != '_')
        norm += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (norm == "utf8" || norm.empty()) return "";
    return cs;
  }

  static bool single_byte(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    // Every byte must stand for one character on its own.
    for (int b = 0x80; b < 0x100; b += 7) {
      std::string one(1, static_cast<char>(b));
      if (convert(one, name, "UTF-8", "").empty()) return false;
    }
    return true;
  }

  static std::string convert(const std::string& text, const std::string& from,
                             const std::string& to, const char* fail) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return fail;
    char out[16];
    char* ip = const_cast<char*>(text.data());
    size_t il = text.size();
    char* op = out;
    size_t ol = sizeof out;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || il != 0 || op == out) return fail;
    return std::string(out, static_cast<size_t>(op - out));
  }

  static char32_t decode_one(const std::string& u) {
    if (u.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(u[0]);
    if (c < 0x80) return c;
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    char32_t v = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && k < static_cast<int>(u.size()); ++k) v = (v << 6) | (u[k] & 0x3F);
    return v;
  }

  // Received bytes as UTF-8 for the decoder.
  std::string to_utf8(std::string_view bytes) const {
    if (utf8) return std::string(bytes);
    std::string out;
    for (char ch : bytes) {
      unsigned char b = static_cast<unsigned char>(ch);
      if (b < 0x80)
        out += ch;
      else if (in[b])
        append_utf8(out, in[b]);
    }
    return out;
  }
};

constexpr int kEscTimeoutMs = 40;     // a lone ESC is the Esc key after this
constexpr uint64_t kQuietMs = 25;     // no output for this long: the idle mark
constexpr int kProbeTimeoutMs = 200;  // the kitty query is answered by then or never
constexpr uint64_t kBellGapMs = 300;  // auto-repeat at a boundary must not machine-gun
constexpr unsigned kKittyFlags = 31;  // disambiguate, events, alternates, all keys, text

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal() {
    g_in = in_ = 0;
    g_out = out_ = 1;
    caps_ = posix::load_term_caps(out_);
    if (caps_.smcup.empty() && caps_.name.rfind("linux", 0) == 0) {
      // The linux entry has no alternate screen; kernels from 6.18 on do.
      caps_.smcup = "\x1b[?1049h";
      caps_.rmcup = "\x1b[?1049l";
    }
    is_tty_ = ::isatty(in_);
    char kb = 0;
    on_vt_ = is_tty_ && ::ioctl(in_, KDGKBTYPE, &kb) == 0;
    const char* mark = std::getenv("KORV_TEST_IDLE_MARK");
    mark_idle_ = mark && std::strcmp(mark, "1") == 0;
    if (is_tty_ && ::tcgetattr(in_, &g_saved) == 0) g_have_saved = true;
    install_handlers();
  }

  ~PosixTerminal() override {
    leave();
    finish_output();
    remove_handlers();
  }

  void enter() override {
    if (entered_) return;
    raw_on();
    build_sequences();
    send(enter_seq());
    flush();
    g_alt = 1;
    entered_ = true;
    query_size();
    invalidate();
    if (is_tty_ && !on_vt_) probe_kitty();
  }

  void leave() override {
    if (!entered_) return;
    if (!g_hup) {
      flush();
      write_all(out_, g_restore, g_restore_len);
    }
    g_alt = 0;
    raw_off(kitty_);
    entered_ = false;
    kitty_ = false;
    held_ = 0;
    build_sequences();
  }

  bool entered() const override { return entered_; }

  void console_write(std::string_view cp866) override {
    if (entered_ || g_hup || cp866.empty()) return;
    std::string s;
    for (char ch : cp866) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c == '\r' || c == '\n' || c == '\a' || c == '\b' || c == '\t')
        s += ch;  // line control, not the glyphs of these codes
      else
        s += cs_.glyph[c];
    }
    write_all(out_, s.data(), s.size());
    g_need_nl = cp866.back() != '\n';
    activity();
  }

  void show(const Screen& s) override {
    if (!entered_) return;
    service_flags();
    if (&s != last_src_ || s.generation() != last_gen_ || s.row() != frame_.row ||
        s.col() != frame_.col || s.cursor_on() != frame_cursor_) {
      frame_ = s.save();
      frame_cursor_ = s.cursor_on();
      last_src_ = &s;
      last_gen_ = s.generation();
      have_frame_ = true;
      dirty_ = true;
    }
    if (dirty_ || !shown_valid_) render();
  }

  std::optional<int> read_key(int timeout_ms) override {
    RawGuard guard(*this);
    const uint64_t start = now_ms();
    for (;;) {
      check_end();
      service_flags();
      if (!pending_.empty()) {
        int k = pending_.front();
        pending_.pop_front();
        delivered();
        return k;
      }
      while (auto e = decoder_.next()) {
        if (auto k = handle(*e)) {
          delivered();
          return k;
        }
      }
      uint64_t now = now_ms();
      int wait = -1;
      if (timeout_ms >= 0) {
        uint64_t spent = now - start;
        wait =
            spent >= static_cast<uint64_t>(timeout_ms) ? 0 : static_cast<int>(timeout_ms - spent);
      }
      if (mark_idle_ && in_idle_ && changed_ && !g_hup) {
        // The idle mark, once the program has been quiet for a moment: a
        // wait that follows a first poll still draws (the browse's idle
        // call) is not yet the settled screen.
        uint64_t quiet = now - last_activity_;
        if (quiet >= kQuietMs) {
          changed_ = false;
          send("\x1b]999;idle\a");
          flush();
        } else {
          int left = static_cast<int>(kQuietMs - quiet);
          wait = wait < 0 ? left : std::min(wait, left);
        }
      }
      if (decoder_.waiting()) {
        uint64_t since = now - last_input_;
        int esc_left = since >= kEscTimeoutMs ? 0 : static_cast<int>(kEscTimeoutMs - since);
        if (esc_left == 0) {
          decoder_.flush();
          continue;
        }
        wait = wait < 0 ? esc_left : std::min(wait, esc_left);
      }
      if (!pump(wait)) {
        if (decoder_.waiting() && now_ms() - last_input_ >= kEscTimeoutMs)
          continue;  // flushed above
        if (timeout_ms >= 0 && now_ms() - start >= static_cast<uint64_t>(timeout_ms))
          return std::nullopt;
      }
    }
  }

  Modifiers held() override {
    Modifiers m;
    if (on_vt_) {
      char c = 6;  // TIOCL_GETSHIFTSTATE
      if (::ioctl(in_, TIOCLINUX, &c) == 0) {
        unsigned st = static_cast<unsigned char>(c);
        m.shift = st & 0x01;
        m.ctrl = st & 0x04;
        m.alt = st & 0x08;
      }
      return m;
    }
    if (!kitty_) return m;
    // Take in what has arrived, so a release between two polls counts.
    if (entered_) {
      for (int i = 0; i < 16 && !input_gone_ && pump(0); ++i) {
      }
      while (auto e = decoder_.next())
        if (auto k = handle(*e)) pending_.push_back(*k);
    }
    m.shift = held_ & kModShift;
    m.ctrl = held_ & kModCtrl;
    m.alt = held_ & kModAlt;
    return m;
  }

  void tone(int hz, int ticks, bool warning) override {
    if (hz < 20 || ticks <= 0) return;
    if (on_vt_ && vt_tone_) {
      unsigned ms = static_cast<unsigned>(ticks * 1000 / 18.2);
      unsigned long arg = (static_cast<unsigned long>(ms & 0xFFFF) << 16) | (1193180 / hz);
      if (::ioctl(in_, KDMKTONE, arg) == 0) return;
      vt_tone_ = false;  // no permission: the bell below
    }
    if (!warning || g_hup) return;
    uint64_t now = now_ms();
    if (last_bell_ != 0 && now - last_bell_ < kBellGapMs) return;
    last_bell_ = now;
    send("\a");
    flush();
  }

  bool is_color() override { return !caps_.known || caps_.colors >= 8; }
  int bios_attr() override { return 7; }

  // The program waits for the user: the idle mark may follow (read_key).
  void idle() override { in_idle_ = true; }

 private:
  enum class Fit { Full, Short, Small };

  struct RawGuard {
    explicit RawGuard(PosixTerminal& t) : t_(t), temp_(!t.entered_ && t.is_tty_ && !g_raw) {
      if (temp_) t_.raw_on();
    }
    ~RawGuard() {
      if (temp_) t_.raw_off();
    }
    PosixTerminal& t_;
    bool temp_;
  };

  void raw_on() {
    if (!g_have_saved || g_raw) return;
    g_rawios = g_saved;
    ::cfmakeraw(&g_rawios);
    g_rawios.c_cc[VMIN] = 1;
    g_rawios.c_cc[VTIME] = 0;
    ::tcsetattr(in_, TCSADRAIN, &g_rawios);
    g_raw = 1;
  }

  // `discard`: unread input is dropped (at leave(), where it may be in the
  // kitty encoding the shell would not understand).
  void raw_off(bool discard = false) {
    if (!g_have_saved || !g_raw) return;
    ::tcsetattr(in_, discard ? TCSAFLUSH : TCSADRAIN, &g_saved);
    g_raw = 0;
  }

  std::string enter_seq() const {
    std::string s = caps_.smcup + "\x1b[?7l" + caps_.civis + "\x1b[?2004h";
    if (kitty_) s += "\x1b[>" + std::to_string(kKittyFlags) + "u";
    return s;
  }

  std::string restore_seq() const {
    std::string s;
    if (kitty_) s += "\x1b[<u";
    s += "\x1b[?2004l\x1b[0m\x1b[?7h" + caps_.cnorm + caps_.rmcup;
    return s;
  }

  void build_sequences() {
    store_seq(g_restore, g_restore_len, restore_seq());
    store_seq(g_enter, g_enter_len, enter_seq());
  }

  void send(std::string_view s) { buf_.append(s); }
  void activity() {
    changed_ = true;
    last_activity_ = now_ms();
  }
  void delivered() {
    activity();
    in_idle_ = false;
  }
  void flush() {
    if (!buf_.empty() && !g_hup) write_all(out_, buf_.data(), buf_.size());
    buf_.clear();
  }

  // The end signals become the program's orderly end at the next key read.
  void check_end() {
    if (g_end_signal || input_gone_) throw ProgramEnd{"", 0, true};
  }

  void service_flags() {
    bool repaint = false;
    if (g_winch) {
      g_winch = 0;
      query_size();
      repaint = true;
    }
    if (g_resumed) {
      g_resumed = 0;  // the handler took the screen again (kitty flags included)
      repaint = true;
    }
    if (repaint && entered_) {
      invalidate();
      activity();
      if (have_frame_) render();
    }
  }

  // One poll of the input: reads what is there into the decoder. False
  // when nothing came within wait_ms.
  bool pump(int wait_ms) {
    struct pollfd pf {
      in_, POLLIN, 0
    };
    int r = ::poll(&pf, 1, wait_ms);
    if (r < 0) {
      if (errno == EINTR) return true;  // a signal: look at the flags again
      input_gone_ = true;
      return true;
    }
    if (r == 0) return false;
    char buf[4096];
    ssize_t n = ::read(in_, buf, sizeof buf);
    if (n > 0) {
      decoder_.feed(cs_.to_utf8(std::string_view(buf, static_cast<size_t>(n))));
      last_input_ = now_ms();
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    input_gone_ = true;  // end of input or a hung-up terminal
    return true;
  }

  std::optional<int> handle(const KeyEvent& e) {
    switch (e.kind) {
      case KeyEvent::Kind::KittyReply:
        kitty_reply_ = true;
        return std::nullopt;
      case KeyEvent::Kind::DeviceReply:
        da_reply_ = true;
        return std::nullopt;
      case KeyEvent::Kind::Modifier:
        if (kitty_) {
          unsigned bit = static_cast<unsigned>(e.value);
          held_ = e.release ? (held_ & ~bit) : (held_ | bit);
        }
        return std::nullopt;
      case KeyEvent::Kind::Unmappable:
        tone(125, 2, true);  // as field entry rejects a character
        return std::nullopt;
      case KeyEvent::Kind::Key:
        // The modifier field of every other kitty event tells what is down.
        if (kitty_ && e.has_mods) held_ = e.mods & (kModShift | kModAlt | kModCtrl);
        return key_code(e);
    }
    return std::nullopt;
  }

  void probe_kitty() {
    kitty_reply_ = da_reply_ = false;
    send("\x1b[?u\x1b[c");
    flush();
    const uint64_t start = now_ms();
    while (!da_reply_) {
      uint64_t spent = now_ms() - start;
      if (spent >= kProbeTimeoutMs) break;
      if (!pump(static_cast<int>(kProbeTimeoutMs - spent)) && !decoder_.waiting()) break;
      if (input_gone_ || g_end_signal) break;
      while (auto e = decoder_.next())
        if (auto k = handle(*e)) pending_.push_back(*k);  // keys typed meanwhile are kept
    }
    if (kitty_reply_) {
      kitty_ = true;
      send("\x1b[>" + std::to_string(kKittyFlags) + "u");
      flush();
      build_sequences();
    }
  }

  void query_size() {
    struct winsize ws {};
    if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows_ = ws.ws_row;
      cols_ = ws.ws_col;
    } else {
      rows_ = kRows;
      cols_ = kCols;
    }
    fit_ = (rows_ >= kRows && cols_ >= kCols)       ? Fit::Full
           : (rows_ == kRows - 1 && cols_ >= kCols) ? Fit::Short
                                                    : Fit::Small;
  }

  void invalidate() {
    dirty_ = true;
    shown_valid_ = false;
    pen_ = -1;
    cursor_shown_ = -1;
    small_shown_ = false;
  }

  void sgr(uint8_t a) {
    if (pen_ == a) return;
    pen_ = a;
    int fg = a & 0x0F, bg = (a >> 4) & 0x07;
    bool blink = a & 0x80;
    std::string s = "\x1b[0;";
    if (blink && caps_.blink) s += "5;";
    s += std::to_string((fg & 8 ? 90 : 30) + ansi_of(fg & 7));
    s += ';';
    s += std::to_string((blink && !caps_.blink ? 100 : 40) + ansi_of(bg));
    s += 'm';
    send(s);
  }

  void move(int trow, int col) {
    send("\x1b[" + std::to_string(trow + 1) + ";" + std::to_string(col + 1) + "H");
  }

  // Terminal row of a screen row; -1 when it is not shown.
  int term_row(int r) const {
    if (fit_ == Fit::Short) return r == 1 ? -1 : (r == 0 ? 0 : r - 1);
    return r;
  }

  void render() {
    if (g_hup) return;
    dirty_ = false;
    if (fit_ == Fit::Small) {
      if (!small_shown_) {
        std::string msg = "KORV needs an 80x25 terminal; this one is " + std::to_string(cols_) +
                          "x" + std::to_string(rows_) + ". Please enlarge it.";
        if (static_cast<int>(msg.size()) > cols_) msg.resize(static_cast<size_t>(cols_));
        send("\x1b[0;37;40m\x1b[2J\x1b[H" + msg + caps_.civis);
        small_shown_ = true;
        shown_valid_ = false;
        pen_ = -1;
        cursor_shown_ = 0;
        activity();
        flush();
      }
      return;
    }
    small_shown_ = false;
    if (!shown_valid_) {
      // Everything outside 80x25 in light grey on black, then every cell.
      sgr(0x07);
      send("\x1b[2J");
    }
    size_t before = buf_.size();
    for (int r = 0; r < kRows; ++r) {
      int tr = term_row(r);
      if (tr < 0) continue;
      int c = 0;
      while (c < kCols) {
        const size_t i = static_cast<size_t>(r * kCols + c);
        if (shown_valid_ && frame_.cells[i] == shown_[i]) {
          ++c;
          continue;
        }
        move(tr, c);
        while (c < kCols) {
          const size_t k = static_cast<size_t>(r * kCols + c);
          if (shown_valid_ && frame_.cells[k] == shown_[k]) break;
          const Cell& cell = frame_.cells[k];
          sgr(cell.attr);
          buf_ += cs_.glyph[cell.ch];
          shown_[k] = cell;
          ++c;
        }
      }
    }
    shown_valid_ = true;
    bool drew = buf_.size() != before;
    int tr = term_row(frame_.row);
    bool want = frame_cursor_ && tr >= 0;
    if (want && (drew || cursor_shown_ != 1 || frame_.row != cur_row_ || frame_.col != cur_col_)) {
      move(tr, std::min(frame_.col, kCols - 1));
      cur_row_ = frame_.row;
      cur_col_ = frame_.col;
    }
    if (want && cursor_shown_ != 1) {
      send(caps_.cnorm);
      cursor_shown_ = 1;
    } else if (!want && cursor_shown_ != 0) {
      send(caps_.civis);
      cursor_shown_ = 0;
    }
    if (!buf_.empty()) activity();
    flush();
  }

  int in_ = 0, out_ = 1;
  posix::TermCaps caps_;
  Codeset cs_;
  bool is_tty_ = false;
  bool on_vt_ = false;
  bool vt_tone_ = true;
  bool mark_idle_ = false;
  bool changed_ = true;         // since the last idle mark
  bool in_idle_ = false;        // in an idle wait since the last key
  uint64_t last_activity_ = 0;  // the last key handed out or output sent
  bool entered_ = false;
  bool input_gone_ = false;
  KeyDecoder decoder_;
  std::deque<int> pending_;
  uint64_t last_input_ = 0;
  bool kitty_ = false, kitty_reply_ = false, da_reply_ = false;
  unsigned held_ = 0;
  uint64_t last_bell_ = 0;
  std::string buf_;

  // What the program last showed, and what the terminal has.
  Image frame_;
  bool frame_cursor_ = false;
  bool have_frame_ = false;
  bool dirty_ = true;  // frame_ differs from what was last rendered
  const Screen* last_src_ = nullptr;
  uint64_t last_gen_ = 0;
  std::array<Cell, kRows * kCols> shown_{};
  bool shown_valid_ = false;
  int pen_ = -1;
  int cursor_shown_ = -1;
  int cur_row_ = -1, cur_col_ = -1;
  bool small_shown_ = false;
  int rows_ = kRows, cols_ = kCols;
  Fit fit_ = Fit::Full;
};

}  // namespace

std::unique_ptr<Terminal> make_posix_terminal() { return std::make_unique<PosixTerminal>(); }

}  // namespace runtime
