#pragma once
// The X11 desktop: windows through EWMH with core-protocol fallbacks (no window manager, as under
// Xvfb), monitors through RandR, the screen-lock state over D-Bus, password fields through
// AT-SPI.
#include "platform/desktop.h"

#include <memory>
#include <string>

namespace vorn::x11 {

// A desktop for the display named `display` (empty: $DISPLAY). The connection is opened on first
// use; when it cannot be opened every query answers "none" / false / an empty list.
std::unique_ptr<Desktop> make_x11_desktop(const std::string& display = {});

}  // namespace vorn::x11
