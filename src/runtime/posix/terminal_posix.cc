#include "runtime/posix/terminal_posix.h"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>

#include "runtime/base/codepage.h"
#include "runtime/base/status.h"
#include "runtime/posix/locale_charset.h"
#include "runtime/posix/monotonic.h"
#include "runtime/posix/term_input.h"
#include "runtime/posix/term_tones.h"
#include "runtime/posix/terminfo_caps.h"
#include "runtime/posix/tty_signals.h"
#include "runtime/posix/x11_keys.h"
#include "runtime/term/keydecode.h"
#include "runtime/term/keys.h"
#include "runtime/term/screen.h"
#include "runtime/term/term_render.h"

namespace runtime {

namespace {

constexpr int kEscTimeoutMs = 40;     // a lone ESC is the Esc key after this
constexpr int kPasteQuietMs = 1000;   // a paste without its end marker ends after this
constexpr int kPasteGapMs = 100;      // a paste still coming sends more within this
constexpr uint64_t kQuietMs = 25;     // no output for this long: the screen has settled
constexpr unsigned kKittyFlags = 31;  // disambiguate, events, alternates, all keys, text

using posix::now_ms;

class PosixTerminal final : public Terminal {
 public:
  explicit PosixTerminal(PosixTerminalOptions options)
      : cs_(posix::locale_charset()),
        input_(0, cs_),
        tones_(0, false),
        on_settled_(std::move(options.on_settled)),
        mouse_wanted_(options.mouse) {
    caps_ = posix::load_term_caps(out_);
    if (caps_.smcup.empty() && caps_.name.rfind("linux", 0) == 0) {
      // The linux entry has no alternate screen; kernels from 6.18 on do.
      caps_.smcup = "\x1b[?1049h";
      caps_.rmcup = "\x1b[?1049l";
    }
    is_tty_ = ::isatty(in_);
    char kb = 0;
    on_vt_ = is_tty_ && ::ioctl(in_, KDGKBTYPE, &kb) == 0;
    tones_ = posix::Tones(in_, on_vt_);
    const bool plain = caps_.name.empty() || caps_.name == "dumb";
    mouse_ = mouse_wanted_ && is_tty_ && !plain;
    titles_ = is_tty_ && !on_vt_ && !plain && caps_.name.rfind("linux", 0) != 0;
    posix::tty::init(in_, out_);
    posix::tty::install_handlers();
  }

  ~PosixTerminal() override {
    leave();
    posix::tty::finish_output();
    posix::tty::remove_handlers();
  }

  void enter() override {
    if (entered_) return;
    posix::tty::raw_on();
    build_sequences();
    send(enter_seq());
    flush();
    posix::tty::set_screen_up(true);
    entered_ = true;
    query_size();
    invalidate();
    if (is_tty_ && !on_vt_) probe_kitty();
  }

  void leave() override {
    if (!entered_) return;
    if (!posix::tty::hung_up()) {
      flush();
      if (answer_due_) posix::drop_late_answer(input_, posix::kLateAnswerMs);
      answer_due_ = false;
      posix::tty::write_restore();
    }
    posix::tty::set_screen_up(false);
    posix::tty::raw_off(kitty_);
    entered_ = false;
    kitty_ = false;
    held_ = 0;
    build_sequences();
  }

  bool entered() const override { return entered_; }

  void console_write(std::string_view cp866) override {
    if (entered_ || posix::tty::hung_up() || cp866.empty()) return;
    std::string s;
    for (char ch : cp866) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c == '\r' || c == '\n' || c == '\a' || c == '\b' || c == '\t')
        s += ch;  // line control, not the glyphs of these codes
      else
        s += cs_.cell(c);
    }
    posix::tty::write_all(out_, s.data(), s.size());
    posix::tty::set_need_newline(cp866.back() != '\n');
    activity();
  }

  void show(const Screen& s) override {
    if (!entered_) return;
    service_flags();
    if (&s != last_src_ || s.generation() != last_gen_ || s.row() != frame_.image.row ||
        s.col() != frame_.image.col || s.cursor_on() != frame_.cursor_on) {
      frame_.image = s.save();
      frame_.cursor_on = s.cursor_on();
      last_src_ = &s;
      last_gen_ = s.generation();
      have_frame_ = true;
      dirty_ = true;
    }
    // Keys already typed ahead (a paste, a flood): the screen they lead to
    // is drawn once they are read, not every one on the way (at the latest
    // when the wait for more input begins: read_key).
    if (!pending_.empty() || input_.decoder().ready()) {
      deferred_ = true;
      return;
    }
    deferred_ = false;
    if (dirty_ || !shown_.valid) render();
  }

  std::optional<int> read_key(int timeout_ms) override {
    RawGuard guard(*this);
    const uint64_t start = now_ms();
    KeyDecoder& decoder = input_.decoder();
    for (;;) {
      check_end();
      service_flags();
      // While the request to enlarge hides the screen, keys would act on
      // what the user cannot see: they are dropped (the end signals still
      // end the program above).
      const bool hidden = entered_ && too_small(rcaps_);
      if (hidden) pending_.clear();
      if (!pending_.empty()) {
        int k = pending_.front();
        pending_.pop_front();
        delivered();
        return k;
      }
      while (auto e = decoder.next()) {
        if (hidden) {
          if (e->kind != KeyEvent::Kind::Unmappable) handle(*e);  // held modifiers still follow
          continue;
        }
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
      if (on_settled_ && in_idle_ && changed_ && !posix::tty::hung_up()) {
        // Settled once the program has been quiet for a moment: a wait that
        // follows a first poll still draws (the browse's idle call) is not
        // yet the settled screen.
        uint64_t quiet = now - last_activity_;
        if (quiet >= kQuietMs) {
          changed_ = false;
          flush();
          on_settled_();
        } else {
          int left = static_cast<int>(kQuietMs - quiet);
          wait = wait < 0 ? left : std::min(wait, left);
        }
      }
      if (decoder.in_paste()) {
        uint64_t since = now - input_.last_input_ms();
        if (since >= kPasteQuietMs) {
          decoder.end_paste();
        } else {
          int left = static_cast<int>(kPasteQuietMs - since);
          wait = wait < 0 ? left : std::min(wait, left);
        }
      }
      if (decoder.waiting()) {
        uint64_t since = now - input_.last_input_ms();
        int esc_left = since >= kEscTimeoutMs ? 0 : static_cast<int>(kEscTimeoutMs - since);
        if (esc_left == 0) {
          decoder.flush();
          continue;
        }
        wait = wait < 0 ? esc_left : std::min(wait, esc_left);
      }
      // What was typed ahead is read and none of it was a key (a mouse
      // release, a reply): the screen held back is drawn before the wait.
      if (deferred_ && entered_ && have_frame_) {
        deferred_ = false;
        if (dirty_ || !shown_.valid) render();
      }
      if (!input_.pump(wait)) {
        if (decoder.waiting() && now_ms() - input_.last_input_ms() >= kEscTimeoutMs)
          continue;  // flushed above
        if (timeout_ms >= 0 && now_ms() - start >= static_cast<uint64_t>(timeout_ms))
          return std::nullopt;
      }
    }
  }

  void drop_typed(const std::function<bool(int)>& drop) override {
    while (!pending_.empty()) {
      if (!drop(pending_.front())) return;
      pending_.pop_front();
    }
    KeyDecoder& decoder = input_.decoder();
    for (;;) {
      while (auto e = decoder.next()) {
        // Text without a code would be refused as well: no bell for it.
        if (e->kind == KeyEvent::Kind::Unmappable) continue;
        auto k = handle(*e);
        if (!k) continue;
        if (!drop(*k)) {
          pending_.push_back(*k);
          return;
        }
      }
      if (!entered_ || input_.gone() || posix::tty::end_signal()) return;
      // What has arrived, and the rest of a paste that is still arriving.
      if (!input_.pump(decoder.in_paste() ? kPasteGapMs : 0)) return;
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
    if (!kitty_) return x11_held();
    // Take in what has arrived, so a release between two polls counts.
    if (entered_) {
      for (int i = 0; i < 16 && !input_.gone() && input_.pump(0); ++i) {
      }
      while (auto e = input_.decoder().next())
        if (auto k = handle(*e)) pending_.push_back(*k);
    }
    m.shift = held_ & kModShift;
    m.ctrl = held_ & kModCtrl;
    m.alt = held_ & kModAlt;
    return m;
  }

  void tone(int hz, int ticks, bool warning) override {
    if (tones_.play(hz, ticks, warning && !posix::tty::hung_up())) {
      send("\a");
      flush();
    }
  }

  bool is_color() override { return !caps_.known || caps_.colors >= 8; }

  void set_title(std::string_view utf8) override {
    if (!titles_) return;
    std::string t;
    size_t i = 0;
    while (i < utf8.size() && t.size() < kMaxTitle) {
      char32_t u = 0;
      const int n = utf8::decode(utf8, i, u);
      i += n > 0 ? static_cast<size_t>(n) : 1;
      if (n <= 0) u = U'?';
      if (u < 0x20 || (u >= 0x7F && u < 0xA0)) continue;  // no control reaches the terminal
      if (cs_.utf8())
        utf8::append(t, u);
      else
        cs_.append(t, u);
    }
    if (t == title_ || t.empty()) return;
    // The terminal's own title goes on its stack before the first of ours.
    const bool first = title_.empty();
    title_ = t;
    build_sequences();
    if (entered_ && !posix::tty::hung_up()) {
      send((first ? "\x1b[22;0t" : "") + title_seq());
      flush();
    }
  }
  int bios_attr() override { return 7; }

  // The program waits for the user: the screen may settle (read_key).
  void idle() override { in_idle_ = true; }

 private:
  struct RawGuard {
    explicit RawGuard(PosixTerminal& t) : temp_(!t.entered_ && t.is_tty_ && !posix::tty::raw()) {
      if (temp_) posix::tty::raw_on();
    }
    ~RawGuard() {
      if (temp_) posix::tty::raw_off();
    }
    bool temp_;
  };

  std::string enter_seq() const {
    std::string s = caps_.smcup + "\x1b[?7l" + caps_.civis + "\x1b[?2004h";
    if (kitty_) s += "\x1b[>" + std::to_string(kKittyFlags) + "u";
    if (mouse_) s += "\x1b[?1000h\x1b[?1006h";
    if (titles_ && !title_.empty()) s += "\x1b[22;0t" + title_seq();
    return s;
  }

  std::string title_seq() const { return "\x1b]2;" + title_ + "\x07"; }

  // The program's screen is cleared in plain colours before the user's
  // comes back: a terminal without an alternate screen then shows a clean
  // screen with the banner on top, and one that keeps rows of the alternate
  // screen after a resize (tmux) has none of ours to keep.
  std::string restore_seq() const {
    std::string s;
    if (mouse_) s += "\x1b[?1006l\x1b[?1000l";
    if (kitty_) s += "\x1b[<u";
    if (titles_ && !title_.empty()) s += "\x1b[23;0t";
    s += "\x1b[?2004l\x1b[0m\x1b[H\x1b[2J\x1b[?7h" + caps_.cnorm + caps_.rmcup;
    return s;
  }

  // The X server's keyboard state, where neither the console nor the kitty
  // protocol tells; looked for once, after the protocol probe.
  Modifiers x11_held() {
    if (!entered_) return {};
    if (!x11_tried_) {
      x11_tried_ = true;
      x11_ = posix::X11Keyboard::open();
    }
    return x11_ ? x11_->held() : Modifiers{};
  }

  void build_sequences() { posix::tty::set_sequences(restore_seq(), enter_seq()); }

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
    if (!buf_.empty() && !posix::tty::hung_up())
      posix::tty::write_all(out_, buf_.data(), buf_.size());
    buf_.clear();
  }

  // The end signals become the program's orderly end at the next key read.
  void check_end() {
    if (posix::tty::end_signal() || input_.gone()) throw ProgramEnd{"", 0, true};
  }

  void service_flags() {
    bool repaint = false;
    if (posix::tty::take_resized()) {
      query_size();
      repaint = true;
    }
    if (posix::tty::take_resumed()) repaint = true;  // the handler took the screen again
    if (repaint && entered_) {
      invalidate();
      activity();
      if (have_frame_) render();
    }
  }

  std::optional<int> handle(const KeyEvent& e) {
    switch (e.kind) {
      case KeyEvent::Kind::DeviceReply:
        answer_due_ = false;
        return std::nullopt;  // a late answer to the probe
      case KeyEvent::Kind::KittyReply:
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
      case KeyEvent::Kind::Mouse:
        return mouse_code(e);
      case KeyEvent::Kind::Key:
        // The modifier field of every other kitty event tells what is down.
        if (kitty_ && e.has_mods) held_ = e.mods & (kModShift | kModAlt | kModCtrl);
        return key_code(e);
    }
    return std::nullopt;
  }

  // The left button pressed and the wheel turned, on a cell of the screen;
  // releases, drags and the other buttons mean nothing here.
  std::optional<int> mouse_code(const KeyEvent& e) const {
    if (!mouse_ || !entered_ || e.release || (e.value & 32)) return std::nullopt;
    key::Mouse what;
    if (e.value & 64) {
      if ((e.value & 3) > 1) return std::nullopt;  // the wheel's left and right
      what = (e.value & 3) == 0 ? key::Mouse::WheelUp : key::Mouse::WheelDown;
    } else if ((e.value & 3) == 0 && !(e.value & 128)) {
      what = key::Mouse::Click;
    } else {
      return std::nullopt;
    }
    int row = 0, col = 0;
    if (!screen_cell(rcaps_, e.row, e.col, row, col)) return std::nullopt;
    return key::mouse(what, row, col);
  }

  void probe_kitty() {
    bool answered = false;
    bool yes = posix::probe_kitty(
        input_,
        [this](std::string_view s) {
          send(s);
          flush();
        },
        [this](const KeyEvent& e) {
          if (auto k = handle(e)) pending_.push_back(*k);  // keys typed meanwhile are kept
        },
        [] { return posix::tty::end_signal() != 0; }, &answered);
    answer_due_ = !answered;
    if (yes) {
      kitty_ = true;
      send("\x1b[>" + std::to_string(kKittyFlags) + "u");
      flush();
      build_sequences();
    }
  }

  void query_size() {
    struct winsize ws {};
    if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rcaps_.rows = ws.ws_row;
      rcaps_.cols = ws.ws_col;
    } else {
      rcaps_.rows = kRows;
      rcaps_.cols = kCols;
    }
  }

  void invalidate() {
    dirty_ = true;
    shown_.invalidate();
  }

  void render() {
    if (posix::tty::hung_up()) return;
    dirty_ = false;
    rcaps_.blink = caps_.blink;
    rcaps_.mono = caps_.known && caps_.colors < 8;
    rcaps_.civis = caps_.civis;
    rcaps_.cnorm = caps_.cnorm;
    rcaps_.charset = &cs_;
    const size_t before = buf_.size();
    runtime::render(frame_, rcaps_, shown_, buf_);
    if (buf_.size() == before) return;
    activity();
    flush();
  }

  int in_ = 0, out_ = 1;
  bool answer_due_ = false;  // the probe's device answer has not come yet
  posix::TermCaps caps_;
  TerminalCharset cs_;
  posix::TermInput input_;
  posix::Tones tones_;
  bool is_tty_ = false;
  bool on_vt_ = false;
  std::function<void()> on_settled_;
  bool mouse_wanted_ = true;
  bool mouse_ = false;   // reports asked for while the screen is up
  bool titles_ = false;  // the terminal shows a window title
  std::string title_;    // in the terminal's character set
  static constexpr size_t kMaxTitle = 240;
  bool changed_ = true;         // since the screen last settled
  bool in_idle_ = false;        // in an idle wait since the last key
  uint64_t last_activity_ = 0;  // the last key handed out or output sent
  bool entered_ = false;
  std::deque<int> pending_;
  bool kitty_ = false;
  unsigned held_ = 0;
  std::unique_ptr<posix::X11Keyboard> x11_;
  bool x11_tried_ = false;
  std::string buf_;

  // What the program last showed, and what the terminal has.
  Frame frame_;
  bool have_frame_ = false;
  bool dirty_ = true;      // frame_ differs from what was last rendered
  bool deferred_ = false;  // a frame was held back for keys typed ahead
  const Screen* last_src_ = nullptr;
  uint64_t last_gen_ = 0;
  RenderCaps rcaps_;
  Shown shown_;
};

}  // namespace

std::unique_ptr<Terminal> make_posix_terminal(PosixTerminalOptions options) {
  return std::make_unique<PosixTerminal>(options);
}

}  // namespace runtime
