#pragma once
// Windows and monitors as the engine sees them: the records Win and Mon of a recording, the
// search for a recorded window at playback time, and the placing of the bar window.
#include <cstdint>
#include <optional>

#include "vocab/winmon.h"
#include "platform/desktop.h"
#include "platform/shell.h"

namespace vorn {

// Every monitor in the order the platform's desktop reports them.
MonList list_monitors();

// The Win of a window: client origin and size (each at least 1), class, program file name and
// DPI (at least 48). None when the window is gone or its program cannot be found out.
std::optional<Win> capture_window(WindowId window);
// The same from an already read description (pure).
std::optional<Win> win_from_info(const WindowInfo& info);

// The target window: the window handle with its present description.
struct FoundWindow {
  WindowId handle = kNoWindow;
  Win win;
};

// The first visible top-level window (top of the stacking order first) whose class equals the
// recorded class exactly and whose program equals the recorded one ignoring ASCII case; a
// minimised one is restored (and given 350 ms).
std::optional<FoundWindow> find_target_window(const Win& recorded);

// True when both texts are equal ignoring the case of ASCII letters.
bool equal_ascii_nocase(std::string_view a, std::string_view b);

// Where the bar goes: centred on the first main monitor, top = its y + dpi / 8; with no main
// monitor x 0, width 1920, top 12.
struct BarPlace {
  std::int32_t left = 0;
  std::int32_t top = 0;
};
BarPlace bar_place(const MonList& monitors, std::int32_t bar_width);

// Shows and places (true) or hides (false) the bar window; nothing when the program's windows
// are not on the desktop (program_windows_on_desktop: the simulated one) or the shell has no bar
// window.
void show_bar(Shell& shell, bool show);

}  // namespace vorn
