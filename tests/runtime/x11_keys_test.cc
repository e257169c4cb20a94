// The X server's keyboard state: which displays are asked, nothing without a
// server, the held modifiers of a real one (Xvfb, keys pressed with xdotool),
// and a server that goes away.
#include "runtime/posix/x11_keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/xvfb.h"

namespace {

using runtime::posix::X11Keyboard;

TEST(X11Keys, OnlyLocalDisplaysAreAsked) {
  const struct {
    const char* display;
    bool local;
  } cases[] = {
      {":0", true},
      {":1.0", true},
      {"unix:0", true},
      {"localhost:10.0", true},
      {"/tmp/launch-x/org.x:0", true},
      {"example.org:0", false},
      {"10.1.2.3:0", false},
      {"", false},
      {"nocolon", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runtime::posix::x11_display_is_local(c.display), c.local) << c.display;
  EXPECT_FALSE(runtime::posix::x11_display_is_local(nullptr));
}

TEST(X11Keys, NoServerNoKeyboard) {
  ::unsetenv("DISPLAY");
  EXPECT_EQ(X11Keyboard::open(), nullptr);
  ::setenv("DISPLAY", ":987", 1);  // nobody listens there
  EXPECT_EQ(X11Keyboard::open(), nullptr);
}

TEST(X11Keys, HeldModifiersOfARealServerAndItsEnd) {
  if (!support::Xvfb::available()) GTEST_SKIP() << "Xvfb or xdotool not installed";
  support::Xvfb x;
  ::setenv("DISPLAY", x.display().c_str(), 1);
  std::unique_ptr<X11Keyboard> kb = X11Keyboard::open();
  ASSERT_NE(kb, nullptr);
  runtime::Modifiers m = kb->held();
  EXPECT_FALSE(m.shift || m.ctrl || m.alt);
  const struct {
    const char* keysym;
    bool runtime::Modifiers::*which;
  } keys[] = {{"Alt_L", &runtime::Modifiers::alt},
              {"Shift_R", &runtime::Modifiers::shift},
              {"Control_L", &runtime::Modifiers::ctrl}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.keysym);
    x.key("keydown", k.keysym);
    m = kb->held();
    EXPECT_TRUE(m.*k.which);
    EXPECT_EQ(m.shift + m.ctrl + m.alt, 1);
    x.key("keyup", k.keysym);
    m = kb->held();
    EXPECT_FALSE(m.*k.which);
  }
  // The server ends: nothing is held any more, and the program goes on.
  x.key("keydown", "Alt_L");
  EXPECT_TRUE(kb->held().alt);
  x.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  m = kb->held();
  EXPECT_FALSE(m.shift || m.ctrl || m.alt);
  EXPECT_FALSE(kb->held().alt);
}

}  // namespace
