#pragma once
// The simulated backend of the no-input test mode, as start-up installs it, for tests that drive
// the engine without src/lib: capture sources, the desktop over the process's test desk, its
// injector, a shortcut service and macro_test's controls. Tests replace single members before
// installing.
#include <memory>

#include "app/engine/platform.h"
#include "app/hotkey/hotkeys.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_hotkey.h"
#include "platform/sim/sim_inject.h"
#include "platform/sim/test_desk.h"

namespace vorn::test {

inline Platform sim_platform() {
  Platform p;
  p.new_capture = [] { return make_sim_capture(); };
  p.keyboard = std::shared_ptr<CaptureSource>(make_sim_capture());
  p.desktop = std::shared_ptr<Desktop>(make_sim_desktop(test_desk_cell()));
  p.new_injector = []() -> std::unique_ptr<InputInjector> { return make_sim_injector(test_desk_cell()); };
  p.hotkeys = std::make_shared<SimHotkeys>();
  p.test_control = std::make_shared<SimTestControl>(test_desk_cell());
  return p;
}

// Installs `p` as the platform and its shortcut service as the engine's.
inline void install_sim_platform(Platform p = sim_platform()) {
  install_hotkey_service(p.hotkeys);
  install_platform(std::move(p));
}

}  // namespace vorn::test
