// In-memory stand-ins for tests that need no real files: MemFile, a file
// held in a string (several MemFiles over one Bytes are opens of one file;
// locks always succeed), and NoFilesEnv, an Env in which no file exists,
// with a clock the test sets and a recording printer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/base/env.h"
#include "runtime/fake/fake_env.h"

namespace fake {

class MemFile : public runtime::File {
 public:
  using Bytes = std::shared_ptr<std::string>;
  explicit MemFile(std::string bytes = "", std::string path = "MEM");
  explicit MemFile(Bytes shared, std::string path = "MEM");

  std::string& bytes() { return *b_; }
  const Bytes& shared() const { return b_; }
  long reads = 0;               // read_at calls
  uint64_t limit = UINT64_MAX;  // a write past this size fails: the disk is full

  runtime::Result<size_t> read_at(uint64_t offset, std::span<std::byte> out) override;
  runtime::Status write_at(uint64_t offset, std::span<const std::byte> data) override;
  runtime::Result<uint64_t> size() override;
  runtime::Status truncate(uint64_t length) override;
  runtime::Status sync() override { return {}; }
  runtime::Status lock(uint64_t, uint64_t, bool) override { return {}; }
  runtime::Status unlock(uint64_t, uint64_t) override { return {}; }
  const std::string& host_path() const override { return path_; }

 private:
  Bytes b_;
  std::string path_;
};

class NoFilesEnv : public runtime::Env {
 public:
  runtime::LocalTime time;  // what now() returns
  uint64_t mono_ms = 0;     // monotonic_ms(); sleeping moves it on

  runtime::Result<std::unique_ptr<runtime::File>> open(const std::string& dosname, runtime::Access,
                                                       runtime::Share) override;
  runtime::Result<std::unique_ptr<NewFile>> create_replacing(const std::string& dosname) override;
  bool exists(const std::string&) override { return false; }
  std::vector<std::string> list(const std::string&) override { return {}; }
  runtime::Status remove(const std::string& dosname) override;
  std::string resolve(const std::string&) override { return ""; }
  std::string resolve_new(const std::string&) override { return ""; }
  std::string current_dir() override { return ""; }
  char current_drive() override { return 'C'; }
  runtime::LocalTime now() override { return time; }
  uint64_t monotonic_ms() override { return mono_ms; }
  void sleep_ms(int ms) override { mono_ms += ms > 0 ? static_cast<uint64_t>(ms) : 0; }
  runtime::Printer& printer() override { return printer_; }
  int free_memory_kb() override { return 0; }
  RecordingPrinter& recording_printer() { return printer_; }

 private:
  RecordingPrinter printer_;
};

}  // namespace fake
