// The fault loop: an operation run again and again with its N-th call of
// one kind failing, for N = 1, 2, ... up to the number of such calls an
// undisturbed run makes. Each run starts from the same files; `judge` looks
// at what the run left. The loop fails when a run does not reach its fault
// before that number, or reaches one past it (a call path it did not cover).
// A disk that stays full (a lasting ENOSPC write) only fails the writes that
// grow a file: a run whose later writes all stay inside their files does not
// fire and must then succeed.
//
//   fake::fault_loop({fake::Op::Write, 1, ENOSPC}, [&](const fake::Fault& f) {
//     restore();                        // the files as they were
//     fake::FakeEnv env(dir);
//     runtime::WorkArea db(env);
//     ... open, set up ...
//     env.faults().arm(f);
//     fake::FaultRun r{db.pack()};
//     return r.ended(env.faults());
//   }, [&](const fake::FaultRun& r, long n) { ... inspect the files ... });
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "runtime/base/status.h"
#include "runtime/fake/fault_env.h"

namespace fake {

struct FaultRun {
  runtime::Status status;  // what the operation reported
  bool fired = false;      // the armed call was reached
  bool crashed = false;
  long calls = 0;  // calls of the fault's kind the run made
  Op op = Op::Write;
  // Takes the outcome from the fault layer after the operation and disarms it.
  FaultRun& ended(Faults& f, Op kind) {
    fired = f.fired();
    crashed = f.crashed();
    calls = f.calls(kind);
    op = kind;
    f.disarm();
    return *this;
  }
};

inline std::string describe(const Fault& f) {
  std::string s = std::string(op_name(f.op)) + " #" + std::to_string(f.nth);
  if (f.crash) return s + " crashes";
  return s + " fails with errno " + std::to_string(f.error) + (f.lasting ? " from then on" : "");
}

// Returns the number of calls covered (0 when the operation makes none).
inline long fault_loop(const Fault& fault, const std::function<FaultRun(const Fault&)>& once,
                       const std::function<void(const FaultRun&, long n)>& judge) {
  Fault none = fault;
  none.nth = LONG_MAX;
  const FaultRun clean = once(none);
  EXPECT_TRUE(clean.status.is_ok()) << "undisturbed run: " << clean.status.message();
  const long total = clean.calls;
  const bool full_disk = fault.op == Op::Write && fault.lasting && fault.error == ENOSPC;
  for (long n = 1; n <= total; ++n) {
    Fault f = fault;
    f.nth = n;
    SCOPED_TRACE(describe(f) + " of " + std::to_string(total));
    FaultRun r = once(f);
    if (!r.fired && full_disk) {
      EXPECT_TRUE(r.status.is_ok()) << r.status.message();
      continue;
    }
    EXPECT_TRUE(r.fired) << "the run made only " << r.calls << " calls";
    if (!r.fired) return n - 1;
    judge(r, n);
    if (::testing::Test::HasFatalFailure()) return n;
  }
  Fault past = fault;
  past.nth = total + 1;
  FaultRun r = once(past);
  EXPECT_FALSE(r.fired) << describe(past) << ": a call the undisturbed run did not make";
  return total;
}

}  // namespace fake
