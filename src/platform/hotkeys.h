#pragma once
// The desktop's global-shortcut facility: system-wide key combinations that reach the program
// whichever window has the focus. One implementation per backend (X11:
// src/platform/x11/hotkey_x11.h; the no-input test mode: src/platform/sim).
//
// Use, as the hotkey registration does it:
//   service.unregister_all();
//   auto sc = service.read_shortcut("Ctrl+Alt+F9");      // or "Super+Shift+K"
//   auto id = service.register_shortcut(*sc, handler);  // id as the handler will receive it
// A refusal (read or register) comes with a message text; the caller reports the binding as
// "taken".
#include "common/result.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vorn {

// Modifier bits of a shortcut, the same as the hot-key texts use.
inline constexpr uint8_t kModCtrl = 1, kModAlt = 2, kModShift = 4, kModWin = 8;

// A key combination: modifier bits and the Windows virtual-key code of the key.
struct Shortcut {
  uint8_t mods = 0;
  uint16_t vk = 0;
  bool operator==(const Shortcut&) const = default;
};

// The shortcut text form that every backend reads (see HotkeyService::read_shortcut).
Result<Shortcut> parse_shortcut_text(const std::string& text);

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

  // Reads a shortcut text: parts joined with "+", case-insensitive modifiers "Ctrl"/"Control",
  // "Alt", "Shift", "Super" (also "Win"/"Meta"), and one key: a letter, a digit or F1-F24.
  // An error text for anything else.
  virtual Result<Shortcut> read_shortcut(const std::string& text) = 0;

  // Registers a shortcut; its presses go to `on_press` with the id answered here (never 0). An
  // error text when the combination cannot be had: another program holds it, the keyboard has
  // no key for it, or the desktop keeps it for itself (e.g. Ctrl+Alt+F1-F12 switch terminals).
  virtual Result<uint32_t> register_shortcut(const Shortcut& shortcut, PressHandler on_press) = 0;

  // Releases one registered shortcut; unknown ids are ignored.
  virtual void unregister_shortcut(uint32_t id) = 0;

  // Releases every shortcut registered through this service.
  virtual void unregister_all() = 0;
};

}  // namespace vorn
