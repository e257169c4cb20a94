// The four modal boxes: yes/no question, input of one value, the wait
// notice and the message. Each is sized from its texts and centred when a
// coordinate is negative.
#include <algorithm>
#include <optional>
#include <vector>

#include "runtime/engines/engines.h"
#include "runtime/engines/entry.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"

namespace ui {

namespace internal {

void centred(core::App& app, int row, int x, int width, const std::string& text) {
  std::string t = trim_right(text);
  if (t.empty()) return;
  int inside = std::max(0, width - 2);
  if (static_cast<int>(t.size()) > inside) t.resize(static_cast<size_t>(inside));
  int len = static_cast<int>(t.size());
  app.rt.screen.say(row, x + (width + 1 - len) / 2, t);
}

}  // namespace internal

namespace {

using internal::centred;
using internal::frame;
using internal::trim_right;

constexpr int kMaxWidth = 80;

// The width rule of the question and wait boxes: trimmed heading, untrimmed
// prompt, at least 9, at most 80.
int box_width(const std::string& HEAD, const std::string& PROMPT) {
  int w = std::max(
      {static_cast<int>(trim_right(HEAD).size()) + 2, 9, static_cast<int>(PROMPT.size()) + 2});
  return std::min(w, kMaxWidth);
}

}  // namespace

bool YNBOX(core::App& app, int Y, int X, const std::string& HEAD, const std::string& PROMPT) {
  auto& scr = app.rt.screen;
  int HEIGHT = PROMPT.empty() ? 3 : 4;
  int WIDTH = box_width(HEAD, PROMPT);
  if (X < 0) X = HCT(WIDTH);
  if (Y < 0) Y = VCT(HEIGHT);
  runtime::Image SAVSCR = scr.save();
  scr.setcolor(app.g.SYSWBDCOL);
  WEXPAND(app, Y, X, Y + HEIGHT - 1, X + WIDTH - 1, frame(app));
  scr.setcolor(app.g.SYSWHDCOL);
  centred(app, Y, X, WIDTH, HEAD);
  int J = 1;
  if (!PROMPT.empty()) {
    scr.setcolor(app.g.SYSWTXCOL);
    centred(app, Y + 1, X, WIDTH, PROMPT);
    J = 2;
  }
  scr.setcolor(app.g.SYSMLOCOL + "," + app.g.SYSMHICOL);
  int C = X + (WIDTH - 7) / 2;
  // "NO " is prompt 1, so the bar starts on it.
  std::vector<runtime::Prompt> prompts{{Y + J, C + 4, "NO "}, {Y + J, C, "YES"}};
  int REPLY = runtime::light_bar_menu(app.rt, prompts);
  scr.setcolor(app.g.SYSWBDCOL);
  WSHRINK(app, Y, X, Y + HEIGHT - 1, X + WIDTH - 1, frame(app), SAVSCR);
  return REPLY == 2;
}

runtime::Value INBOX(core::App& app, int Y, int X, const runtime::Value& VAR,
                     const std::string& HEAD, const std::string& PROMPT,
                     const runtime::CodePage* page) {
  auto& scr = app.rt.screen;
  runtime::Value var = VAR;  // _VAR: the box's own memory variable
  int WIDTH = std::max({static_cast<int>(trim_right(HEAD).size()) + 2, app.up.ANYLEN(var) + 2,
                        static_cast<int>(PROMPT.size()) + 2});
  WIDTH = std::min(WIDTH, kMaxWidth);
  const int HEIGHT = 4;
  if (X < 0) X = HCT(WIDTH);
  if (Y < 0) Y = VCT(HEIGHT);
  runtime::Image SAVSCR = scr.save();
  scr.setcolor(app.g.SYSWBDCOL);
  WEXPAND(app, Y, X, Y + 3, X + WIDTH - 1, frame(app));
  scr.setcolor(app.g.SYSWHDCOL);
  centred(app, Y, X, WIDTH, HEAD);
  scr.setcolor(app.g.SYSWTXCOL);
  centred(app, Y + 1, X, WIDTH, PROMPT);
  scr.setcolor(app.g.SYSFLDCOL + "," + app.g.SYSFHICOL);
  runtime::EntryList entries;
  runtime::EntryField get = runtime::entry_var(Y + 2, X + 1, "_VAR", var, app.up.GETPIC(var));
  get.page = page;
  entries.add(std::move(get));
  scr.set_cursor(true);
  // Esc leaves `var` as it was; the caller tells the two ends by LASTKEY().
  (void)entries.read(app.rt);
  entries.clear();
  scr.setcolor(app.g.SYSWBDCOL);
  WSHRINK(app, Y, X, Y + 3, X + WIDTH - 1, frame(app), SAVSCR);
  return var;
}

bool WAITBOX(core::App& app, int Y, int X, const std::string& PROMPT, const std::string& HEAD) {
  auto& scr = app.rt.screen;
  int WIDTH = box_width(HEAD, PROMPT);
  int HEIGHT = PROMPT.empty() ? 3 : 4;
  if (X < 0) X = HCT(WIDTH);
  if (Y < 0) Y = VCT(HEIGHT);
  // No save: the caller restores its own image when the work is done.
  scr.setcolor(app.g.SYSWBDCOL);
  WEXPAND(app, Y, X, Y + HEIGHT - 1, X + WIDTH - 1, frame(app));
  scr.setcolor(app.g.SYSWHDCOL);
  centred(app, Y, X, WIDTH, HEAD);
  if (!PROMPT.empty()) {
    scr.setcolor(app.g.SYSWTXCOL);
    centred(app, Y + 1, X, WIDTH, PROMPT);
  }
  app.up.STAT_WAIT(app);
  app.rt.refresh();
  return true;
}

bool message_box(core::App& app, const std::string& HEAD, const std::string& colour) {
  auto& scr = app.rt.screen;
  runtime::Image SAVSCR = scr.save();
  const int HEIGHT = 3;
  int WIDTH = std::min(std::max(static_cast<int>(trim_right(HEAD).size()) + 2, 9), kMaxWidth);
  int X = HCT(WIDTH), Y = VCT(HEIGHT);
  scr.setcolor(colour);
  WEXPAND(app, Y, X, Y + 2, X + WIDTH - 1, frame(app));
  centred(app, Y, X, WIDTH, HEAD);
  scr.setcolor("W/N");
  const int ok_col = X + (WIDTH - 3) / 2;
  scr.say(Y + 1, ok_col, " Ok ");
  {
    // Any key closes the box; so does a click on its Ok.
    runtime::Keyboard::MouseScope ok(
        app.rt.kb, [&](const runtime::MouseEvent& e) -> std::optional<std::vector<int>> {
          if (e.what == runtime::key::Mouse::Click && e.row == Y + 1 && e.col > ok_col &&
              e.col < ok_col + 3)
            return std::vector<int>{runtime::key::Enter};
          return std::nullopt;
        });
    app.rt.kb.inkey_wait();
  }
  scr.setcolor(colour);
  WSHRINK(app, Y, X, Y + 2, X + WIDTH - 1, frame(app), SAVSCR);
  return true;
}

bool MESSAGE(core::App& app, const std::string& HEAD) {
  return message_box(app, HEAD, app.g.SYSMESCOL);
}

bool tell_read_only(core::App& app) {
  if (app.g.READ_ONLY.empty() || app.g.READ_ONLY_TOLD) return false;
  app.g.READ_ONLY_TOLD = true;
  return MESSAGE(app, app.g.READ_ONLY);
}

}  // namespace ui
