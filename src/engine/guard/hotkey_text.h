#pragma once
// The hot-key text form ("Ctrl+Alt+F9"): modifiers CTRL, ALT, SHIFT, WIN and one key, a letter,
// a digit or F1..F24, joined with "+", in any order and case. Used by the player to arm the stop
// hotkey, by the hotkey registration to judge each binding and by the commands to validate keys
// and to name the keys held down.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shortcuts.h"  // kModCtrl, kModAlt, kModShift, kModWin

namespace vorn {

struct HotkeySpec {
  bool valid = false;
  std::uint8_t mods = 0;  // kModCtrl | kModAlt | kModShift | kModWin
  std::uint16_t key = 0;  // Windows virtual-key code ('A'..'Z', '0'..'9', 112..135 for F1..F24)
  bool operator==(const HotkeySpec&) const = default;
};

// Reads a hot-key text. Never fails: a text that is not a hot key gives valid = false. A valid
// text has exactly one key and at least one of CTRL, ALT and WIN (SHIFT alone is not enough).
HotkeySpec parse_hotkey_text(std::string_view text);

// The name of a virtual key in a hot-key text ("A", "7", "F12"), empty for a key that no hot-key
// text can have.
std::string hotkey_key_name(std::uint16_t vk);

// The hot-key text of modifier bits and a key, the modifiers in the order Ctrl, Alt, Shift, Win:
// "Ctrl+Shift+F9". Empty when the key has no name (hotkey_key_name). Not checked further: a
// text without Ctrl, Alt or Win is given too (parse_hotkey_text judges it).
std::string hotkey_text(std::uint8_t mods, std::uint16_t key);

}  // namespace vorn
