// The one-page keyboard reference shown over the current screen.
#include <array>

#include "runtime/term/keys.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"

namespace ui {

namespace {

// Code page 866 graphics of the page.
constexpr char kHLine = static_cast<char>(196);   // ─
constexpr char kVLine = static_cast<char>(179);   // │
constexpr char kSquare = static_cast<char>(254);  // ■

// Grid columns of the page.
constexpr int kLeftHead = 9, kLeftAction = 11, kLeftKey = 26, kRule = 39, kRightHead = 42,
              kRightAction = 44, kRightKey = 61;

struct HelpRow {
  const char* left;  // heading or action ("" none)
  bool left_head;    // heading: starts at the heading column
  const char* left_key;
  const char* right;
  bool right_head;
  const char* right_key;
};

// Left and right halves of rows 5 to 21. A "-" text is a rule.
constexpr std::array<HelpRow, 17> kRows{{
    {"Positioning", true, "", "Functions", true, ""},
    // The arrows are the code page glyphs 25 (down) and 24 (up).
    {"Next record", false, "\x19", "Select database", false, "AltF3"},
    {"Prev record", false, "\x18", "Set index", false, "AltF4"},
    {"First record", false, "CtrlPgUp", "Index search", false, "AltF5"},
    {"Last record", false, "CtrlPgDn", "Reindex", false, "AltF7"},
    {"Page Up", false, "PgUp", "Pack DBF", false, "AltF8"},
    {"Page Down", false, "PgDn", "Zap DBF", false, "AltF9"},
    {"Go record", false, "F5", "-", false, ""},
    {"String search", false, "F7", "Other", true, ""},
    {"-", false, "", "DBF Info", false, "AltF1"},
    {"Switches", true, "", "Structure Info", false, "F2"},
    {"View switch", false, "F4", "This screen", false, "F1"},
    {"Edit mode", false, "Enter", "-", false, ""},
    {"Append mode", false, "F6 (frm view)", "While in Append/Edit", true, ""},
    {"Deleted swtch", false, "F8", "Undo field chgs", false, "Ctrl-U"},
    {"Ins/Ovr swtch", false, "Ins", "Undo rec chgs", false, "Esc"},
    {"Quit", false, "F10, Esc", "Accept", false, "Ctrl-W"},
}};

// Lays one row out on an 80-column line and returns it from its first
// written column; `first` receives that column.
std::string layout(const HelpRow& r, int& first) {
  std::string line(runtime::kCols, ' ');
  auto put = [&line](int col, const std::string& s) { line.replace(col, s.size(), s); };
  std::string left = r.left;
  if (left == "-") {
    put(kLeftHead, std::string(30, kHLine));  // columns 9-38
    first = kLeftHead;
  } else {
    first = r.left_head ? kLeftHead : kLeftAction;
    put(first, left);
    put(kLeftKey, r.left_key);
  }
  line[kRule] = kVLine;
  std::string right = r.right;
  if (right == "-") {
    put(kRule + 1, std::string(31, kHLine));  // columns 40-70
  } else {
    put(r.right_head ? kRightHead : kRightAction, right);
    put(kRightKey, r.right_key);
  }
  size_t last = line.find_last_not_of(' ');
  return line.substr(static_cast<size_t>(first), last + 1 - static_cast<size_t>(first));
}

}  // namespace

void HELPFORM(core::App& app) {
  auto& scr = app.rt.screen;
  runtime::Image saved = scr.save();
  scr.setcolor(app.g.SYSWBDCOL);
  WEXPAND(app, 2, 7, 22, 72, internal::frame(app));
  std::string title =
      std::string(1, kSquare) + " KORV " + std::string(1, kSquare) + "  Keyboard reference";
  scr.say(3, 20, title);
  scr.say(4, 8, std::string(64, kHLine));
  for (size_t i = 0; i < kRows.size(); ++i) {
    int first = 0;
    std::string text = layout(kRows[i], first);
    scr.say(5 + static_cast<int>(i), first, text);
  }
  app.rt.kb.inkey_wait();
  WSHRINK(app, 2, 7, 22, 72, internal::frame(app), saved);
}

}  // namespace ui
