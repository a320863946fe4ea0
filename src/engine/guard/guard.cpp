/*
 * Decides whether a running playback must stop, and reads the stored hotkey texts. The stop check
 * looks at the shared flags and the Escape time kept by the hook's key tracking on every call, and
 * asks the platform only when its interval has passed.
 */
#include "engine/guard/guard.h"

#include "engine/hook.h"
#include "engine/platform.h"
#include "engine/state.h"
#include "store/db.h"
#include "settings/settings_store.h"

namespace vorn {

// A missing platform or desktop counts as a missing window, so window mode then stops with
// "closed".
bool target_window_exists(WindowId window) {
  auto p = current_platform();
  if (!p || !p->desktop) return false;
  return p->desktop->window_exists(window);
}

std::optional<std::string_view> guard_stop_reason(PlayGuard& g) {
  if (stop_requested()) return kWhyUser;
  if (stop_hotkey_flag()) return kWhyHotkey;
  {
    auto input = lock_input_state();
    if (input->has_value() && (*input)->escape_down_since) {
      std::uint64_t now = clock_ms_whole();
      std::uint64_t since = *(*input)->escape_down_since;
      // A start later than `now` counts as 0 ms instead of wrapping to a huge unsigned value.
      std::uint64_t held = now > since ? now - since : 0;
      if (held >= 500) return kWhyEsc;
    }
  }
  double now = clock_ms();
  // last_check 0: the first call of a playback runs them, however young the process clock is.
  if (g.last_check == 0 || now - g.last_check > 300) {
    g.last_check = now;
    if (input_desktop_locked()) return kWhyLock;
    if (g.window_mode == 1 && !target_window_exists(g.window)) return kWhyClosed;
  }
  return std::nullopt;
}

Result<std::string> fixed_hotkey_setting(std::string_view which) {
  const char* key = which == "rec" ? "hotRec" : "hotPlay";
  std::optional<nlohmann::json> value;
  {
    auto guard = lock_settings();
    if (guard.poisoned()) return err(std::string(kPoisonedLock));
    const auto& app = guard->app;
    if (app.is_object()) {
      auto it = app.find(key);
      // Copied while the lock is held, because it is examined after the release.
      if (it != app.end()) value = *it;
    }
  }
  if (value && value->is_string()) return value->get<std::string>();
  return std::string();
}

}  // namespace vorn
