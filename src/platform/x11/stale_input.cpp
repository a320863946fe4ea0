#include "platform/x11/stale_input.h"

#include "platform/x11/xerror.h"

#include <X11/Xlib.h>
#include <X11/extensions/XI.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro; vorn::Status is meant below

#include <bitset>
#include <cstring>
#include <vector>

namespace vorn::x11 {
namespace {

struct DeviceState {
  std::bitset<256> keys;
  std::bitset<256> buttons;
};

// What one slave device holds (XInput 1 device state); false when it cannot be read.
bool query_device(Display* dpy, int id, DeviceState& out) {
  ErrorTrap trap(dpy);
  XDevice* dev = XOpenDevice(dpy, static_cast<XID>(id));
  if (trap.error_code() != 0 || !dev) return false;
  XDeviceState* st = XQueryDeviceState(dpy, dev);
  bool ok = st != nullptr;
  if (st) {
    XInputClass* c = st->data;
    for (int i = 0; i < st->num_classes; ++i) {
      if (c->c_class == KeyClass) {
        auto* k = reinterpret_cast<XKeyState*>(c);
        for (int kc = 0; kc < 256 && kc / 8 < 32; ++kc)
          if (k->keys[kc / 8] & (1 << (kc % 8))) out.keys.set(static_cast<std::size_t>(kc));
      } else if (c->c_class == ButtonClass) {
        auto* b = reinterpret_cast<XButtonState*>(c);
        for (int n = 1; n < 256 && n < b->num_buttons + 1; ++n)
          if (b->buttons[n / 8] & (1 << (n % 8))) out.buttons.set(static_cast<std::size_t>(n));
      }
      c = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(c) + c->length);
    }
    XFreeDeviceState(st);
  }
  XCloseDevice(dpy, dev);
  (void)trap.error_code();
  return ok;
}

}  // namespace

Result<StaleInput> release_stale_xtest_input(const std::string& display) {
  Display* dpy = open_quiet_display(display.empty() ? nullptr : display.c_str());
  if (!dpy) return err("cannot open the X display");
  struct Closer {
    Display* d;
    ~Closer() { close_quiet_display(d); }
  } closer{dpy};
  int ev = 0, er = 0, maj = 0, min = 0, xi_op = 0;
  if (!XTestQueryExtension(dpy, &ev, &er, &maj, &min)) return err("no XTEST extension on the display");
  if (!XQueryExtension(dpy, "XInputExtension", &xi_op, &ev, &er)) return err("no XInputExtension on the display");
  int xi_maj = 2, xi_min = 0;
  if (XIQueryVersion(dpy, &xi_maj, &xi_min) != Success) return err("no XInput 2 on the display");

  // Held by the XTEST slaves, held by the other slaves.
  DeviceState injected, physical;
  bool injected_known = false;
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &n);
  for (int i = 0; info && i < n; ++i) {
    const auto& d = info[i];
    if (d.use != XISlaveKeyboard && d.use != XISlavePointer) continue;
    const bool xtest = d.name && std::strstr(d.name, "XTEST") != nullptr;
    DeviceState st;
    if (!query_device(dpy, d.deviceid, st)) continue;
    DeviceState& into = xtest ? injected : physical;
    into.keys |= st.keys;
    into.buttons |= st.buttons;
    injected_known = injected_known || xtest;
  }
  if (info) XIFreeDeviceInfo(info);
  if (!injected_known) {
    // The XTEST devices' own state cannot be read: what the server shows as down (keys of the
    // keymap, pointer buttons 1-5) less what the other devices hold.
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    for (unsigned kc = 8; kc < 256; ++kc)
      if (keys[kc / 8] & (1 << (kc % 8))) injected.keys.set(kc);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask))
      for (unsigned b = 1; b <= 5; ++b)
        if (mask & (Button1Mask << (b - 1))) injected.buttons.set(b);
  }

  StaleInput out;
  ErrorTrap trap(dpy);
  for (unsigned kc = 8; kc < 256; ++kc) {
    if (!injected.keys.test(kc) || physical.keys.test(kc)) continue;
    XTestFakeKeyEvent(dpy, kc, False, CurrentTime);
    out.keys.push_back(kc);
  }
  for (unsigned b = 1; b < 256; ++b) {
    if (!injected.buttons.test(b) || physical.buttons.test(b)) continue;
    XTestFakeButtonEvent(dpy, b, False, CurrentTime);
    out.buttons.push_back(b);
  }
  XSync(dpy, False);
  (void)trap.error_code();
  return out;
}

}  // namespace vorn::x11
