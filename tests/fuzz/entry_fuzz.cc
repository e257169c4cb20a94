// libFuzzer target: a read of two fields, with a picture and value taken
// from the input, fed the rest of the input as keys; then the display text of the
// same value, and the light-bar menu over the same keys. The read must end
// (a last Esc always comes), the values keep their types, a text of a UTF-8
// page never grows past its bytes and nothing is written outside the
// screen. Every screen shown holds in a date's places only digits, blanks
// and the format's points, and in a logical's place only T, F, Y or N: a
// key of another class is refused, never put into the field.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "runtime/engines/engines.h"
#include "runtime/engines/entry.h"
#include "runtime/engines/runtime.h"
#include "runtime/expr/picture.h"
#include "runtime/fake/mem_file.h"
#include "runtime/term/keys.h"

namespace {

// Plays the keys, then Esc for ever.
class KeysTerminal : public runtime::Terminal {
 public:
  std::deque<int> keys;
  void enter() override {}
  void leave() override {}
  bool entered() const override { return true; }
  void console_write(std::string_view) override {}
  std::function<void(const runtime::Screen&)> shown;
  void show(const runtime::Screen& s) override {
    if (shown) shown(s);
  }
  std::optional<int> read_key(int) override {
    if (keys.empty()) return runtime::key::Esc;
    int k = keys.front();
    keys.pop_front();
    return k;
  }
  void drop_typed(const std::function<bool(int)>& drop) override {
    while (!keys.empty() && drop(keys.front())) keys.pop_front();
  }
  runtime::Modifiers held() override { return {}; }
  void tone(int, int, bool) override {}
  bool is_color() override { return true; }
  int bios_attr() override { return 7; }
};

// Bytes 0-31 are the control keys; 0xE8-0xEF characters typed outside code
// page 866; 0xF0-0xFF some keys without a byte form.
int key_of(uint8_t b) {
  static const char32_t kTyped[8] = {U'é', U'Ж', U'中', U'€', U'ß', U'☺', 0x1F600, U'Ł'};
  if (b >= 0xE8 && b < 0xF0) return runtime::key::typed(kTyped[b - 0xE8]);
  static const int kExtra[16] = {
      runtime::key::F(1),     runtime::key::F(2),        runtime::key::AltF(1),
      runtime::key::ShiftTab, runtime::key::kNoCode + 1, 127,
      runtime::key::Esc,      runtime::key::Enter,       runtime::key::Ins,
      runtime::key::CtrlU,    runtime::key::Left,        runtime::key::Right,
      runtime::key::CtrlT,    runtime::key::CtrlY,       runtime::key::Del,
      runtime::key::Backspace};
  if (b >= 0xF0) return kExtra[b - 0xF0];
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Byte 0: type and settings; then the picture up to a 0 byte; the rest
  // are keys.
  uint8_t mode = data[0];
  size_t i = 1;
  std::string picture;
  while (i < size && data[i] != 0 && picture.size() < 64) picture += static_cast<char>(data[i++]);
  if (i < size) ++i;

  runtime::Value v;
  const bool utf8 = (mode & 128) != 0;
  switch (mode & 3) {
    case 0:
      v = runtime::Value::chr(std::string((mode >> 2) * 7 % 150, 'a'));
      if (utf8) v.str().insert(0, "Ää\xC3");  // a character cut off too
      break;
    case 1:
      v = runtime::Value::num(-1234.567 * (mode >> 2), (mode >> 4) % 12, (mode >> 2) % 4);
      break;
    case 2:
      v = runtime::Value::date(runtime::Date::from_ymd(1991, 2, 28));
      break;
    default:
      v = runtime::Value::logic((mode & 4) != 0);
      break;
  }
  const runtime::Type type = v.type();
  const size_t bytes = v.str().size();

  fake::NoFilesEnv env;
  KeysTerminal term;
  for (; i < size; ++i) term.keys.push_back(key_of(data[i]));
  std::deque<int> menu_keys = term.keys;
  runtime::Runtime rt(env, term);
  rt.set.scoreboard = (mode & 8) != 0;
  rt.set.confirm = (mode & 16) != 0;
  rt.set.bell = true;
  rt.entry.exit = (mode & 32) != 0;
  rt.entry.insert = (mode & 64) != 0;

  // What the places of the first field may show, by its type.
  term.shown = [type](const runtime::Screen& s) {
    if (type == runtime::Type::Date) {
      for (int c = 70; c < 78; ++c) {
        const uint8_t ch = s.at(23, c).ch;
        if (!(ch >= '0' && ch <= '9') && ch != ' ' && ch != '.') __builtin_trap();
      }
    } else if (type == runtime::Type::Logic) {
      const uint8_t ch = s.at(23, 70).ch;
      if (ch != 'T' && ch != 'F' && ch != 'Y' && ch != 'N') __builtin_trap();
    }
  };
  runtime::Value w = runtime::Value::chr("xyz");
  int valid_calls = 0;
  runtime::EntryList gl;
  runtime::EntryField get =
      runtime::entry_var(23, 70, "v", v, picture, [&] { return ++valid_calls % 3 != 0; });
  if (utf8) get.page = runtime::CodePage::by_name("UTF-8");
  gl.add(rt, std::move(get));
  gl.add(rt, runtime::entry_var(24, 75, "w", w));
  (void)gl.read(rt);
  if (v.type() != type || w.type() != runtime::Type::Char) __builtin_trap();
  if (utf8 && type == runtime::Type::Char && runtime::parse_picture(picture).tmpl.empty() &&
      v.str().size() > bytes)
    __builtin_trap();

  (void)runtime::display_text(v, picture, rt.set.eval);

  term.shown = nullptr;
  term.keys = menu_keys;
  std::vector<runtime::Prompt> prompts{{24, 76, "NO "}, {24, 72, "YES"}, {0, 0, ""}};
  int choice = runtime::light_bar_menu(rt, prompts, mode % 5);
  if (choice < 0 || choice > 3) __builtin_trap();
  return 0;
}
