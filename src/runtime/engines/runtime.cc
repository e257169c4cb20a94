#include "runtime/engines/runtime.h"

#include <cstdio>

namespace runtime {

Runtime::Runtime(Env& e, Terminal& t) : env(e), term(t), screen(), kb(t, screen), db(e) {
  screen.set_iscolor(t.is_color());
}

void Runtime::tone(int hz, int ticks, bool warning) {
  if (ticks <= 0) return;
  // Started and left to run: a tone never holds up the next key, or a
  // burst of refused keys would keep the user waiting its length each.
  if (hz >= 20) term.tone(hz, ticks, warning);
}

EvalContext Runtime::eval_ctx(Resolver* vars) {
  EvalContext ctx;
  ctx.db = &db;
  ctx.vars = vars;
  ctx.settings = &set.eval;
  ctx.today = today();
  return ctx;
}

Date Runtime::today() {
  LocalTime t = env.now();
  return Date::from_ymd(t.year, t.month, t.day);
}

std::string Runtime::date_text() { return dtoc(today(), set.eval); }

std::string Runtime::time_text() {
  LocalTime t = env.now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

void Runtime::refresh() { term.show(screen); }

void Runtime::out(std::string_view bytes) {
  if (set.console) {
    if (term.entered())
      screen.console(bytes);
    else
      term.console_write(bytes);
  }
  if (set.printer) {
    std::string b(bytes);
    until_printed([&] { return env.printer().write(b); });
  }
}

void Runtime::print_line(std::string_view text) {
  std::string line = "\r\n";
  line += text;
  out(line);
}

void Runtime::print_text(std::string_view text) { out(text); }

void Runtime::set_printer(bool on, const std::string& proc) {
  if (!proc.empty()) printer_proc_ = proc;
  if (set.printer && !on) {
    set.printer = false;
    until_printed([&] { return env.printer().finish(); });
    return;
  }
  set.printer = on;
}

template <typename F>
void Runtime::until_printed(F call) {
  for (;;) {
    Status st = call();
    if (st.is_ok()) return;
    screen.clear_eol(0, 0);
    screen.say(0, 0, "Proc " + printer_proc_ + " line 0, printer not ready");
    screen.say(0, 65, "Retry? (Y/N)");
    for (;;) {
      int k = kb.inkey_wait();
      if (k == 'N' || k == 'n') throw ProgramEnd{"", 0, true};
      if (k == 'Y' || k == 'y') break;
    }
    screen.clear_eol(0, 0);
  }
}

}  // namespace runtime
