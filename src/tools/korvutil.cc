// korvutil: the command line (options, help, exit status, the write check of
// standard output) and what every command shares: opening a table or an
// index, and the text of what it prints. The commands are in
// korvutil_read.cc, korvutil_check.cc and korvutil_change.cc.
#include "tools/korvutil.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "core/state/version.h"
#include "runtime/base/ascii.h"
#include "runtime/base/codepage.h"
#include "runtime/ntx/ntx.h"
#include "runtime/posix/std_streams.h"
#include "tools/korvutil_progress.h"

namespace korvutil {

using runtime::Value;
using runtime::WorkArea;

namespace {

std::vector<Command>& registry() {
  static std::vector<Command> r;
  return r;
}
std::vector<CheckExtension>& check_registry() {
  static std::vector<CheckExtension> r;
  return r;
}

std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

void usage(std::ostream& o) {
  o << "usage: korvutil COMMAND ARGS   (korvutil COMMAND --help, korvutil --version)\n";
  std::vector<Command> cmds = commands();
  // A usage too long for the column has its summary on the next line.
  constexpr size_t kWidth = 34;
  for (const Command& c : cmds) {
    const std::string u = c.usage;
    if (u.size() <= kWidth)
      o << "  korvutil " << pad(u, kWidth) << " " << c.summary << "\n";
    else
      o << "  korvutil " << u << "\n  " << std::string(kWidth + 10, ' ') << c.summary << "\n";
  }
  o << "  --codepage=NAME (or KORV_CODEPAGE) the code page of the tables that name none\n";
}

void command_help(std::ostream& o, const Command& c) {
  o << "usage: korvutil " << c.usage << "\n  " << c.summary << "\n";
}

const Command* find_command(const std::string& name) {
  for (const Command& c : commands())
    if (name == c.name) return &c;
  return nullptr;
}

bool takes_option(const Command& c, const std::string& opt) {
  std::istringstream in(c.options);
  std::string o;
  while (in >> o)
    if (o == opt) return true;
  return false;
}

bool is_option(const std::string& a) { return a == "-h" || a.rfind("--", 0) == 0; }

// Standard output through stdio, keeping the reason of the first failed
// write (errno is long gone by the time the command has ended).
class StdoutBuf : public std::streambuf {
 public:
  int error = 0;
  bool failed = false;

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* p, std::streamsize n) override {
    if (failed) return 0;
    errno = 0;
    const size_t done = std::fwrite(p, 1, static_cast<size_t>(n), stdout);
    if (done != static_cast<size_t>(n)) note();
    return static_cast<std::streamsize>(done);
  }
  int sync() override {
    if (failed) return -1;
    errno = 0;
    if (std::fflush(stdout) != 0) note();
    return failed ? -1 : 0;
  }

 private:
  void note() {
    failed = true;
    error = errno;
  }
};

StdoutBuf g_stdout;

// What standard output could not take is an error too.
int finish(int rc) {
  std::cout.flush();
  if (!g_stdout.failed && std::cout) return rc;
  const int e = g_stdout.error;
  std::cerr << "korvutil: standard output: " << (e ? std::strerror(e) : "write error") << "\n";
  return 2;
}

int run_command_line(const std::vector<std::string>& args) {
  if (args.empty()) {
    usage(std::cerr);
    return 2;
  }
  // The code page of tables that name none: --codepage=NAME anywhere
  // before "--", else KORV_CODEPAGE.
  std::vector<std::string> rest;
  std::string page_name;
  const char* page_from = nullptr;
  if (const char* e = std::getenv("KORV_CODEPAGE"); e && *e) {
    page_name = e;
    page_from = "KORV_CODEPAGE";
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (a == "--codepage" || a == "--codepage=") {
      std::cerr << "korvutil: --codepage needs a name: --codepage=NAME\n";
      return 2;
    }
    if (a.rfind("--codepage=", 0) == 0) {
      page_name = a.substr(11);
      page_from = "--codepage";
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty()) {
    usage(std::cerr);
    return 2;
  }
  const std::string& first = rest[0];
  if (first == "--version") {
    std::cout << "korvutil (KORV) " << core::kVersion << "\n";
    return 0;
  }
  if (first == "--help" || first == "-h" || first == "help") {
    const Command* cmd = rest.size() > 1 ? find_command(rest[1]) : nullptr;
    if (cmd)
      command_help(std::cout, *cmd);
    else
      usage(std::cout);
    return 0;
  }
  const Command* cmd = find_command(first);
  if (!cmd) {
    std::cerr << "korvutil: unknown " << (first.rfind('-', 0) == 0 ? "option" : "command") << " '"
              << shown(first) << "'\n";
    usage(std::cerr);
    return 2;
  }
  auto env = runtime::make_posix_env("", true);
  Context c{*env, {}, {}, std::cout, std::cerr, nullptr, true, false, {}};
  c.out_terminal = runtime::posix::output_is_terminal();
  bool names_only = false;  // after "--"
  for (size_t i = 1; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    if (names_only || !is_option(a)) {
      c.pos.push_back(a);
    } else if (a == "--") {
      names_only = true;
    } else if (a == "--help" || a == "-h") {
      command_help(std::cout, *cmd);
      return 0;
    } else if (a == "--quiet") {
      c.quiet = true;
    } else if (takes_option(*cmd, a)) {
      c.options.push_back(a);
    } else if (const size_t eq = a.find('='); takes_option(*cmd, a.substr(0, eq) + "=")) {
      // An option with its value: --table=NAME, or --table NAME.
      const std::string name = a.substr(0, eq);
      if (eq == std::string::npos && i + 1 >= rest.size()) {
        std::cerr << "korvutil: " << shown(name) << " needs a value\n"
                  << "usage: korvutil " << cmd->usage << "\n";
        return 2;
      }
      c.values.emplace_back(name, eq == std::string::npos ? rest[++i] : a.substr(eq + 1));
    } else {
      std::cerr << "korvutil: unknown option '" << shown(a) << "'\n"
                << "usage: korvutil " << cmd->usage << "\n";
      return 2;
    }
  }
  const int n = static_cast<int>(c.pos.size());
  if (n < cmd->min_args || n > cmd->max_args) {
    std::cerr << "usage: korvutil " << cmd->usage << "\n";
    return 2;
  }
  // The file names come first (TABLE, then NTX): an empty one names nothing.
  std::istringstream words(cmd->usage);
  std::string word;
  words >> word;  // the command
  for (const std::string& p : c.pos) {
    // "[NTX...]" stands for every name after it.
    if (word.rfind("[NTX", 0) != 0 && !(words >> word)) break;
    if (word.rfind("TABLE", 0) != 0 && word.rfind("NTX", 0) != 0 && word.rfind("[NTX", 0) != 0)
      break;
    if (p.empty()) {
      std::cerr << "korvutil: an empty file name\n"
                << "usage: korvutil " << cmd->usage << "\n";
      return 2;
    }
  }
  // Only a command reads tables: help and the version answer whatever the
  // environment names.
  if (page_from) {
    std::string error;
    c.page = runtime::CodePage::chosen(page_name, error);
    if (!c.page) {
      std::cerr << "korvutil: " << page_from << ": " << error << "\n";
      return 2;
    }
  }
  return cmd->run(c);
}

}  // namespace

std::string Context::value(const std::string& opt, const std::string& def) const {
  for (auto it = values.rbegin(); it != values.rend(); ++it)
    if (it->first == opt) return it->second;
  return def;
}

bool Context::has(const std::string& opt) const {
  return std::find(options.begin(), options.end(), opt) != options.end();
}

Register::Register(Command c) { registry().push_back(c); }
const std::vector<Command>& commands() { return registry(); }
RegisterCheck::RegisterCheck(CheckExtension f) { check_registry().push_back(std::move(f)); }
const std::vector<CheckExtension>& check_extensions() { return check_registry(); }

int fail(Context& c, const std::string& message) {
  stop_progress();
  c.err << "korvutil: " << shown(message) << "\n";
  return 2;
}

std::string host_file(Context& c, const std::string& name, const char* ext) {
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  // No name to add an extension to: "" or a directory ("sub/") is refused
  // as what it is, not made into ".ntx".
  if (base == name.size()) return name;
  if (c.env.exists(name) || (dot != std::string::npos && dot > base)) return name;
  const std::string lower = ext, upper = runtime::ascii::upper(ext);
  const std::string tail = name.substr(base);
  const bool upper_name = tail.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos &&
                          tail.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
  const std::string own = name + (upper_name ? upper : lower);
  const std::string other = name + (upper_name ? lower : upper);
  if (!c.env.exists(own) && c.env.exists(other)) return other;
  // A directory (or FIFO) of that name is what was meant, and is refused
  // as such rather than as a missing "name.dbf".
  std::error_code ec;
  if (!c.env.exists(own) &&
      std::filesystem::symlink_status(name, ec).type() != std::filesystem::file_type::not_found &&
      !ec)
    return name;
  return own;
}

bool open_table(Context& c, WorkArea& db, const std::string& name, bool exclusive,
                bool allow_missing_memo) {
  db.set_chosen_page(c.page);
  runtime::Status s = db.use(host_file(c, name, ".dbf"), exclusive, allow_missing_memo);
  if (s) return true;
  fail(c, s.message());
  return false;
}

runtime::EvalContext eval_context(WorkArea& db) {
  runtime::EvalContext c;
  c.db = &db;
  return c;
}

// An index written to the table's own file (or its memo file, through
// another name or a link) would replace it: the table would be lost.
bool index_over_table(Context& c, WorkArea& db, const std::string& ntx) {
  const auto same = [&](const std::string& file) {
    std::error_code ec;
    return !file.empty() && std::filesystem::equivalent(ntx, file, ec) && !ec;
  };
  const char* what = same(c.env.resolve(db.dosname())) ? "the table"
                     : same(db.memo_host_path())       ? "the table's memo file"
                                                       : nullptr;
  if (what) fail(c, ntx + ": is " + what + ", not an index");
  return what != nullptr;
}

bool open_indexed(Context& c, WorkArea& db, const std::string& table, const std::string& ntx_arg,
                  bool exclusive, std::string& ntx, bool stale_ok) {
  if (!open_table(c, db, table, exclusive, true)) return false;
  ntx = host_file(c, ntx_arg, ".ntx");
  if (exclusive && index_over_table(c, db, ntx)) return false;
  if (runtime::Status s = runtime::ntx_set_index(db, ntx, eval_context(db), stale_ok); !s) {
    fail(c, s.message());
    return false;
  }
  return true;
}

std::string text(std::string_view cp866) { return runtime::cp866_to_utf8(cp866); }
std::string text(const runtime::CodePage& page, std::string_view bytes) {
  return page.glyphs_utf8(bytes);
}

// Printable ASCII and the UTF-8 of printable characters pass as they are;
// every other byte shows as its code page 866 glyph.
std::string shown(std::string_view in) {
  std::string o;
  o.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char32_t u = 0;
    const int n = runtime::utf8::decode(in, i, u);
    const bool ok = n == 1 ? (u >= 0x20 && u < 0x7F) : n > 1 && !(u >= 0x80 && u <= 0x9F);
    if (ok) {
      o.append(in.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      o += runtime::cp866_to_utf8(in.substr(i, 1));
      ++i;
    }
  }
  return o;
}

}  // namespace korvutil

int main(int argc, char** argv) {
  if (!runtime::posix::hold_standard_streams()) return 2;
  runtime::posix::limits_fail_writes();
  std::cout.rdbuf(&korvutil::g_stdout);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int rc = korvutil::finish(korvutil::run_command_line(args));
  std::cout.rdbuf(nullptr);
  return rc;
}
