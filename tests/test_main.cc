// The test programs' main: GoogleTest; with KORV_TEST_SCRIPTS (the binaries
// that link the headless terminal), a terminal that goes away with keys or
// checks never read makes a failure of the running test.
#include <gtest/gtest.h>

#if KORV_TEST_SCRIPTS
#include "runtime/fake/headless.h"
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#if KORV_TEST_SCRIPTS
  fake::set_unfinished_script_handler([](const std::string& what) {
    // After a fatal failure the test stopped early: its leftovers say nothing new.
    if (!::testing::Test::HasFatalFailure()) ADD_FAILURE() << what;
  });
#endif
  return RUN_ALL_TESTS();
}
