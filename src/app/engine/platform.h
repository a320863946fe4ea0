#pragma once
// The platform objects the engine works through, handed over once at start-up by the code that
// chooses the backend (src/lib: X11, or the simulated desktop of the no-input test mode). The
// engine itself never names a backend.
#include <functional>
#include <memory>

#include "platform/capture.h"
#include "platform/desktop.h"
#include "platform/hotkeys.h"
#include "platform/inject.h"
#include "platform/test_control.h"
#include "platform/timing.h"

namespace vorn {

struct Platform {
  // A new capture source for one hook thread (each hook thread owns its own source).
  std::function<std::unique_ptr<CaptureSource>()> new_capture;
  // A long-lived source for the keyboard queries (layout, Caps Lock, key-to-text).
  std::shared_ptr<CaptureSource> keyboard;
  // Windows, monitors, lock state, password fields.
  std::shared_ptr<Desktop> desktop;
  // A new injector for one playback.
  std::function<std::unique_ptr<InputInjector>()> new_injector;
  // The global-shortcut facility.
  std::shared_ptr<HotkeyService> hotkeys;
  // The simulated desktop's controls for macro_test; none on a real desktop.
  std::shared_ptr<TestControl> test_control;
  // Timer slack and priority of the player thread (none: the thread stays as it is).
  std::shared_ptr<ThreadTiming> timing;
};

// Installs the platform objects (start-up; tests may install again). Thread-safe.
void install_platform(Platform p);

// The installed objects (empty members when nothing was installed). The copy stays valid while
// the caller keeps it, also when another platform is installed meanwhile.
std::shared_ptr<const Platform> current_platform();

}  // namespace vorn
