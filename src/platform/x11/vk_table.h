#pragma once
// The fixed table between Windows virtual-key codes (kept in steps and events, so documents stay
// portable) and X keysyms, and the PC scan codes (set 1, as Windows reports them: the scan code
// and the extended flag) of the keys of a PC keyboard.
//
// Under X the evdev key code of a physical key is the X keycode minus 8; that is how a keycode
// turns into a scan code and back. Everything here is pure table work except the functions that
// take a Display, which consult the present keymap.
#include <X11/Xlib.h>

#include <cstdint>

namespace vorn::x11 {

// Windows virtual-key codes that the platform layer itself needs by name.
namespace vk {
inline constexpr uint16_t kLButton = 0x01, kRButton = 0x02, kMButton = 0x04, kXButton1 = 0x05, kXButton2 = 0x06;
inline constexpr uint16_t kBack = 0x08, kTab = 0x09, kReturn = 0x0D, kShift = 0x10, kControl = 0x11, kMenu = 0x12,
                          kPause = 0x13, kCapital = 0x14, kEscape = 0x1B, kSpace = 0x20;
inline constexpr uint16_t kLWin = 0x5B, kRWin = 0x5C, kApps = 0x5D;
inline constexpr uint16_t kF1 = 0x70, kF24 = 0x87, kNumLock = 0x90, kScroll = 0x91;
inline constexpr uint16_t kLShift = 0xA0, kRShift = 0xA1, kLControl = 0xA2, kRControl = 0xA3, kLMenu = 0xA4,
                          kRMenu = 0xA5;
}  // namespace vk

// A PC scan code as Windows reports it: the set-1 make code and whether it carries the E0 prefix.
struct ScanCode {
  uint16_t scan = 0;  // 0 = none
  bool extended = false;
  bool operator==(const ScanCode&) const = default;
};

// ---- Pure tables -----------------------------------------------------------------------------

// The keysym that stands for a virtual key. `extended` picks the E0 twin where Windows has one
// virtual key for two keys: Return / keypad Enter, Control / right Control, Menu / right Alt. The
// cursor-block keys (Insert, Delete, Home, End, Prior, Next, arrows) always give the dedicated
// keys, whose meaning does not depend on Num Lock. Letters give the lower-case keysym. 0 when the
// virtual key has no keysym.
KeySym vk_to_keysym(uint16_t vk, bool extended = false);

// The virtual key of a keysym; both cases of a letter give its letter code; left/right modifier
// keysyms give the sided codes (Shift_L -> 0xA0 ...), ISO_Level3_Shift gives right Alt (0xA5).
// 0 when the keysym has no virtual key.
uint16_t keysym_to_vk(KeySym sym);

// Scan code of an evdev key code (X keycode - 8); {0, false} for codes without one.
ScanCode evdev_to_scan(unsigned evdev);
// Evdev key code of a scan code; 0 when unknown.
unsigned scan_to_evdev(ScanCode sc);
// X keycode <-> scan code, through the evdev code.
inline ScanCode keycode_to_scan(unsigned keycode) { return keycode >= 8 ? evdev_to_scan(keycode - 8) : ScanCode{}; }
inline unsigned scan_to_keycode(ScanCode sc) {
  unsigned e = scan_to_evdev(sc);
  return e ? e + 8 : 0;
}

// The virtual key that a US layout gives the key at this evdev position (used when the present
// layout's keysym has no virtual key, e.g. an accented letter of a national layout).
uint16_t evdev_us_vk(unsigned evdev);

// The scan code Windows gives a virtual key on a US keyboard (MapVirtualKey VK_TO_VSC with the
// extended flag added); {0,false} when none.
ScanCode vk_to_scan(uint16_t vk);

// Modifier bit of a virtual key as hot-key texts use them: CTRL 1, ALT 2, SHIFT 4, WIN 8; 0 else.
uint8_t vk_modifier_bit(uint16_t vk);

// Whether what a key types depends on the keyboard layout more than its virtual key says: the
// OEM keys (punctuation, the number row's symbol keys, the 102nd key) and right Alt, which many
// layouts make AltGr (ISO_Level3_Shift). Such keys are played as the physical key their scan
// code names; letters, digits, function, navigation and the other modifier keys go by virtual
// key, so that a document plays the same on any layout.
bool vk_depends_on_layout(uint16_t vk, bool extended);

// ---- With the present keymap -----------------------------------------------------------------

// What the capture side reports for a key: virtual key, scan code and extended flag.
struct KeyCodes {
  uint16_t vk = 0;
  uint16_t scan = 0;
  bool extended = false;
};

// The virtual key, scan code and extended flag of an X keycode in the present keymap. The
// virtual key comes from the keysym at the key's first level in `group` (the letters and the
// named keys), then from the US position of the key; `state` only matters for the keypad, where
// Num Lock decides between the digit and the cursor key, as it does on Windows. A key at a
// position without a PC scan code gets the one Windows gives its virtual key (vk_to_scan).
KeyCodes keycode_to_codes(Display* dpy, unsigned keycode, unsigned state = 0, int group = 0);

// The X keycode for a virtual key in the present keymap: the keycode that carries the virtual
// key's keysym; else, for a character key (letters, digits, punctuation) that the layout lacks,
// the key at the given scan code (when not 0) or at the virtual key's US scan code, when that key
// types a character (a national layout's letter in its place); for a virtual key without a
// keysym, the key at those scan codes. 0 when there is none, and always for a function key
// that the keymap lacks (F13-F24 on a stock keymap): injection then lends it a spare keycode.
unsigned vk_to_keycode(Display* dpy, uint16_t vk, bool extended = false, uint16_t scan = 0);

// The X keycode of the physical key a scan code names, when the present keymap gives that key
// a meaning (a keysym in some group); 0 otherwise.
unsigned physical_keycode(Display* dpy, ScanCode sc);

}  // namespace vorn::x11
