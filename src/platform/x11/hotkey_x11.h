#pragma once
// The X11 global-shortcut service: XGrabKey on the root window for every combination of Caps
// Lock and Num Lock, on a connection and an event thread of its own. Auto-repeated presses are
// not delivered (a press counts only when the key was up). A combination is refused when
// another client holds it, when the keymap has no key for it, or when the keymap binds it to a
// server action at that level (Ctrl+Alt+F1-F12 switch virtual terminals).
#include "platform/shortcuts.h"

#include <memory>
#include <string>

namespace vorn::x11 {

// Opens the service on the display named `display` (empty: $DISPLAY) and starts its event
// thread. An error text when the display cannot be opened.
Result<std::unique_ptr<HotkeyService>> make_x11_hotkeys(const std::string& display = {});

}  // namespace vorn::x11
