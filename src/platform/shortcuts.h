#pragma once
// The desktop's global-shortcut facility: system-wide key combinations that reach the program
// whichever window has the focus. One implementation per backend (X11:
// src/platform/x11/hotkey_x11.h; the no-input test mode: src/platform/sim).
//
// Use, as the hotkey registration does it:
//   service.unregister_all();
//   auto id = service.register_shortcut(Shortcut{kModCtrl | kModAlt, 0x78}, handler);  // Ctrl+Alt+F9
// The service takes the modifiers and the key as the caller read them from its hot-key text
// (engine/guard/hotkey_text.h): whatever the program accepts as a binding reaches the service as
// such, never as a text of its own to read again. A refusal comes with a message text (written
// into the program's log after the binding, in the log's language); the caller reports the
// binding as "taken".
#include "common/result.h"

#include <cstdint>
#include <functional>

namespace vorn {

// Modifier bits of a shortcut, the same as the hot-key texts use.
inline constexpr uint8_t kModCtrl = 1, kModAlt = 2, kModShift = 4, kModWin = 8;

// A key combination: modifier bits and the Windows virtual-key code of the key (a letter, a
// digit or F1-F24).
struct Shortcut {
  uint8_t mods = 0;
  uint16_t vk = 0;
  bool operator==(const Shortcut&) const = default;
};

class HotkeyService {
 public:
  // Called with the shortcut's id, true for a press, false for a release, and the display
  // server's time stamp of the key event (ms, wraps at 2^32; 0 when the facility has none), the
  // same stamp the capture gives that event (RawInputEvent::server_time). Runs on the service's
  // own thread; it must return quickly and may call into the service (e.g. start a new
  // registration on another thread) but must not wait for it. A key held down fires one press:
  // auto-repeated presses are not delivered.
  using PressHandler = std::function<void(uint32_t id, bool pressed, uint32_t server_time)>;

  virtual ~HotkeyService() = default;

  // Registers a shortcut; its presses go to `on_press` with the id answered here (never 0). An
  // error text when the combination cannot be had: another program holds it, the keyboard has
  // no key for it, or the desktop keeps it for itself (e.g. Ctrl+Alt+F1-F12 switch terminals).
  // The text says why in the program's log language (Vietnamese without diacritics) and does
  // not repeat the combination.
  virtual Result<uint32_t> register_shortcut(const Shortcut& shortcut, PressHandler on_press) = 0;

  // Releases one registered shortcut; unknown ids are ignored.
  virtual void unregister_shortcut(uint32_t id) = 0;

  // Releases every shortcut registered through this service.
  virtual void unregister_all() = 0;
};

}  // namespace vorn
