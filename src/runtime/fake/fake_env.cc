// FakeEnv: the real file system of a test directory (through the posix Env
// and a fault layer) with a clock that tests set and that sleeping only
// moves forward, a recording printer and a settable free-memory figure.
#include "runtime/fake/fake_env.h"

#include "runtime/base/value.h"
#include "runtime/fake/fault_env.h"

namespace fake {

namespace {

// Local times as milliseconds counted on Date's day numbers (Date is the
// one calendar of the run-time layer).
int64_t to_ms(const runtime::LocalTime& t) {
  // The day number is widened to 64 bits before it is multiplied: a day is 86,400,000 ms, so a
  // 32-bit count would overflow after 24 days.
  int64_t days = runtime::Date::from_ymd(t.year, t.month, t.day).jd();
  return ((days * 24 + t.hour) * 60 + t.minute) * 60000LL + t.second * 1000LL + t.hundredths * 10LL;
}

runtime::LocalTime from_ms(int64_t ms) {
  runtime::LocalTime t;
  int64_t days = ms / 86400000LL;
  int64_t rest = ms % 86400000LL;
  // Division truncates toward zero, so a negative count needs its remainder moved into the day: -1
  // ms gives day 0, rest -1, and becomes day -1, rest 86,399,999 (23:59:59.99).
  if (rest < 0) {
    rest += 86400000LL;
    --days;
  }
  runtime::Date::from_jd(static_cast<int32_t>(days)).ymd(t.year, t.month, t.day);
  // For a rest of 45,296,780 ms the divisions give 12 h, 754 % 60 = 34 min, 45,296 % 60 = 56 s and
  // 78 hundredths; milliseconds below a hundredth are cut off.
  t.hour = static_cast<int>(rest / 3600000);
  t.minute = static_cast<int>(rest / 60000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.hundredths = static_cast<int>(rest % 1000 / 10);
  return t;
}

}  // namespace

runtime::Status RecordingPrinter::write(const std::string& bytes) {
  // A failing write uses up one count and records nothing: with `fail_next` at 2, two writes fail
  // and the third is appended.
  if (fail_next > 0) {
    --fail_next;
    return runtime::Status(runtime::Code::IoError, "printer not ready");
  }
  data += bytes;
  return runtime::Status::ok();
}

runtime::Status RecordingPrinter::finish() {
  ++jobs;
  return runtime::Status::ok();
}

struct FakeEnv::Impl {
  // `files` keeps a reference to `*real`, so `real` must stay declared first: members are built in
  // that order and destroyed in reverse.
  explicit Impl(const std::string& cwd) : real(runtime::make_posix_env(cwd)), files(*real) {}
  std::unique_ptr<runtime::Env> real;
  FaultEnv files;
  // A fixed start time keeps test runs repeatable, whatever the host's clock says.
  int64_t now_ms = to_ms(runtime::LocalTime{1991, 12, 31, 12, 0, 0, 0});
  uint64_t mono_ms = 1000;
  RecordingPrinter printer;
  int free_kb = 400;
  int cpus = 0;  // 0: the host's
};

FakeEnv::FakeEnv(std::string cwd) : p_(std::make_unique<Impl>(cwd)) {}
// Defined here because destroying the unique_ptr needs the complete `Impl`, which the header only
// declares.
FakeEnv::~FakeEnv() = default;

// Only the wall clock jumps; `mono_ms` stays, so intervals measured with `monotonic_ms` are not
// disturbed.
void FakeEnv::set_now(runtime::LocalTime t) { p_->now_ms = to_ms(t); }
void FakeEnv::advance_ms(uint64_t ms) {
  p_->now_ms += static_cast<int64_t>(ms);
  p_->mono_ms += ms;
}
RecordingPrinter& FakeEnv::recording_printer() { return p_->printer; }
void FakeEnv::set_free_kb(int kb) { p_->free_kb = kb; }
void FakeEnv::set_cpus(int n) { p_->cpus = n; }
FaultEnv& FakeEnv::faults() { return p_->files; }

runtime::Result<std::unique_ptr<runtime::File>> FakeEnv::open(const std::string& dosname,
                                                              runtime::Access access,
                                                              runtime::Share share) {
  // Goes through `files`, not `real`, so that an armed fault counts the call.
  return p_->files.open(dosname, access, share);
}
runtime::Result<std::unique_ptr<runtime::Env::NewFile>> FakeEnv::create_replacing(
    const std::string& dosname) {
  return p_->files.create_replacing(dosname);
}

runtime::Result<std::unique_ptr<runtime::Env::ReplaceNote>> FakeEnv::note_replace(
    const std::vector<NewFile*>& files) {
  return p_->files.note_replace(files);
}

runtime::Status FakeEnv::finish_replace(const std::string& dosname) {
  return p_->files.finish_replace(dosname);
}
bool FakeEnv::exists(const std::string& dosname) { return p_->files.exists(dosname); }
std::vector<std::string> FakeEnv::list(const std::string& mask) { return p_->files.list(mask); }
runtime::Status FakeEnv::remove(const std::string& dosname) { return p_->files.remove(dosname); }
std::string FakeEnv::resolve(const std::string& dosname) { return p_->files.resolve(dosname); }
std::string FakeEnv::resolve_new(const std::string& dosname) {
  return p_->files.resolve_new(dosname);
}
std::string FakeEnv::current_dir() { return p_->files.current_dir(); }
std::string FakeEnv::from_host(const std::string& text, bool component) {
  return p_->files.from_host(text, component);
}
char FakeEnv::current_drive() { return p_->files.current_drive(); }
runtime::LocalTime FakeEnv::now() { return from_ms(p_->now_ms); }
uint64_t FakeEnv::monotonic_ms() { return p_->mono_ms; }
void FakeEnv::sleep_ms(int ms) {
  // The guard keeps a negative `ms` from turning into a huge unsigned step.
  if (ms > 0) advance_ms(static_cast<uint64_t>(ms));
}
runtime::Printer& FakeEnv::printer() { return p_->printer; }
int FakeEnv::free_memory_kb() { return p_->free_kb; }
// Zero or a negative setting falls back to the host's count.
int FakeEnv::cpus() { return p_->cpus > 0 ? p_->cpus : p_->real->cpus(); }

}  // namespace fake
