#include "platform/x11/inject_errors.h"

#include <mutex>
#include <set>

namespace vorn::x11 {
namespace {

std::mutex g_mu;
std::set<Display*> g_watched;  // under g_mu
std::set<Display*> g_lost;     // under g_mu
XIOErrorHandler g_previous_io = nullptr;

void io_exit_handler(Display* dpy, void*) {
  std::lock_guard lk(g_mu);
  g_lost.insert(dpy);
}

// Xlib's default I/O-error handler ends the process before the per-connection exit handler
// runs, so the process-wide one must return for the watched connections; the others keep the
// handler that was there before (the toolkit's, or Xlib's default).
int io_handler(Display* dpy) {
  XIOErrorHandler prev = nullptr;
  {
    std::lock_guard lk(g_mu);
    if (g_watched.count(dpy)) {
      g_lost.insert(dpy);
      return 0;
    }
    prev = g_previous_io;
  }
  if (prev) return prev(dpy);
  return 0;
}

}  // namespace

void watch_connection_loss(Display* dpy) {
  if (!dpy) return;
  static std::once_flag once;
  std::call_once(once, [] {
    XIOErrorHandler prev = XSetIOErrorHandler(io_handler);
    std::lock_guard lk(g_mu);
    g_previous_io = prev;
  });
  XSetIOErrorExitHandler(dpy, io_exit_handler, nullptr);
  std::lock_guard lk(g_mu);
  g_watched.insert(dpy);
  g_lost.erase(dpy);
}

void forget_connection_loss(Display* dpy) {
  std::lock_guard lk(g_mu);
  g_watched.erase(dpy);
  g_lost.erase(dpy);
}

bool connection_lost(Display* dpy) {
  std::lock_guard lk(g_mu);
  return g_lost.count(dpy) != 0;
}

}  // namespace vorn::x11
