// The fake Env for tests: the real file system of a temporary directory,
// with a settable clock that never sleeps and a printer that records what
// it is sent. It knows no terminal: the data services' tests use it alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/env.h"

namespace fake {

class FaultEnv;

class RecordingPrinter : public runtime::Printer {
 public:
  runtime::Status write(const std::string& bytes) override;
  runtime::Status finish() override;
  std::string data;   // everything written
  int jobs = 0;       // finished jobs
  int fail_next = 0;  // the next n writes report "not ready"
};

// Env over the real file system with a fake clock and printer. The current
// directory is `cwd` (a host directory), not the process's. Every file call
// passes a fault layer (fault_env.h) that does nothing until armed.
class FakeEnv : public runtime::Env {
 public:
  explicit FakeEnv(std::string cwd);
  ~FakeEnv() override;

  void set_now(runtime::LocalTime t);
  void advance_ms(uint64_t ms);
  RecordingPrinter& recording_printer();
  void set_free_kb(int kb);
  // The processors the parallel passes see (the host's until set; 0 gives
  // the host's back).
  void set_cpus(int n);
  FaultEnv& faults();

  runtime::Result<std::unique_ptr<runtime::File>> open(const std::string& dosname,
                                                       runtime::Access access,
                                                       runtime::Share share) override;
  runtime::Result<std::unique_ptr<NewFile>> create_replacing(const std::string& dosname) override;
  runtime::Result<std::unique_ptr<ReplaceNote>> note_replace(
      const std::vector<NewFile*>& files) override;
  runtime::Status finish_replace(const std::string& dosname) override;
  bool exists(const std::string& dosname) override;
  std::vector<std::string> list(const std::string& mask) override;
  runtime::Status remove(const std::string& dosname) override;
  std::string resolve(const std::string& dosname) override;
  std::string resolve_new(const std::string& dosname) override;
  std::string current_dir() override;
  std::string from_host(const std::string& text, bool component) override;
  char current_drive() override;
  runtime::LocalTime now() override;
  uint64_t monotonic_ms() override;
  void sleep_ms(int ms) override;
  runtime::Printer& printer() override;
  int free_memory_kb() override;
  int cpus() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace fake
