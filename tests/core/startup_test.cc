// The start-up: command-line forms, name normalisation, the usage screen,
// "Can't locate", the start-up colour, the colour schemes and the globals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "runtime/base/codepage.h"
#include "runtime/term/keys.h"
#include "runtime/term/screen.h"
#include "support/station.h"

namespace {

using fake::Program;
using fake::Station;
namespace key = runtime::key;

// "C:\<current directory>\" of a station.
std::string cwd_prefix(Station& st) {
  // The root has an empty current directory, and adding a backslash to that would double the one
  // in "C:\". With DATA as the directory the result is "C:\DATA\", at the root just "C:\".
  const std::string dir = st.env.current_dir();
  return dir.empty() ? "C:\\" : "C:\\" + dir + "\\";
}

// The rows below fill this by position, so a member moved or inserted here shifts what their
// strings and flags mean.
struct NameCase {
  // One entry per host argument. Empty or blank ones do not count as words: {"", "t", " "} names
  // the table T and no index.
  std::vector<std::string> args;
  std::string db_file;  // "<cwd>" stands for C:\<current directory>\ .
  std::string db_name;
  // Stays empty when the command line gives no index word.
  std::string ntx_file;
  // The option letters M, N and L act on these in turn: "/MNL" gives true, false, true, since N
  // clears editing. Without options they are false, true, false.
  bool mono, edit, excl;
};

TEST(Startup, CommandLineFormsAndNames) {
  const NameCase cases[] = {
      {{"clients"}, "<cwd>CLIENTS.DBF", "CLIENTS.DBF", "", false, true, false},
      {{"clients.xyz"}, "<cwd>CLIENTS.XYZ", "CLIENTS.XYZ", "", false, true, false},
      {{"a:clients"}, "A:CLIENTS.DBF", "CLIENTS.DBF", "", false, true, false},
      {{"..\\clients"}, "..\\CLIENTS", "CLIENTS", "", false, true, false},
      {{"C:\\data\\t"}, "C:\\DATA\\T.DBF", "T.DBF", "", false, true, false},
      {{"/n", "clients", "idx"}, "<cwd>CLIENTS.DBF", "CLIENTS.DBF", "IDX.NTX", false, false, false},
      {{"x", "/m"}, "<cwd>X.DBF", "X.DBF", "/M.NTX", false, true, false},
      {{"clients", "/n"}, "<cwd>CLIENTS.DBF", "CLIENTS.DBF", "/N.NTX", false, true, false},
      {{"/m"}, "<cwd>/M.DBF", "/M.DBF", "", false, true, false},
      {{"/MNL", "t"}, "<cwd>T.DBF", "T.DBF", "", true, false, true},
      {{"/ln", "t"}, "<cwd>T.DBF", "T.DBF", "", false, false, true},
      {{"/xm", "t"}, "<cwd>T.DBF", "T.DBF", "", true, true, false},
      {{"t", "byname.ntx"}, "<cwd>T.DBF", "T.DBF", "BYNAME.NTX", false, true, false},
      {{"t", "sub\\idx"}, "<cwd>T.DBF", "T.DBF", "SUB\\IDX.NTX", false, true, false},
      // Four words or more: none is used.
      {{"/m", "t", "i", "x"}, "<cwd>.DBF", ".DBF", "", false, true, false},
      // Host paths take their DOS form before the forms are told apart; only
      // "/" and letters is an option word.
      {{"/home/x/big"}, "C:\\HOME\\X\\BIG.DBF", "BIG.DBF", "", false, true, false},
      {{"/home/x/big", "idx"}, "C:\\HOME\\X\\BIG.DBF", "BIG.DBF", "IDX.NTX", false, true, false},
      {{"sub/big", "big_name"}, "SUB\\BIG.DBF", "BIG.DBF", "BIG_NAME.NTX", false, true, false},
      {{"/n", "/data/t", "/x/i"}, "C:\\DATA\\T.DBF", "T.DBF", "C:\\X\\I.NTX", false, false, false},
      {{"./big", "sub/i.ntx"}, "<cwd>BIG.DBF", "BIG.DBF", "SUB\\I.NTX", false, true, false},
      {{"sub/../big"}, "<cwd>BIG.DBF", "BIG.DBF", "", false, true, false},
      {{"//data//t"}, "C:\\DATA\\T.DBF", "T.DBF", "", false, true, false},
      // A host path's extension test looks at its last component only; a
      // DOS word keeps the test of the whole word.
      {{"/srv/proj.v2/t"}, "C:\\SRV\\PROJ.V2\\T.DBF", "T.DBF", "", false, true, false},
      {{".cache/x/t", "a.b/i"}, ".CACHE\\X\\T.DBF", "T.DBF", "A.B\\I.NTX", false, true, false},
      {{"/n", "a.b/t", ".x/i"}, "A.B\\T.DBF", "T.DBF", ".X\\I.NTX", false, false, false},
      {{"/x/.t"}, "C:\\X\\.T", ".T", "", false, true, false},
      {{"..\\deep.d\\t", "sub.d\\i"}, "..\\DEEP.D\\T", "T", "SUB.D\\I", false, true, false},
      // Each host argument is one word, blanks and all.
      {{"my table"}, "<cwd>MY TABLE.DBF", "MY TABLE.DBF", "", false, true, false},
      {{"/n t", "i"}, "C:\\N T.DBF", "N T.DBF", "I.NTX", false, true, false},
      {{"", "t", " "}, "<cwd>T.DBF", "T.DBF", "", false, true, false},
  };
  for (const NameCase& c : cases) {
    Station st;
    Program p(st, c.args);
    std::string want = c.db_file;
    if (want.rfind("<cwd>", 0) == 0) want = cwd_prefix(st) + want.substr(5);
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_FALSE(p.started());  // none of the files exists
    EXPECT_EQ(p.status(), 1);
    EXPECT_EQ(p.g.DB_FILE, want);
    EXPECT_EQ(p.g.DB_NAME, c.db_name);
    EXPECT_EQ(p.g.NTX_FILE, c.ntx_file);
    EXPECT_EQ(p.g.IS_MONO, c.mono);
    EXPECT_EQ(p.g.IS_EDIT, c.edit);
    EXPECT_EQ(p.g.IS_EXCL, c.excl);
    EXPECT_EQ(st.console(), "\r\nCan't locate '" + want + "'");
  }
}

// Covers the empty branch of cwd_prefix with a literal path, so the expectation does not lean on
// that helper.
TEST(Startup, RootDirectoryGetsNoSecondBackslash) {
  Station st("/");
  Program p(st, {"clients_nowhere"});
  EXPECT_EQ(p.g.DB_FILE, "C:\\CLIENTS_NOWHERE.DBF");
  EXPECT_EQ(p.g.DB_NAME, "CLIENTS_NOWHERE.DBF");
}

TEST(Startup, FindsTheTableByItsHostName) {
  Station st;
  // The host file is in lower case while the program's name for it is CLIENTS.DBF, so opening it
  // depends on a lookup that bridges the case.
  st.put("clients.dbf", fake::TableBuilder().field("NAME", 'C', 10).row({"ANN"}).dbf());
  Program p(st, {"clients"});
  EXPECT_TRUE(p.started());
  EXPECT_EQ(p.g.DB_FILE, cwd_prefix(st) + "CLIENTS.DBF");
  EXPECT_TRUE(st.term.is_entered());  // the program's screen is taken after MAIN_SCR is saved
}

// A ".." that climbs above the current directory's parent, and names with
// blanks, still lead to their host files.
TEST(Startup, HostPathsOpenTheirFiles) {
  Station st;
  const std::string base = st.dir().substr(st.dir().rfind('/') + 1);
  std::filesystem::create_directory(st.path("sub dir"));
  std::filesystem::create_directories(st.path(".cache/proj.v2"));
  st.put("sub dir/my table.dbf", fake::TableBuilder().field("NAME", 'C', 10).row({"ANN"}).dbf());
  st.put(".cache/proj.v2/my table.dbf",
         fake::TableBuilder().field("NAME", 'C', 10).row({"ANN"}).dbf());
  const std::vector<std::vector<std::string>> forms = {
      {st.path("sub dir/my table")},
      {"sub dir/my table.dbf"},
      {"sub dir/../sub dir/my table"},
      {"../" + base + "/sub dir/my table"},
      {st.path(".cache/proj.v2/my table")},
      {".cache/proj.v2/my table"},
      {"../" + base + "/.cache/proj.v2/my table"},
  };
  for (const auto& args : forms) {
    SCOPED_TRACE(args[0]);
    Program p(st, args);
    EXPECT_TRUE(p.started()) << st.console();
    EXPECT_EQ(p.g.DB_NAME, "MY TABLE.DBF");
  }
}

// Host names are UTF-8: inside they are code page 866, upper-cased as UPPER
// does; a name the page cannot hold reads with stand-ins and still opens,
// the one given even where another reads the same.
TEST(Startup, NamesThatAreNotAscii) {
  Station st;
  std::filesystem::create_directory(st.path("Документы"));
  // The three tables have the same contents, so only the resolved path can tell which one was
  // opened.
  const std::string dbf = fake::TableBuilder().field("NAME", 'C', 10).row({"ANN"}).dbf();
  st.put("Документы/таблица.dbf", dbf);
  st.put("中国.dbf", dbf);
  st.put("日本.dbf", dbf);
  // One byte stands for one character, not for one UTF-8 byte: the two characters of the last
  // case, six bytes in UTF-8, become two of these. The other two-character name reads exactly the
  // same.
  const std::string standin(1, '\xFE');
  struct Case {
    std::vector<std::string> args;
    std::string db_file, host;  // "<cwd>" as in the forms above
  };
  // The second case gives the table's name in upper case with a leading "./", and has to end at
  // the same lower-case host file as the first.
  const Case cases[] = {
      {{"Документы/таблица"},
       runtime::utf8_to_cp866("ДОКУМЕНТЫ\\ТАБЛИЦА.DBF"),
       "Документы/таблица.dbf"},
      {{"./Документы/ТАБЛИЦА.dbf", "индекс"},
       runtime::utf8_to_cp866("ДОКУМЕНТЫ\\ТАБЛИЦА.DBF"),
       "Документы/таблица.dbf"},
      {{"日本"}, "<cwd>" + standin + standin + ".DBF", "日本.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Program p(st, c.args);
    EXPECT_TRUE(p.started()) << st.console();
    std::string want = c.db_file;
    if (want.rfind("<cwd>", 0) == 0) want = cwd_prefix(st) + want.substr(5);
    EXPECT_EQ(p.g.DB_FILE, want);
    EXPECT_EQ(st.env.resolve(p.g.DB_FILE), st.path(c.host));
    // Just one case has an index word, hence the fixed name. No such index file was put in the
    // station, and the program is still expected to start.
    if (c.args.size() > 1) {
      EXPECT_EQ(p.g.NTX_FILE, runtime::utf8_to_cp866("ИНДЕКС.NTX"));
    }
  }
}

TEST(Startup, HelpAndVersionForTheHost) {
  EXPECT_EQ(core::host_option_text({"--version"}), "KORV 3.12N\n");
  const std::string help = core::host_option_text({"t", "--help"});
  EXPECT_EQ(help.rfind("KORV 3.12N  ", 0), 0u) << help;
  EXPECT_NE(help.find("\nUsage: KORV[/MNL] <dbfname[.ext]> [<ntxname>[.NTX]]\n"),
            std::string::npos);
  EXPECT_NE(help.find("\n          L - network sharing OFF\n\n"), std::string::npos) << help;
  EXPECT_EQ(help.find("Press a key"), std::string::npos);
  EXPECT_NE(help.find("--no-mouse (or KORV_MOUSE=0)"), std::string::npos);
  EXPECT_EQ(help.find('\r'), std::string::npos);
  EXPECT_EQ(core::host_option_text({"t", "/n", "-h"}), "");
}

// The code page of the tables that name none: the last --codepage=NAME
// (every one taken out of the words), else KORV_CODEPAGE; a name that is no
// page is refused with the list of names.
TEST(Startup, CodePageChosenOnTheCommandLineOrInTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    const char* page;   // "" none
    const char* error;  // "" none
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"--codepage=1252", "t"}, nullptr, "1252", "", {"t"}},
      {{"t", "--codepage=latin1", "i"}, "866", "ISO-8859-1", "", {"t", "i"}},
      {{"t", "--codepage=utf8", "--codepage=437"}, nullptr, "437", "", {"t"}},
      {{"t"}, "utf-8", "UTF-8", "", {"t"}},
      {{"t"}, "", "", "", {"t"}},
      {{"t"}, nullptr, "", "", {"t"}},
      {{"--codepage=klingon", "t"}, nullptr, "", "--codepage: unknown code page 'klingon'", {}},
      {{"t"}, "EBCDIC\x1b", "", "KORV_CODEPAGE: unknown code page 'EBCDIC?'", {}},
      {{"--codepage", "t"}, nullptr, "", "--codepage needs a name", {}},
      {{"--codepages.dbf"}, nullptr, "", "", {"--codepages.dbf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    std::string error;
    const runtime::CodePage* p = core::take_code_page(args, c.env, error);
    EXPECT_EQ(p ? p->name() : "", c.page);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    if (*c.error) continue;
    EXPECT_EQ(args, c.left);
  }
  std::string error;
  std::vector<std::string> args = {"--codepage=x"};
  (void)core::take_code_page(args, nullptr, error);
  EXPECT_NE(error.find("the code pages: 437 "), std::string::npos) << error;
  EXPECT_NE(error.find(" 866 "), std::string::npos) << error;
  EXPECT_NE(error.find(" UTF-8"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(Startup, UsageScreenWaitsForAKeyAndLeavesTheScreenAlone) {
  Station st;
  // Queued before the run, as the usage screen waits for a key. That script_done holds afterwards
  // shows that the key was really read.
  st.key('x');
  EXPECT_EQ(st.run({}), 0);
  EXPECT_TRUE(st.term.script_done());
  // The usage text goes out as plain lines; the full screen is not entered even once.
  EXPECT_EQ(st.term.enter_count(), 0);
  const std::string out = st.console();
  const std::vector<std::string> lines = {"Usage: KORV[/MNL] <dbfname[.ext]> [<ntxname>[.NTX]]",
                                          "Options: /N - no editing", "          M - b/w monitor",
                                          "          L - network sharing OFF", " Press a key ..."};
  size_t at = out.find("\r\nKORV 3.12N");
  ASSERT_EQ(at, 0u) << out;
  for (const std::string& l : lines) {
    const size_t next = out.find("\r\n" + l + "\r\n", at);
    ASSERT_NE(next, std::string::npos) << l;
    // Moves on by one, not by the length of the match, because the line end that closes one line
    // also opens the next. It also makes the lines appear in this order.
    at = next + 1;
  }
  // The notice after the key, framed by empty lines.
  EXPECT_NE(out.find(" Press a key ...\r\n\r\n", 0), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
  // Nothing but that line output reached the screen model.
  for (int r = 0; r < runtime::kRows; ++r)
    for (int c = 0; c < runtime::kCols; ++c) EXPECT_EQ(st.attr(r, c), 0x07);
}

// The terminal ends the program from a key read (a signal, the end of
// input): during the usage screen without a banner, while browsing with it.
TEST(Startup, EndAskedForByTheTerminal) {
  {
    Station st;
    // Stands in the script where a key would be, so the exception comes out of the key read
    // itself. The run has to turn it into status 0.
    st.then([] { throw runtime::ProgramEnd{"", 0, true}; });
    EXPECT_EQ(st.run({}), 0);
    const std::string out = st.console();
    // The prompt is 16 characters long, so this says that nothing, not even a line end, follows
    // it.
    EXPECT_EQ(out.substr(out.size() - 16), " Press a key ...");
    // The first banner begins at offset 2, after the CR LF. A search from 3 misses it and would
    // find only a second one.
    EXPECT_EQ(out.find("KORV 3.12N", 3), std::string::npos);  // only the first line
  }
  {
    Station st;
    st.put("T", fake::TableBuilder().field("NAME", 'C', 10).row({"ANN"}));
    // Lets the browser go through one idle wait first, so the end comes while the table is open
    // and the screen is taken.
    st.idle(1).then([] { throw runtime::ProgramEnd{"", 0, true}; });
    EXPECT_EQ(st.run({"t"}), 0);
    EXPECT_EQ(st.console().rfind("KORV 3.12N", 0), 0u);
    // Leaving by the exception still has to give the screen back and close the table.
    EXPECT_FALSE(st.term.is_entered());
    EXPECT_FALSE(st.rt.db.used());
  }
}

// No words at all give the usage screen and status 0. Too many words instead leave the table name
// empty, so the bare extension is looked for and the status is 1.
TEST(Startup, FourWordsGiveNoUsageScreen) {
  Station st;
  EXPECT_EQ(st.run({"a", "b", "c", "d"}), 1);
  EXPECT_EQ(st.console(), "\r\nCan't locate '" + cwd_prefix(st) + ".DBF'");
  EXPECT_EQ(st.term.enter_count(), 0);
}

TEST(Startup, CantLocateIsWrittenInTheStartingColour) {
  Station st;
  // Has to be set before the run, because start-up takes its colour from the screen as it finds
  // it.
  st.term.set_bios_attr(0x1E);
  EXPECT_EQ(st.run({"nowhere"}), 1);
  // The message went to the screen model at the cursor in GR+/B.
  EXPECT_EQ(fake::cells(st.screen(), 1, 0, 14), "Can't locate '");
  // The message starts with a CR LF, which is why it stands in row 1 and not in row 0.
  EXPECT_EQ(st.attr(1, 0), 0x1E);
}

TEST(Startup, ColourOfTheStartingScreen) {
  // The low four bits are the foreground, where 8 adds "+"; the next three are the background, and
  // the top bit adds "*" after it. So 0xCF splits into F, which is W+, and C, which is red with
  // the top bit: W+/R*.
  const struct {
    int attr;
    const char* colour;
  } cases[] = {{7, "W/N"},    {0x1E, "GR+/B"}, {0xCF, "W+/R*"},  {0x00, "N/N"},
               {0x70, "N/W"}, {0xFF, "W+/W*"}, {0x8E, "GR+/N*"}, {0x31, "B/BG"}};
  for (const auto& c : cases) {
    EXPECT_EQ(core::attr_to_color(c.attr), c.colour) << c.attr;
    Station st;
    st.term.set_bios_attr(c.attr);
    // The table is missing on purpose: the colour has to be saved and set even when start-up ends
    // early.
    Program p(st, {"nowhere"});
    EXPECT_EQ(p.g.SAV_COL, c.colour);
    // Parses the text back, so the saved colour name and the attribute in use on the screen have
    // to agree.
    EXPECT_EQ(st.rt.screen.attr(), runtime::parse_color(c.colour).attr);
  }
}

// The colour scheme as the user sees it: on the main screen the status
// line, the row above the window, the window's frame, the grid and its
// current cell and the scroll-bar thumb in the colour or the monochrome
// scheme; the windows after the main one in the same colours in both; an
// error box in the scheme's error colour.
TEST(Startup, ColourSchemes) {
  struct Scheme {
    const char *status, *value, *screen, *frame, *grid, *current, *thumb, *error;
  };
  const Scheme colour{"N/BG", "GR+/N", "BG+/B", "BG+/B", "BG+/B", "N/BG", "GR+/N", "W+/R"};
  const Scheme mono{"N/W", "W+/N", "W/N", "W/N", "W/N", "N/W", "N/W", "*W+/N"};
  const struct {
    bool colour_screen;
    std::string option;
    const Scheme& want;
  } cases[] = {{true, "", colour}, {true, "/m", mono}, {false, "", mono}};
  for (const auto& c : cases) {
    SCOPED_TRACE((c.colour_screen ? "colour screen " : "monochrome screen ") + c.option);
    const Scheme& w = c.want;
    auto args = [&](const std::string& table) {
      return c.option.empty() ? std::vector<std::string>{table}
                              : std::vector<std::string>{c.option, table};
    };
    Station st;
    st.put("PEOPLE", fake::TableBuilder().field("NAME", 'C', 10).row({"ANN"}).row({"BOB"}));
    st.term.set_color(c.colour_screen);
    st.at_idle([&](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 0, 4), "Rec:");
        EXPECT_EQ(s.at(0, 0).attr, fake::attr_of(w.status));
        EXPECT_EQ(s.at(0, 8).attr, fake::attr_of(w.value));  // the record number
        EXPECT_EQ(s.at(1, 40).attr, fake::attr_of(w.screen));
        EXPECT_EQ(s.at(23, 40).attr, fake::attr_of(w.frame));
        EXPECT_EQ(fake::cells(s, 5, 1, 3), "ANN");
        EXPECT_EQ(s.at(5, 1).attr, fake::attr_of(w.current));
        EXPECT_EQ(s.at(6, 1).attr, fake::attr_of(w.grid));
        EXPECT_EQ(s.at(4, 79).ch, 219);
        EXPECT_EQ(s.at(4, 79).attr, fake::attr_of(w.thumb));
      })
        .press(key::AltF(8))
        .check([](const runtime::Screen& s) {
          ASSERT_EQ(fake::cells(s, 11, 34, 12), "┌Pack DBF ?╥");
          EXPECT_EQ(s.at(11, 34).attr, fake::attr_of("N/W"));  // the frame
          EXPECT_EQ(s.at(11, 36).attr, fake::attr_of("N/W"));  // the heading
          EXPECT_EQ(fake::cells(s, 12, 36, 6), "YES NO");
          EXPECT_EQ(s.at(12, 36).attr, fake::attr_of("N/W"));
          EXPECT_EQ(s.at(12, 40).attr, fake::attr_of("W/N"));  // the answer highlighted
        })
        .key(key::Esc)
        .press(key::Esc);
    EXPECT_EQ(st.run(args("people")), 0);

    Station broken;
    broken.copy_fixture("text.dbf", "T.DBF");
    broken.term.set_color(c.colour_screen);
    broken
        .check([&](const runtime::Screen& s) {
          const int col = static_cast<int>(s.row_text(11).find("Not a"));
          ASSERT_GT(col, 0) << s.text();
          EXPECT_EQ(s.at(11, col).attr, fake::attr_of(w.error));
        })
        .key(key::Enter);
    EXPECT_EQ(broken.run(args("t")), 1);
  }
}

// The start-up's settings as the user meets them: the key bar's labels and
// the status line's version, date and insert mode; dates shown day.month.year;
// the cursor hidden between keys; the table shared with other stations; an
// entry in insert mode (a key that no longer fits beeps and is dropped),
// ended by an arrow key as by Enter.
TEST(Startup, WhatTheSettingsShow) {
  Station st;
  st.put("PEOPLE", fake::TableBuilder()
                       .field("NAME", 'C', 5)
                       .field("BORN", 'D', 8)
                       .row({"ANN", "19911231"})
                       .row({"BOB", "20000101"}));
  Station other(st.dir());
  st.at_idle([](const runtime::Screen& s) {
      EXPECT_EQ(s.row_text(24),
                "1Help   2Struct 3       4Form   5Go to  6       7Search 8Delete 9       10Quit  ");
      EXPECT_EQ(fake::cells(s, 0, 17, 10), "KORV 3.12N");
      EXPECT_TRUE(fake::row_has(s, 0, "<Ins>"));
      EXPECT_TRUE(fake::row_has(s, 0, "31.12.91"));  // today, from the fake clock
      EXPECT_TRUE(fake::row_has(s, 5, "31.12.91"));
      EXPECT_TRUE(fake::row_has(s, 6, "01.01.00"));
      EXPECT_FALSE(s.cursor_on());
    })
      .then([&] { EXPECT_TRUE(other.hold_table("PEOPLE.DBF", false).is_ok()); })
      .press(key::Enter)  // edits ANN
      .key(key::Home)
      .type("X")   // inserted before ANN
      .type("YZ")  // full after Y: Z beeps and is dropped
      .check([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 5, 1, 5), "XYANN"); })
      .key(key::Down)  // ends the entry, as Enter would, and moves on
      .at_idle([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 5, 1, 5), "XYANN");
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    2/    2");
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
  other.release_table();
  int bells = 0;
  for (const fake::Tone& t : st.tones()) bells += t.warning ? 1 : 0;
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(st.get("PEOPLE.DBF").substr(st.get("PEOPLE.DBF").find('\r') + 2, 5), "XYANN");
}

// The table is indexed by a code page 866 character and gives the one searched for in its place.
// Case and look-alike letters fall together: Latin "A" and "a" and Cyrillic 160 all give 128. A
// letter without a twin becomes the Latin capital, as "d" gives "D", and most punctuation becomes
// a blank.
TEST(Startup, SearchFoldingTable) {
  const std::string t = core::tab_useful();
  // Stops the test on a wrong size, because the cases index up to 255.
  ASSERT_EQ(t.size(), 256u);
  const struct {
    // Kept as int, since codes from 128 up would turn negative in a signed char. The comparison
    // below casts the table's byte for the same reason.
    int from, to;
  } cases[] = {
      {0, ' '},    {31, ' '},   {' ', ' '}, {'!', ' '}, {'"', ' '}, {'#', '#'}, {'$', ' '},
      {'\'', ' '}, {'(', '('},  {'/', '/'}, {'0', '0'}, {'9', '9'}, {':', ' '}, {'@', ' '},
      {'A', 128},  {'B', 130},  {'C', 145}, {'D', 'D'}, {'E', 133}, {'H', 141}, {'K', 138},
      {'M', 140},  {'O', 142},  {'P', 144}, {'T', 146}, {'X', 149}, {'Y', 147}, {'Z', 'Z'},
      {'[', '('},  {'\\', ' '}, {']', ')'}, {'^', ' '}, {'_', '-'}, {'`', ' '}, {'a', 128},
      {'d', 'D'},  {'y', 147},  {'z', 'Z'}, {'{', '('}, {'|', ' '}, {'}', ')'}, {'~', ' '},
      {127, ' '},  {128, 128},  {135, '3'}, {154, 156}, {157, '3'}, {159, 159}, {160, 128},
      {167, '3'},  {175, 143},  {176, ' '}, {223, ' '}, {224, 144}, {234, 156}, {237, '3'},
      {239, 159},  {240, ' '},  {241, ' '}, {255, ' '},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<unsigned char>(t[c.from]), c.to) << "code " << c.from;
}

}  // namespace
