#pragma once
// The simulated backend of the no-input test mode, assembled: capture sources, the desktop over
// the process's test desk, its injector, a shortcut service, the file choice that takes the
// command's own `path` for the answer, and macro_test's controls. Start-up installs it; tests
// that drive the engine without src/startup install it too, some with single members replaced.
#include "platform/backend.h"

namespace vorn {

Platform make_sim_platform();

}  // namespace vorn
