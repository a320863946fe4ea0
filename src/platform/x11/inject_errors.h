#pragma once
// A lost X connection must not end the process: Xlib's default I/O-error path exits. For the
// injector's and the hotkey service's connections (opened with open_quiet_display, xerror.h),
// `watch_connection_loss` installs an I/O-error exit handler that only marks the connection as
// lost; every later use of it then answers "X connection lost" instead of touching it.
#include <X11/Xlib.h>

namespace vorn::x11 {

void watch_connection_loss(Display* dpy);
// Before closing the connection.
void forget_connection_loss(Display* dpy);
bool connection_lost(Display* dpy);

}  // namespace vorn::x11
