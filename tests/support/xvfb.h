// An X server of its own for a test (Xvfb on a free display number), with
// keys pressed and released through xdotool.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace support {

class Xvfb {
 public:
  static bool available() {
    return std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") == 0;
  }

  // The server picks a free display itself (-displayfd), so tests that run
  // at once never share one. `auth`: a cookie file the server asks for.
  explicit Xvfb(const std::string& auth = "") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      if (auth.empty())
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset",
                 static_cast<char*>(nullptr));
      else
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-auth",
                 auth.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;
    std::string n;
    struct pollfd pf {
      fds[0], POLLIN, 0
    };
    char c;
    while (::poll(&pf, 1, 5000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') n += c;
    ::close(fds[0]);
    display_ = ":" + n;
  }
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  const std::string& display() const { return display_; }
  // xdotool keydown/keyup KEYSYM, then a pause past the keyboard state's
  // asking interval.
  void key(const char* how, const char* keysym) const {
    std::string cmd = "DISPLAY=" + display_ + " xdotool " + how + " " + keysym;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }

 private:
  std::string display_;
  pid_t pid_ = -1;
};

}  // namespace support
