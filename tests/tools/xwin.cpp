// vorn-test-xwin: what a window manager sees of the program's windows, for the shell tests.
//   vorn-test-xwin list          one line per top-level window that has a WM_WINDOW_ROLE:
//                                ROLE VIEWABLE(0|1) X Y WIDTH HEIGHT SKIP_TASKBAR(0|1) ABOVE(0|1)
//   vorn-test-xwin focus         the role of the window that has the input focus ("none" else)
//   vorn-test-xwin focus-id      the X id (decimal) of that window ("none" else)
//   vorn-test-xwin close ROLE    sends the viewable window of that role WM_DELETE_WINDOW, as a
//                                window manager's close button does; the window is found anywhere
//                                in the tree, so also inside a window manager's frame
//   vorn-test-xwin ids ROLE      the X ids (decimal) of every viewable window of that role
//                                anywhere in the tree, one a line
//   vorn-test-xwin activate ID   asks the window manager to activate the window (raise and focus)
//   vorn-test-xwin pointer X Y   puts the pointer at (X, Y) of the screen
// The display is $DISPLAY.
#include "tools/xwindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vorn::test::find_role;
using vorn::test::role_of;
using vorn::test::send_close;

bool has_state(Display* dpy, Window w, const char* name) {
  Atom prop = XInternAtom(dpy, "_NET_WM_STATE", False);
  Atom want = XInternAtom(dpy, name, False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(dpy, w, prop, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) == Success && data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i)
      if (atoms[i] == want) found = true;
    XFree(data);
  }
  return found;
}

std::vector<Window> top_windows(Display* dpy) {
  Window root_ret, parent;
  Window* kids = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i) out.push_back(kids[i]);
    if (kids) XFree(kids);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* dpy = vorn::test::open_display();
  if (!dpy) return 1;
  const std::string cmd = argv[1];
  if (cmd == "list") {
    for (Window w : top_windows(dpy)) {
      const std::string role = role_of(dpy, w);
      if (role.empty()) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, w, &a)) continue;
      std::printf("%s %d %d %d %d %d %d %d\n", role.c_str(), a.map_state == IsViewable ? 1 : 0, a.x, a.y, a.width,
                  a.height, has_state(dpy, w, "_NET_WM_STATE_SKIP_TASKBAR") ? 1 : 0,
                  has_state(dpy, w, "_NET_WM_STATE_ABOVE") ? 1 : 0);
    }
    XCloseDisplay(dpy);
    return 0;
  }
  if (cmd == "focus" || cmd == "focus-id") {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    std::string role;
    // The focus may sit on a child of the top-level window.
    while (focus != None && focus != PointerRoot && role.empty()) {
      role = role_of(dpy, focus);
      if (!role.empty()) break;
      Window root_ret, parent = None;
      Window* kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy, focus, &root_ret, &parent, &kids, &n)) break;
      if (kids) XFree(kids);
      if (parent == root_ret) break;
      focus = parent;
    }
    if (role.empty())
      std::printf("none\n");
    else if (cmd == "focus")
      std::printf("%s\n", role.c_str());
    else
      std::printf("%lu\n", static_cast<unsigned long>(focus));
    XCloseDisplay(dpy);
    return 0;
  }
  if (cmd == "ids" && argc == 3) {
    std::vector<Window> found;
    vorn::test::find_roles(dpy, DefaultRootWindow(dpy), argv[2], found);
    for (Window w : found) std::printf("%lu\n", static_cast<unsigned long>(w));
    XCloseDisplay(dpy);
    return 0;
  }
  if (cmd == "activate" && argc == 3) {
    vorn::test::send_activate(dpy, static_cast<Window>(std::strtoul(argv[2], nullptr, 10)));
    XCloseDisplay(dpy);
    return 0;
  }
  if (cmd == "close" && argc == 3) {
    const Window w = find_role(dpy, DefaultRootWindow(dpy), argv[2]);
    if (w != None)
      send_close(dpy, w);
    else
      std::fprintf(stderr, "no window %s\n", argv[2]);
    XCloseDisplay(dpy);
    return w != None ? 0 : 1;
  }
  if (cmd == "pointer" && argc == 4) {
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, std::atoi(argv[2]), std::atoi(argv[3]));
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
  }
  return 2;
}
