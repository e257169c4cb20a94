// The choice list: a column of text lines in a rectangle with a
// highlight bar. With a callback it moves the bar itself and leaves every
// other decision (choose, leave, beep at the ends) to the callback; without
// one it also chooses on Enter, leaves on Esc, Left and Right, and jumps to
// a line by its first letter.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "runtime/engines/engines.h"
#include "runtime/engines/runtime.h"
#include "runtime/term/keys.h"

namespace runtime {

namespace {

// Upper case of a code page 866 letter, for the first-letter jump.
int fold(int c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xA0 && c <= 0xAF) return c - 0x20;  // а..п
  if (c >= 0xE0 && c <= 0xEF) return c - 0x50;  // р..я
  if (c == 0xF1) return 0xF0;                   // ё
  return c;
}

class ChoiceList {
 public:
  ChoiceList(Runtime& rt, int top, int left, int bottom, int right,
             const std::vector<std::string>& items, bool selectable, const ChoiceUdf& udf)
      : rt_(rt), top_(top), left_(left), udf_(udf), selectable_(selectable) {
    rows_ = std::max(1, bottom - top + 1);
    width_ = std::max(0, right - left + 1);
    for (const auto& s : items) {
      if (s.empty()) break;
      items_.push_back(&s);
    }
    n_ = static_cast<int>(items_.size());
  }

  int run(int initial) {
    if (n_ == 0 || !selectable_) return run_nothing_to_choose();
    cur_ = std::clamp(initial, 1, n_);
    // The first highlight sits on the top row when the list below it fills
    // the window, else the window shows the end of the list.
    first_ = std::max(1, std::min(cur_, n_ - rows_ + 1));
    draw_all();
    while (true) {
      int k = read(false);
      if (k == 0) {
        if (int r = ask(0); r >= 0) return r;
        k = read(true);
      }
      if (int r = handle(k); r >= 0) return r;
    }
  }

 private:
  // The wheel moves as Up and Down; a click on a line moves the bar there
  // line by line and chooses it with Enter, as the keys would. A click
  // beside the lines is not the list's.
  int read(bool wait) {
    Keyboard::MouseScope scope(
        rt_.kb, [this](const MouseEvent& e) -> std::optional<std::vector<int>> {
          if (e.what != key::Mouse::Click)
            return std::vector<int>{e.what == key::Mouse::WheelUp ? key::Up : key::Down};
          if (e.row < top_ || e.row >= top_ + rows_ || e.col < left_ || e.col >= left_ + width_)
            return std::nullopt;
          std::vector<int> keys;
          const int item = first_ + (e.row - top_);
          if (item <= n_) {
            keys.assign(static_cast<size_t>(std::abs(item - cur_)),
                        item > cur_ ? key::Down : key::Up);
            keys.push_back(key::Enter);
          }
          return keys;
        });
    return wait ? rt_.kb.inkey_wait() : rt_.kb.inkey();
  }

  // Lines are drawn in the unselected colour when nothing can be chosen;
  // the callback is asked until it ends the list.
  int run_nothing_to_choose() {
    first_ = 1;
    cur_ = 0;
    draw_all();
    while (true) {
      int r = udf_ ? udf_(4, 0, 0) : 0;
      if (r == 0 || r == 1) return 0;
      rt_.kb.inkey_wait();
    }
  }

  // Calls the callback and reads its answer: -1 go on, else the result.
  int ask(int mode) {
    if (!udf_) return -1;
    place_cursor();
    int r = udf_(mode, cur_, cur_ - first_);
    switch (r) {
      case 0:
        return 0;
      case 1:
        return cur_;
      case 3:
        jump_to_letter(rt_.kb.lastkey());
        return -1;
      default:
        return -1;
    }
  }

  int handle(int k) {
    switch (k) {
      case key::Up:
        return move_to(cur_ - 1, 1);
      case key::Down:
        return move_to(cur_ + 1, 2);
      case key::PgUp:
        return move_page(-1);
      case key::PgDn:
        return move_page(1);
      case key::CtrlPgUp:
        return move_to(1, 1);
      case key::CtrlPgDn:
        return move_to(n_, 2);
      case key::CtrlHome:
        return cur_ == 1 ? ask(1) : (set_cur(first_), -1);
      case key::CtrlEnd:
        return cur_ == n_ ? ask(2) : (set_cur(std::min(n_, first_ + rows_ - 1)), -1);
      default:
        break;
    }
    if (udf_) return ask(3);
    switch (k) {
      case key::Enter:
        return cur_;
      case key::Esc:
      case key::Left:
      case key::Right:
        return 0;
      case key::Home:
        set_cur(1);
        return -1;
      case key::End:
        set_cur(n_);
        return -1;
      default:
        jump_to_letter(k);
        return -1;
    }
  }

  // A move that would leave the list at the top (mode 1) or the bottom
  // (mode 2) does not move; the callback hears of it.
  int move_to(int target, int edge_mode) {
    if ((edge_mode == 1 && cur_ == 1) || (edge_mode == 2 && cur_ == n_)) return ask(edge_mode);
    set_cur(std::clamp(target, 1, n_));
    return -1;
  }

  // PgUp and PgDn move a window's worth and keep the bar on its row.
  int move_page(int dir) {
    if (dir < 0 && cur_ == 1) return ask(1);
    if (dir > 0 && cur_ == n_) return ask(2);
    int rel = cur_ - first_;
    int target = std::clamp(cur_ + dir * rows_, 1, n_);
    int first = std::clamp(first_ + dir * rows_, 1, std::max(1, n_ - rows_ + 1));
    if (target < first || target >= first + rows_) first = std::max(1, target - rel);
    set_cur(target, first);
    return -1;
  }

  void jump_to_letter(int k) {
    if (k < 32 || k > 255) return;
    int want = fold(k);
    for (int i = 1; i <= n_; ++i) {
      int e = (cur_ - 1 + i) % n_ + 1;
      if (fold(static_cast<uint8_t>((*items_[e - 1])[0])) == want) {
        set_cur(e);
        return;
      }
    }
  }

  // Moves the bar, scrolling the window just enough to show it (or to the
  // given first line).
  void set_cur(int e, int first = 0) {
    if (first == 0) {
      first = first_;
      if (e < first) first = e;
      if (e >= first + rows_) first = e - rows_ + 1;
    }
    if (first != first_) {
      first_ = first;
      cur_ = e;
      draw_all();
      return;
    }
    int old = cur_;
    cur_ = e;
    if (old != cur_) draw_row(old - first_);
    draw_row(cur_ - first_);
    place_cursor();
  }

  void draw_all() {
    for (int r = 0; r < rows_; ++r) draw_row(r);
    place_cursor();
  }

  void draw_row(int r) {
    if (r < 0 || r >= rows_ || width_ == 0) return;
    int e = first_ + r;
    std::string text;
    if (e <= n_) text = items_[e - 1]->substr(0, width_);
    text.resize(width_, ' ');
    ColorPlace place = kStandard;
    if (e <= n_) {
      if (!selectable_)
        place = kUnselected;
      else if (e == cur_)
        place = kEnhanced;
    }
    rt_.screen.write(top_ + r, left_, text, rt_.screen.attr(place));
  }

  void place_cursor() {
    if (cur_ >= first_ && cur_ < first_ + rows_) rt_.screen.set_pos(top_ + cur_ - first_, left_);
  }

  Runtime& rt_;
  int top_, left_;
  int rows_ = 1, width_ = 0;
  const ChoiceUdf& udf_;
  bool selectable_;
  std::vector<const std::string*> items_;
  int n_ = 0;
  int cur_ = 1;    // highlighted element, 1-based
  int first_ = 1;  // element on the top row
};

}  // namespace

int choice_list(Runtime& rt, int top, int left, int bottom, int right,
                const std::vector<std::string>& items, bool selectable, const ChoiceUdf& udf,
                int initial) {
  ChoiceList list(rt, top, left, bottom, right, items, selectable, udf);
  return list.run(initial);
}

}  // namespace runtime
