/*
 * Feeds byte strings, as different terminals send them, to the key decoder and compares the key
 * codes or events that come out. Most tests are tables run in one go through decode_codes, or
 * through decode_keys where the event's own fields matter. The others hold a KeyDecoder and hand
 * it input piece by piece: feed adds bytes, next gives events until it comes back empty, and flush
 * settles what is still pending once no more bytes are expected. Paste mode lives in the decoder
 * between feeds, so those tests depend on the order of their calls.
 */
#include "runtime/term/keydecode.h"

#include <gtest/gtest.h>

#include "runtime/term/keys.h"

namespace runtime {
namespace {

using Codes = std::vector<int>;

// One table row: input bytes and the codes expected from them, in order. An empty list means the
// bytes are consumed without giving a code. The bytes are a std::string so that a row can hold a
// NUL, given with an explicit length.
struct Case {
  const char* what;
  std::string bytes;
  Codes codes;
};

// The key codes of what the decoder holds now.
Codes drain(KeyDecoder& d) {
  Codes got;
  // Only an empty next() ends the loop. An event without a key code, such as a release, is
  // skipped, so it leaves no trace in the result.
  while (auto e = d.next())
    if (auto k = key_code(*e)) got.push_back(*k);
  return got;
}

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(decode_codes(c.bytes), c.codes) << c.what;
}

// Alt-F2 to Alt-F5 and Alt-F8 stand in the tables as -31 to -34 and -37; Alt-F1 and Alt-F10 are
// taken from key::AltF.
const int AF1 = key::AltF(1), AF10 = key::AltF(10);

TEST(KeyDecode, XtermFamily) {
  // The second parameter is 1 plus the modifier bits: Shift 1, Alt 2, Ctrl 4. So "\x1b[15;3~" is
  // F5 with Alt, -34. Different keys may share a code: 28 is both F1 and Ctrl-\. Some literals are
  // split because a hex escape swallows every hex digit after it: "\x1ba" would be one escape.
  run({
      {"F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {28, -1, -2, -3}},
      {"F5-F10", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {-4, -5, -6, -7, -8, -9}},
      {"Alt-F1, Alt-F4", "\x1b[1;3P\x1b[1;3S", {AF1, -33}},
      {"Alt-F5, Alt-F10", "\x1b[15;3~\x1b[21;3~", {-34, AF10}},
      {"Shift-F1..F10 as Alt", "\x1b[1;2P\x1b[1;2R\x1b[15;2~\x1b[21;2~", {AF1, -32, -34, AF10}},
      {"Alt+Shift-F2", "\x1b[1;4Q", {-31}},
      {"Ctrl-F keys have no code", "\x1b[1;5P\x1b[21;5~", {}},
      {"F11, F12 have no code", "\x1b[23~\x1b[24~\x1b[23;3~", {}},
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {5, 24, 4, 19}},
      {"arrows after smkx", "\x1bOA\x1bOB\x1bOC\x1bOD", {5, 24, 4, 19}},
      {"Home End", "\x1b[H\x1b[F\x1bOH\x1bOF", {1, 6, 1, 6}},
      {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {22, 7, 18, 3}},
      {"Ctrl arrows", "\x1b[1;5D\x1b[1;5C\x1b[1;5A", {26, 2}},
      {"Ctrl Home End", "\x1b[1;5H\x1b[1;5F", {29, 23}},
      {"Ctrl PgUp PgDn", "\x1b[5;5~\x1b[6;5~", {31, 30}},
      {"Ctrl Ins Del: no code", "\x1b[2;5~\x1b[3;5~", {}},
      {"Shift arrows are arrows", "\x1b[1;2A\x1b[1;2H", {5, 1}},
      {"Alt arrows: no code", "\x1b[1;3A", {}},
      {"Esc alone", "\x1b", {27}},
      {"Backspace, Ctrl-Backspace", "\x7f\x08", {8, 8}},
      {"Tab, Shift-Tab", "\t\x1b[Z", {9, key::ShiftTab}},
      {"Enter", "\r", {13}},
      {"Ctrl letters are keys", "\x01\x03\x13\x16\x17\x1a\x15\x19", {1, 3, 19, 22, 23, 26, 21, 25}},
      {"Ctrl-\\ ] ^ _", "\x1c\x1d\x1e\x1f", {28, 29, 30, 31}},
      {"Ctrl-Space dropped", std::string("\0a", 2), {'a'}},
      {"Alt-letter (ESC prefix) dropped",
       "\x1b"
       "a"
       "b",
       {'b'}},
      {"a letter outside code page 866 (or xterm's 8-bit Alt-a)",
       "\xc3\xa1"
       "b",
       {runtime::key::typed(U'á'), 'b'}},
      {"keypad 5", "\x1b[E\x1bOE", {}},
      {"keypad application keys", "\x1bOM\x1bOp\x1bOy\x1bOk", {13, '0', '9', '+'}},
      {"focus report ignored", "\x1b[I\x1b[Ox", {'x'}},
  });
}

TEST(KeyDecode, KonsoleTmuxLinuxRxvt) {
  // rxvt marks modifiers by the final byte: ^ for Ctrl, $ or a small letter for Shift. An extra
  // ESC before a sequence means Alt, but in "\x1b\x1bx" the first ESC is a key of its own and the
  // second joins the x as Alt-x, which has no code.
  run({
      {"Konsole Alt-F1 (SS3 with modifier)", "\x1bO3P\x1bO2S", {AF1, -33}},
      {"tmux Home End", "\x1b[1~\x1b[4~", {1, 6}},
      {"tmux keypad Enter", "\n", {13}},
      {"tmux extended keys", "\x1b[13;5u\x1b[9;2u\x1b[9;5u\x1b[49;5u", {10, key::ShiftTab}},
      {"Linux F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {28, -1, -2, -3, -4}},
      {"Linux Shift-F1..F8",
       "\x1b[25~\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[34~",
       {AF1, -31, -32, -33, -34, -37}},
      {"Linux Shift-Tab", "\x1b\t", {key::ShiftTab}},
      {"rxvt F1-F4, Home End", "\x1b[11~\x1b[14~\x1b[7~\x1b[8~", {28, -3, 1, 6}},
      {"rxvt Ctrl PgUp, Ctrl arrows", "\x1b[5^\x1bOd\x1bOc", {31, 26, 2}},
      {"rxvt Shift Ins, Shift Up", "\x1b[2$\x1b[a", {22, 5}},
      {"ESC + sequence is Alt", "\x1b\x1bOP\x1b\x1b[21~\x1b\x1b[11~", {AF1, AF10, AF1}},
      {"Esc twice", "\x1b\x1b", {27, 27}},
      {"Esc Esc letter", "\x1b\x1bx", {27}},
      {"modifyOtherKeys Ctrl-W", "\x1b[27;5;119~", {23}},
  });
}

TEST(KeyDecode, Kitty) {
  // Fields are key:shifted:base; modifiers:event; text. Event 2 is a repeat, 3 a release. Locks
  // add to the modifiers too: 65 is 1 + 64 for Caps Lock, 129 is 1 + 128 for NumLock, which turns
  // keypad 57399 from Ins (22) into '0'. In 1094:1062:119;5 the base key 119 is w, so Ctrl gives
  // 23 whatever the layout.
  run({
      {"Esc Enter Backspace Tab", "\x1b[27u\x1b[13u\x1b[127u\x1b[9u", {27, 13, 8, 9}},
      {"letters (flags 11 / 31)", "\x1b[97u\x1b[97;;97u", {'a', 'a'}},
      {"releases are no keys", "\x1b[97;1:3u\x1b[5;1:3~\x1b[1;3:3P", {}},
      {"repeat is a press", "\x1b[97;1:2u", {'a'}},
      {"Shift+a", "\x1b[97:65;2;65u\x1b[97;2u", {'A', 'A'}},
      {"Caps Lock", "\x1b[97;65u", {'A'}},
      {"Ctrl-W, Ctrl-S, Ctrl-C", "\x1b[119;5u\x1b[115;5u\x1b[99;5u", {23, 19, 3}},
      {"Ctrl-[ Ctrl-/", "\x1b[91;5u\x1b[47;5u", {27, 31}},
      {"Ctrl + Cyrillic by base key", "\x1b[1094:1062:119;5u", {23}},
      {"Cyrillic with NumLock", "\x1b[1092;129u", {0xE4}},
      {"Cyrillic text field", "\x1b[1092;;1092u\x1b[1092:1060;2u", {0xE4, 0x94}},
      {"Alt-F1 and Ctrl-PgUp", "\x1b[1;3P\x1b[5;5~", {AF1, 31}},
      {"F3 in the protocol", "\x1b[13~", {-2}},
      {"modifier keys are no keys", "\x1b[57443u\x1b[57443;3:3u\x1b[57441;2u", {}},
      {"keypad", "\x1b[57399;129u\x1b[57399u\x1b[57414u\x1b[57419u", {'0', 22, 13, 5}},
      {"other functional keys", "\x1b[57376u\x1b[57358u", {}},
      {"text outside code page 866", "\x1b[8364;;8364u", {runtime::key::typed(U'€')}},
  });
}

TEST(KeyDecode, TextToCodePage866) {
  // A typed ☺ needs a code from key::typed because its byte in page 866 is 1, which is also the
  // code of Home. A broken UTF-8 sequence loses only its own bytes: after \xe2 the \x28 still
  // arrives as '('.
  run({
      {"Cyrillic", "Жжё", {0x86, 0xA6, 0xF1}},
      {"glyphs of control codes are typed characters", "☺x", {runtime::key::typed(U'☺'), 'x'}},
      {"typographic quotes, dashes", "“’—", {'"', '\'', '-'}},
      {"outside code page 866", "€a", {runtime::key::typed(U'€'), 'a'}},
      {"malformed UTF-8 dropped", "\xff\x80z\xe2\x28", {'z', '('}},
      {"no-break space", "\xc2\xa0", {255}},
      {"C1 controls dropped",
       "\xc2\x9b"
       "A",
       {'A'}},
  });
}

TEST(KeyDecode, BracketedPaste) {
  // Inside a paste only the ESC of "\x1b[A" is dropped, so '[' and 'A' arrive as text and not as
  // the Up key.
  run({
      {"text only", "\x1b[200~ab\x07\x1b[Aж\x1b[201~\r", {'a', 'b', '[', 'A', 0xA6, 13}},
      {"no end", "\x1b[200~xy", {'x', 'y'}},
  });
}

TEST(KeyDecoder, SplitSequencesWaitForTheRest) {
  KeyDecoder d;
  // A lone ESC may be the Esc key or the start of a sequence, so no event comes until more bytes
  // or a flush decide it.
  d.feed("\x1b");
  EXPECT_TRUE(d.waiting());
  EXPECT_FALSE(d.next());
  d.feed("[1;");
  EXPECT_FALSE(d.next());
  // Completes Alt-F1 and leaves \xd0, the first of the two bytes of Ж.
  d.feed("3P\xd0");
  auto e = d.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(key_code(*e), key::AltF(1));
  EXPECT_TRUE(d.waiting());  // half a Cyrillic letter
  d.feed("\x96");
  e = d.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(key_code(*e), 0x86);  // Ж
  EXPECT_FALSE(d.waiting());

  // Paste split inside its end marker.
  d.feed("\x1b[200~q\x1b[20");
  // The q comes out at once, while "\x1b[20" is held back as a possible end marker instead of
  // being passed on as text.
  EXPECT_EQ(key_code(*d.next()), 'q');
  EXPECT_TRUE(d.in_paste());
  d.feed("1~w");
  EXPECT_EQ(key_code(*d.next()), 'w');
  EXPECT_FALSE(d.in_paste());
}

TEST(KeyDecoder, FlushAfterTheTimeout) {
  struct FlushCase {
    const char* what;
    std::string bytes;
    Codes codes;
  } cases[] = {
      {"lone Esc", "\x1b", {27}},
      {"Esc Esc", "\x1b\x1b", {27, 27}},
      {"broken-off sequence dropped", "\x1b[1;", {}},
      {"ESC O alone is Alt+O", "\x1bO", {}},
      {"half a character dropped", "\xd0", {}},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    d.feed(c.bytes);
    EXPECT_FALSE(d.next()) << c.what;
    // Stands for the timeout: a pending ESC becomes key 27, and unfinished sequences or characters
    // are given up.
    d.flush();
    Codes got;
    while (auto e = d.next())
      if (auto k = key_code(*e)) got.push_back(*k);
    EXPECT_EQ(got, c.codes) << c.what;
    EXPECT_FALSE(d.waiting()) << c.what;
  }
}

// A paste whose end marker never comes (its start cut out of other input)
// would take every later key as text, Esc and F10 too: it ends at an Esc
// that comes alone, or when the caller finds the input quiet (end_paste).
TEST(KeyDecoder, APasteCutShortEndsAtALoneEscOrWhenQuiet) {
  KeyDecoder d;
  // The F10 sequence is pasted text here. The last ESC is withheld, since it could begin the end
  // marker.
  d.feed("\x1b[200~ab\x1b[21~\x1b");
  EXPECT_EQ(drain(d), (Codes{'a', 'b', '[', '2', '1', '~'}));
  EXPECT_TRUE(d.in_paste());
  d.flush();
  EXPECT_EQ(drain(d), Codes{27});
  EXPECT_FALSE(d.in_paste());

  d.feed("\x1b[200~x");
  // The x has not been read yet; ending the paste must not lose it. The F10 fed afterwards is a
  // key again.
  d.end_paste();
  d.feed("\x1b[21~y");
  EXPECT_EQ(drain(d), (Codes{'x', key::F(10), 'y'}));
  EXPECT_FALSE(d.in_paste());
}

// Pasted text keeps its line breaks (CR, LF, CR LF: one each) and tabs as
// keys of their own, which only the memo editor takes; other control bytes
// and sequences inside a paste are dropped.
TEST(KeyDecoder, APastesLineBreaksAndTabsAreKeysOfTheirOwn) {
  const Codes brk{key::PastedBreak}, tab{key::PastedTab};
  EXPECT_EQ(decode_codes("\x1b[200~a\r\nb\nc\rd\te\x01\x1b[Af\x1b[201~\r"),
            (Codes{'a', key::PastedBreak, 'b', key::PastedBreak, 'c', key::PastedBreak, 'd',
                   key::PastedTab, 'e', '[', 'A', 'f', key::Enter}));
  EXPECT_EQ(decode_codes("\x1b[200~\r\n\r\n\x1b[201~"),
            (Codes{key::PastedBreak, key::PastedBreak}));
  // The LF of a CR LF split between two reads, a quiet moment between them
  // too, is still part of its line break.
  KeyDecoder d;
  d.feed("\x1b[200~x\r");
  // The break is reported at the CR without waiting for a possible LF, so the decoder has to
  // remember the CR and swallow an LF that opens the next read.
  EXPECT_EQ(drain(d), (Codes{'x', key::PastedBreak}));
  EXPECT_FALSE(d.waiting());
  d.feed("\ny\r");
  EXPECT_EQ(drain(d), (Codes{'y', key::PastedBreak}));
  d.flush();
  // The first LF still belongs to the CR before the flush. The end marker cuts that tie, so the
  // last LF counts as Enter.
  d.feed("\nz\r\x1b[201~\n");
  EXPECT_EQ(drain(d), (Codes{'z', key::PastedBreak, key::Enter}));  // the LF after the paste: a key
  EXPECT_FALSE(d.in_paste());
}

TEST(KeyDecode, EventsForHeldModifiersAndReplies) {
  auto ev = decode_keys("\x1b[57443u\x1b[57443;3:3u\x1b[57448;5u\x1b[?31u\x1b[?62;c\x1b[97;5:3u");
  // Asserted, since the indexing below needs all six events.
  ASSERT_EQ(ev.size(), 6u);
  EXPECT_EQ(ev[0].kind, KeyEvent::Kind::Modifier);
  EXPECT_EQ(ev[0].value, static_cast<int>(kModAlt));
  EXPECT_FALSE(ev[0].release);
  EXPECT_TRUE(ev[1].release);
  EXPECT_EQ(ev[2].value, static_cast<int>(kModCtrl));
  EXPECT_EQ(ev[3].kind, KeyEvent::Kind::KittyReply);
  EXPECT_EQ(ev[3].value, 31);
  EXPECT_EQ(ev[4].kind, KeyEvent::Kind::DeviceReply);
  // A release still tells which modifiers are down.
  EXPECT_TRUE(ev[5].release);
  EXPECT_TRUE(ev[5].has_mods);
  EXPECT_EQ(ev[5].mods, kModCtrl);
  // Plain bytes carry no modifier field.
  EXPECT_FALSE(decode_keys("a")[0].has_mods);
}

TEST(KeyDecode, GarbageNeverMakesKeysOutOfItsBytes) {
  // An overlong parameter run is cut off; what follows is text.
  std::string junk = "\x1b[" + std::string(126, '1') + "23~x";
  // The ESC [, the 126 ones and the 2 are dropped, 129 bytes in all.
  EXPECT_EQ(decode_codes(junk), (Codes{'3', '~', 'x'}));
  EXPECT_EQ(decode_codes("\x1b[+1~q"), Codes{'q'});
  // With the ? in front, $ does not end the sequence as in rxvt's "\x1b[2$"; it runs on to the y.
  EXPECT_EQ(decode_codes("\x1b[?1;2$yz"), Codes{'z'});
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// Mouse reports decode to mouse events with the button code and the cell
// (from 0); no key code ever comes of them, and the keys around them stay.
TEST(KeyDecode, MouseReports) {
  // Takes row before column, counted from 0, while the reports send column first and count from 1:
  // "0;10;7" is row 6, column 9. The X10 form adds 32 to each value, so '*' (42) is column 42 - 32
  // - 1 = 9, and button 3 means release.
  auto mouse = [](int value, int row, int col, bool release) {
    KeyEvent e;
    e.kind = KeyEvent::Kind::Mouse;
    e.value = value;
    e.row = row;
    e.col = col;
    e.release = release;
    return e;
  };
  const struct {
    const char* what;
    std::string bytes;
    std::vector<KeyEvent> events;
  } cases[] = {
      {"SGR press and release",
       "\x1b[<0;10;7M\x1b[<0;10;7m",
       {mouse(0, 6, 9, false), mouse(0, 6, 9, true)}},
      {"SGR wheel, Shift held",
       "\x1b[<64;1;1M\x1b[<69;80;25M",
       {mouse(64, 0, 0, false), mouse(69, 24, 79, false)}},
      {"SGR beyond 223 columns", "\x1b[<0;300;40M", {mouse(0, 39, 299, false)}},
      {"X10 press and release",
       "\x1b[M *'\x1b[M#*'",
       {mouse(0, 6, 9, false), mouse(3, 6, 9, true)}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_keys(c.bytes), c.events) << c.what;
  EXPECT_EQ(decode_codes("a\x1b[<0;10;7Mb\x1b[M *'c"), (Codes{'a', 'b', 'c'}));
  // Split across reads, a report waits for its end.
  KeyDecoder d;
  d.feed("\x1b[<0;1");
  EXPECT_FALSE(d.next());
  // The split number joins up as 12, hence column 11. The X10 report that follows still lacks its
  // two coordinate bytes.
  d.feed("2;3M\x1b[M ");
  auto e = d.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, KeyEvent::Kind::Mouse);
  EXPECT_EQ(e->col, 11);
  EXPECT_FALSE(d.next());
  // '!' is 33, so both coordinates are 0; the bytes belong to the report and are not typed text.
  d.feed("!!");
  e = d.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->row, 0);
}

}  // namespace
}  // namespace runtime
