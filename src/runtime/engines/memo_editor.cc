// The memo editor: a text editor inside a rectangle of the
// screen. The text is held as lines, each remembering how it ended (CR LF,
// the soft return 141 LF that word-wrapping editors write, a bare LF, or
// nothing for the last line), so that a memo saved unchanged comes back
// byte for byte and the line ends of other editors survive an edit.
//
// Word wrap (on at the start) breaks a line that grows past the line length
// at its last blank with a soft return and re-flows the lines of a
// paragraph joined by soft returns as they are edited. With wrap off lines
// are as long as the user makes them and the window scrolls sideways.
//
// The text is edited as characters of the memo's code page (a table's): a
// character of several UTF-8 bytes is one column and one cursor step.
#include <algorithm>

#include "runtime/base/codepage.h"
#include "runtime/engines/engines.h"
#include "runtime/engines/entry.h"  // the bell
#include "runtime/engines/runtime.h"
#include "runtime/term/keys.h"

namespace runtime {

namespace {

constexpr int kTabSize = 4;

enum class End : uint8_t { None, Hard, Soft, Lf };

struct Line {
  std::u32string text;
  End end = End::None;
};

// The soft return's first character: byte 141 as the page reads it.
char32_t soft_return(const CodePage& page) {
  size_t i = 0;
  return page.read("\x8D", i);
}

std::vector<Line> split_lines(const std::string& bytes, const CodePage& page) {
  const std::u32string s = page.chars(bytes);
  const char32_t soft = soft_return(page);
  std::vector<Line> lines(1);
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    bool lf_next = i + 1 < s.size() && s[i + 1] == U'\n';
    if (c == U'\r' && lf_next) {
      lines.back().end = End::Hard;
    } else if (c == soft && lf_next) {
      lines.back().end = End::Soft;
    } else if (c == U'\n') {
      lines.back().end = End::Lf;
      lines.emplace_back();
      continue;
    } else {
      lines.back().text += c;
      continue;
    }
    ++i;  // the LF of the pair
    lines.emplace_back();
  }
  return lines;
}

std::string join_lines(const std::vector<Line>& lines, const CodePage& page) {
  std::u32string out;
  for (const auto& l : lines) {
    out += l.text;
    switch (l.end) {
      case End::Hard:
        out += U"\r\n";
        break;
      case End::Soft:
        out += soft_return(page);
        out += U'\n';
        break;
      case End::Lf:
        out += U'\n';
        break;
      case End::None:
        break;
    }
  }
  return page.bytes(out);
}

bool is_blank(char32_t c) { return c == U' ' || c == U'\t'; }

enum class Outcome { GoOn, Save, Abandon };

class MemoEditor {
 public:
  MemoEditor(Runtime& rt, const std::string& text, int top, int left, int bottom, int right,
             bool edit, const MemoUdf& udf, int line_len, const CodePage& page)
      : rt_(rt), page_(page), original_(text), top_(top), left_(left), edit_(edit), udf_(udf) {
    rows_ = std::max(1, bottom - top + 1);
    width_ = std::max(1, right - left + 1);
    line_len_ = line_len > 0 ? line_len : width_;
    lines_ = split_lines(text, page_);
  }

  std::string run() {
    draw();
    if (udf_) {
      while (true) {
        int r = udf_(3, line_ + 1, col_);
        if (r == 0) break;
        if (r == 34 && edit_) wrap_ = !wrap_;
      }
    }
    if (wrap_) break_long_lines();
    while (true) {
      draw();
      int k = read(false);
      if (k == 0) {
        if (udf_) udf_(0, line_ + 1, col_);
        draw();
        k = read(true);
      }
      Outcome o = Outcome::GoOn;
      if (!act(k, o)) o = unhandled(k);
      if (o == Outcome::Save) {
        rt_.kb.set_lastkey(key::CtrlW);
        return edit_ && modified_ ? join_lines(lines_, page_) : original_;
      }
      if (o == Outcome::Abandon) {
        rt_.kb.set_lastkey(key::Esc);
        return original_;
      }
    }
  }

 private:
  // A key the editor does not handle goes to the callback (mode 1 while
  // the text is unchanged, 2 after a change). Its answer: 0 the default
  // (nothing), 32 ignore, 33 take the key as text, 1-31 do what that key
  // does.
  Outcome unhandled(int k) {
    if (!udf_) return Outcome::GoOn;
    int r = udf_(modified_ ? 2 : 1, line_ + 1, col_);
    Outcome o = Outcome::GoOn;
    if (r == 33 && edit_ && is_text(k)) {
      type_key(k);
    } else if (r >= 1 && r <= 31) {
      act(r, o);
    }
    return o;
  }

  // Runs the action of key `k`; false when the editor has none for it.
  bool act(int k, Outcome& o) {
    switch (k) {
      case key::CtrlW:
        o = Outcome::Save;
        return true;
      case key::Esc:
        o = confirm_abandon() ? Outcome::Abandon : Outcome::GoOn;
        return true;
      case key::Up:
        move_line(line_ - 1);
        return true;
      case key::Down:
        move_line(line_ + 1);
        return true;
      case key::Left:
        if (col_ > 0)
          set_col(col_ - 1);
        else if (line_ > 0) {
          line_--;
          set_col(len());
        }
        return true;
      case key::Right:
        if (col_ < len())
          set_col(col_ + 1);
        else if (line_ + 1 < nlines()) {
          line_++;
          set_col(0);
        }
        return true;
      case key::CtrlLeft:
        word_left();
        return true;
      case key::CtrlRight:
        word_right();
        return true;
      case key::Home:
        set_col(0);
        return true;
      case key::End:
        set_col(len());
        return true;
      case key::CtrlHome:
        line_ = top_line_;
        set_col(0);
        return true;
      case key::PgUp:
        page(-1);
        return true;
      case key::PgDn:
        page(1);
        return true;
      case key::CtrlPgUp:
        line_ = 0;
        set_col(0);
        return true;
      case key::CtrlPgDn:
        line_ = nlines() - 1;
        set_col(len());
        return true;
      case key::Enter:
        enter();
        return true;
      default:
        break;
    }
    if (!edit_) return false;
    switch (k) {
      case key::Backspace:
        backspace();
        return true;
      case key::Del:
        del();
        return true;
      case key::Tab:
      case key::PastedTab:
        tab();
        return true;
      case key::PastedBreak:
        break_line();  // a pasted line break is one, in either mode
        return true;
      case key::Ins:
        rt_.entry.insert = !rt_.entry.insert;
        return true;
      case key::CtrlY:
        delete_line();
        return true;
      case key::CtrlT:
        delete_word();
        return true;
      default:
        break;
    }
    if (is_text(k)) {
      type_key(k);
      return true;
    }
    return false;
  }

  static bool is_text(int k) { return (k >= 32 && k <= 255) || key::is_typed(k); }

  // A typed key as a character of the memo's page; one the page cannot
  // hold is refused with the bell.
  void type_key(int k) {
    const char32_t u =
        key::is_typed(k) ? key::typed_char(k) : cp866().to_unicode(static_cast<uint8_t>(k));
    const std::string held = page_.typed_bytes(u);
    if (held.empty()) {
      rt_.tone(kBellHz, kBellTicks, true);
      return;
    }
    size_t at = 0;
    type_char(page_.read(held, at));
  }

  // The wheel moves as Up and Down; clicks are not the editor's.
  int read(bool wait) {
    Keyboard::MouseScope scope(rt_.kb, [](const MouseEvent& e) -> std::optional<std::vector<int>> {
      if (e.what == key::Mouse::Click) return std::nullopt;
      return std::vector<int>{e.what == key::Mouse::WheelUp ? key::Up : key::Down};
    });
    return wait ? rt_.kb.inkey_wait() : rt_.kb.inkey();
  }

  // With the scoreboard on, abandoning changes is asked on row 0.
  bool confirm_abandon() {
    if (!edit_ || !modified_ || !rt_.set.scoreboard) return true;
    const std::string ask = "Abort Edit? ";
    const int col = 60;
    std::string saved = rt_.screen.savescreen(0, col, 0, kCols - 1);
    rt_.screen.write(0, col, ask, rt_.screen.attr(kStandard));
    int k = rt_.kb.inkey_wait();
    rt_.screen.restscreen(0, col, 0, kCols - 1, saved);
    return k == 'Y' || k == 'y';
  }

  // --- Movement -------------------------------------------------------------
  int nlines() const { return static_cast<int>(lines_.size()); }
  int len() const { return static_cast<int>(lines_[line_].text.size()); }
  std::u32string& text() { return lines_[line_].text; }

  void set_col(int c) {
    col_ = std::clamp(c, 0, len());
    want_col_ = col_;
  }
  // Vertical moves keep the column the user last chose where the line is
  // long enough.
  void move_line(int l) {
    line_ = std::clamp(l, 0, nlines() - 1);
    col_ = std::min(want_col_, len());
  }
  void page(int dir) {
    int l = std::clamp(line_ + dir * rows_, 0, nlines() - 1);
    top_line_ = std::clamp(top_line_ + dir * rows_, 0, std::max(0, nlines() - rows_));
    move_line(l);
  }
  void word_right() {
    const std::u32string& s = text();
    int c = col_;
    int n = len();
    if (c >= n) {
      if (line_ + 1 >= nlines()) return;
      line_++;
      c = 0;
      const std::u32string& t = text();
      while (c < len() && is_blank(t[c])) ++c;
      set_col(c);
      return;
    }
    while (c < n && !is_blank(s[c])) ++c;
    while (c < n && is_blank(s[c])) ++c;
    set_col(c);
  }
  void word_left() {
    if (col_ == 0) {
      if (line_ == 0) return;
      line_--;
      set_col(len());
      return;
    }
    const std::u32string& s = text();
    int c = col_;
    while (c > 0 && is_blank(s[c - 1])) --c;
    while (c > 0 && !is_blank(s[c - 1])) --c;
    set_col(c);
  }

  // --- Editing ----------------------------------------------------------------
  void changed() {
    modified_ = true;
    if (wrap_) reflow();
  }

  void type_char(char32_t ch) {
    std::u32string& s = text();
    if (rt_.entry.insert || col_ >= len())
      s.insert(s.begin() + col_, ch);
    else
      s[col_] = ch;
    set_col(col_ + 1);
    changed();
  }

  // The line ends at the cursor; the rest begins the next line.
  void break_line() {
    Line rest{text().substr(col_), lines_[line_].end};
    text().erase(col_);
    lines_[line_].end = End::Hard;
    lines_.insert(lines_.begin() + line_ + 1, std::move(rest));
    line_++;
    set_col(0);
    changed();
  }

  void enter() {
    if (edit_ && rt_.entry.insert) {
      break_line();
      return;
    }
    if (line_ + 1 >= nlines()) {
      if (!edit_) return;
      lines_[line_].end = End::Hard;
      lines_.push_back(Line{});
      modified_ = true;
    }
    line_++;
    set_col(0);
  }

  void backspace() {
    if (col_ > 0) {
      text().erase(col_ - 1, 1);
      set_col(col_ - 1);
      changed();
      return;
    }
    if (line_ == 0) return;
    line_--;
    Line& prev = lines_[line_];
    // Over a soft break of wrapped text the character before it goes (the
    // blank this editor left there); a blank another editor's break stands
    // for goes with the break itself.
    if (wrap_ && prev.end == End::Soft && !prev.text.empty() && !implied_blank(line_)) {
      prev.text.pop_back();
    }
    set_col(len());
    join_next();
    changed();
  }

  void del() {
    if (col_ < len()) {
      text().erase(col_, 1);
      changed();
      return;
    }
    if (line_ + 1 >= nlines()) return;
    Line& next = lines_[line_ + 1];
    if (wrap_ && lines_[line_].end == End::Soft && !next.text.empty() && !implied_blank(line_)) {
      next.text.erase(0, 1);
    } else {
      join_next();
    }
    changed();
  }

  // Whether the soft break after line `i` stands for a blank, as other
  // editors write it: the line is shorter than a full one and no blank
  // meets the break on either side.
  bool implied_blank(int i) const {
    const std::u32string& a = lines_[i].text;
    const std::u32string& b = lines_[i + 1].text;
    return lines_[i].end == End::Soft && !a.empty() && !b.empty() && !is_blank(a.back()) &&
           !is_blank(b[0]) && static_cast<int>(a.size()) < line_len_;
  }

  void join_next() {
    Line& cur = lines_[line_];
    cur.text += lines_[line_ + 1].text;
    cur.end = lines_[line_ + 1].end;
    lines_.erase(lines_.begin() + line_ + 1);
  }

  void tab() {
    int stop = (col_ / kTabSize + 1) * kTabSize;
    if (rt_.entry.insert || col_ >= len()) {
      text().insert(col_, std::u32string(stop - col_, U' '));
    } else if (stop > len()) {
      text().append(stop - len(), U' ');
    } else {
      set_col(stop);
      return;
    }
    set_col(stop);
    changed();
  }

  void delete_line() {
    if (nlines() == 1) {
      lines_[0] = Line{};
    } else if (line_ == nlines() - 1) {
      lines_.pop_back();
      line_--;
      lines_[line_].end = End::None;
    } else {
      lines_.erase(lines_.begin() + line_);
    }
    col_ = std::min(want_col_, len());
    modified_ = true;
  }

  void delete_word() {
    if (col_ >= len()) {
      del();
      return;
    }
    const std::u32string& s = text();
    int c = col_;
    while (c < len() && !is_blank(s[c])) ++c;
    while (c < len() && is_blank(s[c])) ++c;
    text().erase(col_, c - col_);
    changed();
  }

  // --- Word wrap --------------------------------------------------------------
  // Breaks `s` into pieces of at most the line length, after the last blank
  // that fits (a word longer than a line is cut).
  std::vector<std::u32string> wrap_text(const std::u32string& s) const {
    std::vector<std::u32string> out;
    size_t pos = 0;
    const size_t max = static_cast<size_t>(line_len_);
    while (s.size() - pos > max) {
      size_t cut = max;
      for (size_t j = pos + max; j > pos; --j) {
        if (s[j - 1] == U' ') {
          cut = j - pos;
          break;
        }
      }
      out.push_back(s.substr(pos, cut));
      pos += cut;
    }
    out.push_back(s.substr(pos));
    return out;
  }

  // Re-flows the paragraph (lines joined by soft returns) holding the
  // cursor, keeping the cursor on the same character.
  void reflow() {
    int first = line_;
    while (first > 0 && lines_[first - 1].end == End::Soft) --first;
    int last = line_;
    while (last + 1 < nlines() && lines_[last].end == End::Soft) ++last;
    // This editor leaves the blank before a soft return on the line, and
    // cuts a word longer than a line at the line length. Other editors
    // put the soft return in place of the blank: such a line, shorter than
    // a full one and ending in a letter, gets the blank back when joined.
    std::u32string all;
    size_t offset = 0;
    for (int i = first; i <= last; ++i) {
      if (i > first && implied_blank(i - 1)) all += U' ';
      if (i == line_) offset = all.size() + col_;
      all += lines_[i].text;
    }
    End final_end = lines_[last].end;
    std::vector<std::u32string> pieces = wrap_text(all);
    std::vector<Line> repl;
    for (auto& p : pieces) repl.push_back(Line{std::move(p), End::Soft});
    repl.back().end = final_end;
    lines_.erase(lines_.begin() + first, lines_.begin() + last + 1);
    lines_.insert(lines_.begin() + first, repl.begin(), repl.end());
    // On the boundary of two lines the cursor goes to the start of the
    // later one, where the next typed character lands.
    size_t start = 0;
    int l = first;
    for (size_t i = 0; i < repl.size(); ++i) {
      size_t n = repl[i].text.size();
      if (offset < start + n || i + 1 == repl.size()) {
        l = first + static_cast<int>(i);
        break;
      }
      start += n;
    }
    line_ = l;
    col_ = std::min(static_cast<int>(offset - start), len());
    want_col_ = col_;
  }

  // Lines longer than the line length, as a memo from elsewhere may hold,
  // are shown wrapped while wrap is on.
  void break_long_lines() {
    for (int i = 0; i < nlines(); ++i) {
      if (static_cast<int>(lines_[i].text.size()) <= line_len_) continue;
      std::vector<std::u32string> pieces = wrap_text(lines_[i].text);
      End end = lines_[i].end;
      std::vector<Line> repl;
      for (auto& p : pieces) repl.push_back(Line{std::move(p), End::Soft});
      repl.back().end = end;
      lines_.erase(lines_.begin() + i);
      lines_.insert(lines_.begin() + i, repl.begin(), repl.end());
      i += static_cast<int>(repl.size()) - 1;
    }
  }

  // --- Drawing ----------------------------------------------------------------
  void scroll_to_cursor() {
    if (line_ < top_line_) top_line_ = line_;
    if (line_ >= top_line_ + rows_) top_line_ = line_ - rows_ + 1;
    if (col_ < col_off_) col_off_ = col_;
    if (col_ >= col_off_ + width_) col_off_ = col_ - width_ + 1;
  }

  void draw() {
    scroll_to_cursor();
    uint8_t attr = rt_.screen.attr(kStandard);
    for (int r = 0; r < rows_; ++r) {
      int l = top_line_ + r;
      std::u32string row;
      if (l < nlines()) {
        const std::u32string& s = lines_[l].text;
        if (static_cast<int>(s.size()) > col_off_) row = s.substr(col_off_, width_);
      }
      std::replace(row.begin(), row.end(), U'\t', U' ');
      row.resize(width_, U' ');
      rt_.screen.write(top_ + r, left_, row, attr, page_);
    }
    rt_.screen.set_pos(top_ + line_ - top_line_, left_ + col_ - col_off_);
  }

  Runtime& rt_;
  const CodePage& page_;
  const std::string& original_;
  int top_, left_;
  int rows_ = 1, width_ = 1;
  bool edit_;
  const MemoUdf& udf_;
  int line_len_ = 256;
  std::vector<Line> lines_;
  bool wrap_ = true;
  bool modified_ = false;
  int line_ = 0, col_ = 0;  // cursor, 0-based
  int want_col_ = 0;
  int top_line_ = 0, col_off_ = 0;
};

}  // namespace

std::string memo_editor(Runtime& rt, const std::string& text, int top, int left, int bottom,
                        int right, bool edit, const MemoUdf& udf, int line_len,
                        const CodePage& page) {
  MemoEditor ed(rt, text, top, left, bottom, right, edit, udf, line_len, page);
  return ed.run();
}

}  // namespace runtime
