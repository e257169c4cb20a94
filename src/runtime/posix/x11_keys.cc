#include "runtime/posix/x11_keys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace runtime::posix {

namespace {

// The little of Xlib's interface used here (X11/Xlib.h is not needed).
struct Display;
using KeySym = unsigned long;
using KeyCode = unsigned char;
using IOErrorHandler = int (*)(Display*);
using IOErrorExitHandler = void (*)(Display*, void*);
using ErrorHandler = int (*)(Display*, void*);

struct Xlib {
  Display* (*open_display)(const char*) = nullptr;
  int (*close_display)(Display*) = nullptr;
  int (*query_keymap)(Display*, char*) = nullptr;
  KeyCode (*keysym_to_keycode)(Display*, KeySym) = nullptr;
  IOErrorHandler (*set_io_error_handler)(IOErrorHandler) = nullptr;
  void (*set_io_error_exit_handler)(Display*, IOErrorExitHandler, void*) = nullptr;
  ErrorHandler (*set_error_handler)(ErrorHandler) = nullptr;
};

template <typename F>
bool bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(::dlsym(lib, name));
  return f != nullptr;
}

// Loaded once and kept: libX11 is never unloaded while it may hold state.
const Xlib* load_xlib() {
  static const Xlib* xlib = []() -> const Xlib* {
    void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Xlib x;
    // Without the exit handler (libX11 before 1.7) a lost server would end
    // the program: not worth the Alt key bar.
    if (!bind(lib, "XOpenDisplay", x.open_display) ||
        !bind(lib, "XCloseDisplay", x.close_display) ||
        !bind(lib, "XQueryKeymap", x.query_keymap) ||
        !bind(lib, "XKeysymToKeycode", x.keysym_to_keycode) ||
        !bind(lib, "XSetIOErrorHandler", x.set_io_error_handler) ||
        !bind(lib, "XSetIOErrorExitHandler", x.set_io_error_exit_handler) ||
        !bind(lib, "XSetErrorHandler", x.set_error_handler))
      return nullptr;
    return &x;
  }();
  return xlib;
}

// Silent: Xlib's own handlers print on the terminal and end the program.
int quiet_io_error(Display*) { return 0; }
int quiet_error(Display*, void*) { return 0; }

uint64_t now_ms() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

constexpr uint64_t kAskEveryMs = 15;

// Xlib writes a refused connection ("Authorization required ...") on
// standard error, which is the program's screen: quiet while it connects.
class QuietStderr {
 public:
  QuietStderr() : saved_(::fcntl(2, F_DUPFD_CLOEXEC, 0)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

}  // namespace

struct X11Keyboard::Impl {
  const Xlib* x = nullptr;
  Display* dpy = nullptr;
  bool lost = false;
  KeyCode shift[2] = {}, ctrl[2] = {}, alt[4] = {};
  uint64_t asked_at = 0;
  bool asked = false;
  Modifiers last;

  static void on_lost(Display*, void* self) { static_cast<Impl*>(self)->lost = true; }

  bool down(const char keys[32], KeyCode k) const {
    return k != 0 && (static_cast<unsigned char>(keys[k / 8]) >> (k % 8)) & 1;
  }
};

bool x11_display_is_local(const char* display) {
  if (!display || !*display) return false;
  std::string d = display;
  const size_t colon = d.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = d.substr(0, colon);
  return host.empty() || host == "unix" || host == "localhost" || host == "127.0.0.1" ||
         host == "::1" || host[0] == '/';
}

std::unique_ptr<X11Keyboard> X11Keyboard::open() {
  const char* display = std::getenv("DISPLAY");
  if (!x11_display_is_local(display)) return nullptr;
  const Xlib* x = load_xlib();
  if (!x) return nullptr;
  x->set_io_error_handler(quiet_io_error);
  x->set_error_handler(quiet_error);
  Display* dpy = nullptr;
  {
    QuietStderr quiet;
    dpy = x->open_display(display);
  }
  if (!dpy) return nullptr;
  auto p = std::make_unique<Impl>();
  p->x = x;
  p->dpy = dpy;
  x->set_io_error_exit_handler(dpy, &Impl::on_lost, p.get());
  p->shift[0] = x->keysym_to_keycode(dpy, 0xffe1);  // Shift_L
  p->shift[1] = x->keysym_to_keycode(dpy, 0xffe2);  // Shift_R
  p->ctrl[0] = x->keysym_to_keycode(dpy, 0xffe3);   // Control_L
  p->ctrl[1] = x->keysym_to_keycode(dpy, 0xffe4);   // Control_R
  p->alt[0] = x->keysym_to_keycode(dpy, 0xffe9);    // Alt_L
  p->alt[1] = x->keysym_to_keycode(dpy, 0xffea);    // Alt_R
  p->alt[2] = x->keysym_to_keycode(dpy, 0xffe7);    // Meta_L: the Alt key of some layouts
  p->alt[3] = x->keysym_to_keycode(dpy, 0xffe8);    // Meta_R
  return std::unique_ptr<X11Keyboard>(new X11Keyboard(std::move(p)));
}

X11Keyboard::X11Keyboard(std::unique_ptr<Impl> p) : p_(std::move(p)) {}

// Also after a lost connection: Xlib then only frees it.
X11Keyboard::~X11Keyboard() { p_->x->close_display(p_->dpy); }

Modifiers X11Keyboard::held() {
  Impl& m = *p_;
  if (m.lost) return {};
  const uint64_t now = now_ms();
  if (m.asked && now - m.asked_at < kAskEveryMs) return m.last;
  char keys[32];
  std::memset(keys, 0, sizeof keys);
  m.x->query_keymap(m.dpy, keys);
  if (m.lost) return m.last = {};
  m.asked = true;
  m.asked_at = now;
  m.last.shift = m.down(keys, m.shift[0]) || m.down(keys, m.shift[1]);
  m.last.ctrl = m.down(keys, m.ctrl[0]) || m.down(keys, m.ctrl[1]);
  m.last.alt = false;
  for (KeyCode k : m.alt) m.last.alt |= m.down(keys, k);
  return m.last;
}

}  // namespace runtime::posix
