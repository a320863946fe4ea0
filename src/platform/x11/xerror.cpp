#include "platform/x11/xerror.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <X11/Xlibint.h>  // XESetWireToError; after the standard headers (its min/max macros)
#undef min
#undef max

namespace vorn::x11 {
namespace {

struct Quiet {
  int trapped = 0;  // first error code since the last trap, per connection
  int depth = 0;
};

std::mutex g_mu;
std::map<Display*, Quiet>* g_quiet = nullptr;  // never freed: the handler may run at any time
XErrorHandler g_previous = nullptr;
XIOErrorHandler g_previous_io = nullptr;

// Records an error of a quiet connection; false when `dpy` is not one.
bool record_quiet(Display* dpy, const XErrorEvent* ev) {
  std::lock_guard lk(g_mu);
  auto it = g_quiet->find(dpy);
  if (it == g_quiet->end()) return false;
  if (it->second.trapped == 0) it->second.trapped = ev->error_code ? ev->error_code : -1;
  return true;
}

int handler(Display* dpy, XErrorEvent* ev) {
  if (record_quiet(dpy, ev)) return 0;
  XErrorHandler prev = nullptr;
  {
    std::lock_guard lk(g_mu);
    prev = g_previous;
  }
  return prev ? prev(dpy, ev) : 0;
}

// The connection's own error hook, which Xlib runs before the process-wide handler. That handler
// is not ours at all times: GDK replaces it while one of its error traps is set on the GTK thread,
// and its handler drops the errors of connections it did not open, so a BadAccess seen by another
// thread in that time would be lost. Returning False tells Xlib the error is dealt with.
Bool wire_error(Display* dpy, XErrorEvent* ev, xError*) { return record_quiet(dpy, ev) ? False : True; }

// A lost connection: for a quiet connection nothing happens here, so that its exit handler (see
// inject_errors.h) decides; Xlib's default handler would end the process at once.
int io_handler(Display* dpy) {
  XIOErrorHandler prev = nullptr;
  {
    std::lock_guard lk(g_mu);
    if (g_quiet->count(dpy)) return 0;
    prev = g_previous_io;
  }
  return prev ? prev(dpy) : 0;
}

// Whether the server has closed its end of the connection (gone or reset). Xlib cannot close a
// display whose server is gone: XCloseDisplay writes its last requests, meets the I/O error,
// and on a quiet connection (whose I/O error handler returns) can then wait for ever.
bool server_gone(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return true;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  if (p.revents & POLLIN) {
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  return false;
}

void ensure_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    g_quiet = new std::map<Display*, Quiet>();
    XErrorHandler prev = XSetErrorHandler(handler);
    XIOErrorHandler prev_io = XSetIOErrorHandler(io_handler);
    std::lock_guard lk(g_mu);
    g_previous = prev;
    g_previous_io = prev_io;
  });
}

}  // namespace

Display* open_quiet_display(const char* name) {
  ensure_handler();
  Display* dpy = XOpenDisplay(name && *name ? name : nullptr);
  if (!dpy) return nullptr;
  {
    std::lock_guard lk(g_mu);
    (*g_quiet)[dpy] = Quiet{};
  }
  for (int code = 1; code < 256; ++code) XESetWireToError(dpy, code, wire_error);
  return dpy;
}

void close_quiet_display(Display* dpy) {
  if (!dpy) return;
  if (server_gone(ConnectionNumber(dpy))) {
    // Only the socket is given back; Xlib's record of the display stays allocated.
    close(ConnectionNumber(dpy));
  } else {
    XCloseDisplay(dpy);
  }
  std::lock_guard lk(g_mu);
  g_quiet->erase(dpy);
}

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy), saved_(0) {
  if (!dpy_) return;
  XSync(dpy_, False);  // errors of earlier requests are not ours
  std::lock_guard lk(g_mu);
  auto it = g_quiet->find(dpy_);
  if (it != g_quiet->end()) {
    saved_ = it->second.trapped;
    it->second.trapped = 0;
    ++it->second.depth;
  }
}

ErrorTrap::~ErrorTrap() {
  if (!dpy_) return;
  std::lock_guard lk(g_mu);
  auto it = g_quiet->find(dpy_);
  if (it != g_quiet->end()) {
    --it->second.depth;
    if (it->second.trapped == 0) it->second.trapped = saved_;
  }
}

int ErrorTrap::error_code() {
  if (!dpy_) return 0;
  XSync(dpy_, False);
  std::lock_guard lk(g_mu);
  auto it = g_quiet->find(dpy_);
  return it == g_quiet->end() ? 0 : it->second.trapped;
}

}  // namespace vorn::x11
