#pragma once
// The X11 injector: XTest requests on a connection of the injector's own, synchronised after
// every action. The connection is registered as the program's own (own_input.h), so the capture
// side reports what it sends as InputSource::own.
//
// Buttons 0-4 are X buttons 1, 3, 2, 8, 9; wheel notches are buttons 4/5 (vertical, up/down)
// and 6/7 (horizontal, left/right). Keys go by virtual key through the fixed table
// (vk_table.h), except the keys whose meaning lies in the layout (OEM keys), which go by the
// physical key their scan code names, and right Alt, which is the layout's level-3 key where the
// keyboard has one (AltGr), with or without a scan code. A Ctrl press waits for the next key,
// button, wheel turn or character: it is held back while the level-3 key is (AltGr recorded as
// left Ctrl and right Alt), and sent before anything else. Characters that the layout lacks are
// typed through a spare keycode lent to the character's keysym for a while (spare_keys.h); the
// keys of one character go under a grab of the server, so that another program typing at the
// same time cannot come between them. A playback's keys go through the XTEST keyboard with the
// keymap of the user's keyboard.
#include "platform/inject.h"

#include <memory>
#include <string>

namespace vorn::x11 {

// Opens an injector on the display named `display` (empty: $DISPLAY). An error text when the
// display cannot be opened or has no XTEST extension.
Result<std::unique_ptr<InputInjector>> make_x11_injector(const std::string& display = {});

}  // namespace vorn::x11
