// The headless terminal plays a script of steps as the program reads keys:
//  - a key step is handed out by the next read, whatever its timeout;
//  - idle(n): the next n reads with a timeout >= 0 find no key (each
//    advances the clock of use_clock()/on_wait() by its timeout); a read that
//    waits forever drops what is left of the idle step;
//  - hold(m): Shift/Ctrl/Alt as held() reports them from then on;
//  - check(f): runs f on the current screen (the attached screen model, else
//    the last frame shown) when the reads reach it.
// A read after the last step throws ScriptExhausted with the screen as text,
// so a program that loops until Esc cannot hang a test. A terminal destroyed
// with keys or checks still queued reports them (set_unfinished_script_handler).
#include "runtime/fake/headless.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <variant>

#include "runtime/base/ascii.h"
#include "runtime/term/keys.h"

namespace fake {

namespace {

struct KeyStep {
  int code;
};
struct IdleStep {
  long polls;
};
struct HoldStep {
  runtime::Modifiers m;
};
struct CheckStep {
  std::function<void(const runtime::Screen&)> f;
};
using Step = std::variant<KeyStep, IdleStep, HoldStep, CheckStep>;

// Screen text for failure messages: rows without their trailing blanks.
std::string dump(const runtime::Screen& s) {
  std::string out;
  for (int r = 0; r < runtime::kRows; ++r) {
    out += runtime::ascii::trim_right(s.row_text(r));
    out += '\n';
  }
  return out;
}

void abort_on_unread(const std::string& what) {
  std::fputs(what.c_str(), stderr);
  std::abort();
}

UnfinishedScriptHandler unfinished_handler = abort_on_unread;

}  // namespace

UnfinishedScriptHandler set_unfinished_script_handler(UnfinishedScriptHandler h) {
  UnfinishedScriptHandler old = unfinished_handler;
  unfinished_handler = h ? h : abort_on_unread;
  return old;
}

struct HeadlessTerminal::Impl {
  std::deque<Step> script;
  runtime::Screen frame;
  const runtime::Screen* attached = nullptr;
  runtime::Modifiers held;
  std::vector<Tone> tones;
  int bells = 0;
  bool entered = false;
  int enters = 0, leaves = 0;
  std::string console;
  long shows = 0;
  long idle_waits = 0;
  bool color = true;
  int bios_attr = 7;
  std::function<void(uint64_t)> advance;

  const runtime::Screen& current() const { return attached ? *attached : frame; }
};

HeadlessTerminal::HeadlessTerminal() : p_(std::make_unique<Impl>()) {}

HeadlessTerminal::~HeadlessTerminal() {
  std::string what = unread();
  if (!what.empty()) unfinished_handler(what + "the screen:\n" + dump(p_->current()));
}

void HeadlessTerminal::key(int code) { p_->script.push_back(KeyStep{code}); }

void HeadlessTerminal::keys(std::initializer_list<int> codes) {
  for (int c : codes) key(c);
}

void HeadlessTerminal::type(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const char32_t u = runtime::utf8::next(utf8, i);
    const int b = runtime::cp866().from_glyph(u);
    key(b >= 0 ? b : runtime::key::typed(u));
  }
}

void HeadlessTerminal::idle(long polls) {
  if (polls > 0) p_->script.push_back(IdleStep{polls});
}

void HeadlessTerminal::hold(runtime::Modifiers m) { p_->script.push_back(HoldStep{m}); }

void HeadlessTerminal::check(std::function<void(const runtime::Screen&)> f) {
  p_->script.push_back(CheckStep{std::move(f)});
}

bool HeadlessTerminal::script_done() const { return p_->script.empty(); }
void HeadlessTerminal::drop_script() { p_->script.clear(); }

std::string HeadlessTerminal::unread() const {
  std::string keys;
  int nkeys = 0, checks = 0;
  for (const Step& st : p_->script) {
    if (auto* k = std::get_if<KeyStep>(&st)) {
      ++nkeys;
      if (nkeys <= 20) {
        keys += ' ';
        keys += k->code > 32 && k->code < 127 ? std::string("'") + static_cast<char>(k->code) + "'"
                                              : std::to_string(k->code);
      }
    } else if (std::holds_alternative<CheckStep>(st)) {
      ++checks;
    }
  }
  if (nkeys == 0 && checks == 0) return "";
  std::string out = "the script ended with ";
  if (nkeys)
    out += std::to_string(nkeys) + " key(s) never read (" + keys.substr(1) +
           (nkeys > 20 ? " ..." : "") + ")";
  if (nkeys && checks) out += " and ";
  if (checks) out += std::to_string(checks) + " check(s) never reached";
  return out + "\n";
}

void HeadlessTerminal::on_wait(std::function<void(uint64_t)> advance) {
  p_->advance = std::move(advance);
}

const runtime::Screen& HeadlessTerminal::screen() const { return p_->current(); }
void HeadlessTerminal::attach(const runtime::Screen* s) { p_->attached = s; }
const std::vector<Tone>& HeadlessTerminal::tones() const { return p_->tones; }
int HeadlessTerminal::bells() const { return p_->bells; }
bool HeadlessTerminal::is_entered() const { return p_->entered; }
int HeadlessTerminal::enter_count() const { return p_->enters; }
int HeadlessTerminal::leave_count() const { return p_->leaves; }
const std::string& HeadlessTerminal::console() const { return p_->console; }
long HeadlessTerminal::shows() const { return p_->shows; }
void HeadlessTerminal::set_color(bool on) { p_->color = on; }
void HeadlessTerminal::set_bios_attr(int a) { p_->bios_attr = a; }

void HeadlessTerminal::enter() {
  p_->entered = true;
  ++p_->enters;
}

void HeadlessTerminal::leave() {
  if (p_->entered) ++p_->leaves;
  p_->entered = false;
}

bool HeadlessTerminal::entered() const { return p_->entered; }

void HeadlessTerminal::console_write(std::string_view cp866) { p_->console += cp866; }

void HeadlessTerminal::show(const runtime::Screen& s) {
  if (&s != &p_->frame) p_->frame.restore(s.save());
  ++p_->shows;
}

std::optional<int> HeadlessTerminal::read_key(int timeout_ms) {
  auto& sc = p_->script;
  while (!sc.empty()) {
    Step& st = sc.front();
    if (auto* k = std::get_if<KeyStep>(&st)) {
      int code = k->code;
      sc.pop_front();
      return code;
    }
    if (auto* i = std::get_if<IdleStep>(&st)) {
      if (timeout_ms < 0) {
        sc.pop_front();
        continue;
      }
      if (--i->polls <= 0) sc.pop_front();
      if (p_->advance && timeout_ms > 0) p_->advance(static_cast<uint64_t>(timeout_ms));
      return std::nullopt;
    }
    if (auto* h = std::get_if<HoldStep>(&st)) {
      p_->held = h->m;
      sc.pop_front();
      continue;
    }
    // A check may add steps, so take it off the script before it runs.
    auto f = std::move(std::get<CheckStep>(st).f);
    sc.pop_front();
    f(p_->current());
  }
  throw ScriptExhausted{dump(p_->current())};
}

void HeadlessTerminal::drop_typed(const std::function<bool(int)>& drop) {
  auto& sc = p_->script;
  while (!sc.empty()) {
    auto* k = std::get_if<KeyStep>(&sc.front());
    if (!k || !drop(k->code)) return;
    sc.pop_front();
  }
}

runtime::Modifiers HeadlessTerminal::held() { return p_->held; }

void HeadlessTerminal::tone(int hz, int ticks, bool warning) {
  p_->tones.push_back(Tone{hz, ticks, warning});
  if (warning) ++p_->bells;
}

bool HeadlessTerminal::is_color() { return p_->color; }
int HeadlessTerminal::bios_attr() { return p_->bios_attr; }
void HeadlessTerminal::idle() { ++p_->idle_waits; }
long HeadlessTerminal::idle_waits() const { return p_->idle_waits; }

}  // namespace fake
