#pragma once
// Input left held by the XTEST devices. The server keeps a key or button pressed through XTest
// down after the client that pressed it has gone, so a player that was killed before it could
// release what it held (SIGKILL) leaves it held for every program. At its next start the
// program lets it go.
#include "platform/inject.h"

#include <string>

namespace vorn::x11 {

// Releases every key and button that an XTEST device holds and no other device (a physical
// keyboard or mouse) holds as well, on the display named `display` (empty: $DISPLAY), and waits
// until the server has processed it. Gives what was released, or an error text when the display
// cannot be used.
Result<StaleInput> release_stale_xtest_input(const std::string& display = {});

}  // namespace vorn::x11
