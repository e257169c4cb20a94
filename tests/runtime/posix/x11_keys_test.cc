// The X server's keyboard state: which displays are asked, nothing without a
// server, the held modifiers of a real one (Xvfb, keys pressed with xdotool),
// and a server that goes away.
#include "runtime/posix/x11_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

// A server that refuses the connection: no keyboard, and nothing written on
// standard error (the program's screen).
TEST(X11Keys, ARefusedConnectionSaysNothing) {
  if (!support::Xvfb::available() || std::system("command -v xauth >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb, xdotool or xauth not installed";
  const std::string cookies =
      std::filesystem::temp_directory_path() / ("korv-xauth-" + std::to_string(::getpid()));
  ASSERT_EQ(std::system(
                ("xauth -q -f " + cookies + " add :0 . 0123456789abcdef0123456789abcdef").c_str()),
            0);
  support::Xvfb x(cookies);
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("XAUTHORITY", "/nonexistent", 1);
  const std::string errors = cookies + ".err";
  const int saved = ::dup(2);
  const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, 2);
  std::unique_ptr<X11Keyboard> kb = X11Keyboard::open();
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  EXPECT_EQ(kb, nullptr);
  EXPECT_EQ(std::filesystem::file_size(errors), 0u);
  std::filesystem::remove(errors);
  std::filesystem::remove(cookies);
}

}  // namespace
