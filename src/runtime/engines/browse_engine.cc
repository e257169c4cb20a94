// The browse grid (DBEDIT) over the work area and its controlling order.
//
// The grid never counts records: it keeps the record numbers of the rows
// on the screen (with their cell texts, so that moving the cursor or
// panning reads nothing) and moves with skips from a row it knows. Going
// through a table of ten million indexed records costs what going through
// ten does.
//
// Append mode shows a blank row past the last record (the work area at end
// of file); the callback appends the record itself, and the grid then shows
// that record in the row.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "runtime/base/ascii.h"
#include "runtime/base/field_text.h"
#include "runtime/engines/engines.h"
#include "runtime/engines/runtime.h"
#include "runtime/expr/expr.h"
#include "runtime/term/keys.h"

namespace runtime {

namespace {

constexpr uint32_t kBlankRow = 0xFFFFFFFFu;  // the blank row of append mode

struct Column {
  int field = 0;  // 1-based field number; 0 when the name is no field
  char type = 'C';
  int len = 0, dec = 0;
  std::string heading;
  int width = 0;
};

struct Row {
  uint32_t rec = 0;  // 0: nothing on this row
  std::vector<std::string> cells;
};

class Grid {
 public:
  Grid(Runtime& rt, int top, int left, int bottom, int right,
       const std::vector<std::string>& columns, const BrowseUdf& udf,
       const std::vector<std::string>& headings, const std::string& heading_sep,
       const std::string& column_sep)
      : rt_(rt),
        page_(rt.db.codepage()),
        top_(top),
        left_(left),
        bottom_(bottom),
        right_(right),
        udf_(udf),
        heading_sep_(heading_sep),
        column_sep_(column_sep) {
    std::vector<std::string> names = columns;
    if (names.empty()) {
      for (int i = 1; i <= rt_.db.fcount(); ++i) names.push_back(rt_.db.fieldname(i));
    }
    const int date_width = static_cast<int>(rt_.set.eval.date_format.size());
    for (size_t i = 0; i < names.size(); ++i) {
      Column c;
      c.heading = i < headings.size() ? headings[i] : names[i];
      // A name the table repeats: its k-th column is its k-th field.
      int nth = 1;
      for (size_t j = 0; j < i; ++j) nth += ascii::iequal(names[j], names[i]) ? 1 : 0;
      c.field = rt_.db.field_pos(names[i], nth);
      if (c.field == 0) c.field = rt_.db.field_pos(names[i]);
      int w = 0;
      if (c.field > 0) {
        const FieldInfo& f = rt_.db.fields()[c.field - 1];
        c.type = f.type;
        c.len = f.len;
        c.dec = f.dec;
        switch (f.type) {
          case 'D':
            w = date_width;
            break;
          case 'L':
            w = 1;
            break;
          case 'M':
            w = 8;
            break;  // "  <Memo>"
          case 'N':
            // A number wider than the area shows its end, where its digits
            // stand, in a column that fits.
            w = std::min(f.len, right_ - left_ + 1);
            break;
          default:
            w = f.len;
            break;
        }
      }
      c.width = std::max({w, static_cast<int>(c.heading.size()), 1});
      cols_.push_back(std::move(c));
    }
    data_top_ = top_ + 1 + (heading_sep_.empty() ? 0 : 1);
    nrows_ = std::max(1, bottom_ - data_top_ + 1);
    rows_.resize(nrows_);
  }

  void run() {
    if (!rt_.db.used() || cols_.empty()) return;
    struct RowRefresh {
      Runtime& rt;
      std::function<void()> before;
      ~RowRefresh() { rt.grid_row_refresh = std::move(before); }
    } hook{rt_, std::move(rt_.grid_row_refresh)};
    rt_.grid_row_refresh = [this] {
      if (!rt_.db.used()) return;
      refresh_current();
    };
    uint32_t cur = rt_.db.eof() ? first_record() : rt_.db.recno();
    empty_ = cur == 0;
    if (!empty_) place(cur, 0);
    draw_all();
    // The callback's idle wait reads the user's keys on the grid's behalf:
    // it takes mouse reports through the grid too.
    struct Lent {
      Keyboard& kb;
      MouseHandler before;
      ~Lent() { kb.lend_mouse(std::move(before)); }
    } lent{rt_.kb, rt_.kb.lend_mouse(mouse_handler())};
    while (true) {
      // Looked at without waiting: a key that comes while the program is
      // idle must reach the callback's idle wait, not count as typed ahead.
      int k = read(false);
      if (k == 0) {
        int r = call(empty_ && !append_ ? 3 : 0);
        if (r == 0 || !rt_.db.used()) return;
        apply(r);
        if (r == 2 || r == 3) continue;  // redrawn: idle again before waiting
        place_cursor();
        k = read(true);
      }
      int r = handle(k);
      if (r == 0 || !rt_.db.used()) return;
      if (r > 0) apply(r);
    }
  }

 private:
  // --- The mouse ------------------------------------------------------------
  // The wheel moves as Up and Down; a click on a record's cell moves there
  // as the arrow keys would, row by row and column by column (so the
  // callback sees every move); a click on the headings or an empty row
  // does nothing. Clicks elsewhere are not the grid's.
  MouseHandler mouse_handler() {
    return [this](const MouseEvent& e) -> std::optional<std::vector<int>> {
      if (e.what == key::Mouse::WheelUp) return std::vector<int>{key::Up};
      if (e.what == key::Mouse::WheelDown) return std::vector<int>{key::Down};
      if (e.row < top_ || e.row > bottom_ || e.col < left_ || e.col > right_) return std::nullopt;
      std::vector<int> keys;
      const int r = e.row - data_top_;
      if (r < 0 || r >= nrows_ || (empty_ && !append_)) return keys;
      const uint32_t rec = rows_[static_cast<size_t>(r)].rec;
      if (rec == 0 || (rec == kBlankRow && r != crow_)) return keys;
      int c = -1;
      for (int i = left_col_, x = left_; i < static_cast<int>(cols_.size()) && x <= right_; ++i) {
        const int next = x + cols_[static_cast<size_t>(i)].width + sep_width();
        if (e.col < next) {
          c = i;
          break;
        }
        x = next;
      }
      if (c < 0) return keys;
      keys.insert(keys.end(), static_cast<size_t>(std::abs(r - crow_)),
                  r > crow_ ? key::Down : key::Up);
      keys.insert(keys.end(), static_cast<size_t>(std::abs(c - ccol_)),
                  c > ccol_ ? key::Right : key::Left);
      return keys;
    };
  }

  int read(bool wait) {
    Keyboard::MouseScope scope(rt_.kb, mouse_handler());
    return wait ? rt_.kb.inkey_wait() : rt_.kb.poll();
  }

  // --- The callback ---------------------------------------------------------
  int call(int mode) {
    if (!udf_)
      return mode == 4 && (rt_.kb.lastkey() == key::Esc || rt_.kb.lastkey() == key::Enter) ? 0 : 1;
    position_on_current();
    place_cursor();
    int r = udf_(mode, ccol_ + 1);
    return r >= 0 && r <= 3 ? r : 1;
  }

  void place_cursor() { rt_.screen.set_pos(data_top_ + crow_, col_x(ccol_)); }

  void position_on_current() {
    uint32_t rec = empty_ && !append_ ? 0 : rows_[crow_].rec;
    go(rec == 0 ? kBlankRow : rec);
  }

  void apply(int r) {
    switch (r) {
      case 1:
        refresh_current();
        break;
      case 2:
        refresh_all();
        break;
      case 3:
        toggle_append();
        break;
      default:
        break;
    }
  }

  // Result 1: the current row is read again; it shows the record the work
  // area is on (the callback may have appended it on the blank row).
  void refresh_current() {
    if (empty_ && !append_) {
      if (first_record() != 0) refresh_all();
      return;
    }
    if (rt_.db.eof()) {
      if (rows_[crow_].rec == kBlankRow) {
        read_row(crow_);
        draw_row(crow_);
      } else {
        refresh_all();
      }
      return;
    }
    rows_[crow_].rec = rt_.db.recno();
    read_row(crow_);
    draw_row(crow_);
  }

  // Result 2: every row is read again around the work area's record, and
  // append mode ends.
  void refresh_all() {
    append_ = false;
    uint32_t cur = rt_.db.eof() ? last_record() : rt_.db.recno();
    if (cur == 0) cur = first_record();
    empty_ = cur == 0;
    clear_rows();
    if (!empty_) place(cur, crow_);
    draw_all();
  }

  // Result 3: on the blank row of append mode it ends append mode;
  // otherwise a new blank row opens past the last record.
  void toggle_append() {
    if (append_ && rt_.db.eof()) {
      append_ = false;
      uint32_t last = last_record();
      empty_ = last == 0;
      int want = crow_ - 1;
      clear_rows();
      if (!empty_) place(last, want);
      draw_all();
      return;
    }
    uint32_t last = last_record();
    int want = nrows_ - 1;
    if (last == 0) {
      want = 0;
    } else {
      for (int i = 0; i < nrows_; ++i) {
        if (rows_[i].rec == last) want = std::min(i + 1, nrows_ - 1);
      }
    }
    append_ = true;
    empty_ = false;
    clear_rows();
    place(kBlankRow, want);
    draw_all();
  }

  // --- Keys -----------------------------------------------------------------
  // Returns the callback's answer, or -1 when the key was handled without it.
  int handle(int k) {
    switch (k) {
      case key::Up:
      case key::PgUp:
      case key::CtrlPgUp:
      case key::Down:
      case key::PgDn:
      case key::CtrlPgDn:
        return vertical(k);
      case key::Left:
        return column_to(ccol_ - 1);
      case key::Right:
        return column_to(ccol_ + 1);
      case key::Home:
        return column_to(left_col_);
      case key::End:
        return column_to(last_full());
      case key::CtrlHome:
        return column_to(0);
      case key::CtrlEnd:
        return column_to(static_cast<int>(cols_.size()) - 1);
      case key::CtrlLeft:
        return pan(-1);
      case key::CtrlRight:
        return pan(1);
      default:
        return call(4);
    }
  }

  int vertical(int k) {
    bool up = k == key::Up || k == key::PgUp || k == key::CtrlPgUp;
    if (empty_ && !append_) return call(3);
    if (append_) return call(up ? 1 : 2);
    uint32_t cur = rows_[crow_].rec;
    switch (k) {
      case key::Up: {
        if (crow_ > 0) return move_row(crow_ - 1);
        uint32_t p = step(cur, -1);
        if (p == 0) return call(1);
        rows_.pop_back();
        rows_.insert(rows_.begin(), Row{p, {}});
        read_row(0);
        draw_rows();
        return -1;
      }
      case key::Down: {
        if (crow_ + 1 < nrows_ && rows_[crow_ + 1].rec != 0) return move_row(crow_ + 1);
        uint32_t n = step(cur, 1);
        if (n == 0) return call(2);
        if (crow_ + 1 < nrows_) {  // the table grew since the rows were read
          place(n, crow_ + 1);
          draw_rows();
          return -1;
        }
        rows_.erase(rows_.begin());
        rows_.push_back(Row{n, {}});
        read_row(nrows_ - 1);
        draw_rows();
        return -1;
      }
      case key::PgUp:
      case key::PgDn: {
        int dir = k == key::PgDn ? 1 : -1;
        uint32_t r = cur;
        int moved = 0;
        for (int i = 0; i < nrows_; ++i) {
          uint32_t nx = step(r, dir);
          if (nx == 0) break;
          r = nx;
          ++moved;
        }
        if (moved == 0) return call(dir > 0 ? 2 : 1);
        place(r, crow_);
        draw_rows();
        return -1;
      }
      case key::CtrlPgUp:
        place(first_record(), 0);
        draw_rows();
        return -1;
      default:
        place(last_record(), nrows_ - 1);
        draw_rows();
        return -1;
    }
  }

  int move_row(int i) {
    int old = crow_;
    crow_ = i;
    draw_row(old);
    draw_row(crow_);
    return -1;
  }

  // Moves the cursor to column `c`, panning so that it shows whole.
  int column_to(int c) {
    const int n = static_cast<int>(cols_.size());
    c = std::clamp(c, 0, n - 1);
    if (c == ccol_) return -1;
    int old_left = left_col_;
    ccol_ = c;
    if (ccol_ < left_col_) left_col_ = ccol_;
    while (ccol_ > last_full() && left_col_ < ccol_) ++left_col_;
    if (left_col_ != old_left)
      draw_all();
    else
      draw_row(crow_);
    return -1;
  }

  // Ctrl-Left and Ctrl-Right shift the columns on the screen by one; the
  // cursor stays on its column while that column shows whole.
  int pan(int dir) {
    const int n = static_cast<int>(cols_.size());
    if (dir < 0 && left_col_ == 0) return -1;
    if (dir > 0 && last_full() >= n - 1) return -1;
    left_col_ += dir;
    if (ccol_ < left_col_) ccol_ = left_col_;
    if (ccol_ > last_full()) ccol_ = last_full();
    draw_all();
    return -1;
  }

  // --- Records --------------------------------------------------------------
  void go(uint32_t rec) {
    // A record that cannot be read is a damaged table: the run-time error
    // exit names the file rather than showing made-up values.
    must(rec == kBlankRow ? rt_.db.go_to(0) : rt_.db.go_to(rec));
  }

  // The record next to `rec` in the controlling order, or 0 at either end.
  // The blank row of append mode follows the last record.
  uint32_t step(uint32_t rec, int dir) {
    if (rec == kBlankRow) return dir < 0 ? last_record() : 0;
    if (rec == 0) return 0;
    go(rec);
    must(rt_.db.skip(dir));
    if (dir > 0 ? rt_.db.eof() : rt_.db.bof()) return 0;
    uint32_t r = rt_.db.recno();
    return r == rec ? 0 : r;
  }

  uint32_t first_record() {
    must(rt_.db.go_top());
    if (rt_.db.eof()) return 0;
    return rt_.db.recno();
  }
  uint32_t last_record() {
    must(rt_.db.go_bottom());
    if (rt_.db.eof()) return 0;
    return rt_.db.recno();
  }

  void clear_rows() {
    for (auto& r : rows_) r = Row{};
  }

  // Fills the window with `cur` on row `want` (higher when the table above
  // it is too short); a window left short at the bottom is filled from
  // above.
  void place(uint32_t cur, int want) {
    want = std::clamp(want, 0, nrows_ - 1);
    std::vector<uint32_t> recs;
    uint32_t r = cur;
    while (static_cast<int>(recs.size()) < want) {
      r = step(r, -1);
      if (r == 0) break;
      recs.push_back(r);
    }
    bool short_above = static_cast<int>(recs.size()) < want;
    std::reverse(recs.begin(), recs.end());
    int crow = static_cast<int>(recs.size());
    recs.push_back(cur);
    r = cur;
    while (static_cast<int>(recs.size()) < nrows_) {
      r = step(r, 1);
      if (r == 0) break;
      recs.push_back(r);
    }
    if (!short_above) {
      r = recs.front();
      while (static_cast<int>(recs.size()) < nrows_) {
        r = step(r, -1);
        if (r == 0) break;
        recs.insert(recs.begin(), r);
        ++crow;
      }
    }
    for (int i = 0; i < nrows_; ++i) {
      rows_[i] = Row{i < static_cast<int>(recs.size()) ? recs[i] : 0, {}};
      read_row(i);
    }
    crow_ = crow;
  }

  void read_row(int i) {
    Row& row = rows_[i];
    row.cells.clear();
    if (row.rec == 0) return;
    go(row.rec);
    for (const Column& c : cols_) {
      std::string t = cell_text(c);
      if (c.type == 'N' && t.size() > static_cast<size_t>(c.width))
        t.erase(0, t.size() - static_cast<size_t>(c.width));
      row.cells.push_back(fit(std::move(t), c.width));
    }
  }

  std::string cell_text(const Column& c) {
    if (c.field == 0) return "";
    if (c.type == 'M') return "  <Memo>";
    std::string raw = rt_.db.raw(c.field);
    if (c.type == 'C') {
      std::replace(raw.begin(), raw.end(), '\0', ' ');
      return raw;
    }
    Result<Value> v = rt_.db.get(c.field);
    if (!v.is_ok()) must(v.status());
    switch (c.type) {
      case 'N':
        return number_shown(*v, c.len, c.dec);
      case 'D':
        return dtoc(v->date(), rt_.set.eval);
      case 'L':
        return v->logic() ? "T" : "F";
      default:
        return raw;
    }
  }

  // --- Drawing --------------------------------------------------------------
  int sep_width() const { return static_cast<int>(column_sep_.size()); }

  int col_x(int c) const {
    int x = left_;
    for (int i = left_col_; i < c; ++i) x += cols_[i].width + sep_width();
    return x;
  }

  // The last column from the first one on the screen that shows whole (the
  // first one itself when even it is wider than the area).
  int last_full() const {
    int x = left_;
    int last = left_col_;
    for (int i = left_col_; i < static_cast<int>(cols_.size()); ++i) {
      if (x + cols_[i].width - 1 > right_) break;
      last = i;
      x += cols_[i].width + sep_width();
    }
    return last;
  }

  // Writes `text` at (y, x) cut at the right edge of the area.
  void put(int y, int x, const std::string& text, uint8_t attr) {
    if (x > right_ || text.empty()) return;
    rt_.screen.write(y, x, std::string_view(text).substr(0, right_ - x + 1), attr);
  }
  // The same for the table's text, in its code page.
  void put_text(int y, int x, const std::string& text, uint8_t attr) {
    if (x > right_ || text.empty()) return;
    const size_t room = static_cast<size_t>(right_ - x + 1);
    if (!page_.utf8()) {
      rt_.screen.write(y, x, std::string_view(text).substr(0, room), attr, page_);
      return;
    }
    std::u32string chars = page_.chars(text);
    if (chars.size() > room) chars.resize(room);
    rt_.screen.write(y, x, chars, attr, page_);
  }
  // A cell's text at its width in columns (a character of a UTF-8 table may
  // be several bytes).
  std::string fit(std::string text, int width) const {
    if (!page_.utf8()) {
      text.resize(static_cast<size_t>(width), ' ');
      return text;
    }
    std::u32string chars = page_.chars(text);
    chars.resize(static_cast<size_t>(width), U' ');
    return page_.bytes(chars);
  }

  void draw_all() {
    draw_headings();
    draw_rows();
  }

  void draw_headings() {
    const uint8_t std_attr = rt_.screen.attr(kStandard);
    std::string line;
    const int n = static_cast<int>(cols_.size());
    int shown = 0;
    for (int i = left_col_; i < n; ++i) {
      line += fit(cols_[i].heading, cols_[i].width);
      shown += cols_[i].width;
      if (i + 1 < n) {
        line += std::string(sep_width(), ' ');
        shown += sep_width();
      }
      if (shown > right_ - left_ + 1) break;
    }
    if (shown < right_ - left_ + 1)
      line.append(static_cast<size_t>(right_ - left_ + 1 - shown), ' ');
    put_text(top_, left_, line, std_attr);
    if (heading_sep_.empty()) return;
    // The separator runs under the columns shown, the rest of the row blank.
    int last = last_shown();
    int used = std::min(col_x(last) + cols_[last].width - left_, right_ - left_ + 1);
    std::string sep;
    while (static_cast<int>(sep.size()) < used) sep += heading_sep_;
    sep.resize(used);
    sep.resize(right_ - left_ + 1, ' ');
    put(top_ + 1, left_, sep, std_attr);
  }

  // The last column that shows at least in part.
  int last_shown() const {
    int x = left_;
    int last = left_col_;
    for (int i = left_col_; i < static_cast<int>(cols_.size()); ++i) {
      if (x > right_) break;
      last = i;
      x += cols_[i].width + sep_width();
    }
    return last;
  }

  void draw_rows() {
    for (int i = 0; i < nrows_; ++i) draw_row(i);
  }

  void draw_row(int i) {
    const int y = data_top_ + i;
    if (y > bottom_ || y >= kRows) return;
    const uint8_t std_attr = rt_.screen.attr(kStandard);
    const uint8_t enh_attr = rt_.screen.attr(kEnhanced);
    const Row& row = rows_[i];
    const int n = static_cast<int>(cols_.size());
    int x = left_;
    for (int c = left_col_; c < n && x <= right_; ++c) {
      const Column& col = cols_[c];
      bool on = row.rec != 0 && !row.cells.empty();
      std::string cell = on ? row.cells[c] : std::string(col.width, ' ');
      bool current = on && i == crow_ && c == ccol_;
      put_text(y, x, cell, current ? enh_attr : std_attr);
      x += col.width;
      if (c + 1 < n && x <= right_) {
        put(y, x, column_sep_, std_attr);
        x += sep_width();
      }
    }
    if (x <= right_) put(y, x, std::string(right_ - x + 1, ' '), std_attr);
  }

  Runtime& rt_;
  const CodePage& page_;  // of the table's text
  int top_, left_, bottom_, right_;
  const BrowseUdf& udf_;
  std::string heading_sep_, column_sep_;
  std::vector<Column> cols_;
  int data_top_ = 0, nrows_ = 1;
  std::vector<Row> rows_;
  int crow_ = 0;      // current row on the screen
  int ccol_ = 0;      // current column (index into cols_)
  int left_col_ = 0;  // first column on the screen
  bool append_ = false;
  bool empty_ = false;
};

}  // namespace

void dbedit(Runtime& rt, int top, int left, int bottom, int right,
            const std::vector<std::string>& columns, const BrowseUdf& udf,
            const std::vector<std::string>& headings, const std::string& heading_sep,
            const std::string& column_sep) {
  Grid grid(rt, top, left, bottom, right, columns, udf, headings, heading_sep, column_sep);
  grid.run();
}

}  // namespace runtime
