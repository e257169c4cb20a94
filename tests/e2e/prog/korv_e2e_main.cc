// korv_e2e: korv as the product's main builds it, with the terminal marking
// each settled screen for the real-terminal harness.
#include "e2e/idle_mark.h"
#include "tools/korv_main.h"

int main(int argc, char** argv) {
  runtime::PosixTerminalOptions terminal;
  terminal.on_settled = e2e::write_idle_mark;
  return korv_main(argc, argv, std::move(terminal));
}
