#include "platform/x11/xwayland.h"

#include "platform/x11/xerror.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

namespace vorn::x11 {
namespace {

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::vector<std::string> environment_signs() {
  std::vector<std::string> out;
  if (const char* type = std::getenv("XDG_SESSION_TYPE"); type && std::string_view(type) == "wayland")
    out.push_back("XDG_SESSION_TYPE=wayland");
  if (const char* wl = std::getenv("WAYLAND_DISPLAY"); wl && *wl) out.push_back(std::string("WAYLAND_DISPLAY=") + wl);
  return out;
}

}  // namespace

std::vector<std::string> xwayland_signs(_XDisplay* dpy) {
  std::vector<std::string> out;
  if (!dpy) return out;
  int op = 0, ev = 0, er = 0;
  if (XQueryExtension(dpy, "XWAYLAND", &op, &ev, &er)) out.push_back("phan mo rong XWAYLAND");
  if (XQueryExtension(dpy, "XInputExtension", &op, &ev, &er)) {
    int n = 0;
    XDeviceInfo* devices = XListInputDevices(dpy, &n);
    for (int i = 0; devices && i < n; ++i)
      if (devices[i].name && starts_with(devices[i].name, "xwayland-"))
        out.push_back(std::string("thiet bi ") + devices[i].name);
    if (devices) XFreeDeviceList(devices);
  }
  if (XRRQueryExtension(dpy, &ev, &er)) {
    // The outputs as the server has them now, without making it probe the hardware.
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy))) {
      for (int i = 0; i < res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(dpy, res, res->outputs[i]);
        if (!info) continue;
        const std::string name(info->name, static_cast<std::size_t>(info->nameLen));
        if (starts_with(name, "XWAYLAND")) out.push_back("dau ra " + name);
        XRRFreeOutputInfo(info);
      }
      XRRFreeScreenResources(res);
    }
  }
  return out;
}

Result<SessionKind> read_session_kind(const std::string& display) {
  Display* dpy = open_quiet_display(display.empty() ? nullptr : display.c_str());
  if (!dpy) return err("khong mo duoc man hinh X11");
  SessionKind kind;
  kind.xwayland = xwayland_signs(dpy);
  close_quiet_display(dpy);
  kind.environment = environment_signs();
  return kind;
}

std::string session_log_line(const SessionKind& kind) {
  const std::string env = joined(kind.environment);
  if (kind.wayland())
    return "phien Wayland (XWayland: " + joined(kind.xwayland) + (env.empty() ? "" : "; moi truong: " + env) +
           "): chuot va ban phim cua desktop ngoai tam, khong ghi va phat duoc macro; hay dang nhap phien X11";
  if (env.empty()) return "phien X11";
  return "phien X11 (moi truong bao Wayland: " + env + ", nhung may chu X khong phai XWayland)";
}

}  // namespace vorn::x11
