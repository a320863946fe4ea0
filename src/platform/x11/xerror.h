#pragma once
// X protocol errors without leaving the process. Xlib's default error handler ends the program;
// a window that vanishes between two requests is ordinary here. The platform layer's connections
// are registered; errors on them are recorded (or ignored), errors on any other connection go to
// the handler that was in place before (GDK's, for example). A lost connection (I/O error) of a
// quiet connection is left to its exit handler (inject_errors.h: watch_connection_loss), which
// keeps the process alive; without one Xlib ends the process as usual.
#include <X11/Xlib.h>

namespace vorn::x11 {

// Opens a connection (nullptr/empty name: $DISPLAY) whose errors never end the process.
Display* open_quiet_display(const char* name);
// Closes a connection opened with open_quiet_display.
void close_quiet_display(Display* dpy);

// Collects the errors of a quiet connection between its construction and error_code().
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server (XSync) and gives the first error code since the trap was set, 0 when
  // none.
  int error_code();

 private:
  Display* dpy_;
  int saved_;
};

}  // namespace vorn::x11
