#pragma once
// The whole keyboard mapping as any client reads it, for the tests that watch spare keys being
// lent and given back. Header-only: only the X11 tests include it.
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace vorn::test {

// Through the client's connection `d`.
inline std::vector<KeySym> keymap_of(Display* d) {
  int min_kc = 0, max_kc = 0, per = 0;
  XDisplayKeycodes(d, &min_kc, &max_kc);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
  std::vector<KeySym> out(syms, syms + (max_kc - min_kc + 1) * per);
  XFree(syms);
  return out;
}

// Through a connection of its own to `display`; empty when there is none.
inline std::vector<KeySym> keymap_of(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  std::vector<KeySym> out = keymap_of(d);
  XCloseDisplay(d);
  return out;
}

}  // namespace vorn::test
