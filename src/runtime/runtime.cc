/*
 * Joins the terminal, the in-memory screen, the keyboard, the database and the environment into
 * the services a running program calls. Output passes through out(), which sends it to the
 * console, the printer or both by the flags in set. Printer calls run inside until_printed(),
 * which asks the user on the screen's top row until the call succeeds or the program ends.
 */
#include "runtime/runtime.h"

#include <cmath>
#include <cstdio>

namespace runtime {

namespace {

// Date text in a format of DD, MM and YY/YYYY; the blank date keeps the
// separators and blanks the digits.
std::string format_date(Date d, const std::string& fmt) {
  int y = 0, m = 0, dd = 0;
  d.ymd(y, m, dd);
  std::string out;
  for (size_t i = 0; i < fmt.size();) {
    // compare() stops at the end of fmt, so a token cut short there does not match and is copied
    // as plain text.
    auto at = [&](const char* tok) { return fmt.compare(i, std::char_traits<char>::length(tok), tok) == 0; };
    auto put = [&](int v, int width) {
      char buf[8];
      if (d.empty())
        out.append(width, ' ');
      else {
        std::snprintf(buf, sizeof buf, "%0*d", width, v);
        out += buf;
      }
    };
    // The four-letter years are tested before YY; otherwise YYYY would print the two-digit year
    // twice.
    if (at("YYYY") || at("CCYY")) {
      put(y, 4);
      i += 4;
    } else if (at("YY")) {
      put(y % 100, 2);
      i += 2;
    } else if (at("MM")) {
      put(m, 2);
      i += 2;
    } else if (at("DD")) {
      put(dd, 2);
      i += 2;
    } else {
      out += fmt[i++];
    }
  }
  return out;
}

}  // namespace

Runtime::Runtime(Env& e, Terminal& t) : env(e), term(t), screen(), kb(t, screen, e), db(e) {
  screen.set_iscolor(t.is_color());
}

// Nine ticks sleep for 495 ms (9 * 1000 / 18.2, rounded). Below 20 Hz no tone is sent, but the
// sleep is the same.
void Runtime::tone(int hz, int ticks, bool warning) {
  if (ticks <= 0) return;
  if (hz >= 20) term.tone(hz, ticks, warning);
  // A tone lasts its ticks, silent or not: the window animation is paced by
  // its tones.
  env.sleep_ms(static_cast<int>(std::lround(ticks * 1000.0 / 18.2)));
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

std::string Runtime::date_text() { return format_date(today(), set.eval.date_format); }

std::string Runtime::time_text() {
  LocalTime t = env.now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

void Runtime::refresh() { term.show(screen); }

// While the terminal is entered the text changes screen cells and is seen after the next
// refresh(); otherwise it goes straight to the terminal.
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

void Runtime::qout(std::string_view text) {
  std::string line = "\r\n";
  line += text;
  out(line);
}

void Runtime::qqout(std::string_view text) { out(text); }

void Runtime::set_printer(bool on, const std::string& proc) {
  if (!proc.empty()) printer_proc_ = proc;
  if (set.printer && !on) {
    // Cleared before finish(), so answering N, which throws ProgramEnd, leaves printing already
    // off.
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
    // The prompt overwrites row 0 and does not put its old content back; afterwards the row is
    // blank and the cursor stands at 0,0.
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
