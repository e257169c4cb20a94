"""Running korv in a real pseudo-terminal and korvutil as a child, with
the checks every run must pass: a clean exit status, no sanitizer report,
no hang, the terminal given back as it was lent."""
import atexit
import errno
import fcntl
import os
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import termios
import time

try:
    import pyte  # python3-pyte: the screen as a terminal shows it
except ImportError:  # scripts/deps installs it; without it no screen is read
    pyte = None

IDLE = b"\x1b]999;idle\x07"

KEYS = {
    "Up": b"\x1b[A", "Down": b"\x1b[B", "Right": b"\x1b[C", "Left": b"\x1b[D",
    "Home": b"\x1b[H", "End": b"\x1b[F", "PgUp": b"\x1b[5~", "PgDn": b"\x1b[6~",
    "Ins": b"\x1b[2~", "Del": b"\x1b[3~", "Enter": b"\r", "Esc": b"\x1b", "Tab": b"\t",
    "BS": b"\x7f", "CtrlW": b"\x17", "CtrlY": b"\x19", "CtrlU": b"\x15",
    "CtrlPgUp": b"\x1b[5;5~", "CtrlPgDn": b"\x1b[6;5~", "CtrlHome": b"\x1b[1;5H",
    "CtrlEnd": b"\x1b[1;5F", "CtrlLeft": b"\x1b[1;5D", "CtrlRight": b"\x1b[1;5C",
    "F1": b"\x1bOP", "F2": b"\x1bOQ", "F3": b"\x1bOR", "F4": b"\x1bOS", "F5": b"\x1b[15~",
    "F6": b"\x1b[17~", "F7": b"\x1b[18~", "F8": b"\x1b[19~", "F9": b"\x1b[20~",
    "F10": b"\x1b[21~",
}
_FN = {1: (b"1;%dP", True), 2: (b"1;%dQ", True), 3: (b"1;%dR", True), 4: (b"1;%dS", True),
       5: (b"15;%d~", False), 6: (b"17;%d~", False), 7: (b"18;%d~", False),
       8: (b"19;%d~", False), 9: (b"20;%d~", False), 10: (b"21;%d~", False)}
for _n, (_fmt, _) in _FN.items():
    KEYS["AltF%d" % _n] = b"\x1b[" + (_fmt % 3)
    KEYS["ShiftF%d" % _n] = b"\x1b[" + (_fmt % 2)
    KEYS["CtrlF%d" % _n] = b"\x1b[" + (_fmt % 5)

SANITIZER = re.compile(rb"(AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|"
                       rb"runtime error:|ThreadSanitizer|MemorySanitizer)")


def encode(step):
    """A script step: a key name, a quoted text ("'abc"), or raw bytes."""
    if isinstance(step, bytes):
        return step
    if step.startswith("'"):
        return step[1:].encode()
    return KEYS[step]


def sanitizer_env(logdir):
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "log_path=%s/san:detect_leaks=1:abort_on_error=0" % logdir
    env["UBSAN_OPTIONS"] = "log_path=%s/san:print_stacktrace=1" % logdir
    env["TERM"] = "xterm-256color"
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def sanitizer_reports(logdir):
    out = []
    for n in sorted(os.listdir(logdir)):
        if n.startswith("san"):
            with open(os.path.join(logdir, n), "rb") as f:
                out.append(f.read().decode("utf-8", "replace"))
            os.unlink(os.path.join(logdir, n))
    return out


def last_words(r):
    """What a run said last: korv's line after its screen, korvutil's stderr."""
    if r.output:
        i = r.output.rfind(b"\x1b[?1049l")
        return r.output[i + 8:][-300:].decode("utf-8", "replace").strip() if i >= 0 else ""
    return (r.stderr or r.stdout)[-300:].decode("utf-8", "replace").strip()


class Result:
    def __init__(self):
        self.status = None      # exit status, 128 + signal, None when it had to be killed
        self.findings = []      # what went wrong, one text each
        self.output = b""
        self.stdout = b""
        self.stderr = b""


_COPIES = {}  # program -> its copy where any user can run it


def _others_reach(path):
    """Every directory above `path` lets others through, and others may run
    it."""
    path = os.path.realpath(path)
    try:
        if os.stat(path).st_mode & 0o005 != 0o005:
            return False
        d = os.path.dirname(path)
        while True:
            if not os.stat(d).st_mode & stat.S_IXOTH:
                return False
            if d == "/":
                return True
            d = os.path.dirname(d)
    except OSError:
        return False


def program_for(path, uid):
    """The program at `path` as user `uid` can run it: itself where others
    reach it, else a copy in a directory of its own that they do (a clone
    in /root, mode 700, or a home of mode 750: the build is out of their
    reach). The copies go when the tests end."""
    if uid is None or _others_reach(path):
        return path
    if path not in _COPIES:
        d = tempfile.mkdtemp(prefix="korv-bin-")
        os.chmod(d, 0o755)
        atexit.register(shutil.rmtree, d, True)
        copy = os.path.join(d, os.path.basename(path))
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
        _COPIES[path] = copy
    return _COPIES[path]


def as_user(uid):
    """A function for the child that drops root (None: stay as we are)."""
    if uid is None:
        return None

    def drop():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    return drop


def run_tool(argv, cwd, timeout, logdir, crlf=False, uid=None):
    """korvutil ARGS: status, output, and the findings of the run itself."""
    r = Result()
    argv = [program_for(argv[0], uid)] + list(argv[1:])
    try:
        p = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout, env=sanitizer_env(logdir),
                           preexec_fn=as_user(uid))
    except subprocess.TimeoutExpired as e:
        r.findings.append("hang: still running after %ds" % timeout)
        r.stdout, r.stderr = e.stdout or b"", e.stderr or b""
        return r
    r.stdout, r.stderr = p.stdout, p.stderr
    r.status = p.returncode if p.returncode >= 0 else 128 - p.returncode
    if p.returncode < 0:
        r.findings.append("killed by signal %d" % -p.returncode)
    for rep in sanitizer_reports(logdir):
        r.findings.append("sanitizer: " + rep[:3000])
    if SANITIZER.search(p.stderr):
        r.findings.append("sanitizer on stderr: " + p.stderr[:3000].decode("utf-8", "replace"))
    for name, data in (("stdout", p.stdout.replace(b"\r\n", b"\n") if crlf else p.stdout),
                       ("stderr", p.stderr)):
        bad = sorted({c for c in data if (c < 32 and c not in (9, 10)) or c == 0x7F})
        if bad:
            i = next(i for i, c in enumerate(data) if c in bad)
            r.findings.append("raw control bytes %s on %s near %r" % (bad, name, data[max(0, i - 40):i + 20]))
    return r


# DEC private modes the program may change, with the state a shell expects.
MODE_DEFAULTS = {b"1049": b"l", b"47": b"l", b"1047": b"l", b"7": b"h", b"25": b"h", b"2004": b"l",
                 b"1000": b"l", b"1002": b"l", b"1003": b"l", b"1006": b"l", b"1": b"l"}
MODE_RE = re.compile(rb"\x1b\[\?([0-9;]+)([hl])")


def terminal_left(output):
    """The modes the program's output leaves set differently from a shell's."""
    state = {}
    for m in MODE_RE.finditer(output):
        for n in m.group(1).split(b";"):
            state[n] = m.group(2)
    bad = [n.decode() + state[n].decode() for n in state
           if n in MODE_DEFAULTS and state[n] != MODE_DEFAULTS[n]]
    pushes = len(re.findall(rb"\x1b\[>[0-9]*u", output))
    pops = len(re.findall(rb"\x1b\[<[0-9]*u", output))
    if pushes > pops:
        bad.append("kitty keyboard pushed %d, popped %d" % (pushes, pops))
    return bad


class Pty:
    """korv in a pseudo-terminal of rows x cols."""

    def __init__(self, argv, cwd, logdir, rows=25, cols=80, extra_env=None, uid=None):
        self.logdir = logdir
        env = sanitizer_env(logdir)
        env.update(extra_env or {})
        self.out = bytearray()
        self.screen = pyte.Screen(cols, rows) if pyte else None
        self.stream = pyte.ByteStream(self.screen) if pyte else None
        self.marks = 0
        self.leaving = False
        self.status = None
        fd, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.lent = termios.tcgetattr(slave)  # read before the program can change it
        argv = [program_for(argv[0], uid)] + list(argv[1:])
        pid = os.fork()
        if pid == 0:
            try:
                os.close(fd)
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for i in (0, 1, 2):
                    os.dup2(slave, i)
                os.chdir(cwd)
                if uid is not None:
                    as_user(uid)()
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        os.close(slave)
        os.set_blocking(fd, False)
        self.pid, self.fd = pid, fd
        self.start = time.monotonic()

    def pump(self, wait):
        """Reads what the program wrote for up to `wait` seconds; False once
        the terminal closed."""
        end = time.monotonic() + wait
        while True:
            left = end - time.monotonic()
            r, _, _ = select.select([self.fd], [], [], max(0.0, left))
            if not r:
                return True
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            except OSError as e:
                if e.errno == errno.EIO:
                    return False
                raise
            if not data:
                return False
            before = len(self.out)
            self.out += data
            try:
                if self.stream:
                    self.stream.feed(data)
            except Exception:  # the emulator's own limits are no finding
                pass
            tail = bytes(self.out[max(0, before - 16):])
            self.marks += tail.count(IDLE)
            # once it has given the screen back, what is typed meets the
            # cooked terminal (a Ctrl-S there would stop the program's output)
            if b"\x1b[?1049l" in tail:
                self.leaving = True
            if b"\x1b[?1049h" in tail:
                self.leaving = False
            if b"\x1b[c" in tail:  # the device attributes probe: answer as xterm
                try:
                    os.write(self.fd, b"\x1b[?62;22c")
                except OSError:
                    pass
            if time.monotonic() >= end:
                return True

    def write(self, data, wait=30.0):
        """Writes all of data, reading the program's output meanwhile: a
        program blocked on a full output buffer reads no input."""
        data = memoryview(data)
        end = time.monotonic() + wait
        while data and time.monotonic() < end and not self.leaving:
            _, w, _ = select.select([], [self.fd], [], 0.01)
            if w:
                try:
                    n = os.write(self.fd, data[:1024])
                    data = data[n:]
                    continue
                except BlockingIOError:
                    pass
                except OSError:
                    return False
            if not self.pump(0.005) or not self.alive():
                return False
        return not data

    def send(self, data, wait=5.0):
        """Sends bytes and waits up to `wait` for the next settled screen."""
        m = self.marks
        if not self.write(data):
            return False
        end = time.monotonic() + wait
        while self.marks == m and time.monotonic() < end and self.alive():
            if not self.pump(0.05):
                break
        return self.marks > m

    def settle(self, wait=10.0):
        """Waits for the first settled screen after start."""
        end = time.monotonic() + wait
        while self.marks == 0 and time.monotonic() < end and self.alive():
            if not self.pump(0.05):
                break
        return self.marks > 0

    def resize(self, rows, cols):
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        if self.screen:
            self.screen.resize(rows, cols)

    def text(self):
        """The screen as the terminal shows it, one line per row."""
        return "\n".join(self.screen.display) if self.screen else ""

    def wait_text(self, text, wait=5.0):
        end = time.monotonic() + wait
        while text not in self.text() and time.monotonic() < end and self.alive():
            if not self.pump(0.05):
                break
        return text in self.text()

    def alive(self):
        if self.status is not None:
            return False
        pid, st = os.waitpid(self.pid, os.WNOHANG)
        if pid == 0:
            return True
        self.status = os.WEXITSTATUS(st) if os.WIFEXITED(st) else 128 + os.WTERMSIG(st)
        return False

    def quit(self, timeout):
        """Esc and F10, one after the other, until the program ends: True
        when it ended within `timeout` seconds."""
        end = time.monotonic() + timeout
        keys = [b"\x1b", b"\x1b[21~"]
        i = 0
        while self.alive() and time.monotonic() < end:
            self.write(keys[i % 2])
            i += 1
            self.pump(0.3)
        while self.pump(0.05) and not self.alive():
            pass
        return not self.alive()

    def finish(self, timeout=20.0):
        """Ends the session and returns its Result."""
        r = Result()
        if not self.quit(timeout):
            r.findings.append("hang: Esc and F10 unanswered for %ds%s" % (timeout, self.stack()))
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.status = None
        else:
            self.pump(0.1)
        r.status = self.status
        r.output = bytes(self.out)
        if self.status is not None and self.status >= 128:
            r.findings.append("killed by signal %d" % (self.status - 128))
        if self.status is not None:
            try:
                now = termios.tcgetattr(self.fd)
            except termios.error:
                now = None
            if now is not None:
                for i, what in ((0, "iflag"), (1, "oflag"), (3, "lflag")):
                    if now[i] != self.lent[i]:
                        r.findings.append("terminal left changed: %s %#x, was %#x" % (what, now[i], self.lent[i]))
            left = terminal_left(r.output)
            if left:
                r.findings.append("terminal modes left set: " + ", ".join(left))
        for rep in sanitizer_reports(self.logdir):
            r.findings.append("sanitizer: " + rep[:3000])
        try:
            os.close(self.fd)
        except OSError:
            pass
        return r

    def stack(self):
        try:
            p = subprocess.run(["gdb", "-batch", "-p", str(self.pid), "-ex", "bt 30"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
            lines = [l for l in p.stdout.decode("utf-8", "replace").splitlines() if l.startswith("#")]
            return "\n" + "\n".join(lines[:30])
        except (OSError, subprocess.TimeoutExpired):
            return ""
