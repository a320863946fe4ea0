#include "platform/x11/inject_errors.h"

#include <mutex>
#include <set>

namespace vorn::x11 {
namespace {

std::mutex g_mu;
std::set<Display*> g_lost;  // under g_mu

void io_exit_handler(Display* dpy, void*) {
  std::lock_guard lk(g_mu);
  g_lost.insert(dpy);
}

}  // namespace

void watch_connection_loss(Display* dpy) {
  if (!dpy) return;
  XSetIOErrorExitHandler(dpy, io_exit_handler, nullptr);
  std::lock_guard lk(g_mu);
  g_lost.erase(dpy);
}

void forget_connection_loss(Display* dpy) {
  std::lock_guard lk(g_mu);
  g_lost.erase(dpy);
}

bool connection_lost(Display* dpy) {
  std::lock_guard lk(g_mu);
  return g_lost.count(dpy) != 0;
}

}  // namespace vorn::x11
