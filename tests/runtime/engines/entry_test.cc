#include "runtime/engines/entry.h"

#include <gtest/gtest.h>

#include "runtime/term/keys.h"
#include "support/engine_harness.h"
#include "support/entry_rig.h"
#include "support/table_builder.h"
#include "support/test_files.h"

namespace runtime {
namespace {

using testrig::kEnh;
using testrig::kStd;
using testrig::kUns;
using testrig::Rig;

// Keys spelled as text plus a final key.
std::vector<int> typed(std::string_view s, int last = key::Enter) {
  std::vector<int> k(s.begin(), s.end());
  if (last) k.push_back(last);
  return k;
}

struct Typed {
  Rig rig;
  Value v;
  bool result = false;
  Typed(Value initial, std::string picture, const std::vector<int>& keys, bool insert = false,
        bool bell = true)
      : v(std::move(initial)) {
    rig.rt.entry.insert = insert;
    rig.rt.set.bell = bell;
    EntryList gl;
    gl.add(rig.rt, entry_var(5, 10, "v", v, std::move(picture)));
    for (int k : keys) rig.term.key(k);
    result = gl.read(rig.rt);
  }
};

TEST(EntryTemplates, EachTemplateCharacterAcceptsItsKeys) {
  struct Case {
    const char* initial;
    const char* picture;
    const char* keys;
    const char* result;
    int bells;
  };
  const Case cases[] = {
      {"   ", "999", "1a2", "12 ", 1},
      {"   ", "###", "1 -", "1 -", 0},
      {"   ", "AAA", "a1b", "ab ", 1},
      {"   ", "NNN", "a1-", "a1 ", 1},
      {"   ", "XXX", "a-!", "a-!", 0},
      {"   ", "!!!", "abc", "ABC", 0},
      {"   ", "LLL", "yTx", "YT ", 1},
      {"   ", "YYY", "ynt", "YN ", 1},
      {"   ", "@A", "a1b", "ab ", 1},
      {"   ", "@!", "ab1", "AB1", 0},
      {"   ", "@! XXX", "abc", "ABC", 0},
      {"    ", "@R 99-99", "1234", "1234", 0},  // the literal is shown, not stored
      {"     ", "99-99", "1234", "12-34", 0},   // without @R it is stored
      {"abcdef", "XX", "Z", "Zbcdef", 0},       // the text past the template is kept
  };
  for (const Case& c : cases) {
    // Bell off: only the refused keys ring.
    Typed t(Value::chr(c.initial), c.picture, typed(c.keys), false, false);
    EXPECT_EQ(t.v.str(), c.result) << c.picture << " typed " << c.keys;
    EXPECT_EQ(t.rig.term.bells(), c.bells) << c.picture << " typed " << c.keys;
  }
}

TEST(EntryTemplates, RLiteralsShowWhileEditing) {
  Rig rig;
  Value v = Value::chr("1234");
  EntryList gl;
  gl.add(rig.rt, entry_var(2, 0, "v", v, "@R 99-99"));
  EXPECT_EQ(rig.cells(2, 0, 5), "12-34");
  rig.term.keys({key::Right, key::Right, '9'});  // the cursor skips the "-"
  rig.term.check([&](const Screen&) {
    EXPECT_EQ(rig.cells(2, 0, 5), "12-94");
    EXPECT_EQ(rig.rt.screen.col(), 4);
  });
  rig.term.key(key::Enter);
  ASSERT_TRUE(gl.read(rig.rt));
  EXPECT_EQ(v.str(), "1294");
}

TEST(EntryText, EditingKeys) {
  struct Case {
    std::vector<int> keys;
    bool insert;
    const char* result;
  };
  const Case cases[] = {
      {{key::Del}, false, "ELLO WORLD  "},
      {{key::End, key::Backspace}, false, "HELLO WORL  "},
      {{key::Backspace}, false, "HELLO WORLD "},  // nothing left of the start
      {{key::CtrlRight, 'X'}, false, "HELLO XORLD "},
      {{key::End, key::CtrlLeft, 'X'}, false, "HELLO XORLD "},
      {{key::End, key::CtrlLeft, key::CtrlLeft, key::Del}, false, "ELLO WORLD  "},
      {{key::CtrlT}, false, "WORLD       "},
      {{key::Right, key::Right, key::CtrlY}, false, "HE          "},
      {{key::CtrlRight, 127}, false, "WORLD       "},
      {{'X'}, true, "XHELLO WORLD"},
      {{'X', 'Y'}, false, "XYLLO WORLD "},
      {{key::End, 'S'}, true, "HELLO WORLDS"},
      {{key::Right, key::Home, 'J'}, false, "JELLO WORLD "},
  };
  for (const Case& c : cases) {
    std::vector<int> keys = c.keys;
    keys.push_back(key::Enter);
    Typed t(Value::chr("HELLO WORLD "), "", keys, c.insert);
    EXPECT_EQ(t.v.str(), c.result) << "case " << (&c - cases);
  }
}

TEST(EntryText, KeysThatDoNotFitAreRefusedWithTheBell) {
  // Inserting into a full field would push its last character out.
  Typed full(Value::chr("ABCD"), "", {'X', key::Enter}, true);
  EXPECT_EQ(full.v.str(), "ABCD");
  EXPECT_EQ(full.rig.term.bells(), 1);
  EXPECT_FALSE(full.rig.rt.entry.updated);
  // Typing on at the end would replace the last character typed.
  Typed end(Value::chr("ABCD"), "@K", typed("WXYZQ"));
  EXPECT_EQ(end.v.str(), "WXYZ");
  EXPECT_EQ(end.rig.term.bells(), 2);  // the last place, then the refused key
  // A cursor key makes the last place editable again.
  Typed moved(Value::chr("ABCD"), "@K",
              {'W', 'X', 'Y', 'Z', key::Left, key::Right, 'Q', key::Enter});
  EXPECT_EQ(moved.v.str(), "WXYQ");
}

// Keys typed ahead (a paste, a flood) that the field refuses as it refused
// the key before them go at once with that key's one bell; the first key it
// would take, and every key after it, still act.
TEST(EntryText, TextTypedAheadBeyondTheFieldIsDroppedWithOneBell) {
  struct Case {
    Value initial;
    const char* picture;
    std::vector<int> keys;
    const char* result;  // text, or the number as "%g"
    int bells;
  };
  const std::string flood(3000, 'x');
  const Case cases[] = {
      // The first refused key rings; the 2,995 after it go quietly.
      {Value::chr("ABCD"), "@K", typed(flood), "xxxx", 1},
      // A cursor key ends the run: the key after it is typed.
      {Value::chr("ABCD"), "@K",
       [] {
         std::vector<int> k = typed("WXYZQRS", key::Left);
         k.push_back('!');
         k.push_back(key::Enter);
         return k;
       }(),
       "WX!Z", 1},
      // Insert mode with no room: every key after the first is refused too.
      {Value::chr("ABCD"), "", typed("PQRST"), "ABCD", 1},
      // A number whose integer part is full still takes the "." and the
      // decimals after the refused digits.
      {Value::num(0, 8, 2), "99999.99", typed("1234567.5"), "12345.5", 1},
      // An invalid character drops nothing that would be accepted.
      {Value::num(0, 5, 0), "99999", typed("1a2b3"), "123", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    // Bell off: only refused keys ring.
    Typed t(c.initial, c.picture, c.keys, c.picture[0] == '\0', false);
    if (t.v.type() == Type::Num) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", t.v.num());
      EXPECT_EQ(std::string(buf), c.result);
    } else {
      EXPECT_EQ(t.v.str(), c.result);
    }
    EXPECT_EQ(t.rig.term.bells(), c.bells);
    EXPECT_TRUE(t.rig.term.script_done());
  }
}

TEST(EntryFunctions, KReplacesOnFirstKeyUnlessACursorKeyCameFirst) {
  Typed replaced(Value::chr("HELLO     "), "@KS10", typed("AB"));
  EXPECT_EQ(replaced.v.str(), "AB        ");
  Typed kept(Value::chr("HELLO     "), "@KS10", {key::Right, 'A', key::Enter});
  EXPECT_EQ(kept.v.str(), "HALLO     ");
  Typed kept_end(Value::chr("HELLO     "), "@K", {key::End, '!', key::Enter});
  EXPECT_EQ(kept_end.v.str(), "HELLO!    ");
  Typed plain(Value::chr("HELLO     "), "", {'J', key::Enter});
  EXPECT_EQ(plain.v.str(), "JELLO     ");
}

TEST(EntryFunctions, SScrollsAWindowOverALongerValue) {
  Rig rig;
  Value v = Value::chr(std::string(150, 'a') + std::string(150, 'b'));
  EntryList gl;
  gl.add(rig.rt, entry_var(5, 2, "v", v, "@KS78"));
  EXPECT_EQ(rig.cells(5, 2, 78), std::string(78, 'a'));
  EXPECT_EQ(rig.cells(6, 0, 1), " ");  // no wrap: the window is 78 wide
  rig.term.key(key::End);
  rig.term.check([&](const Screen& s) {
    EXPECT_EQ(rig.cells(5, 2, 78), std::string(78, 'b'));
    EXPECT_EQ(s.row(), 5);
    EXPECT_EQ(s.col(), 79);  // on the last character, the last place
  });
  rig.term.keys({'c', key::Home});
  rig.term.check([&](const Screen&) { EXPECT_EQ(rig.cells(5, 2, 78), std::string(78, 'a')); });
  rig.term.key(key::Enter);
  ASSERT_TRUE(gl.read(rig.rt));
  EXPECT_EQ(v.str().size(), 300u);
  EXPECT_EQ(v.str().back(), 'c');
  // Left, the field shows its start again.
  EXPECT_EQ(rig.cells(5, 2, 3), "aaa");
  EXPECT_EQ(rig.attr(5, 2), kUns);
}

TEST(EntryFunctions, BShowsNumbersLeftAligned) {
  Rig rig;
  Value v = Value::num(12, 5, 0);
  EntryList gl;
  gl.add(rig.rt, entry_var(1, 0, "v", v, "@B 99999"));
  EXPECT_EQ(rig.cells(1, 0, 5), "12   ");
}

TEST(EntryNumber, TypingRules) {
  struct Case {
    std::vector<int> keys;
    double result;
    int bells;
  };
  const Case cases[] = {
      {{key::Enter}, 1234.5, 0},
      {{'1', '2', key::Enter}, 12, 0},              // the first digit clears
      {{'7', '.', '2', '5', key::Enter}, 7.25, 1},  // "." goes to the decimals
      {{'-', '3', key::Enter}, -3, 0},
      {{'.', '7', '5', key::Enter}, 0.75, 1},           // "." first starts a new number
      {{key::Right, '.', '7', key::Enter}, 1234.7, 0},  // after a cursor key it keeps it
      {{'a', key::Enter}, 1234.5, 1},                   // refused
      {{'1', ',', key::Enter}, 1, 1},
      {{key::Right, key::Right, '9', key::Enter}, 1934.5, 0},  // a cursor key first keeps it
      // No room for 6 and 7: the 7 typed ahead goes with the 6's bell.
      {{'1', '2', '3', '4', '5', '6', '7', key::Enter}, 12345, 1},
      {{'1', '2', '3', '4', '5', '.', '6', '7', '8', key::Enter}, 12345.67, 2},
      {{'1', '-', key::Enter}, 1, 1},                     // a sign only leads
      {{key::End, key::Backspace, key::Enter}, 1234, 0},  // End: on the last digit
      {{key::CtrlY, key::Enter}, 0, 0},
  };
  for (const Case& c : cases) {
    Typed t(Value::num(1234.5, 8, 2), "99999.99", c.keys);
    EXPECT_DOUBLE_EQ(t.v.num(), c.result) << "case " << (&c - cases);
    EXPECT_EQ(t.rig.term.bells(), c.bells) << "case " << (&c - cases);
    EXPECT_EQ(t.v.width(), 8);
    EXPECT_EQ(t.v.dec(), 2);
  }
}

TEST(EntryNumber, ShownRightAlignedBeforeAndAfter) {
  Rig rig;
  Value v = Value::num(1234.5, 8, 2);
  EntryList gl;
  gl.add(rig.rt, entry_var(3, 20, "v", v, "99999.99"));
  EXPECT_EQ(rig.cells(3, 20, 8), " 1234.50");
  rig.term.keys({'1', '2'});
  rig.term.check([&](const Screen& s) {
    EXPECT_EQ(rig.cells(3, 20, 8), "12   .  ");
    EXPECT_EQ(rig.attr(3, 20), kEnh);
    EXPECT_EQ(s.col(), 22);
  });
  rig.term.key(key::Enter);
  ASSERT_TRUE(gl.read(rig.rt));
  EXPECT_EQ(rig.cells(3, 20, 8), "   12.00");
  EXPECT_EQ(rig.attr(3, 20), kUns);
  EXPECT_TRUE(rig.rt.entry.updated);
}

TEST(EntryNumber, CommasAreSkippedAndShownWithADigitToTheirLeft) {
  Rig rig;
  Value v = Value::num(1234.5, 8, 2);
  EntryList gl;
  gl.add(rig.rt, entry_var(3, 0, "v", v, "9,999.99"));
  EXPECT_EQ(rig.cells(3, 0, 8), "1,234.50");
  rig.term.keys({'5', '6'});
  rig.term.check([&](const Screen& s) {
    EXPECT_EQ(rig.cells(3, 0, 8), "5,6  .  ");
    EXPECT_EQ(s.col(), 3);
  });
  rig.term.keys({'.'});
  rig.term.check([&](const Screen&) { EXPECT_EQ(rig.cells(3, 0, 8), "   56.  "); });
  rig.term.keys({key::Enter});
  ASSERT_TRUE(gl.read(rig.rt));
  EXPECT_DOUBLE_EQ(v.num(), 56);
  EXPECT_EQ(rig.cells(3, 0, 8), "   56.00");
}

TEST(EntryNumber, WithoutPictureEditsAtItsWidth) {
  Typed t(Value::num(42, 5, 0), "", typed("123"));
  EXPECT_EQ(t.rig.cells(5, 10, 5), "  123");
  EXPECT_DOUBLE_EQ(t.v.num(), 123);

  Typed wide(Value::num(1234567, 7, 0), "9999999", {key::Enter});
  EXPECT_EQ(wide.rig.cells(5, 10, 7), "1234567");

  // Too wide for its width: asterisks, and the value is kept when left alone.
  Typed over(Value::num(123456, 5, 0), "", {key::Enter});
  EXPECT_EQ(over.rig.cells(5, 10, 5), "*****");
  EXPECT_DOUBLE_EQ(over.v.num(), 123456);
  EXPECT_FALSE(over.rig.rt.entry.updated);
}

// A number another writer stored otherwise than its layout (more integer
// digits than the declared decimals leave room for, asterisks, 19 digits)
// is entered as its digits show, never as asterisks; what is stored is what
// was seen and typed, digit for digit.
TEST(EntryNumber, AStoredValueIsEnteredAsItsDigitsShow) {
  const Value wide = Value::num_text(31647227904, 12, 3, " 31647227904");
  {
    // One digit changed: End, Backspace, a digit.
    Rig rig;
    Value v = wide;
    EntryList gl;
    gl.add(rig.rt, entry_var(3, 0, "v", v));
    EXPECT_EQ(rig.cells(3, 0, 12), " 31647227904");
    rig.term.keys({key::End, key::Backspace, '5'});
    rig.term.check([&](const Screen&) { EXPECT_EQ(rig.cells(3, 0, 12), " 3164722795 "); });
    rig.term.key(key::Enter);
    ASSERT_TRUE(gl.read(rig.rt));
    EXPECT_EQ(v.num_text(), "3164722795");
    EXPECT_DOUBLE_EQ(v.num(), 3164722795);
    EXPECT_EQ(rig.cells(3, 0, 12), "3164722795.0");  // as many decimals as fit
  }
  {
    // The first key starts a new number in the declared layout.
    Rig rig;
    Value v = wide;
    EntryList gl;
    gl.add(rig.rt, entry_var(3, 0, "v", v));
    rig.term.keys({'7'});
    rig.term.check([&](const Screen&) { EXPECT_EQ(rig.cells(3, 0, 12), "7       .   "); });
    rig.term.keys({'.', '5', key::Enter});
    ASSERT_TRUE(gl.read(rig.rt));
    EXPECT_DOUBLE_EQ(v.num(), 7.5);
    EXPECT_EQ(rig.cells(3, 0, 12), "       7.500");
  }
  {
    // Asterisks (a value that did not fit, a GIS NULL): blank places.
    Rig rig;
    Value v = Value::num_text(0, 12, 3, "************");
    EntryList gl;
    gl.add(rig.rt, entry_var(3, 0, "v", v));
    EXPECT_EQ(rig.cells(3, 0, 12), "************");
    rig.term.check([&](const Screen&) { EXPECT_EQ(rig.cells(3, 0, 12), "        .   "); });
    rig.term.key(key::Enter);
    ASSERT_TRUE(gl.read(rig.rt));
    EXPECT_FALSE(rig.rt.entry.updated);
    EXPECT_EQ(v.num_text(), "************");
    Typed t(Value::num_text(0, 12, 3, "************"), "",
            {key::End, key::Backspace, '5', key::Enter});
    EXPECT_DOUBLE_EQ(t.v.num(), 5);
    EXPECT_TRUE(t.rig.rt.entry.updated);
  }
  // The last of 19 digits changed: a change the double cannot tell.
  Typed big(Value::num_text(1234567890123456789.0, 20, 0, " 1234567890123456789"), "",
            {key::End, '8', key::Enter});
  EXPECT_EQ(big.v.num_text(), "1234567890123456788");
  EXPECT_TRUE(big.rig.rt.entry.updated);
  EXPECT_EQ(big.rig.cells(5, 10, 20), " 1234567890123456788");
}

TEST(EntryNumber, KeysThatDoNotFitAreRefused) {
  // Numbers entered at their own width, as the field pictures give them.
  struct Case {
    Value initial;
    const char* keys;
    double result;
  };
  const Case cases[] = {
      {Value::num(1, 5, 0), "123456", 12345},
      {Value::num(1, 3, 0), "-100", -10},
      {Value::num(1, 10, 2), "1.234", 1.23},
  };
  for (const Case& c : cases) {
    Typed t(c.initial, "", typed(c.keys));
    EXPECT_DOUBLE_EQ(t.v.num(), c.result) << c.keys;
    EXPECT_EQ(t.rig.term.bells(), 2) << c.keys;  // the last place, then the refused key
  }
}

TEST(EntryNumber, InsertNeverPushesADigitOut) {
  // Insert mode moves digits only into a blank; in a full run the key is
  // refused.
  Typed full(Value::num(99999.5, 8, 2), "99999.99", {key::Right, '1', key::Enter}, true);
  EXPECT_DOUBLE_EQ(full.v.num(), 99999.5);
  EXPECT_EQ(full.rig.term.bells(), 1);
  Typed room(Value::num(12.5, 8, 2), "99999.99", {'1', '3', key::Left, '2', key::Enter}, true);
  EXPECT_DOUBLE_EQ(room.v.num(), 123);  // "13   .  " takes the 2 before its 3
  Typed decimals(Value::num(12.5, 8, 2), "99999.99", {key::End, key::Left, '7', key::Enter}, true);
  EXPECT_DOUBLE_EQ(decimals.v.num(), 12.75);  // a trailing zero of the decimals may go
}

TEST(EntryDate, InsertModeTypesOver) {
  Typed t(Value::date(Date::from_ymd(2024, 12, 31)), "", {key::Right, '0', key::Enter}, true);
  EXPECT_EQ(t.v.date(), Date::from_ymd(2024, 12, 30));
}

TEST(EntryDate, FormatInvalidAndBlank) {
  const Date d = Date::from_ymd(2024, 12, 31);
  {
    Typed t(Value::date(d), "", {key::Enter});
    EXPECT_EQ(t.rig.cells(5, 10, 8), "31.12.24");
    EXPECT_EQ(t.v.date(), d);
  }
  {
    Typed t(Value::date(d), "", typed("010291"));  // the century of the date replaced
    EXPECT_EQ(t.v.date(), Date::from_ymd(2091, 2, 1));
  }
  {
    Typed t(Value::date(Date()), "", typed("010249"));  // blank: the epoch 1950 window
    EXPECT_EQ(t.v.date(), Date::from_ymd(2049, 2, 1));
  }
  {
    // 31.02.91 is refused with the bell; the entry stays, at its start.
    Rig rig;
    Value v = Value::date(d);
    EntryList gl;
    gl.add(rig.rt, entry_var(5, 10, "v", v));
    for (int k : typed("310291")) rig.term.key(k);
    rig.term.check([&](const Screen& s) {
      EXPECT_EQ(rig.cells(5, 10, 8), "31.02.91");
      EXPECT_EQ(s.col(), 10);
      EXPECT_EQ(rig.attr(5, 10), kEnh);
    });
    for (int k : typed("28")) rig.term.key(k);
    ASSERT_TRUE(gl.read(rig.rt));
    EXPECT_EQ(v.date(), Date::from_ymd(2091, 2, 28));
    EXPECT_EQ(rig.term.bells(), 2);  // the last place, then the invalid date
  }
  {
    Typed t(Value::date(d), "", {key::CtrlY, key::Enter});
    EXPECT_TRUE(t.v.date().empty());
    EXPECT_EQ(t.rig.cells(5, 10, 8), "  .  .  ");
  }
}

TEST(EntryDate, AnEditKeepsTheCenturyOfTheDateItReplaces) {
  struct Case {
    Date before;
    std::vector<int> keys;
    Date after;
  };
  const Case cases[] = {
      {Date::from_ymd(2099, 12, 31), typed("311299"), Date::from_ymd(2099, 12, 31)},
      {Date::from_ymd(1900, 1, 1), typed("02"), Date::from_ymd(1900, 1, 2)},
      {Date::from_ymd(1931, 3, 4),
       {key::End, key::Left, '2', key::Enter},
       Date::from_ymd(1921, 3, 4)},
      {Date(), typed("010150"), Date::from_ymd(1950, 1, 1)},
  };
  for (const Case& c : cases) {
    Typed t(Value::date(c.before), "", c.keys);
    EXPECT_EQ(t.v.date(), c.after) << c.before.dtos();
    // Re-typing what was shown writes nothing.
    EXPECT_EQ(t.rig.rt.entry.updated, !(c.after == c.before)) << c.before.dtos();
  }
  // 29.02.00 is no date in 1900.
  Typed leap(Value::date(Date::from_ymd(1900, 2, 28)), "", {'2', '9', key::Enter, key::Esc});
  EXPECT_EQ(leap.v.date(), Date::from_ymd(1900, 2, 28));
  EXPECT_EQ(leap.rig.term.bells(), 1);
}

TEST(EntryDate, HalfADateIsInvalid) {
  Rig rig;
  Value v = Value::date(Date());
  EntryList gl;
  gl.add(rig.rt, entry_var(5, 10, "v", v));
  rig.term.keys({'0', '1', key::Enter, key::Esc});
  EXPECT_FALSE(gl.read(rig.rt));
  EXPECT_TRUE(v.date().empty());
  EXPECT_EQ(rig.term.bells(), 1);
}

TEST(EntryLogical, YNTFInEitherCase) {
  struct Case {
    bool initial;
    int key;
    bool result;
    int bells;
  };
  const Case cases[] = {
      {false, 'y', true, 1}, {false, 'T', true, 1}, {true, 'n', false, 1},
      {true, 'f', false, 1}, {true, 'x', true, 1},
  };
  for (const Case& c : cases) {
    // The one place is also the last: typing rings with bell on.
    Typed t(Value::logic(c.initial), "", {c.key, key::Enter});
    EXPECT_EQ(t.v.logic(), c.result) << static_cast<char>(c.key);
    EXPECT_EQ(t.rig.term.bells(), c.bells) << static_cast<char>(c.key);
  }
}

// A key a date or a logical refuses rings the bell and changes nothing: the
// cursor stays, the place keeps its character, Enter then leaves the field.
TEST(EntryRefused, DatesAndLogicalsRefuseWhatTheyCannotHold) {
  const Date d = Date::from_ymd(2024, 12, 31);
  for (int k : {'/', '.', '-', ' ', 'x', '?', '+'}) {
    Typed t(Value::date(d), "", {k, key::Enter}, false, false);
    EXPECT_TRUE(t.result) << static_cast<char>(k);
    EXPECT_EQ(t.v.date(), d) << static_cast<char>(k);
    EXPECT_EQ(t.rig.cells(5, 10, 8), "31.12.24") << static_cast<char>(k);
    EXPECT_EQ(t.rig.term.bells(), 1) << static_cast<char>(k);
    EXPECT_FALSE(t.rig.rt.entry.updated) << static_cast<char>(k);
  }
  for (int k : {'x', '?', ' ', '1', '.', '-'}) {
    Typed t(Value::logic(true), "", {k, key::Enter}, false, false);
    EXPECT_TRUE(t.v.logic()) << static_cast<char>(k);
    EXPECT_EQ(t.rig.cells(5, 10, 1), "T") << static_cast<char>(k);
    EXPECT_EQ(t.rig.term.bells(), 1) << static_cast<char>(k);
    EXPECT_FALSE(t.rig.rt.entry.updated) << static_cast<char>(k);
  }
  // A logical's one place is never emptied: the keys that delete are
  // refused too.
  for (int k : {key::Del, key::Backspace, key::CtrlY, key::CtrlT}) {
    Typed t(Value::logic(true), "", {k, key::Enter}, false, false);
    EXPECT_TRUE(t.v.logic()) << k;
    EXPECT_EQ(t.rig.cells(5, 10, 1), "T") << k;
    EXPECT_EQ(t.rig.term.bells(), 1) << k;
    EXPECT_FALSE(t.rig.rt.entry.updated) << k;
  }
  // "Y" only in a Y picture.
  Typed yn(Value::logic(false), "Y", {'T', key::Enter}, false, false);
  EXPECT_FALSE(yn.v.logic());
  EXPECT_EQ(yn.rig.term.bells(), 1);
}

// Three fields; the keys given; the result of the read.
struct Form {
  Rig rig;
  Value a = Value::chr("aaa"), b = Value::chr("bbb"), c = Value::chr("ccc");
  EntryList gl;
  Form() {
    gl.add(rig.rt, entry_var(2, 0, "a", a));
    gl.add(rig.rt, entry_var(3, 0, "b", b));
    gl.add(rig.rt, entry_var(4, 0, "c", c));
  }
  bool read(const std::vector<int>& keys) {
    for (int k : keys) rig.term.key(k);
    return gl.read(rig.rt);
  }
};

TEST(EntryKeys, MovingBetweenAndLeavingFields) {
  {
    Form f;  // Enter moves on; Enter on the last ends the read
    EXPECT_TRUE(f.read({'1', key::Enter, '2', key::Enter, '3', key::Enter}));
    EXPECT_EQ(f.a.str() + f.b.str() + f.c.str(), "1aa2bb3cc");
    EXPECT_EQ(f.rig.rt.kb.lastkey(), key::Enter);
    EXPECT_TRUE(f.rig.rt.entry.updated);
  }
  {
    Form f;  // Up on the first field ends the read with READEXIT on
    EXPECT_TRUE(f.read({'1', key::Up}));
    EXPECT_EQ(f.a.str(), "1aa");
    EXPECT_EQ(f.rig.rt.kb.lastkey(), key::Up);
  }
  {
    Form f;  // ... and stays there with it off
    f.rig.rt.entry.exit = false;
    EXPECT_TRUE(f.read({key::Up, '1', key::Down, key::Down, key::Down, '3', key::Enter}));
    EXPECT_EQ(f.a.str() + f.c.str(), "1aa3cc");
  }
  {
    Form f;  // Down, Down on the last ends it
    EXPECT_TRUE(f.read({key::Down, key::Down, '3', key::Down}));
    EXPECT_EQ(f.c.str(), "3cc");
  }
  {
    Form f;  // Up goes back
    EXPECT_TRUE(f.read({key::Enter, key::Up, '1', key::PgDn}));
    EXPECT_EQ(f.a.str(), "1aa");
  }
  for (int k : {key::PgUp, key::PgDn, key::CtrlW}) {
    Form f;
    EXPECT_TRUE(f.read({key::Enter, '2', k}));
    EXPECT_EQ(f.b.str(), "2bb");
    EXPECT_EQ(f.c.str(), "ccc");
    EXPECT_EQ(f.rig.rt.kb.lastkey(), k);
  }
  {
    Form f;  // Ctrl-Home goes to the first field
    EXPECT_TRUE(f.read({key::Enter, key::Enter, key::CtrlHome, '1', key::CtrlW}));
    EXPECT_EQ(f.a.str(), "1aa");
  }
  {
    Form f;  // nothing typed: nothing updated
    EXPECT_TRUE(f.read({key::Enter, key::Enter, key::Enter}));
    EXPECT_FALSE(f.rig.rt.entry.updated);
  }
}

TEST(EntryKeys, EscAbandonsTheCurrentFieldAndEndsTheRead) {
  Form f;
  EXPECT_FALSE(f.read({'1', key::Enter, '2', key::Esc}));
  EXPECT_EQ(f.a.str(), "1aa");  // left before Esc: kept
  EXPECT_EQ(f.b.str(), "bbb");  // being edited: as it was
  EXPECT_EQ(f.rig.cells(3, 0, 3), "bbb");
  EXPECT_EQ(f.rig.rt.kb.lastkey(), key::Esc);
  EXPECT_TRUE(f.rig.rt.entry.updated);

  Form g;
  EXPECT_FALSE(g.read({'1', key::Esc}));
  EXPECT_EQ(g.a.str(), "aaa");
  EXPECT_FALSE(g.rig.rt.entry.updated);
}

TEST(EntryKeys, CtrlUUndoesTheCurrentField) {
  Form f;
  EXPECT_TRUE(f.read({'1', key::Enter, 'x', 'y', key::CtrlU, key::Right, 'z', key::CtrlW}));
  EXPECT_EQ(f.a.str(), "1aa");
  EXPECT_EQ(f.b.str(), "bzb");  // undone, cursor at the start again
}

TEST(EntryKeys, ExitKeysEndTheReadAfterCheckingTheField) {
  Form f;
  f.gl.set_exit_keys({key::F(2)});
  EXPECT_TRUE(f.read({key::F(3), '1', key::F(2)}));  // other function keys do nothing
  EXPECT_EQ(f.a.str(), "1aa");
  EXPECT_EQ(f.rig.rt.kb.lastkey(), key::F(2));

  Rig rig;  // a date still has to be valid
  Value d = Value::date(Date());
  EntryList gl;
  gl.set_exit_keys({key::F(2)});
  gl.add(rig.rt, entry_var(1, 0, "d", d));
  rig.term.keys({'3', '1', '0', '2', '9', '1', key::F(2), key::Esc});
  EXPECT_FALSE(gl.read(rig.rt));
  EXPECT_TRUE(d.date().empty());
}

TEST(EntryKeys, ConfirmOffMovesOnWhenAFieldIsFilled) {
  Form f;
  f.rig.rt.set.confirm = false;
  f.rig.rt.set.bell = false;
  EXPECT_TRUE(f.read({'1', '2', '3', '4', '5', '6', key::CtrlW}));
  EXPECT_EQ(f.a.str(), "123");
  EXPECT_EQ(f.b.str(), "456");
  EXPECT_EQ(f.rig.term.bells(), 0);

  Form g;  // confirm on: a key past the last place is refused, with the bell
  EXPECT_TRUE(g.read({'1', '2', '3', '4', key::CtrlW}));
  EXPECT_EQ(g.a.str(), "123");
  EXPECT_EQ(g.b.str(), "bbb");
  EXPECT_EQ(g.rig.term.bells(), 2);
}

TEST(EntryKeys, InsRunsItsProcedureOrTogglesInsert) {
  {
    Form f;
    f.rig.rt.entry.insert = true;
    f.a = Value::chr("aa ");  // room for an insert
    EXPECT_TRUE(f.read({key::Ins, 'X', key::Ins, 'Y', key::CtrlW}));
    EXPECT_EQ(f.a.str(), "XYa");  // overwrite, then insert
    EXPECT_TRUE(f.rig.rt.entry.insert);
  }
  {
    Form f;
    int calls = 0;
    f.rig.rt.kb.set_key(key::Ins, [&] {
      ++calls;
      f.rig.rt.entry.insert = !f.rig.rt.entry.insert;
      f.rig.rt.screen.write(0, 0, "INS", 0x07);  // as TOG_INS shows its state
    });
    f.a = Value::chr("aa ");
    EXPECT_TRUE(f.read({key::Ins, 'X', key::CtrlW}));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.a.str(), "Xaa");
    EXPECT_EQ(f.rig.cells(0, 0, 3), "INS");
  }
}

TEST(EntryKeys, AReadInsideAKeyProcedureLeavesThisReadsState) {
  Form f;
  Value other = Value::chr("zz");
  std::string readvar_after;
  f.rig.rt.kb.set_key(key::F(2), [&] {
    EntryList inner;
    inner.add(f.rig.rt, entry_var(10, 0, "other", other));
    EXPECT_TRUE(inner.read(f.rig.rt));
  });
  f.rig.term.keys({'1', key::Enter, key::F(2), key::Enter});  // the inner read: unchanged
  f.rig.term.check([&](const Screen&) { readvar_after = f.rig.rt.entry.readvar; });
  EXPECT_TRUE(f.read({key::CtrlW}));
  EXPECT_EQ(readvar_after, "B");
  EXPECT_TRUE(f.rig.rt.entry.updated);  // the first field was written
  EXPECT_EQ(f.a.str(), "1aa");
}

TEST(EntryKeys, ClearingTheListDuringItsReadLeavesTheReadRunning) {
  Form f;
  f.rig.rt.kb.set_key(key::F(3), [&] { f.gl.clear(f.rig.rt); });
  EXPECT_TRUE(f.read({key::F(3), '1', key::Enter, '2', key::Enter, '3', key::Enter}));
  EXPECT_EQ(f.a.str() + f.b.str() + f.c.str(), "1aa2bb3cc");
  EXPECT_TRUE(f.gl.empty());
}

TEST(EntryValid, RefusesToLeaveUntilTrueAndSeesWrittenFields) {
  Rig rig;
  Value a = Value::chr("   "), b = Value::chr("bbb");
  std::vector<std::string> seen;
  EntryList gl;
  gl.add(rig.rt, entry_var(2, 0, "a", a, "", [&] {
           seen.push_back(rig.rt.entry.readvar + "=" + a.str());
           return a.str() != "   ";
         }));
  gl.add(rig.rt, entry_var(3, 0, "b", b, "", [&] {
           seen.push_back(rig.rt.entry.readvar + ":" + a.str());
           return true;
         }));
  rig.term.key(key::Enter);  // refused: a is blank
  rig.term.check([&](const Screen& s) {
    EXPECT_EQ(s.row(), 2);
    EXPECT_EQ(rig.attr(2, 0), kEnh);
    EXPECT_EQ(rig.attr(3, 0), kUns);
  });
  rig.term.keys({key::PgDn, 'q', key::Down, key::Esc});  // PgDn asks too; Esc asks nothing
  EXPECT_FALSE(gl.read(rig.rt));
  EXPECT_EQ(a.str(), "q  ");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "A=   ");
  EXPECT_EQ(seen[1], "A=   ");
  EXPECT_EQ(seen[2], "A=q  ");
}

TEST(EntryValid, ValidThatChangesTheVariableIsShown) {
  // The memo placeholder of a form: whatever is typed over it goes, the
  // VALID puts the placeholder back and opens the memo elsewhere.
  Rig rig;
  Value memo = Value::chr("<Memo>");
  int opened = 0;
  EntryList gl;
  gl.add(rig.rt, entry_var(4, 13, "_memo", memo, "", [&] {
           if (rig.rt.entry.readvar == "_MEMO") ++opened;
           memo = Value::chr("<Memo>");
           return true;
         }));
  rig.term.keys({'x', 'y', key::Enter});
  EXPECT_TRUE(gl.read(rig.rt));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(rig.cells(4, 13, 6), "<Memo>");
  EXPECT_EQ(rig.rt.entry.readvar, "");
}

TEST(EntryScreen, ColoursCursorAndNothingOnRowZero) {
  Rig rig;
  Value a = Value::chr("aaa"), b = Value::chr("bbb");
  rig.rt.screen.write(0, 0, std::string(80, '='), 0x07);
  EntryList gl;
  gl.add(rig.rt, entry_var(1, 5, "a", a));
  gl.add(rig.rt, entry_var(2, 5, "b", b));
  EXPECT_EQ(rig.attr(1, 5), kUns);
  EXPECT_EQ(rig.attr(2, 7), kUns);
  rig.term.keys({key::Right});
  rig.term.check([&](const Screen& s) {
    EXPECT_EQ(rig.attr(1, 5), kEnh);
    EXPECT_EQ(rig.attr(1, 7), kEnh);
    EXPECT_EQ(rig.attr(2, 5), kUns);
    EXPECT_EQ(s.row(), 1);
    EXPECT_EQ(s.col(), 6);
  });
  rig.term.keys({key::Enter, key::Right, key::Right});
  rig.term.check([&](const Screen& s) {
    EXPECT_EQ(rig.attr(1, 5), kUns);
    EXPECT_EQ(rig.attr(2, 5), kEnh);
    EXPECT_EQ(s.row(), 2);
    EXPECT_EQ(s.col(), 7);
  });
  rig.term.keys({key::Ins, key::Enter});
  EXPECT_TRUE(gl.read(rig.rt));
  EXPECT_EQ(rig.rt.screen.row_text(0), std::string(80, '='));

  // With intensity off every field is in the standard colour.
  Rig plain;
  plain.rt.set.intensity = false;
  EntryList g2;
  g2.add(plain.rt, entry_var(1, 5, "a", a));
  EXPECT_EQ(plain.attr(1, 5), kStd);
  plain.term.check([&](const Screen&) { EXPECT_EQ(plain.attr(1, 5), kStd); });
  plain.term.key(key::Enter);
  EXPECT_TRUE(g2.read(plain.rt));
}

TEST(EntryScreen, ScoreboardWhenOn) {
  Rig rig;
  rig.rt.set.scoreboard = true;
  rig.rt.entry.insert = true;
  Value d = Value::date(Date());
  EntryList gl;
  gl.add(rig.rt, entry_var(5, 0, "d", d));
  rig.term.keys({'3', '1', '0', '2', '9', '1', key::Enter});
  rig.term.check([&](const Screen& s) {
    EXPECT_NE(s.row_text(0).find("Invalid date"), std::string::npos);
    EXPECT_NE(s.row_text(0).find("Ins"), std::string::npos);
  });
  rig.term.key(key::Esc);
  EXPECT_FALSE(gl.read(rig.rt));
}

TEST(EntryScreen, WideValueWrapsToTheNextRowAndLeavesTheCursorAfterIt) {
  Rig rig;
  Value v = Value::chr(std::string(70, 'x') + "TAIL");
  EntryList gl;
  gl.add(rig.rt, entry_var(4, 13, "v", v));
  EXPECT_EQ(rig.cells(4, 13, 67), std::string(67, 'x'));
  EXPECT_EQ(rig.cells(5, 0, 7), "xxxTAIL");
  EXPECT_EQ(rig.rt.screen.row(), 5);  // where a form puts its next line from
  EXPECT_EQ(rig.rt.screen.col(), 7);
  rig.term.key(key::End);
  rig.term.check([&](const Screen& s) {
    EXPECT_EQ(s.row(), 5);
    EXPECT_EQ(s.col(), 6);
    EXPECT_EQ(rig.attr(5, 6), kEnh);
  });
  rig.term.keys({'!', key::Enter});
  EXPECT_TRUE(gl.read(rig.rt));
  EXPECT_EQ(v.str().substr(70), "TAI!");
}

TEST(EntryList, EmptyReadClearAndDisplay) {
  Rig rig;
  EntryList gl;
  EXPECT_TRUE(gl.read(rig.rt));  // nothing pending: returns at once
  Value v = Value::chr("abc");
  gl.add(entry_var(1, 1, "v", v));  // not drawn
  EXPECT_EQ(rig.cells(1, 1, 3), "   ");
  gl.display(rig.rt);
  EXPECT_EQ(rig.cells(1, 1, 3), "abc");
  EXPECT_EQ(gl.size(), 1u);
  gl.add(rig.rt, entry_var(2, 1, "w", v));
  EXPECT_TRUE(rig.rt.entry.pending);
  gl.clear(rig.rt);
  EXPECT_TRUE(gl.empty());
  EXPECT_FALSE(rig.rt.entry.pending);
}

TEST(EntryList, TableFieldBindingWritesOnlyWhenChanged) {
  Rig rig;
  Value stored = Value::chr("ANN");
  int writes = 0;
  EntryField g;
  g.row = 1;
  g.name = "name";
  g.get = [&] { return stored; };
  g.set = [&](const Value& v) {
    ++writes;
    stored = v;
  };
  EntryList gl;
  gl.add(rig.rt, g);
  rig.term.keys({key::Right, key::Left, key::Enter});
  EXPECT_TRUE(gl.read(rig.rt));
  EXPECT_EQ(writes, 0);
  gl.add(rig.rt, g);
  rig.term.keys({'B', 'O', 'B', key::Enter});
  EXPECT_TRUE(gl.read(rig.rt));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(stored.str(), "BOB");
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

TEST(EntryTableField, ReadsAndReplacesTheCurrentRecord) {
  engines_test::Harness h;
  tabletest::write_file(h.dir + "/PEOPLE.DBF", fake::TableBuilder()
                                                   .field("NAME", 'C', 10)
                                                   .field("AGE", 'N', 5, 1)
                                                   .row({"ANN", "42.5"})
                                                   .row({"BOB", "7.0"})
                                                   .dbf());
  ASSERT_TRUE(h.rt.db.use("PEOPLE", true));
  h.rt.set.confirm = true;
  EntryList gl;
  gl.add(h.rt, entry_field(h.rt, 1, 0, "name", "@KS10"));
  gl.add(h.rt, entry_field(h.rt, 2, 0, "AGE", "999.9"));
  EXPECT_EQ(h.text(1, 0, 10), "ANN       ");
  EXPECT_EQ(h.text(2, 0, 5), " 42.5");
  h.term.type("Ann");
  h.term.keys({key::Enter, '8', key::Enter});
  EXPECT_TRUE(gl.read(h.rt));
  EXPECT_EQ(h.rt.db.get("NAME")->str(), "Ann       ");
  EXPECT_DOUBLE_EQ(h.rt.db.get("AGE")->num(), 8);
  ASSERT_TRUE(h.rt.db.skip(1));
  EXPECT_EQ(h.rt.db.get("NAME")->str(), "BOB       ");
}

}  // namespace
}  // namespace runtime
