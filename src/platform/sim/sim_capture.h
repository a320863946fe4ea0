#pragma once
// The capture source and the desktop of the no-input test mode. No input is read from anywhere
// (events come from macro_test through the engine); the desktop answers from the simulated desk:
// its screens, its front window (window id 2, the foreground, and the window a recording binds
// to), its found window (window id 1, visible; the only window a search finds; activating it
// brings it to the front and writes "focus" to the feed log), its lock flag. No window belongs to
// this process, the program's own windows are not on it, and there are no password fields.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/capture.h"
#include "platform/desktop.h"
#include "platform/sim/test_desk.h"

namespace vorn {

inline constexpr WindowId kSimFoundWindow = 1;
inline constexpr WindowId kSimFrontWindow = 2;

class SimCapture : public CaptureSource {
 public:
  Status install(Callback on_event) override;
  void run() override;
  void post_quit() override;
  void uninstall() override;
  uint64_t keyboard_layout() override { return 0; }
  bool caps_lock_on() override { return false; }
  std::optional<char32_t> key_to_text(uint64_t layout, uint16_t vk, uint16_t scan, bool shift, bool caps) override;
  std::vector<uint16_t> keys_down_now() override { return {}; }  // no keyboard: nothing is held

  // Tests: delivers an event to the installed callback (on the calling thread).
  void deliver(const RawInputEvent& e);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Callback cb_;
  bool installed_ = false;
  bool quit_ = false;
};

class SimDesktop : public Desktop {
 public:
  explicit SimDesktop(TestDeskCell& desk) : desk_(desk) {}

  WindowId window_at(int32_t x, int32_t y) override;
  WindowId top_level_of(WindowId w) override { return w; }
  WindowId foreground_window() override;
  bool window_exists(WindowId w) override;
  std::optional<WindowInfo> window_info(WindowId w) override;
  std::vector<WindowId> top_level_windows() override;
  bool restore_window(WindowId w) override { return window_exists(w); }
  bool activate_window(WindowId w) override;
  bool is_own_window(WindowId) override { return false; }
  // The front window as the test set it, whatever its class and whichever window a playback
  // brought forward since.
  std::optional<WindowInfo> recording_target() override;
  std::vector<MonitorInfo> monitors() override;
  bool input_desktop_locked() override;
  std::unique_ptr<PasswordProbe> open_password_probe() override;
  bool has_password_fields() override { return false; }
  bool holds_program_windows() override { return false; }

 private:
  TestDeskCell& desk_;
};

std::unique_ptr<CaptureSource> make_sim_capture();
std::unique_ptr<Desktop> make_sim_desktop(TestDeskCell& desk);

}  // namespace vorn
