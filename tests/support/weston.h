#pragma once
// A Wayland desktop for one test: weston with XWayland, on a Wayland socket and a runtime folder
// of its own, stopped with everything it started (its helper clients, XWayland) in the
// destructor, also when the test fails.
//
//   vorn::test::Weston w;                         // headless: no outputs drawn, no seat
//   vorn::test::Weston w(Weston::Backend::nested); // in an Xvfb of its own, whose mouse and
//                                                  // keyboard are the compositor's seat
//   ASSERT_TRUE(w.ok()) << w.error();
//   w.x_display();       // XWayland's display, ":N", for the X11 programs of the session
//   w.wayland_display(); // the socket's name, for WAYLAND_DISPLAY (with runtime_dir())
//
// Headless weston has no seat: XWayland then has no input devices of its own and its X11
// windows never get the keyboard focus. Nested in an Xvfb it has one, as a desktop has: XWayland
// shows the seat's devices ("xwayland-pointer:N", ...) and a new X11 window gets the focus.
#include <memory>
#include <string>

#include "support/xvfb.h"

namespace vorn::test {

class Weston {
 public:
  enum class Backend { headless, nested };

  explicit Weston(Backend backend = Backend::headless);
  ~Weston();
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  const std::string& x_display() const { return x_display_; }
  const std::string& wayland_display() const { return socket_; }
  const std::string& runtime_dir() const { return runtime_dir_; }
  // The compositor's own log, for a failure's message.
  std::string log() const;

 private:
  bool start(const std::string& socket);
  void stop();

  std::string error_;
  std::unique_ptr<Xvfb> host_;  // nested: the X server weston's window lives on
  std::unique_ptr<ChildProcess> weston_;
  std::string runtime_dir_;
  std::string socket_;
  std::string x_display_;
};

}  // namespace vorn::test
