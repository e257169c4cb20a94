// The host layer: DOS names on a mixed-case tree, new-file naming, ADIR,
// CURDIR, raw opens with share modes and DOS error numbers, OFD locks, the
// crash-safe replace and the print spooler.
#include "runtime/base/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "runtime/base/codepage.h"
#include "support/test_files.h"

using namespace runtime;
using namespace tabletest;

namespace {

// C:\<tmp>\Data\clients.dbf and friends, with case variants.
struct Tree {
  Tree() {
    fs::create_directories(t / "Data/sub.dir");
    fs::create_directories(t / "Other");
    write_file(t / "Data/clients.dbf", "c");
    write_file(t / "Data/CLIENTS.NTX", "n");
    write_file(t / "Data/orders.dbf", "o");
    write_file(t / "Data/Notes.Txt", "x");
    write_file(t / "Data/sub.dir/Deep.dbf", "d");
    write_file(t / "Other/clients.dbf", "other");
    write_file(t / "Other/Clients.DBF", "other2");  // two case variants
    write_file(t / "Other/CLIENTS.dbf", "other3");
    fs::create_directories(t / "Data/dirdbf.dbf");  // a directory, not a file
  }
  std::string dos(const std::string& rel) const {
    std::string d = "C:" + t.path + "\\" + rel;
    for (char& c : d)
      if (c == '/') c = '\\';
    return d;
  }
  TempDir t;
};

TEST(EnvNames, DosNamesResolveCaseInsensitively) {
  Tree tr;
  auto env = make_posix_env(tr.t / "Data");
  struct Case {
    std::string name, host;  // host "" = names nothing
  };
  const std::string d = tr.t / "Data";
  const Case cases[] = {
      {"CLIENTS.DBF", d + "/clients.dbf"},
      {"clients.dbf", d + "/clients.dbf"},
      {"C:CLIENTS.DBF", d + "/clients.dbf"},
      {tr.dos("DATA\\CLIENTS.DBF"), d + "/clients.dbf"},
      {"C:" + tr.t.path + "/data/Clients.dbf", d + "/clients.dbf"},
      {"c:" + tr.t.path + "\\DATA\\CLIENTS.NTX", d + "/CLIENTS.NTX"},
      {"A:CLIENTS.DBF", ""},
      {"a:clients", ""},
      {"D:\\CLIENTS.DBF", ""},
      {"..\\OTHER\\CLIENTS.DBF", tr.t / "Other/CLIENTS.dbf"},  // first in byte order
      {"..\\Other\\Clients.DBF", tr.t / "Other/Clients.DBF"},  // exact match first
      {"..\\DATA\\.\\SUB.DIR\\DEEP.DBF", d + "/sub.dir/Deep.dbf"},
      {"SUB.DIR\\deep.DBF", d + "/sub.dir/Deep.dbf"},
      {"sub.dir/../NOTES.TXT", d + "/Notes.Txt"},
      {tr.t / "Data/clients.dbf", d + "/clients.dbf"},  // a plain host path
      {"NOSUCH.DBF", ""},
      {"..\\OTHER\\..\\DATA\\NOTES.TXT.", d + "/Notes.Txt"},  // trailing dot ignored
      {"NOSUCH\\CLIENTS.DBF", ""},
      {"CLIENTS.DBF\\X", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(env->resolve(c.name), c.host);
  }
  EXPECT_TRUE(env->exists("CLIENTS.DBF"));
  EXPECT_TRUE(env->exists("*.NTX"));
  EXPECT_FALSE(env->exists("DIRDBF.DBF"));
  EXPECT_FALSE(env->exists("A:CLIENTS.DBF"));
  EXPECT_EQ(env->current_drive(), 'C');
}

// A host name typed by the user is the host file of that name, although
// case variants that read the same sit beside it (and the program upper-
// cases the word and adds its extension).
TEST(EnvNames, AGivenHostNameOpensThatFileAmongCaseVariants) {
  Tree tr;
  const std::string o = tr.t / "Other";
  struct Case {
    std::string word;  // as the shell passes it
    bool component;
    std::string dosname;  // what the program then opens
    std::string host;
  };
  write_file(o + "/clients.dbt", "memo");  // the memo files of two of them
  write_file(o + "/CLIENTS.DBT", "MEMO");
  const Case cases[] = {
      {"clients.dbf", true, "CLIENTS.DBF", o + "/clients.dbf"},
      {"clients.dbf", true, "CLIENTS.DBT", o + "/clients.dbt"},  // its memo, not the other's
      {"CLIENTS.dbf", true, "CLIENTS.DBT", o + "/CLIENTS.DBT"},
      {"clients", true, "CLIENTS.DBF", o + "/clients.dbf"},
      {"Clients.DBF", true, "CLIENTS.DBF", o + "/Clients.DBF"},
      {"CLIENTS", true, "CLIENTS.DBF", o + "/CLIENTS.dbf"},
      {"Other/clients", false, "..\\OTHER\\CLIENTS.DBF", o + "/clients.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    auto env = make_posix_env(c.component ? o : tr.t / "Data");
    env->from_host(c.word, c.component);
    EXPECT_EQ(env->resolve(c.dosname), c.host);
  }
  // The current directory is the one the user is in, though a case variant
  // of it reads the same.
  fs::create_directories(tr.t / "OTHER");
  write_file(tr.t / "OTHER/CLIENTS.DBF", "variant");
  auto env = make_posix_env(o);
  EXPECT_EQ(env->resolve("C:\\" + env->current_dir() + "\\CLIENTS.DBF"), o + "/CLIENTS.dbf");
}

TEST(EnvNames, NewFilesTakeTheCaseOfTheirSiblings) {
  Tree tr;
  auto env = make_posix_env(tr.t / "Data");
  const std::string d = tr.t / "Data";
  EXPECT_EQ(env->resolve_new("ORDERS.NTX"), d + "/orders.ntx");
  EXPECT_EQ(env->resolve_new("CLIENTS.DBF"), d + "/clients.dbf");  // existing keeps its name
  EXPECT_EQ(env->resolve_new("clients.ntx"), d + "/CLIENTS.NTX");
  EXPECT_EQ(env->resolve_new("NOTES.NTX"), d + "/Notes.NTX");
  EXPECT_EQ(env->resolve_new("fresh.ntx"), d + "/FRESH.NTX");
  EXPECT_EQ(env->resolve_new("NOSUCH\\X.NTX"), "");
  EXPECT_EQ(env->resolve_new("A:X.NTX"), "");
}

TEST(EnvNames, AdirListsUpperCaseNamesInByteOrder) {
  Tree tr;
  auto env = make_posix_env(tr.t / "Data");
  EXPECT_EQ(env->list("*.DBF"), (std::vector<std::string>{"CLIENTS.DBF", "ORDERS.DBF"}));
  EXPECT_EQ(env->list("*.dbf"), (std::vector<std::string>{"CLIENTS.DBF", "ORDERS.DBF"}));
  EXPECT_EQ(env->list("C*.*"), (std::vector<std::string>{"CLIENTS.DBF", "CLIENTS.NTX"}));
  EXPECT_EQ(env->list("?????.TXT"), (std::vector<std::string>{"NOTES.TXT"}));
  EXPECT_EQ(env->list("SUB.DIR\\*.DBF"), (std::vector<std::string>{"DEEP.DBF"}));
  EXPECT_EQ(env->list("..\\OTHER\\*.DBF"), (std::vector<std::string>{"CLIENTS.DBF"}));
  EXPECT_TRUE(env->list("*.XYZ").empty());
  EXPECT_TRUE(env->list("A:*.DBF").empty());
}

TEST(EnvNames, CurdirIsTheDosFormOfTheCurrentDirectory) {
  Tree tr;
  std::string expect = tr.t.path.substr(1) + "/DATA/SUB.DIR";
  for (char& c : expect)
    c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(make_posix_env(tr.t / "Data/sub.dir")->current_dir(), expect);
  EXPECT_EQ(make_posix_env("/")->current_dir(), "");
  EXPECT_EQ(make_posix_env("/tmp/")->current_dir(), "TMP");
}

// Host names are UTF-8, the program's code page 866: Cyrillic names read,
// fold, sort and open as Latin ones do; what the page cannot hold reads as
// the stand-in and still opens, the name the program was given first.
TEST(EnvNames, NamesThatAreNotAscii) {
  TempDir t;
  fs::create_directories(t / "Документы");
  const std::string d = t / "Документы";
  write_file(d + "/таблица.dbf", "t");
  write_file(d + "/Яблоки.dbf", "y");
  write_file(d + "/индекс.ntx", "i");
  write_file(d + "/中国.dbf", "cn");
  write_file(d + "/日本.dbf", "jp");
  write_file(d + "/caf\xe9.dbf", "latin1");  // not UTF-8
  write_file(d + "/a\\b.dbf", "backslash");
  auto env = make_posix_env(d);
  auto cp = [](const char* utf8) { return runtime::utf8_to_cp866(utf8); };
  const std::string standin(1, '\xFE');
  EXPECT_EQ(env->current_dir().substr(env->current_dir().rfind('\\') + 1), cp("ДОКУМЕНТЫ"));
  EXPECT_EQ(
      env->list("*.DBF"),
      (std::vector<std::string>{"A" + standin + "B.DBF", "CAF" + standin + ".DBF",
                                cp("ТАБЛИЦА.DBF"), cp("ЯБЛОКИ.DBF"), standin + standin + ".DBF"}));
  EXPECT_EQ(env->list(cp("и*.NTX")), (std::vector<std::string>{cp("ИНДЕКС.NTX")}));
  struct Case {
    std::string name, host;
  };
  const Case cases[] = {
      {cp("ТАБЛИЦА.DBF"), d + "/таблица.dbf"},
      {cp("таблица.dbf"), d + "/таблица.dbf"},
      {cp("яблоки.DBF"), d + "/Яблоки.dbf"},
      {"C:\\" + env->current_dir() + "\\" + cp("ИНДЕКС.NTX"), d + "/индекс.ntx"},
      {"CAF" + standin + ".DBF", d + "/caf\xe9.dbf"},
      {"a" + standin + "b.dbf", d + "/a\\b.dbf"},
      {standin + standin + ".DBF", d + "/中国.dbf"},  // the first that reads so
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(env->resolve(c.name), c.host);
  }
  // Given on the command line, 日本 is 日本 although 中国 reads the same.
  EXPECT_EQ(env->from_host("日本.dbf", true), standin + standin + ".dbf");
  EXPECT_EQ(env->resolve(standin + standin + ".DBF"), d + "/日本.dbf");
  EXPECT_EQ(env->from_host("/tmp/x\\y", false), "/tmp/x\\y");  // a DOS word keeps its "\"
  // New files: the sibling's host name, else the upper case in UTF-8.
  EXPECT_EQ(env->resolve_new(cp("ТАБЛИЦА.NTX")), d + "/таблица.ntx");
  EXPECT_EQ(env->resolve_new(standin + standin + ".NTX"), d + "/日本.ntx");
  EXPECT_EQ(env->resolve_new(cp("новый.ntx")), d + "/НОВЫЙ.NTX");
  // Messages name host files in the program's code page.
  auto f = env->open(cp("таблица.dbf"), Access::Read, Share::DenyNone);
  ASSERT_TRUE(f.is_ok());
  EXPECT_EQ((*f)->host_path(), runtime::utf8_to_cp866(d) + "/" + cp("таблица.dbf"));
}

TEST(EnvFiles, OpenErrorsAreDosNumbers) {
  Tree tr;
  auto env = make_posix_env(tr.t / "Data");
  write_file(tr.t / "Data/locked.dbf", "x");
  ::chmod((tr.t / "Data/locked.dbf").c_str(), 0);
  struct Case {
    std::string name;
    Access access;
    int dos;
  };
  const Case cases[] = {
      {"NOSUCH.DBF", Access::Read, 2},
      {"NODIR\\CLIENTS.DBF", Access::Read, 3},
      {"A:CLIENTS.DBF", Access::Read, 3},
      {"SUB.DIR", Access::Read, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = env->open(c.name, c.access, Share::DenyNone);
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.status().dos_error(), c.dos);
  }
  if (::geteuid() != 0) {
    auto r = env->open("LOCKED.DBF", Access::Read, Share::DenyNone);
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.status().dos_error(), 5);
  }
  auto f = env->open("clients.DBF", Access::Read, Share::DenyNone);
  ASSERT_TRUE(f.is_ok());
  char c = 0;
  EXPECT_EQ(*(*f)->read(0, &c, 1), 1u);
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(*(*f)->read(5, &c, 1), 0u);  // short read at the end
}

// A FIFO, a directory or a device named like a table is no file to read:
// refused at once (opening a FIFO to read waits for a writer for ever).
TEST(EnvFiles, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  Tree tr;
  auto env = make_posix_env(tr.t / "Data");
  ASSERT_EQ(::mkfifo((tr.t / "Data/fifo.dbf").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", tr.t / "Data/zero.dbf");
  fs::create_symlink("/dev/null", tr.t / "Data/null.ntx");
  fs::create_symlink("fifo.dbf", tr.t / "Data/tofifo.dbt");
  fs::create_symlink("clients.dbf", tr.t / "Data/link.dbf");
  for (const char* name : {"FIFO.DBF", "ZERO.DBF", "NULL.NTX", "TOFIFO.DBT", "DIRDBF.DBF"}) {
    for (Access a : {Access::Read, Access::ReadWrite})
      for (Share sh : {Share::DenyNone, Share::DenyAll}) {
        SCOPED_TRACE(name);
        auto r = env->open(name, a, sh);
        ASSERT_FALSE(r.is_ok());
        EXPECT_EQ(r.status().code(), Code::NotATable);
        EXPECT_EQ(r.status().dos_error(), 5);
        EXPECT_NE(r.status().message().find(name), std::string::npos) << r.status().message();
      }
  }
  // What the name leads to decides: a link to a table is the table.
  auto f = env->open("LINK.DBF", Access::ReadWrite, Share::DenyNone);
  ASSERT_TRUE(f.is_ok());
  char c = 0;
  EXPECT_EQ(*(*f)->read(0, &c, 1), 1u);
  EXPECT_EQ(c, 'c');
  EXPECT_TRUE(env->exists("FIFO.DBF"));  // FILE(): it is there
}

TEST(EnvFiles, ShareModesBehaveAsOnASharedDrive) {
  Tree tr;
  auto a = make_posix_env(tr.t / "Data");
  auto b = make_posix_env(tr.t / "Data");
  {
    auto ex = a->open("CLIENTS.DBF", Access::ReadWrite, Share::DenyAll);
    ASSERT_TRUE(ex.is_ok());
    auto r = b->open("clients.dbf", Access::Read, Share::DenyNone);  // FOPEN mode 64
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.status().code(), Code::Busy);
    EXPECT_EQ(r.status().dos_error(), 32);
    // The same process is refused too, as DOS does.
    EXPECT_EQ(a->open("CLIENTS.DBF", Access::Read, Share::DenyNone).status().dos_error(), 32);
  }
  {
    auto sh1 = a->open("CLIENTS.DBF", Access::ReadWrite, Share::DenyNone);
    auto sh2 = b->open("CLIENTS.DBF", Access::Read, Share::DenyNone);
    ASSERT_TRUE(sh1.is_ok());
    ASSERT_TRUE(sh2.is_ok());
    auto ex = b->open("CLIENTS.DBF", Access::ReadWrite, Share::DenyAll);
    EXPECT_EQ(ex.status().dos_error(), 32);
  }
  EXPECT_TRUE(b->open("CLIENTS.DBF", Access::ReadWrite, Share::DenyAll).is_ok());  // all closed
}

TEST(EnvFiles, ClosingAnotherDescriptorKeepsLocks) {
  Tree tr;
  auto env = make_posix_env(tr.t / "Data");
  auto holder = env->open("ORDERS.DBF", Access::ReadWrite, Share::DenyNone);
  ASSERT_TRUE(holder.is_ok());
  ASSERT_TRUE((*holder)->lock(kLockBase + 7, 1));
  {
    auto peek = env->open("ORDERS.DBF", Access::Read, Share::DenyNone);  // ISDBF-style FOPEN
    ASSERT_TRUE(peek.is_ok());
  }  // closed again
  // Another process still finds the record locked.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto other = make_posix_env(tr.t / "Data");
    auto f = other->open("ORDERS.DBF", Access::ReadWrite, Share::DenyNone);
    if (!f.is_ok()) ::_exit(2);
    Status s = (*f)->lock(kLockBase + 7, 1);
    if (s.is_ok()) ::_exit(3);
    if (s.dos_error() != 33) ::_exit(4);
    if (!(*f)->lock(kLockBase + 8, 1).is_ok()) ::_exit(5);
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  ASSERT_TRUE((*holder)->unlock(kLockBase + 7, 1));
  auto second = env->open("ORDERS.DBF", Access::ReadWrite, Share::DenyNone);
  EXPECT_TRUE((*second)->lock(kLockBase + 7, 1));
}

TEST(EnvFiles, CreateReplacingKeepsTheOldFileUntilCommit) {
  Tree tr;
  auto env = make_posix_env(tr.t / "Data");
  ::chmod((tr.t / "Data/orders.dbf").c_str(), 0640);
  {
    auto nf = env->create_replacing("ORDERS.DBF");
    ASSERT_TRUE(nf.is_ok());
    ASSERT_TRUE((*nf)->file().write(0, "new", 3));
    EXPECT_EQ(read_file(tr.t / "Data/orders.dbf"), "o");
  }  // dropped without commit
  EXPECT_EQ(read_file(tr.t / "Data/orders.dbf"), "o");
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(tr.t / "Data")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 4u);  // no temporary file left
  {
    auto nf = env->create_replacing("ORDERS.DBF");
    ASSERT_TRUE(nf.is_ok());
    ASSERT_TRUE((*nf)->file().write(0, "new", 3));
    ASSERT_TRUE((*nf)->commit());
    EXPECT_EQ(read_file(tr.t / "Data/orders.dbf"), "new");
    struct stat st;
    ::stat((tr.t / "Data/orders.dbf").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  auto nf = env->create_replacing("orders.ntx");
  ASSERT_TRUE(nf.is_ok());
  ASSERT_TRUE((*nf)->commit());
  EXPECT_TRUE(fs::exists(tr.t / "Data/orders.ntx"));
}

TEST(EnvPrinter, JobsGoToTheSpoolerOnPath) {
  TempDir t;
  write_file(t / "lp", "#!/bin/sh\ncat >> \"" + (t / "printed") + "\"\n");
  ::chmod((t / "lp").c_str(), 0755);
  std::string old = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (t.path + ":" + old).c_str(), 1);
  auto env = make_posix_env(t.path);
  ASSERT_TRUE(env->printer().write("Structure\r\n"));
  ASSERT_TRUE(env->printer().write("line 2\r\n"));
  EXPECT_FALSE(fs::exists(t / "printed"));
  ASSERT_TRUE(env->printer().finish());
  EXPECT_EQ(read_file(t / "printed"), "Structure\r\nline 2\r\n");
  // A spooler that refuses the job: not ready.
  write_file(t / "lp", "#!/bin/sh\ncat >/dev/null; exit 1\n");
  ASSERT_TRUE(env->printer().write("x"));
  EXPECT_FALSE(env->printer().finish());
  // Without lp, lpr takes the job.
  TempDir only_lpr;
  write_file(only_lpr / "lpr", "#!/bin/sh\n/bin/cat > \"" + (only_lpr / "printed") + "\"\n");
  ::chmod((only_lpr / "lpr").c_str(), 0755);
  ::setenv("PATH", only_lpr.path.c_str(), 1);
  auto env2 = make_posix_env(t.path);
  ASSERT_TRUE(env2->printer().write("via lpr"));
  ASSERT_TRUE(env2->printer().finish());
  EXPECT_EQ(read_file(only_lpr / "printed"), "via lpr");
  // None on the path at all.
  ::setenv("PATH", (t / "nothing").c_str(), 1);
  EXPECT_FALSE(env->printer().write("x"));
  ::setenv("PATH", old.c_str(), 1);
}

}  // namespace

namespace {

// A writer killed before its rename leaves a hidden temporary file; the
// next replace of that file removes it unless its writer still holds it,
// however young it is.
TEST(EnvFiles, StaleTemporaryFilesAreRemoved) {
  TempDir t;
  write_file(t / "T.DBF", "old");
  write_file(t / "U.DBF", "other table");
  auto env = make_posix_env(t.path);
  write_file(t / ".T.DBF.korv-AbC123", "left by a killed pack a moment ago");
  write_file(t / ".U.DBF.korv-AbC123", "another file's leftover");
  // A writer in another process, killed while it writes.
  // It waits on `hold` until the parent kills it, or ends with it.
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(hold[1]);
    auto e = make_posix_env(t.path);
    auto nf = e->create_replacing("T.DBF");
    if (!nf.is_ok() || !(*nf)->file().write(0, "half", 4)) ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    char c_unused;
    (void)!::read(hold[0], &c_unused, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  struct Reap {
    pid_t pid;
    int fd;
    ~Reap() {
      ::close(fd);
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid, hold[1]};
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(t.path)) {
      std::string n = e.path().filename().string();
      if (n.rfind(".T.DBF.korv-", 0) == 0) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto busy = env->create_replacing("T.DBF");  // the live writer's file stays
  ASSERT_TRUE(busy.is_ok());
  ASSERT_EQ(names().size(), 2u);  // ours and the forked writer's
  EXPECT_FALSE(fs::exists(t / ".T.DBF.korv-AbC123"));
  EXPECT_TRUE(fs::exists(t / ".U.DBF.korv-AbC123"));  // not this file's
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  reap.pid = 0;
  {
    auto second = env->create_replacing("T.DBF");
    ASSERT_TRUE(second.is_ok());
    EXPECT_EQ(names().size(), 2u);  // ours and the second; the killed one's is gone
  }
  ASSERT_TRUE((*busy)->commit());
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(read_file(t / "T.DBF"), "");
  ::close(ready[0]);
  ::close(ready[1]);
}

// A replace goes to the file a name stands for: through a symbolic link
// the linked file changes (mode and owner kept); a file with other hard
// links and anything that is not a regular file are refused untouched.
TEST(EnvFiles, ReplaceFollowsLinksAndRefusesWhatItWouldSplit) {
  TempDir t;
  fs::create_directories(t / "real");
  write_file(t / "real/DATA.DBF", "old");
  ::chmod((t / "real/DATA.DBF").c_str(), 0604);
  // Another user's file (the tests may run as root, who can give it away).
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((t / "real/DATA.DBF").c_str(), 1234, 1234), 0);
  }
  fs::create_symlink(t / "real/DATA.DBF", t / "LINK.DBF");
  write_file(t / "HARD.DBF", "shared");
  fs::create_hard_link(t / "HARD.DBF", t / "HARD2.DBF");
  fs::create_symlink("/dev/zero", t / "ZERO.NTX");
  fs::create_symlink(t / "missing.ntx", t / "GONE.NTX");
  auto env = make_posix_env(t.path);

  auto nf = env->create_replacing("LINK.DBF");
  ASSERT_TRUE(nf.is_ok());
  ASSERT_TRUE((*nf)->file().write(0, "new", 3));
  ASSERT_TRUE((*nf)->commit());
  EXPECT_TRUE(fs::is_symlink(t / "LINK.DBF"));
  EXPECT_EQ(read_file(t / "real/DATA.DBF"), "new");
  struct stat st;
  ASSERT_EQ(::stat((t / "real/DATA.DBF").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(st.st_uid, root ? 1234u : ::getuid());
  if (root) {
    EXPECT_EQ(st.st_gid, 1234u);
  }

  struct Refused {
    const char* name;
    const char* says;
  };
  for (const Refused& r : {Refused{"HARD.DBF", "hard links"}, Refused{"ZERO.NTX", "regular"},
                           Refused{"GONE.NTX", "not there"}}) {
    auto refused = env->create_replacing(r.name);
    ASSERT_FALSE(refused.is_ok()) << r.name;
    EXPECT_NE(refused.status().message().find(r.says), std::string::npos)
        << refused.status().message();
  }
  EXPECT_EQ(read_file(t / "HARD2.DBF"), "shared");
  EXPECT_TRUE(fs::is_symlink(t / "ZERO.NTX"));
  EXPECT_TRUE(fs::is_symlink(t / "GONE.NTX"));
  size_t temps = 0;
  for (auto& e : fs::recursive_directory_iterator(t.path))
    temps += e.path().filename().string().find(".korv-") != std::string::npos;
  EXPECT_EQ(temps, 0u);
}

}  // namespace
