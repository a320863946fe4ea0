#pragma once
// What the shell test tools share about the program's X windows.
#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vorn::test {

// The display of $DISPLAY; says so on standard error when there is none.
inline Display* open_display() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) std::fprintf(stderr, "no display\n");
  return dpy;
}

// The window's WM_WINDOW_ROLE, or empty.
inline std::string role_of(Display* dpy, Window w) {
  Atom role = XInternAtom(dpy, "WM_WINDOW_ROLE", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string r;
  if (XGetWindowProperty(dpy, w, role, 0, 256, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
      data) {
    r.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return r;
}

// Every viewable window with the role, depth first below `w` (a few levels down, so also inside
// a window manager's frames).
inline void find_roles(Display* dpy, Window w, const std::string& role, std::vector<Window>& out, int depth = 0) {
  Window root_ret, parent;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root_ret, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    if (role_of(dpy, kids[i]) == role) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable) out.push_back(kids[i]);
    } else if (depth < 3) {
      find_roles(dpy, kids[i], role, out, depth + 1);
    }
  }
  if (kids) XFree(kids);
}

// The first of them; None when there is none.
inline Window find_role(Display* dpy, Window w, const std::string& role) {
  std::vector<Window> found;
  find_roles(dpy, w, role, found);
  return found.empty() ? None : found.front();
}

// Asks the window manager to activate the window (raise it and give it the focus), as a pager
// does (_NET_ACTIVE_WINDOW).
inline void send_activate(Display* dpy, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: the window manager does as it is told
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(dpy, False);
}

// Sends the window WM_DELETE_WINDOW, as a window manager's close button does.
inline void send_close(Display* dpy, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &e);
  XSync(dpy, False);
}

}  // namespace vorn::test
