// Window-mode playback under a real window manager (openbox on the test's own Xvfb): a target
// window on another virtual desktop is brought to the front as the window manager expects,
// and the macro plays into it.
#include "play_x11_fixture.h"

#include <X11/Xatom.h>

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

KeyEvent kev(std::uint16_t vk, bool up, std::uint32_t dt = 5) {
  KeyEvent e;
  e.dt = dt;
  e.vk = vk;
  e.up = up;
  return e;
}

// One CARDINAL or WINDOW of a property; none when absent.
std::optional<unsigned long> long_prop(Display* d, Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(d, name, False), actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &n, &after, &data) != Success)
    return std::nullopt;
  std::optional<unsigned long> out;
  if (data && n == 1 && format == 32) out = reinterpret_cast<unsigned long*>(data)[0];
  if (data) XFree(data);
  return out;
}

void client_message(Display* d, Window w, const char* type, long l0, long l1) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, type, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}

using DesktopsX11 = X11PlayFixture;

TEST_F(DesktopsX11, WindowOnAnotherDesktopIsPlayedInto) {
  Display* d = XOpenDisplay(xvfb_.display().c_str());
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  // The window first: openbox takes it over as it starts.
  PlayClient client(xvfb_.display(), 100, 100, 400, 300);
  ASSERT_TRUE(client.ok());
  ChildProcess wm({"/usr/bin/openbox", "--sm-disable"});
  ASSERT_TRUE(wm.ok());
  ASSERT_TRUE(x_wait_until(
      [&] {
        auto n = long_prop(d, root, "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL);
        return long_prop(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).has_value() && n && *n >= 2;
      },
      10000))
      << "openbox did not start";

  Window w = client.window();
  ASSERT_TRUE(x_wait_until([&] { return long_prop(d, w, "_NET_WM_DESKTOP", XA_CARDINAL).has_value(); }))
      << "openbox does not manage the window";
  // The window goes to the second desktop; the first stays shown.
  client_message(d, w, "_NET_WM_DESKTOP", 1, 2);
  ASSERT_TRUE(x_wait_until([&] {
    auto on = long_prop(d, w, "_NET_WM_DESKTOP", XA_CARDINAL);
    XWindowAttributes a;
    return on && *on == 1 && XGetWindowAttributes(d, w, &a) && a.map_state != IsViewable;
  }));
  ASSERT_EQ(long_prop(d, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL).value_or(99), 0u);

  MacroFile f = macro_of({Step{0, Act::Keys{{kev('J', false, 0), kev('J', true)}, std::string("j")}},
                          Step{10, Act::Click{0, 150, 130, 20, 1, 0}}});
  f.mode = "window";
  f.win = Win{own_exe_name(), "VornPlayTarget", 100, 100, 400, 300, 96};
  client.clear();
  ASSERT_TRUE(start(f));
  EXPECT_EQ(wait_idle(), "done");
  EXPECT_EQ(long_prop(d, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL).value_or(99), 1u);
  EXPECT_EQ(long_prop(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0), w);
  ASSERT_TRUE(client.wait_for([](const std::vector<ClientEvent>& ev) {
    bool key = false, click = false;
    for (auto& e : ev) {
      key = key || (e.type == KeyPress && e.keysym == XK_j);
      click = click || e.type == ButtonRelease;
    }
    return key && click;
  })) << client.events().size()
      << " events";
  auto presses = client.of_type(ButtonPress);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(std::make_pair(presses[0].x, presses[0].y), std::make_pair(50, 30));
  // openbox holds the pointer for a moment on a click into a client (its click-to-focus grab
  // replays the press), so the release may land just after the return to idle.
  EXPECT_TRUE(x_wait_until([&] { return server_held(xvfb_.display()).empty(); }, 2000));
  XCloseDisplay(d);
}

}  // namespace
}  // namespace vorn::test
