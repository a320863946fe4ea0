#pragma once
// The playback guard: the one check the player makes before every wait slice (at most 10 ms
// apart) and while paused. It answers why playback must stop, or nothing. Also the reader of
// the fixed hotkey settings ("hotRec", "hotPlay").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/guard/hotkey_text.h"
#include "common/result.h"
#include "platform/desktop.h"
#include "platform/shell.h"

namespace vorn {

// One per playback, owned by the player thread.
struct PlayGuard {
  std::uint32_t window_mode = 0;  // 1 when a target window is watched
  WindowId window = kNoWindow;    // the target window (window mode)
  Shell* shell = nullptr;
  double last_check = 0;          // clock_ms of the last slow check (0: the first call runs them)
  double last_progress_time = 0;  // the player's progress reports
  std::uint32_t last_progress_run = 1;
};

// Stop reasons of the guard.
inline constexpr std::string_view kWhyUser = "user";
inline constexpr std::string_view kWhyHotkey = "hotkey";
inline constexpr std::string_view kWhyEsc = "esc";
inline constexpr std::string_view kWhyLock = "lock";
inline constexpr std::string_view kWhyClosed = "closed";

// In order: the stop request ("user"), the stop hotkey ("hotkey"), Escape held 500 ms or more
// ("esc"); then, at most every 300 ms, a locked input desktop ("lock") and, in window mode, a
// target window that is gone ("closed"). Flags are only read, never cleared.
std::optional<std::string_view> guard_stop_reason(PlayGuard& guard);

// The text of the fixed hotkey setting of an action: "hotRec" for exactly "rec", "hotPlay" for
// every other text. A string value is given as it is (also when empty); any other value or none
// gives the empty text. Fails only when the settings lock is poisoned.
Result<std::string> fixed_hotkey_setting(std::string_view which);

// Whether the target window of a playback still exists, as the platform's desktop answers.
bool target_window_exists(WindowId window);

}  // namespace vorn
