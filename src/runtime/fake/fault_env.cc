/*
 * Each wrapped call first asks the shared Faults object whether it fails, and reaches the inner
 * Env or File only if it does not. Faults counts calls per kind under one mutex and turns a hit
 * into the Status the posix backend builds for that errno, or into a crash that stops later calls.
 * Files, new files and replace notes handed out by the Env are wrapped with the same Faults, which
 * must outlive them. After a crash the wrappers also keep the inner clean-up from removing
 * temporary files and notes, so a test can look at what a killed process leaves.
 */
#include "runtime/fake/fault_env.h"

#include <algorithm>
#include <filesystem>

#include "runtime/posix/posix_status.h"

namespace fake {

namespace posix = runtime::posix;
using runtime::Status;

const char* op_name(Op op) {
  switch (op) {
    case Op::Open:
      return "open";
    case Op::Create:
      return "create";
    case Op::Read:
      return "read";
    case Op::Write:
      return "write";
    case Op::Sync:
      return "sync";
    case Op::Truncate:
      return "truncate";
    case Op::Lock:
      return "lock";
    case Op::Rename:
      return "rename";
    case Op::Remove:
      return "remove";
  }
  return "?";
}

// Also ends an earlier crash, so files still open work again, and `nth` is counted from this
// moment.
void Faults::arm(const Fault& f) {
  std::lock_guard<std::mutex> hold(mu_);
  f_ = f;
  armed_ = true;
  fired_ = crashed_ = false;
  for (auto& c : calls_) c = 0;
}

// Leaves the counts and fired() as they are, so a test can still read them after switching the
// fault off.
void Faults::disarm() {
  std::lock_guard<std::mutex> hold(mu_);
  armed_ = false;
  crashed_ = false;
}

// Takes no lock, because fails() calls it while holding the mutex, which is not recursive.
Status Faults::stopped(const std::string& name) const {
  return Status(runtime::Code::IoError, name + ": stopped (the program was killed here)", 5);
}

// Reads the armed fault without locking; fails() and landed() call it with the mutex held.
bool Faults::full_disk() const { return f_.op == Op::Write && f_.lasting && f_.error == ENOSPC; }

bool Faults::fails(Op op, const std::string& name, Status& out, bool grows) {
  std::unique_lock<std::mutex> hold(mu_);
  // Counted before anything is decided, so failed calls and calls after a crash are in the totals
  // too.
  long n = ++calls_[static_cast<int>(op)];
  if (crashed_) {
    out = stopped(name);
    return true;
  }
  // With nth = 3, calls 1 and 2 pass and call 3 is hit; call 4 passes again unless the fault is
  // lasting or a crash.
  if (!armed_ || op != f_.op || n < f_.nth || (n > f_.nth && !f_.lasting && !f_.crash))
    return false;
  // An overwrite passes on a full disk and does not set fired(). If the third write overwrites and
  // the fourth grows the file, the fourth is the first to fail.
  if (full_disk() && !grows) return false;
  fired_ = true;
  if (f_.before) {
    // Arming replaces the stored function, so a copy is run, and the lock is released first
    // because arm() takes the same mutex.
    auto run = f_.before;  // it may arm again
    hold.unlock();
    run();
    return false;
  }
  if (f_.crash) {
    crashed_ = true;
    out = stopped(name);
    return true;
  }
  const int e = f_.error;
  switch (op) {
    case Op::Open:
      out = posix::open_error(name, e);
      break;
    case Op::Create:
      out = posix::create_error(name, e);
      break;
    case Op::Read:
      out = posix::io_error(name, "reading", e);
      break;
    case Op::Write:
      out = posix::io_error(name, "writing", e);
      break;
    case Op::Sync:
      out = posix::io_error(name, "flushing", e);
      break;
    case Op::Truncate:
      out = posix::io_error(name, "truncating", e);
      break;
    case Op::Lock:
      out = posix::lock_error(name, e);
      break;
    case Op::Rename:
      out = posix::io_error(name, "replacing", e);
      break;
    case Op::Remove:
      out = posix::io_error(name, "deleting", e);
      break;
  }
  return true;
}

size_t Faults::landed(uint64_t offset, size_t n, uint64_t size) const {
  std::lock_guard<std::mutex> hold(mu_);
  if (crashed_) {
    // Without this, an empty write at offset 0 would wrap around in the subtraction below.
    if (n == 0) return 0;
    // Offset 4000 with 5000 bytes ends at byte 8999, so the boundary is 8192 and 4192 bytes land.
    // A write of 50 bytes at 100 has boundary 0 and lands nothing.
    uint64_t boundary = (offset + n - 1) / 4096 * 4096;
    return boundary > offset ? static_cast<size_t>(boundary - offset) : 0;
  }
  if (!f_.torn) return 0;
  if (!full_disk()) return n / 2;
  // What overwrites the file lands; of the growth, what still fitted.
  size_t inside = size > offset ? static_cast<size_t>(std::min<uint64_t>(n, size - offset)) : 0;
  // For 300 bytes at offset 900 of a 1000-byte file, 100 overwrite and 200 grow it, so 100 + 100 =
  // 200 land.
  return inside + (n - inside) / 2;
}

// --- FaultFile ----------------------------------------------------------------

FaultFile::FaultFile(std::unique_ptr<runtime::File> inner, Faults& faults)
    : owned_(std::move(inner)), f_(owned_.get()), faults_(faults) {}
// Borrows: `owned_` stays empty and the caller must keep the inner file alive.
FaultFile::FaultFile(runtime::File& inner, Faults& faults) : f_(&inner), faults_(faults) {}

runtime::Result<size_t> FaultFile::read_at(uint64_t offset, std::span<std::byte> out) {
  Status s;
  if (faults_.fails(Op::Read, host_path(), s)) return s;
  return f_->read_at(offset, out);
}

Status FaultFile::write_at(uint64_t offset, std::span<const std::byte> data) {
  // Taken before fails(), which may itself set the crash. The write that triggers the crash leaves
  // its part behind; writes after it leave nothing.
  bool was_crashed = faults_.crashed();
  uint64_t size = 0;
  if (!was_crashed) {
    // Asked of the inner file directly, so it is not held up by a fault. If the size cannot be
    // read it counts as 0, and a write with any bytes is then taken as growing.
    auto sz = f_->size();
    size = sz ? *sz : 0;
  }
  Status s;
  if (!faults_.fails(Op::Write, host_path(), s, offset + data.size() > size))
    return f_->write_at(offset, data);
  if (!was_crashed) {
    size_t k = faults_.landed(offset, data.size(), size);
    // The result is dropped because the caller gets the injected Status either way.
    if (k > 0) (void)f_->write_at(offset, data.first(k));
  }
  return s;
}

// Size and unlock have no kind of their own: they are not counted and fail only after a crash.
runtime::Result<uint64_t> FaultFile::size() {
  if (faults_.crashed()) return faults_.stopped(host_path());
  return f_->size();
}

Status FaultFile::truncate(uint64_t length) {
  Status s;
  if (faults_.fails(Op::Truncate, host_path(), s)) return s;
  return f_->truncate(length);
}

Status FaultFile::sync() {
  Status s;
  if (faults_.fails(Op::Sync, host_path(), s)) return s;
  return f_->sync();
}

Status FaultFile::lock(uint64_t offset, uint64_t length, bool exclusive) {
  Status s;
  if (faults_.fails(Op::Lock, host_path(), s)) return s;
  return f_->lock(offset, length, exclusive);
}

Status FaultFile::unlock(uint64_t offset, uint64_t length) {
  if (faults_.crashed()) return faults_.stopped(host_path());
  return f_->unlock(offset, length);
}

// --- FaultEnv -----------------------------------------------------------------

namespace {

// `file_` borrows the file inside `inner_`, so `inner_` must be declared first.
class FaultNewFile : public runtime::Env::NewFile {
 public:
  FaultNewFile(std::unique_ptr<NewFile> inner, std::string name, Faults& faults)
      : inner_(std::move(inner)),
        file_(inner_->file(), faults),
        name_(std::move(name)),
        faults_(faults) {}

  ~FaultNewFile() override {
    if (!faults_.crashed() || committed_) return;
    // A killed writer's temporary file stays where it was: keep it past
    // the unlink of the inner file's clean-up.
    namespace fs = std::filesystem;
    // A copy, since the string belongs to the file that the reset below destroys.
    const std::string path = inner_->file().host_path();
    std::error_code ec;
    fs::create_hard_link(path, path + ".kept", ec);
    inner_.reset();
    // Puts the data back under its old name; if the link could not be made there is nothing to
    // move.
    if (!ec) fs::rename(path + ".kept", path, ec);
  }

  runtime::File& file() override { return file_; }

  // One commit counts as a sync and then a rename. Both are asked before the inner commit starts,
  // so an injected failure leaves the target untouched.
  Status commit() override {
    Status s;
    if (faults_.fails(Op::Sync, file_.host_path(), s)) return s;
    if (faults_.fails(Op::Rename, name_, s)) return s;
    s = inner_->commit();
    if (s.is_ok()) committed_ = true;
    return s;
  }

  // Keeping and putting back the old file are name operations like the
  // rename.
  Status keep_old() override {
    Status s;
    if (faults_.fails(Op::Rename, name_, s)) return s;
    return inner_->keep_old();
  }

  Status restore_old() override {
    Status s;
    if (faults_.fails(Op::Rename, name_, s)) return s;
    return inner_->restore_old();
  }

  void drop_old() override {
    if (!faults_.crashed()) inner_->drop_old();  // a killed program drops nothing
  }

  // Wrapped anew, this time owning the file, so its later calls still count and can fail.
  std::unique_ptr<runtime::File> take_file() override {
    std::unique_ptr<runtime::File> f = inner_->take_file();
    if (!f) return nullptr;
    return std::make_unique<FaultFile>(std::move(f), faults_);
  }

  std::string temp_path() const override { return inner_->temp_path(); }
  std::string target_path() const override { return inner_->target_path(); }
  std::string kept_path() const override { return inner_->kept_path(); }
  NewFile* inner() { return inner_.get(); }

 private:
  std::unique_ptr<NewFile> inner_;
  FaultFile file_;
  std::string name_;
  Faults& faults_;
  bool committed_ = false;
};

// A killed program leaves its replace note where it is.
class FaultReplaceNote : public runtime::Env::ReplaceNote {
 public:
  FaultReplaceNote(std::unique_ptr<ReplaceNote> inner, Faults& faults)
      : inner_(std::move(inner)), faults_(faults) {}
  ~FaultReplaceNote() override { done(); }
  // Safe to repeat: the first call empties `inner_`, and the destructor's call then does nothing.
  void done() override {
    if (!inner_) return;
    if (faults_.crashed()) {
      namespace fs = std::filesystem;
      const std::string path = inner_->host_path();
      std::error_code ec;
      fs::create_hard_link(path, path + ".kept", ec);
      inner_.reset();
      if (!ec) fs::rename(path + ".kept", path, ec);
      return;
    }
    inner_->done();
    inner_.reset();
  }
  // Returns a reference, so the empty path after done() needs a member to refer to.
  const std::string& host_path() const override { return inner_ ? inner_->host_path() : none_; }

 private:
  std::unique_ptr<ReplaceNote> inner_;
  Faults& faults_;
  std::string none_;
};

}  // namespace

runtime::Result<std::unique_ptr<runtime::Env::ReplaceNote>> FaultEnv::note_replace(
    const std::vector<NewFile*>& files) {
  Status s;
  // Written and flushed like any new file.
  const std::string name = files.empty() ? std::string() : files.front()->target_path();
  // Evaluation stops at the first failure, so a failed create adds no write or sync to the counts.
  // The write counts as growing and so meets a full disk.
  if (faults_.fails(Op::Create, name, s) || faults_.fails(Op::Write, name, s) ||
      faults_.fails(Op::Sync, name, s))
    return s;
  std::vector<NewFile*> inner;
  for (NewFile* f : files) {
    // The inner Env must get its own objects back; files that are not wrapped here pass through as
    // they are.
    auto* w = dynamic_cast<FaultNewFile*>(f);
    inner.push_back(w ? w->inner() : f);
  }
  auto r = inner_.note_replace(inner);
  if (!r) return r.status();
  // An inner success without a note is passed on as null, not wrapped.
  if (!*r) return std::unique_ptr<ReplaceNote>();
  return std::unique_ptr<ReplaceNote>(std::make_unique<FaultReplaceNote>(std::move(*r), faults_));
}

Status FaultEnv::finish_replace(const std::string& dosname) {
  if (faults_.crashed()) return faults_.stopped(dosname);
  return inner_.finish_replace(dosname);
}

// Compares only the last part of the name, so "C:\DATA\base.dbf" matches a denied "BASE.DBF". Case
// is folded for ASCII letters only.
bool FaultEnv::denied(const std::string& dosname) const {
  size_t sep = dosname.find_last_of("\\/:");
  std::string last = sep == std::string::npos ? dosname : dosname.substr(sep + 1);
  auto up = [](std::string x) {
    for (char& c : x)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return x;
  };
  for (const std::string& n : read_only_)
    if (up(n) == up(last)) return true;
  return false;
}

runtime::Result<std::unique_ptr<runtime::File>> FaultEnv::open(const std::string& dosname,
                                                               runtime::Access access,
                                                               runtime::Share share) {
  Status s;
  // Asked ahead of the deny list, so a denied open is counted as well.
  if (faults_.fails(Op::Open, dosname, s)) return s;
  if ((access == runtime::Access::ReadWrite || share == runtime::Share::DenyAll) && denied(dosname))
    return posix::open_error(dosname, EACCES);
  auto r = inner_.open(dosname, access, share);
  if (!r) return r.status();
  return std::unique_ptr<runtime::File>(std::make_unique<FaultFile>(std::move(*r), faults_));
}

runtime::Result<std::unique_ptr<runtime::Env::NewFile>> FaultEnv::create_replacing(
    const std::string& dosname) {
  Status s;
  if (faults_.fails(Op::Create, dosname, s)) return s;
  auto r = inner_.create_replacing(dosname);
  if (!r) return r.status();
  return std::unique_ptr<NewFile>(std::make_unique<FaultNewFile>(std::move(*r), dosname, faults_));
}

// After a crash nothing exists and lists are empty, since these calls have no Status to report it
// with.
bool FaultEnv::exists(const std::string& dosname) {
  return !faults_.crashed() && inner_.exists(dosname);
}

std::vector<std::string> FaultEnv::list(const std::string& mask) {
  if (faults_.crashed()) return {};
  return inner_.list(mask);
}

Status FaultEnv::remove(const std::string& dosname) {
  Status s;
  if (faults_.fails(Op::Remove, dosname, s)) return s;
  return inner_.remove(dosname);
}

std::string FaultEnv::resolve(const std::string& dosname) { return inner_.resolve(dosname); }
std::string FaultEnv::resolve_new(const std::string& dosname) {
  return inner_.resolve_new(dosname);
}

}  // namespace fake
