#pragma once
// The desktop as the engine sees it: windows, monitors, the lock state of the input desktop and
// the kind of the focused field. One implementation per backend (X11:
// src/platform/x11/x11_desktop.h; the simulated desktop of the no-input test mode:
// src/platform/sim).
//
// Every method may be called from any thread and never throws; a window that has gone away in
// the meantime is simply reported as absent. All coordinates are desktop pixels (physical pixels
// of the whole virtual desktop, origin at its top-left corner).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// A top-level or child window of the desktop (an HWND on Windows, an X window id on X11).
using WindowId = uint64_t;
inline constexpr WindowId kNoWindow = 0;

// What capture_window needs of one window.
struct WindowInfo {
  std::string exe;    // file name of the window's program (last path component), valid UTF-8;
                      // empty when the program cannot be found out
  std::string cls;    // window class name (at most 255 characters), valid UTF-8
  std::string title;  // window title, valid UTF-8 (for logs and diagnostics only)
  int32_t x = 0;      // screen position of the client area's top-left corner
  int32_t y = 0;
  int32_t w = 0;  // client area size as reported (may be 0; callers apply their minimum)
  int32_t h = 0;
  uint32_t dpi = 0;        // DPI of the monitor the window is on; 0 when unknown
  uint32_t pid = 0;        // process id of the owning program; 0 when unknown
  bool visible = false;    // shown (a minimised window still counts as visible, as on Windows)
  bool minimized = false;  // minimised / iconified
  // Part of the desktop shell rather than of a program: the desktop (root) window, the desktop's
  // icon window, a panel, taskbar or dock. Never the target window of a recording.
  bool shell_part = false;
};

// One display monitor.
struct MonitorInfo {
  int32_t x = 0;  // the whole monitor rectangle, not its work area
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  uint32_t dpi = 96;  // from the physical size; 96 when unknown
  bool main = false;  // the primary monitor
  std::string name;   // for diagnostics
};

// Watches whether the keyboard focus is in a password field. Belongs to one thread (the
// password watcher): create it there, use it there, destroy it there.
class PasswordProbe {
 public:
  virtual ~PasswordProbe() = default;
  // True when the focused element of the desktop is a password field. Any failure of the
  // query counts as false.
  virtual bool focused_is_password() = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // ---- Windows ----

  // The deepest window under the point (WindowFromPoint); kNoWindow when none or on failure.
  virtual WindowId window_at(int32_t x, int32_t y) = 0;
  // The top-level window that holds the window (GetAncestor with GA_ROOT): the application's
  // own window, not a window-manager frame. kNoWindow on failure or for the desktop itself.
  virtual WindowId top_level_of(WindowId w) = 0;
  // The window that has the keyboard focus now, as a top-level window (GetForegroundWindow);
  // kNoWindow when none (focus on the desktop).
  virtual WindowId foreground_window() = 0;
  // Whether the window still exists (IsWindow).
  virtual bool window_exists(WindowId w) = 0;
  // The description of a window, or none when it does not exist (anymore).
  virtual std::optional<WindowInfo> window_info(WindowId w) = 0;
  // All top-level application windows, top of the stacking order first (EnumWindows), visible
  // or not.
  virtual std::vector<WindowId> top_level_windows() = 0;
  // Brings a minimised window back to its normal state (ShowWindow SW_RESTORE). False when the
  // request could not be made.
  virtual bool restore_window(WindowId w) = 0;
  // Asks for the window to become the foreground window and take the keyboard focus
  // (SetForegroundWindow). False when the request could not be made; whether it took effect is
  // seen through foreground_window().
  virtual bool activate_window(WindowId w) = 0;
  // Whether the window belongs to this process.
  virtual bool is_own_window(WindowId w) = 0;

  // The window a recording that starts now binds to, described: the foreground window, unless
  // there is none, it belongs to this process, or it is part of the desktop shell (shell_part,
  // or the class of the taskbar or the desktop: "Shell_TrayWnd", "Progman", "WorkerW"). None
  // then. The simulated desktop answers its front window as it was set.
  virtual std::optional<WindowInfo> recording_target();

  // ---- Monitors ----

  // Every monitor in the order the system reports them.
  virtual std::vector<MonitorInfo> monitors() = 0;

  // ---- Session ----

  // Whether the input desktop is locked (lock screen). False when that cannot be found out.
  virtual bool input_desktop_locked() = 0;

  // A password-field probe for the calling thread. None when no probe can be made, among
  // others when the desktop's accessibility service cannot be reached: the recorder then refuses
  // to record rather than store typed passwords.
  virtual std::unique_ptr<PasswordProbe> open_password_probe() = 0;
  // Whether the desktop can have password fields at all; a recording on a desktop without them
  // needs no password watcher (the simulated desktop of the test mode).
  virtual bool has_password_fields() { return true; }
  // Whether the program's own windows stand on this desktop. Only then does the engine move them
  // out of the way around a recording or a playback (the main window steps aside, the bar
  // shows) and bring the main window forward for a question; the simulated desktop of the test
  // mode holds none of them, so they stay as they are.
  virtual bool holds_program_windows() { return true; }
};

}  // namespace vorn
