#pragma once
// The installed platform: the objects of the backend (platform/backend.h) that the engine works
// through, handed over once at start-up by the code that chooses the backend (src/startup: X11, or
// the simulated desktop of the no-input test mode). The engine itself never names a backend.
#include <memory>

#include "platform/backend.h"

namespace vorn {

// Installs the platform objects (start-up; tests may install again). Thread-safe.
void install_platform(Platform p);

// The installed objects (empty members when nothing was installed). The copy stays valid while
// the caller keeps it, also when another platform is installed meanwhile.
std::shared_ptr<const Platform> current_platform();

}  // namespace vorn
