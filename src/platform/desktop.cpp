#include "platform/desktop.h"

namespace vorn {

namespace {

bool is_desktop_class(const std::string& cls) { return cls == "Shell_TrayWnd" || cls == "Progman" || cls == "WorkerW"; }

}  // namespace

std::optional<WindowInfo> Desktop::recording_target() {
  WindowId w = foreground_window();
  if (w == kNoWindow || is_own_window(w)) return std::nullopt;
  // The desktop, a panel or the taskbar in the foreground: there is no program to bind to.
  auto info = window_info(w);
  if (!info || info->shell_part || is_desktop_class(info->cls)) return std::nullopt;
  return info;
}

}  // namespace vorn
