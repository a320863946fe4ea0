#pragma once
// The whole keyboard mapping as any client reads it, for the tests that watch spare keys being
// lent and given back, and the XTEST keyboard the program's keys go through. Header-only: only
// the X11 tests include it.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdio>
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

namespace vorn::test {

// The whole keyboard description of the display's core keyboard as xkbcomp writes it (types,
// keysyms, actions, modifiers): two are equal when every key behaves the same. Empty when it
// cannot be read.
inline std::string xkb_text(const std::string& display) {
  std::string cmd = "xkbcomp -xkb " + display + " - 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace vorn::test

namespace vorn::test {

// The device id of the XTEST slave keyboard (the one injected keys go through); -1 when there is
// none.
inline int xtest_keyboard(Display* d) {
  int n = 0, id = -1;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
  for (int i = 0; info && i < n; ++i)
    if (info[i].use == XISlaveKeyboard && std::string(info[i].name).find("XTEST") != std::string::npos)
      id = info[i].deviceid;
  if (info) XIFreeDeviceInfo(info);
  return id;
}

}  // namespace vorn::test
