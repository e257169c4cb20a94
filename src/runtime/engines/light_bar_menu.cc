// The light-bar menu: a bar over prompts placed on the screen. The bar moves
// in the order the prompts were given (not by their place on the screen)
// and stops at either end: it does not wrap round.
#include <cstdlib>
#include <optional>
#include <vector>

#include "runtime/engines/engines.h"
#include "runtime/engines/runtime.h"
#include "runtime/expr/picture_text.h"
#include "runtime/term/keys.h"

namespace runtime {

namespace {

unsigned char first_letter(const std::string& text) {
  for (char c : text)
    if (c != ' ') return pic::upper_char(static_cast<unsigned char>(c));
  return 0;
}

}  // namespace

int light_bar_menu(Runtime& rt, const std::vector<Prompt>& prompts, int initial) {
  const int n = static_cast<int>(prompts.size());
  if (n == 0) return 0;
  int cur = initial >= 1 && initial <= n ? initial : 1;
  auto draw = [&](int i, bool bar) {
    const Prompt& p = prompts[i - 1];
    rt.screen.write(p.row, p.col, p.text, rt.screen.attr(bar ? kEnhanced : kStandard));
  };
  auto draw_all = [&] {
    for (int i = 1; i <= n; ++i) draw(i, i == cur);
    const Prompt& p = prompts[cur - 1];
    rt.screen.set_pos(p.row, p.col);
  };
  auto move_to = [&](int to) {
    if (to == cur) return;
    draw(cur, false);
    cur = to;
    draw(cur, true);
    const Prompt& p = prompts[cur - 1];
    rt.screen.set_pos(p.row, p.col);
  };
  draw_all();
  // The wheel moves the bar as Up and Down; a click on a prompt moves the
  // bar there and chooses it, as the keys would. A click beside the
  // prompts is not the menu's.
  auto mouse = [&](const MouseEvent& e) -> std::optional<std::vector<int>> {
    if (e.what != key::Mouse::Click)
      return std::vector<int>{e.what == key::Mouse::WheelUp ? key::Up : key::Down};
    for (int i = 1; i <= n; ++i) {
      const Prompt& p = prompts[i - 1];
      if (e.row != p.row || e.col < p.col || e.col >= p.col + static_cast<int>(p.text.size()))
        continue;
      std::vector<int> keys(static_cast<size_t>(std::abs(i - cur)), i > cur ? key::Down : key::Up);
      keys.push_back(key::Enter);
      return keys;
    }
    return std::nullopt;
  };
  for (;;) {
    int k;
    {
      Keyboard::MouseScope scope(rt.kb, mouse);
      k = rt.kb.inkey_wait();
    }
    if (const auto* proc = rt.kb.key_proc(k); proc && *proc) {
      (*proc)();
      draw_all();
      continue;
    }
    switch (k) {
      case key::Left:
      case key::Up:
        if (cur > 1) move_to(cur - 1);
        continue;
      case key::Right:
      case key::Down:
        if (cur < n) move_to(cur + 1);
        continue;
      case key::Home:
        move_to(1);
        continue;
      case key::End:
        move_to(n);
        continue;
      case key::Enter:
      case key::PgUp:
      case key::PgDn:
        return cur;
      case key::Esc:
        return 0;
      default:
        break;
    }
    if (k > 32 && k <= 255 && k != 127) {
      unsigned char want = pic::upper_char(static_cast<unsigned char>(k));
      for (int i = 1; i <= n; ++i)
        if (first_letter(prompts[i - 1].text) == want) {
          move_to(i);
          return i;
        }
    }
  }
}

}  // namespace runtime
