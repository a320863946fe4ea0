#pragma once
// The objects of one platform backend, as the engine and the commands work through them. The
// code that chooses the backend (src/startup) builds the record (the simulated backend's builder is
// src/platform/sim/sim_backend.h) and installs it once (engine/platform.h).
#include <functional>
#include <memory>

#include "platform/capture.h"
#include "platform/desktop.h"
#include "platform/file_choice.h"
#include "platform/shortcuts.h"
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
  // The global-shortcut facility (none: nothing is registered).
  std::shared_ptr<HotkeyService> hotkeys;
  // Who answers the file commands' questions for a file (none: the shell's dialogs).
  std::shared_ptr<FileChoice> files;
  // The simulated desktop's controls for macro_test; none on a real desktop.
  std::shared_ptr<TestControl> test_control;
  // Timer slack and priority of the player thread (none: the thread stays as it is).
  std::shared_ptr<ThreadTiming> timing;
};

}  // namespace vorn
