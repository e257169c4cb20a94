// Status and Result: how the run-time layer reports expected failures.
// A refused lock, a sharing conflict, a damaged file are values the caller
// tests; only the end of the program unwinds (ProgramEnd).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace runtime {

enum class Code {
  Ok = 0,
  NotFound,      // file or name does not exist
  Busy,          // share conflict or lock held by another station
  NotATable,     // not a .DBF file
  Corrupt,       // damaged table, memo or index file
  IoError,       // read/write/disk full
  NotSupported,  // a feature or value this engine does not handle
  Invalid,       // bad argument (wrong type, syntax error)
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Code code, std::string message, int dos_error = 0)
      : code_(code), message_(std::move(message)), dos_error_(dos_error) {}

  static Status ok() { return {}; }
  bool is_ok() const { return code_ == Code::Ok; }
  explicit operator bool() const { return is_ok(); }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  // DOS error number of a file operation (2, 3, 5, 32, 33 ...), 0 if none.
  int dos_error() const { return dos_error_; }

 private:
  Code code_ = Code::Ok;
  std::string message_;
  int dos_error_ = 0;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}         // NOLINT
  Result(Status status) : v_(std::move(status)) {}  // NOLINT
  bool is_ok() const { return v_.index() == 0; }
  explicit operator bool() const { return is_ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Status status() const { return is_ok() ? Status{} : std::get<1>(v_); }

 private:
  std::variant<T, Status> v_;
};

// The one unwind: the program ends from deep inside (a run-time error, N to
// "printer not ready", the user giving up an open). Caught only by the main
// procedure, which runs the exit steps and returns `exit_status`.
struct ProgramEnd {
  std::string message;  // one line for the user's screen after restore; "" = none
  int exit_status = 0;
  bool banner = true;  // write COPY_RIGHT at the end (EXITPROC path)
};

// Throws ProgramEnd with a run-time error line when `s` is not ok.
inline void must(const Status& s) {
  if (!s.is_ok()) throw ProgramEnd{s.message(), 1, false};
}
template <typename T>
T must(Result<T> r) {
  if (!r.is_ok()) throw ProgramEnd{r.status().message(), 1, false};
  return std::move(r).value();
}

}  // namespace runtime
