// The test programs' main: GoogleTest, with a headless terminal that goes
// away with keys or checks never read made a failure of the running test.
#include <gtest/gtest.h>

#include "runtime/fake/headless.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  fake::set_unfinished_script_handler([](const std::string& what) {
    // After a fatal failure the test stopped early: its leftovers say nothing new.
    if (!::testing::Test::HasFatalFailure()) ADD_FAILURE() << what;
  });
  return RUN_ALL_TESTS();
}
