// Terminal layer figures: the processor time an idle INKEY() loop takes in
// a real pseudo-terminal (beside a loop that never waits), how long the
// blanker's 20000 idle polls last, frame costs of the renderer, and the key
// decoder's speed (beside plain text through the same decoder).
//
//   term_bench WORKDIR [SECONDS]   (WORKDIR is not written to)
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/posix/terminal_posix.h"
#include "runtime/term/keyboard.h"
#include "runtime/term/keydecode.h"
#include "runtime/term/screen.h"

namespace {

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct ChildResult {
  double cpu_s = 0, wall_s = 0;
  double value = 0;  // what the child reported
  double value2 = 0;
};

struct Report {
  double value = 0, value2 = 0;
};

double self_cpu_s() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

// Runs `body` in a child on a fresh 80x25 pseudo-terminal, draining its
// output; the child reports one number through a pipe.
template <typename F>
ChildResult in_pty(F body) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  struct rusage before {};
  getrusage(RUSAGE_CHILDREN, &before);
  double t0 = now_s();
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    close(fds[0]);
    setenv("TERM", "xterm-256color", 1);
    Report v = body();
    if (write(fds[1], &v, sizeof v) != sizeof v) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  char buf[65536];
  for (;;) {
    struct pollfd pf {
      master, POLLIN, 0
    };
    if (poll(&pf, 1, 100) > 0 && read(master, buf, sizeof buf) <= 0) break;
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      pid = -1;
      break;
    }
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
  ChildResult r;
  r.wall_s = now_s() - t0;
  struct rusage after {};
  getrusage(RUSAGE_CHILDREN, &after);
  auto secs = [](const struct timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  r.cpu_s =
      secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
  Report rep;
  if (read(fds[0], &rep, sizeof rep) != sizeof rep) rep.value = -1;
  r.value = rep.value;
  r.value2 = rep.value2;
  close(fds[0]);
  close(master);
  return r;
}

// An idle loop of the browse kind for `secs` seconds: the polls and the
// processor time of the loop alone.
Report idle_loop(double secs, bool wait) {
  auto term = runtime::make_posix_terminal();
  runtime::Screen screen;
  runtime::Keyboard kb(*term, screen);
  term->enter();
  screen.say(0, 0, "idle");
  double end = now_s() + secs;
  double cpu0 = self_cpu_s();
  long polls = 0;
  while (now_s() < end) {
    int k = wait ? kb.inkey() : kb.poll();
    (void)term->held();
    if (k == 0) ++polls;
  }
  double cpu = self_cpu_s() - cpu0;
  term->leave();
  return Report{static_cast<double>(polls), cpu};
}

// Frames per second: every cell changing, or one cell changing.
Report frames(bool full, int n) {
  auto term = runtime::make_posix_terminal();
  runtime::Screen screen;
  term->enter();
  double t0 = now_s();
  for (int i = 0; i < n; ++i) {
    if (full) {
      screen.setcolor(i % 2 ? "W+/B" : "GR+/R");
      for (int r = 0; r < runtime::kRows; ++r)
        screen.say(r, 0, std::string(80, static_cast<char>(0xB0 + i % 3)));
    } else {
      screen.say(12, 40, std::string(1, static_cast<char>('a' + i % 26)));
    }
    term->show(screen);
  }
  double dt = now_s() - t0;
  term->leave();
  return Report{n / dt, 0};
}

double decode_rate(const std::string& bytes, int rounds, size_t& keys) {
  double t0 = now_s();
  keys = 0;
  for (int i = 0; i < rounds; ++i) keys += runtime::decode_codes(bytes).size();
  return (now_s() - t0) / static_cast<double>(keys);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: term_bench WORKDIR [SECONDS]\n");
    return 2;
  }
  double secs = argc > 2 ? std::atof(argv[2]) : 3.0;

  ChildResult idle = in_pty([&] { return idle_loop(secs, true); });
  ChildResult busy = in_pty([&] { return idle_loop(1.0, false); });
  double polls_per_s = idle.value / secs;
  std::printf(
      "idle INKEY() loop: %.2f%% of a core, %.2f%% with the start-up (reference: a loop "
      "that never waits %.0f%%)\n",
      100.0 * idle.value2 / secs, 100.0 * idle.cpu_s / idle.wall_s, 100.0 * busy.value2 / 1.0);
  std::printf(
      "idle polls: %.0f per second; 20000 polls (the blanker) take %.0f s "
      "(reference without waiting: %.2f s)\n",
      polls_per_s, 20000.0 / polls_per_s, 20000.0 / busy.value);

  ChildResult full = in_pty([] { return frames(true, 300); });
  ChildResult one = in_pty([] { return frames(false, 3000); });
  std::printf("frames: every cell changed %.0f/s, one cell changed %.0f/s\n", full.value,
              one.value);

  std::string keys, text;
  const char* seqs[] = {"\x1b[1;3P", "\x1b[5;5~", "\x1bOA", "\x1b[21~",
                        "\x1b[1;5D", "\xd0\x96",  "a",      "\r"};
  for (int i = 0; i < 20000; ++i) keys += seqs[i % 8];
  text.assign(keys.size(), 'x');
  size_t nk = 0, nt = 0;
  double per_key = decode_rate(keys, 20, nk);
  double per_char = decode_rate(text, 20, nt);
  std::printf(
      "decoder: %.0f ns per key of mixed sequences (reference: plain text %.0f ns per character)\n",
      per_key * 1e9, per_char * 1e9);
  return 0;
}
