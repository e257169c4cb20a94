// korv_termdemo: the terminal layer on its own. Draws framed boxes in
// colours, shows the code of every key read and the held modifiers, and
// gives the terminal back. Keys: Esc or q quits, b rings the warning tone,
// c switches the cursor on and off, Enter writes a line on the status row.
#include <cstdio>
#include <string>

#include "runtime/base/status.h"
#include "runtime/posix/terminal_posix.h"
#include "runtime/term/keyboard.h"
#include "runtime/term/keys.h"
#include "runtime/term/screen.h"

namespace {

using runtime::Screen;
using runtime::utf8_to_cp866;

void draw(Screen& s) {
  s.setcolor("W/N");
  s.clear();
  s.setcolor("N/BG");
  s.say(0, 0, std::string(80, ' '));
  s.say(0, 1, "KORV terminal demo");
  s.setcolor("BG+/B");
  s.box(2, 2, 8, 38, utf8_to_cp866("┌─╥║╝═╘│ "));
  s.say(4, 4, "Bright cyan on blue");
  s.setcolor("GR+/R");
  s.box(2, 41, 8, 77, utf8_to_cp866("╔═╗║╝═╚║ "));
  s.say(4, 43, utf8_to_cp866("Жёлтый на красном"));
  s.setcolor("*W+/R");
  s.say(6, 43, "Blinking");
  s.setcolor("N/W");
  s.box(10, 2, 14, 77, utf8_to_cp866("┌─┐│┘─└│░"));
  s.setcolor("W+/N");
  s.say(12, 4, utf8_to_cp866(" ☺ ☼ ∙ · ▲ ▼ ← → ⌂ "));
  s.setcolor("W/N");
  s.say(24, 0, "Esc quit  b bell  c cursor  Enter line");
}

void show_key(Screen& s, int k) {
  s.setcolor("W/N");
  s.clear_eol(16, 0);
  s.say(16, 2, "Key: " + std::to_string(k));
}

void show_held(Screen& s, const runtime::Modifiers& m) {
  s.setcolor("W/N");
  std::string t = std::string("Held: ") + (m.shift ? "Shift " : "") + (m.ctrl ? "Ctrl " : "") +
                  (m.alt ? "Alt " : "");
  t.resize(30, ' ');
  s.say(18, 2, t);
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // Run by the real-terminal harness: each settled screen is marked with
  // the harness's private OSC.
  runtime::PosixTerminalOptions options;
  options.on_settled = [] {
    std::fputs("\x1b]999;idle\a", stdout);
    std::fflush(stdout);
  };
  auto term = runtime::make_posix_terminal(std::move(options));
  Screen screen;
  runtime::Keyboard kb(*term, screen);
  term->console_write("termdemo: taking the screen");
  int status = 0;
  try {
    term->enter();
    draw(screen);
    screen.set_cursor(false);
    runtime::Modifiers last{};
    show_held(screen, last);
    for (;;) {
      int k = kb.inkey();
      if (k == 0) {
        runtime::Modifiers m = term->held();
        if (m.shift != last.shift || m.ctrl != last.ctrl || m.alt != last.alt) {
          last = m;
          show_held(screen, m);
        }
        continue;
      }
      show_key(screen, k);
      if (k == runtime::key::Esc || k == 'q') break;
      if (k == 'b') term->tone(125, 2, true);
      if (k == 'c') {
        screen.set_cursor(!screen.cursor_on());
        screen.set_pos(16, 12);
      }
      if (k == runtime::key::Enter) {
        screen.setcolor("N/BG");
        screen.say(0, 40, "Enter pressed");
      }
    }
    term->leave();
    term->console_write("\r\ntermdemo: done");
  } catch (const runtime::ProgramEnd& e) {
    term->leave();
    term->console_write("\r\ntermdemo: ended");
    status = e.exit_status;
  }
  return status;
}
