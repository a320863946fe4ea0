#include "engine/win/win.h"

#include <chrono>
#include <thread>

#include "engine/platform.h"
#include "engine/state.h"

namespace vorn {

MonList list_monitors() {
  MonList out;
  auto p = current_platform();
  if (!p->desktop) return out;
  for (const MonitorInfo& m : p->desktop->monitors()) {
    out.push_back(Mon{m.x, m.y, m.w, m.h, m.dpi == 0 ? 96u : m.dpi, m.main});
  }
  return out;
}

std::optional<Win> win_from_info(const WindowInfo& info) {
  if (info.exe.empty()) return std::nullopt;
  Win w;
  w.exe = info.exe;
  w.cls = info.cls;
  w.x = info.x;
  w.y = info.y;
  w.w = info.w < 1 ? 1 : info.w;
  w.h = info.h < 1 ? 1 : info.h;
  w.dpi = info.dpi < 48 ? 48u : info.dpi;
  return w;
}

std::optional<Win> capture_window(WindowId window) {
  if (window == kNoWindow) return std::nullopt;
  auto p = current_platform();
  if (!p->desktop) return std::nullopt;
  auto info = p->desktop->window_info(window);
  if (!info) return std::nullopt;
  return win_from_info(*info);
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<FoundWindow> find_target_window(const Win& recorded) {
  auto p = current_platform();
  if (!p->desktop) return std::nullopt;
  Desktop& d = *p->desktop;
  WindowId taken = kNoWindow;
  std::optional<WindowInfo> taken_info;
  for (WindowId w : d.top_level_windows()) {
    auto info = d.window_info(w);
    if (!info || !info->visible) continue;
    if (info->cls != recorded.cls) continue;
    if (!equal_ascii_nocase(info->exe, recorded.exe)) continue;
    taken = w;
    taken_info = std::move(info);
    break;
  }
  if (taken == kNoWindow) return std::nullopt;
  if (taken_info->minimized) {
    (void)d.restore_window(taken);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
  }
  auto win = capture_window(taken);
  if (!win) return std::nullopt;
  return FoundWindow{taken, std::move(*win)};
}

BarPlace bar_place(const MonList& monitors, std::int32_t bar_width) {
  std::int64_t ax = 0, aw = 1920, top = 12;
  for (const Mon& m : monitors) {
    if (m.main) {
      ax = m.x;
      aw = m.w;
      top = static_cast<std::int64_t>(m.y) + static_cast<std::int64_t>(m.dpi / 8);
      break;
    }
  }
  std::int64_t left = ax + (aw - bar_width) / 2;
  auto clamp32 = [](std::int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
  };
  return BarPlace{clamp32(left), clamp32(top)};
}

void show_bar(Shell& shell, bool show) {
  if (!program_windows_on_desktop()) return;
  try {
    if (!shell.has_window("bar")) return;
    if (!show) {
      shell.window_hide("bar");
      return;
    }
    auto size = shell.window_size("bar");
    std::int32_t width = size ? size->first : 0;
    BarPlace at = bar_place(list_monitors(), width);
    shell.window_move("bar", at.left, at.top);
    shell.window_show_inactive("bar");
  } catch (...) {
  }
}

}  // namespace vorn
