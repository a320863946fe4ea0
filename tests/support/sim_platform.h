#pragma once
// The simulated backend of the no-input test mode as start-up installs it (make_sim_platform),
// for tests that drive the engine without src/startup. Tests replace single members of
// make_sim_platform() before installing.
#include <memory>

#include "engine/platform.h"
#include "platform/sim/sim_backend.h"

namespace vorn::test {

inline void install_sim_platform(Platform p = make_sim_platform()) { install_platform(std::move(p)); }

}  // namespace vorn::test
