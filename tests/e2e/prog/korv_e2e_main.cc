// korv_e2e: korv as the product's main builds it, with the terminal marking
// each settled screen for the real-terminal harness.
//
// KORV_E2E_FAULT=segv|bus|fpe|ill|abort|stack|terminate makes the first
// settled screen crash the program that way, inside its key read with the
// terminal taken, so the tests see what a crash leaves behind.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "e2e/idle_mark.h"
#include "tools/korv_main.h"

namespace {

volatile int g_zero = 0, g_seven = 7;
volatile bool g_deeper = true;

__attribute__((noinline, no_sanitize("address"))) int overflow(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  return g_deeper ? overflow(depth + 1) + frame[0] : frame[0];
}

// A page of a file that has been cut short under its mapping.
void bus_error() {
  char name[] = "/tmp/korv-e2e-bus-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0 || ::ftruncate(fd, 4096) != 0) std::abort();
  auto* p = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  ::unlink(name);
  if (p == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::abort();
  (void)p[0];
}

[[gnu::noinline]] void uncaught() { throw std::runtime_error("uncaught"); }
void escapes() noexcept { uncaught(); }

// The faults as the hardware raises them, not as the sanitizers report them.
__attribute__((no_sanitize("undefined", "address"))) void crash(const char* how) {
  if (std::strcmp(how, "segv") == 0) *static_cast<volatile int*>(nullptr) = 1;
  if (std::strcmp(how, "bus") == 0) bus_error();
  if (std::strcmp(how, "fpe") == 0) g_zero = g_seven / g_zero;
  if (std::strcmp(how, "ill") == 0) __builtin_trap();
  if (std::strcmp(how, "abort") == 0) std::abort();
  if (std::strcmp(how, "stack") == 0) g_zero = overflow(1);
  if (std::strcmp(how, "terminate") == 0) escapes();
  std::_Exit(99);  // no such fault, or it did not happen
}

}  // namespace

int main(int argc, char** argv) {
  runtime::PosixTerminalOptions terminal;
  const char* fault = std::getenv("KORV_E2E_FAULT");
  if (fault && *fault) {
    terminal.on_settled = [fault] { crash(fault); };
  } else {
    terminal.on_settled = e2e::write_idle_mark;
  }
  return korv_main(argc, argv, std::move(terminal));
}
