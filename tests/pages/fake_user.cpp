// vorn-test-fake-user: the page tests' "user at the desk". It plays the mouse and the keyboard
// through Xvfb's own devices (so the program sees them as real hardware, not as XTEST input) and
// can put up a plain window of a chosen class for the program to find.
//
// Reads standard input, one command per line, and answers each with "ok" (or "err TEXT") once
// the server has processed it:
//   move X Y            pointer to (X, Y)
//   down B | up B       mouse button B (1..3) pressed / released
//   click B             press and release
//   key NAME down|up    key by keysym name ("Control_L", "F9", "a", "Escape", ...)
//   tap NAME            press and release
//   window CLASS X Y W H   maps a top-level window with that WM_CLASS class at that place
//   grab NAME MOD...    grabs that key with those modifiers (ctrl, alt, shift, super) on the
//                       root window, as another program owning a global shortcut would
//   held                answers "ok N": how many keys the server holds down
// The display is $DISPLAY. The program ends at the end of its input.
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int held_keys(Display* dpy) {
  char keys[32];
  XQueryKeymap(dpy, keys);
  int n = 0;
  for (int kc = 0; kc < 256; ++kc)
    if (keys[kc / 8] & (1 << (kc % 8))) ++n;
  return n;
}

}  // namespace

int main() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::cout << "err no DISPLAY" << std::endl;
    return 1;
  }
  vorn::test::FakeUser user(display);
  if (!user.ok()) {
    std::cout << "err no Xvfb devices on " << display << std::endl;
    return 1;
  }
  Display* own = XOpenDisplay(display);  // the windows of the "window" command
  std::vector<Window> windows;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string answer = "ok";
    if (cmd == "move") {
      int x = 0, y = 0;
      in >> x >> y;
      user.move(x, y);
    } else if (cmd == "down" || cmd == "up" || cmd == "click") {
      int b = 1;
      in >> b;
      if (cmd == "click")
        user.click(b);
      else
        user.button(b, cmd == "down");
    } else if (cmd == "key" || cmd == "tap") {
      std::string name, dir;
      in >> name >> dir;
      KeySym sym = XStringToKeysym(name.c_str());
      unsigned code = sym == NoSymbol ? 0 : user.keycode_of(sym);
      if (code == 0) {
        answer = "err no key " + name;
      } else if (cmd == "tap") {
        user.tap(code);
      } else {
        user.key(code, dir != "up");
      }
    } else if (cmd == "window" && own) {
      std::string cls;
      int x = 0, y = 0, w = 100, h = 100;
      in >> cls >> x >> y >> w >> h;
      Window win = XCreateSimpleWindow(own, DefaultRootWindow(own), x, y, static_cast<unsigned>(w),
                                       static_cast<unsigned>(h), 0, 0, WhitePixel(own, DefaultScreen(own)));
      XClassHint hint;
      std::string name = "vorn-page-target";
      hint.res_name = name.data();
      hint.res_class = cls.data();
      XSetClassHint(own, win, &hint);
      XStoreName(own, win, "page test target");
      XSizeHints size{};
      size.flags = USPosition | USSize;
      size.x = x;
      size.y = y;
      size.width = w;
      size.height = h;
      XSetWMNormalHints(own, win, &size);
      XMapWindow(own, win);
      XSync(own, False);
      windows.push_back(win);
    } else if (cmd == "grab" && own) {
      std::string name, mod;
      in >> name;
      unsigned mask = 0;
      while (in >> mod) {
        if (mod == "ctrl") mask |= ControlMask;
        if (mod == "alt") mask |= Mod1Mask;
        if (mod == "shift") mask |= ShiftMask;
        if (mod == "super") mask |= Mod4Mask;
      }
      KeySym sym = XStringToKeysym(name.c_str());
      unsigned code = sym == NoSymbol ? 0 : XKeysymToKeycode(own, sym);
      if (code == 0) {
        answer = "err no key " + name;
      } else {
        for (unsigned extra : {0u, static_cast<unsigned>(Mod2Mask), static_cast<unsigned>(LockMask),
                               static_cast<unsigned>(Mod2Mask | LockMask)})
          XGrabKey(own, static_cast<int>(code), mask | extra, DefaultRootWindow(own), True, GrabModeAsync,
                   GrabModeAsync);
        XSync(own, False);
      }
    } else if (cmd == "held" && own) {
      answer = "ok " + std::to_string(held_keys(own));
    } else if (!cmd.empty()) {
      answer = "err unknown " + cmd;
    }
    std::cout << answer << std::endl;
  }
  if (own) {
    for (Window w : windows) XDestroyWindow(own, w);
    XCloseDisplay(own);
  }
  return 0;
}
