/*
 * Gives a test one simulated workstation: a run time over a directory and a headless terminal,
 * with helpers to fill the directory and look at the result. A test puts its files in place,
 * queues keys and checks, then calls run(), which plays them through the whole program; afterwards
 * it reads the screen, console and files. The hold and lock calls use the work area directly,
 * without the program. Program instead runs only the start-up and opens the table, for tests that
 * call the inner procedures themselves.
 */
#include "support/station.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/core.h"
#include "runtime/ntx/ntx.h"
#include "tools/program.h"

namespace fake {

namespace fs = std::filesystem;

// --- Station ---------------------------------------------------------------

namespace {

std::string make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "korv-station-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "mkdtemp failed";
    return fs::temp_directory_path().string();
  }
  return tmpl;
}

// Changes only a to z, by subtracting 32 ('a' 97 becomes 'A' 65), so bytes outside ASCII stay as
// they are whatever the locale.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace

Station::Station() : Station(make_temp_dir()) { owned_ = true; }

Station::Station(const std::string& dir) : env(dir), term(), rt(env, term), dir_(dir) {
  term.attach(&rt.screen);
}

// The table is closed before the directory is removed, and a station that was given its directory
// leaves the files there.
Station::~Station() {
  rt.db.close();
  if (owned_) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

std::string Station::path(const std::string& name) const {
  return (fs::path(dir_) / name).string();
}

// Without `as` the fixture's name is kept unchanged, lower case included; copy_table is the one
// that turns names into upper case.
void Station::copy_fixture(const std::string& fixture, const std::string& as) {
  const fs::path from = fs::path(KORV_FIXTURE_DIR) / fixture;
  const fs::path to = fs::path(dir_) / (as.empty() ? fixture : as);
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "cannot copy fixture " << from << ": " << ec.message();
  // The copy takes over the fixture's permissions, so a read-only fixture would otherwise give a
  // table that cannot be opened for writing.
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
}

// The fixture "alltypes" arrives as ALLTYPES.DBF, with ALLTYPES.DBT beside it only if the fixture
// has a memo file.
void Station::copy_table(const std::string& fixture, const std::string& as) {
  const std::string base = upper_ascii(as.empty() ? fixture : as);
  copy_fixture(fixture + ".dbf", base + ".DBF");
  if (fs::exists(fs::path(KORV_FIXTURE_DIR) / (fixture + ".dbt")))
    copy_fixture(fixture + ".dbt", base + ".DBT");
}

// The name is used exactly as given, extension and case included, while the overload for a built
// table makes an upper-case base name and adds the extensions.
void Station::put(const std::string& name, const std::string& bytes) {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path(name);
}

void Station::put(const std::string& name, const TableBuilder& table) {
  const std::string base = upper_ascii(name);
  put(base + ".DBF", table.dbf());
  if (table.has_memo()) put(base + ".DBT", table.dbt());
}

// A missing file reads as an empty string; has() tells the two apart.
std::string Station::get(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Station::has(const std::string& name) const { return fs::exists(path(name)); }

Station& Station::key(int code) {
  term.key(code);
  return *this;
}
Station& Station::keys(std::initializer_list<int> codes) {
  term.keys(codes);
  return *this;
}
Station& Station::type(std::string_view utf8) {
  term.type(utf8);
  return *this;
}
Station& Station::idle(long polls) {
  term.idle(polls);
  return *this;
}
Station& Station::hold(runtime::Modifiers m) {
  term.hold(m);
  return *this;
}
Station& Station::check(std::function<void(const runtime::Screen&)> f) {
  term.check(std::move(f));
  return *this;
}
// The action joins the script as a check that ignores its screen argument, so it keeps its place
// among the queued keys.
Station& Station::then(std::function<void()> f) {
  term.check([f = std::move(f)](const runtime::Screen&) { f(); });
  return *this;
}

int Station::run(const std::vector<std::string>& args) {
  try {
    return core::KORV(rt, program::entry_points(), args);
  } catch (const ScriptExhausted& e) {
    // The exception left the program midway, so the table is closed here for it. The failure shows
    // the last screen, and -1 stands in for the exit status.
    exhausted_ = true;
    ADD_FAILURE() << "the key script ran out; the screen was:\n" << e.screen;
    rt.db.close();
    return -1;
  }
}

std::string Station::row(int r) const { return rt.screen.row_text(r); }

std::string Station::text(int r, int c, int n) const { return cells(rt.screen, r, c, n); }

std::string Station::console() const {
  // Line breaks stay line breaks; the rest as the screen shows it.
  std::string out;
  for (char c : term.console()) {
    // Without the cast, a byte such as 0x80 would be negative where char is signed, count as a
    // control character and go out unconverted.
    if (static_cast<unsigned char>(c) < 32)
      out += c;
    else
      out += runtime::cp866_to_utf8(std::string(1, c));
  }
  return out;
}

runtime::Status Station::hold_table(const std::string& dosname, bool exclusive) {
  return rt.db.use(dosname, exclusive);
}

// Works on the table hold_table opened. False means either that the record could not be reached or
// that the lock was refused.
bool Station::lock_record(uint32_t rec) {
  if (!rt.db.go_to(rec).is_ok()) return false;
  return rt.db.rlock().is_ok();
}

void Station::release_table() { rt.db.close(); }

Program::Program(Station& st, const std::vector<std::string>& args)
    : app{st.rt, g, {}, program::entry_points()} {
  started_ = core::startup(app, args, status_);
}

// Uses the names and mode already in g, so startup or the test must have set them. The first
// failure is returned at once, before the column lists are touched.
runtime::Status Program::open() {
  runtime::Runtime& rt = app.rt;
  runtime::Status s = rt.db.use(g.DB_FILE, g.IS_EXCL);
  if (!s.is_ok()) return s;
  if (!g.NTX_FILE.empty()) {
    s = runtime::ntx_set_index(rt.db, g.NTX_FILE, rt.eval_ctx());
    if (!s.is_ok()) return s;
  }
  // Cleared first so that opening again does not append to the old columns. Field numbers start at
  // 1, and the headings are simply the field names.
  g.ARFLD.clear();
  g.ARHEAD.clear();
  for (int j = 1; j <= rt.db.fcount(); ++j) {
    g.ARFLD.push_back(rt.db.fieldname(j));
    g.ARHEAD.push_back(rt.db.fieldname(j));
  }
  g.SYSWBDCOL = "N/W";
  g.SYSWHDCOL = "N/W";
  // Comes last, so the move to the top is made with the index, if there is one, already set.
  return rt.db.go_top();
}

bool row_has(const runtime::Screen& s, int r, std::string_view utf8) {
  return s.row_text(r).find(utf8) != std::string::npos;
}

bool screen_has(const runtime::Screen& s, std::string_view utf8) {
  return s.text().find(utf8) != std::string::npos;
}

uint8_t attr_of(std::string_view colour) { return runtime::parse_color(colour).attr; }

}  // namespace fake
