#pragma once
// Whether the X server is XWayland, the X server that a Wayland compositor runs for its X11
// programs. There the program's X11 input reaches X11 programs only: what the user does over
// the windows of the programs that speak Wayland never arrives, a playback could type only into
// X11 windows, and its guard could not see the user. The X11 capture source refuses to install
// there (so a recording and a playback end as when the hooks cannot start), and start-up says
// which session it found.
//
// The X server's own signs decide: its extension "XWAYLAND" (XWayland 23.1 on), its input devices
// ("xwayland-pointer:13", "xwayland-keyboard:13", ..., present while the compositor's seat has a
// pointer or keyboard) and its RandR outputs ("XWAYLAND0", ...). The environment
// (XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY) is only said beside them: a variable left over in
// an X11 session does not make an ordinary X server out of reach, and an environment without
// them (a cleared one) does not bring XWayland's within reach.
#include "common/result.h"

#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace vorn::x11 {

// What the capture source's install gives on XWayland, and the hook's failure logs.
inline constexpr std::string_view kWaylandRefusal =
    "phien Wayland: chuot va ban phim cua desktop ngoai tam (may chu X la XWayland, chi thay cac chuong trinh X11)";

struct SessionKind {
  // The X server's signs of XWayland ("phan mo rong XWAYLAND", "thiet bi xwayland-pointer:13",
  // "dau ra XWAYLAND0"); none on any other X server.
  std::vector<std::string> xwayland;
  // The environment's signs of a Wayland session ("XDG_SESSION_TYPE=wayland",
  // "WAYLAND_DISPLAY=wayland-0").
  std::vector<std::string> environment;

  bool wayland() const { return !xwayland.empty(); }
};

// The X server's signs of XWayland, asked on `dpy` (XInput 1 only, so that the connection's
// XInput 2 version is left for its owner to choose).
std::vector<std::string> xwayland_signs(_XDisplay* dpy);

// The session the display named `display` (empty: $DISPLAY) belongs to, asked through a
// connection of its own; an error when the display cannot be opened.
Result<SessionKind> read_session_kind(const std::string& display = {});

// The start-up's log line for it.
std::string session_log_line(const SessionKind& kind);

}  // namespace vorn::x11
