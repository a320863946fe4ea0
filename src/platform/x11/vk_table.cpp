#include "platform/x11/vk_table.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <array>

namespace vorn::x11 {
namespace {

// One key of a PC keyboard by its evdev code: set-1 scan code, E0 flag, US virtual key.
struct EvdevKey {
  uint16_t evdev;
  uint16_t scan;
  bool ext;
  uint16_t vk;
};

// A table, its keys in columns.
// clang-format off
constexpr EvdevKey kEvdevKeys[] = {
    {1, 0x01, false, 0x1B},   // Escape
    {2, 0x02, false, '1'},    {3, 0x03, false, '2'},   {4, 0x04, false, '3'},   {5, 0x05, false, '4'},
    {6, 0x06, false, '5'},    {7, 0x07, false, '6'},   {8, 0x08, false, '7'},   {9, 0x09, false, '8'},
    {10, 0x0A, false, '9'},   {11, 0x0B, false, '0'},
    {12, 0x0C, false, 0xBD},  // minus      OEM_MINUS
    {13, 0x0D, false, 0xBB},  // equal      OEM_PLUS
    {14, 0x0E, false, 0x08},  // BackSpace
    {15, 0x0F, false, 0x09},  // Tab
    {16, 0x10, false, 'Q'},   {17, 0x11, false, 'W'},  {18, 0x12, false, 'E'},  {19, 0x13, false, 'R'},
    {20, 0x14, false, 'T'},   {21, 0x15, false, 'Y'},  {22, 0x16, false, 'U'},  {23, 0x17, false, 'I'},
    {24, 0x18, false, 'O'},   {25, 0x19, false, 'P'},
    {26, 0x1A, false, 0xDB},  // [          OEM_4
    {27, 0x1B, false, 0xDD},  // ]          OEM_6
    {28, 0x1C, false, 0x0D},  // Return
    {29, 0x1D, false, 0xA2},  // Control_L
    {30, 0x1E, false, 'A'},   {31, 0x1F, false, 'S'},  {32, 0x20, false, 'D'},  {33, 0x21, false, 'F'},
    {34, 0x22, false, 'G'},   {35, 0x23, false, 'H'},  {36, 0x24, false, 'J'},  {37, 0x25, false, 'K'},
    {38, 0x26, false, 'L'},
    {39, 0x27, false, 0xBA},  // ;          OEM_1
    {40, 0x28, false, 0xDE},  // '          OEM_7
    {41, 0x29, false, 0xC0},  // `          OEM_3
    {42, 0x2A, false, 0xA0},  // Shift_L
    {43, 0x2B, false, 0xDC},  // backslash  OEM_5
    {44, 0x2C, false, 'Z'},   {45, 0x2D, false, 'X'},  {46, 0x2E, false, 'C'},  {47, 0x2F, false, 'V'},
    {48, 0x30, false, 'B'},   {49, 0x31, false, 'N'},  {50, 0x32, false, 'M'},
    {51, 0x33, false, 0xBC},  // ,          OEM_COMMA
    {52, 0x34, false, 0xBE},  // .          OEM_PERIOD
    {53, 0x35, false, 0xBF},  // /          OEM_2
    {54, 0x36, false, 0xA1},  // Shift_R
    {55, 0x37, false, 0x6A},  // KP_Multiply
    {56, 0x38, false, 0xA4},  // Alt_L
    {57, 0x39, false, 0x20},  // space
    {58, 0x3A, false, 0x14},  // Caps_Lock
    {59, 0x3B, false, 0x70},  {60, 0x3C, false, 0x71}, {61, 0x3D, false, 0x72}, {62, 0x3E, false, 0x73},
    {63, 0x3F, false, 0x74},  {64, 0x40, false, 0x75}, {65, 0x41, false, 0x76}, {66, 0x42, false, 0x77},
    {67, 0x43, false, 0x78},  {68, 0x44, false, 0x79},  // F1..F10
    {69, 0x45, true, 0x90},   // Num_Lock (Windows reports it with the extended flag)
    {70, 0x46, false, 0x91},  // Scroll_Lock
    {71, 0x47, false, 0x67},  {72, 0x48, false, 0x68}, {73, 0x49, false, 0x69},  // KP 7 8 9
    {74, 0x4A, false, 0x6D},  // KP_Subtract
    {75, 0x4B, false, 0x64},  {76, 0x4C, false, 0x65}, {77, 0x4D, false, 0x66},  // KP 4 5 6
    {78, 0x4E, false, 0x6B},  // KP_Add
    {79, 0x4F, false, 0x61},  {80, 0x50, false, 0x62}, {81, 0x51, false, 0x63},  // KP 1 2 3
    {82, 0x52, false, 0x60},  // KP 0
    {83, 0x53, false, 0x6E},  // KP_Decimal
    {86, 0x56, false, 0xE2},  // the 102nd key (less/greater)  OEM_102
    {87, 0x57, false, 0x7A},  {88, 0x58, false, 0x7B},  // F11 F12
    {89, 0x73, false, 0xC1},  // RO (ABNT_C1)
    {92, 0x79, false, 0x1C},  // Henkan     CONVERT
    {93, 0x70, false, 0x15},  // Katakana/Hiragana  KANA
    {94, 0x7B, false, 0x1D},  // Muhenkan   NONCONVERT
    {96, 0x1C, true, 0x0D},   // KP_Enter
    {97, 0x1D, true, 0xA3},   // Control_R
    {98, 0x35, true, 0x6F},   // KP_Divide
    {99, 0x37, true, 0x2C},   // Print      SNAPSHOT
    {100, 0x38, true, 0xA5},  // Alt_R
    {102, 0x47, true, 0x24},  // Home
    {103, 0x48, true, 0x26},  // Up
    {104, 0x49, true, 0x21},  // Prior
    {105, 0x4B, true, 0x25},  // Left
    {106, 0x4D, true, 0x27},  // Right
    {107, 0x4F, true, 0x23},  // End
    {108, 0x50, true, 0x28},  // Down
    {109, 0x51, true, 0x22},  // Next
    {110, 0x52, true, 0x2D},  // Insert
    {111, 0x53, true, 0x2E},  // Delete
    {113, 0x20, true, 0xAD},  // mute
    {114, 0x2E, true, 0xAE},  // volume down
    {115, 0x30, true, 0xAF},  // volume up
    {116, 0x5E, true, 0},     // power
    {117, 0x59, false, 0x0C},  // KP_Equal (Windows: CLEAR-like OEM key)
    {119, 0x45, false, 0x13},  // Pause (Windows reports 0x45 without the extended flag)
    {121, 0x7E, false, 0x6C},  // KP_Separator (ABNT_C2)
    {122, 0x72, false, 0x15},  // Hangul
    {123, 0x71, false, 0x19},  // Hangul_Hanja
    {124, 0x7D, false, 0xDC},  // Yen
    {125, 0x5B, true, 0x5B},   // Super_L
    {126, 0x5C, true, 0x5C},   // Super_R
    {127, 0x5D, true, 0x5D},   // Menu       APPS
    {128, 0x68, true, 0xA9},   // browser stop
    {140, 0x21, true, 0xB7},   // calculator LAUNCH_APP2
    {142, 0x5F, true, 0x5F},   // sleep
    {143, 0x63, true, 0},      // wake up
    {155, 0x6C, true, 0xB4},   // mail
    {156, 0x66, true, 0xAB},   // favourites
    {157, 0x6B, true, 0xB6},   // my computer LAUNCH_APP1
    {158, 0x6A, true, 0xA6},   // browser back
    {159, 0x69, true, 0xA7},   // browser forward
    {163, 0x19, true, 0xB0},   // next track
    {164, 0x22, true, 0xB3},   // play/pause
    {165, 0x10, true, 0xB1},   // previous track
    {166, 0x24, true, 0xB2},   // stop
    {172, 0x32, true, 0xAC},   // browser home
    {173, 0x67, true, 0xA8},   // browser refresh
    {183, 0x64, false, 0x7C},  {184, 0x65, false, 0x7D}, {185, 0x66, false, 0x7E}, {186, 0x67, false, 0x7F},
    {187, 0x68, false, 0x80},  {188, 0x69, false, 0x81}, {189, 0x6A, false, 0x82}, {190, 0x6B, false, 0x83},
    {191, 0x6C, false, 0x84},  {192, 0x6D, false, 0x85}, {193, 0x6E, false, 0x86}, {194, 0x76, false, 0x87},
    {217, 0x65, true, 0xAA},   // search
    {226, 0x6D, true, 0xB5},   // media select
};
// clang-format on

struct EvdevIndex {
  std::array<const EvdevKey*, 256> by_code{};
  EvdevIndex() {
    for (const auto& k : kEvdevKeys) by_code[k.evdev] = &k;
  }
};

const EvdevIndex& evdev_index() {
  static const EvdevIndex idx;
  return idx;
}

// Virtual key <-> keysym. The first entry for a virtual key is the one injection uses; later
// entries are further keysyms that read back as the same virtual key.
struct VkSym {
  uint16_t vk;
  KeySym sym;
};

// A table, its keys in columns.
// clang-format off
constexpr VkSym kVkSyms[] = {
    {0x08, XK_BackSpace},
    {0x09, XK_Tab},
    {0x09, XK_ISO_Left_Tab},
    {0x0C, XK_Clear},
    {0x0C, XK_KP_Begin},
    {0x0D, XK_Return},
    {0x0D, XK_KP_Enter},
    {0x10, XK_Shift_L},
    {0x11, XK_Control_L},
    {0x12, XK_Alt_L},
    {0x13, XK_Pause},
    {0x14, XK_Caps_Lock},
    {0x15, XK_Hangul},
    {0x15, XK_Hiragana_Katakana},
    {0x19, XK_Hangul_Hanja},
    {0x1B, XK_Escape},
    {0x1C, XK_Henkan},
    {0x1D, XK_Muhenkan},
    {0x20, XK_space},
    {0x21, XK_Prior},
    {0x21, XK_KP_Prior},
    {0x22, XK_Next},
    {0x22, XK_KP_Next},
    {0x23, XK_End},
    {0x23, XK_KP_End},
    {0x24, XK_Home},
    {0x24, XK_KP_Home},
    {0x25, XK_Left},
    {0x25, XK_KP_Left},
    {0x26, XK_Up},
    {0x26, XK_KP_Up},
    {0x27, XK_Right},
    {0x27, XK_KP_Right},
    {0x28, XK_Down},
    {0x28, XK_KP_Down},
    {0x29, XK_Select},
    {0x2B, XK_Execute},
    {0x2C, XK_Print},
    {0x2C, XK_Sys_Req},
    {0x2D, XK_Insert},
    {0x2D, XK_KP_Insert},
    {0x2E, XK_Delete},
    {0x2E, XK_KP_Delete},
    {0x2F, XK_Help},
    {0x5B, XK_Super_L},
    {0x5C, XK_Super_R},
    {0x5D, XK_Menu},
    {0x5F, XF86XK_Sleep},
    {0x60, XK_KP_0}, {0x61, XK_KP_1}, {0x62, XK_KP_2}, {0x63, XK_KP_3}, {0x64, XK_KP_4},
    {0x65, XK_KP_5}, {0x66, XK_KP_6}, {0x67, XK_KP_7}, {0x68, XK_KP_8}, {0x69, XK_KP_9},
    {0x6A, XK_KP_Multiply},
    {0x6B, XK_KP_Add},
    {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal},
    {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock},
    {0xA0, XK_Shift_L},
    {0xA1, XK_Shift_R},
    {0xA2, XK_Control_L},
    {0xA3, XK_Control_R},
    {0xA4, XK_Alt_L},
    {0xA4, XK_Meta_L},
    {0xA5, XK_Alt_R},
    {0xA5, XK_ISO_Level3_Shift},
    {0xA5, XK_Meta_R},
    {0xA6, XF86XK_Back},
    {0xA7, XF86XK_Forward},
    {0xA8, XF86XK_Refresh},
    {0xA9, XF86XK_Stop},
    {0xAA, XF86XK_Search},
    {0xAB, XF86XK_Favorites},
    {0xAC, XF86XK_HomePage},
    {0xAD, XF86XK_AudioMute},
    {0xAE, XF86XK_AudioLowerVolume},
    {0xAF, XF86XK_AudioRaiseVolume},
    {0xB0, XF86XK_AudioNext},
    {0xB1, XF86XK_AudioPrev},
    {0xB2, XF86XK_AudioStop},
    {0xB3, XF86XK_AudioPlay},
    {0xB3, XF86XK_AudioPause},
    {0xB4, XF86XK_Mail},
    {0xB5, XF86XK_AudioMedia},
    {0xB6, XF86XK_MyComputer},
    {0xB7, XF86XK_Calculator},
    {0xBA, XK_semicolon},
    {0xBA, XK_colon},
    {0xBB, XK_equal},
    {0xBB, XK_plus},
    {0xBC, XK_comma},
    {0xBD, XK_minus},
    {0xBD, XK_underscore},
    {0xBE, XK_period},
    {0xBF, XK_slash},
    {0xBF, XK_question},
    {0xC0, XK_grave},
    {0xC0, XK_asciitilde},
    {0xDB, XK_bracketleft},
    {0xDB, XK_braceleft},
    {0xDC, XK_backslash},
    {0xDC, XK_bar},
    {0xDD, XK_bracketright},
    {0xDD, XK_braceright},
    {0xDE, XK_apostrophe},
    {0xDE, XK_quotedbl},
    {0xE2, XK_less},
    {0xE2, XK_greater},
};
// clang-format on

}  // namespace

KeySym vk_to_keysym(uint16_t code, bool extended) {
  if (code >= '0' && code <= '9') return XK_0 + (code - '0');
  if (code >= 'A' && code <= 'Z') return XK_a + (code - 'A');
  if (code >= vk::kF1 && code <= vk::kF24) return XK_F1 + (code - vk::kF1);
  if (extended) {
    switch (code) {
      case vk::kReturn: return XK_KP_Enter;
      case vk::kControl: return XK_Control_R;
      case vk::kMenu: return XK_Alt_R;
      default: break;
    }
  }
  for (const auto& e : kVkSyms)
    if (e.vk == code) return e.sym;
  return 0;
}

uint16_t keysym_to_vk(KeySym sym) {
  if (sym >= XK_0 && sym <= XK_9) return static_cast<uint16_t>('0' + (sym - XK_0));
  if (sym >= XK_a && sym <= XK_z) return static_cast<uint16_t>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<uint16_t>('A' + (sym - XK_A));
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<uint16_t>(vk::kF1 + (sym - XK_F1));
  // Sided modifiers first: the generic codes 0x10-0x12 share their keysyms.
  for (const auto& e : kVkSyms)
    if (e.sym == sym && (e.vk < 0x10 || e.vk > 0x12)) return e.vk;
  return 0;
}

ScanCode evdev_to_scan(unsigned evdev) {
  if (evdev >= 256) return {};
  const EvdevKey* k = evdev_index().by_code[evdev];
  return k ? ScanCode{k->scan, k->ext} : ScanCode{};
}

unsigned scan_to_evdev(ScanCode sc) {
  if (sc.scan == 0) return 0;
  for (const auto& k : kEvdevKeys)
    if (k.scan == sc.scan && k.ext == sc.extended) return k.evdev;
  return 0;
}

uint16_t evdev_us_vk(unsigned evdev) {
  if (evdev >= 256) return 0;
  const EvdevKey* k = evdev_index().by_code[evdev];
  return k ? k->vk : 0;
}

ScanCode vk_to_scan(uint16_t code) {
  switch (code) {  // generic modifiers: the left key
    case vk::kShift: code = vk::kLShift; break;
    case vk::kControl: code = vk::kLControl; break;
    case vk::kMenu: code = vk::kLMenu; break;
    default: break;
  }
  for (const auto& k : kEvdevKeys)
    if (k.vk == code) return {k.scan, k.ext};
  return {};
}

uint8_t vk_modifier_bit(uint16_t code) {
  switch (code) {
    case vk::kControl:
    case vk::kLControl:
    case vk::kRControl: return 1;
    case vk::kMenu:
    case vk::kLMenu:
    case vk::kRMenu: return 2;
    case vk::kShift:
    case vk::kLShift:
    case vk::kRShift: return 4;
    case vk::kLWin:
    case vk::kRWin: return 8;
    default: return 0;
  }
}

bool vk_depends_on_layout(uint16_t code, bool extended) {
  if (code == vk::kRMenu || (code == vk::kMenu && extended)) return true;
  return (code >= 0xBA && code <= 0xC2) || (code >= 0xDB && code <= 0xE2);
}

KeyCodes keycode_to_codes(Display* dpy, unsigned keycode, unsigned state, int group) {
  KeyCodes out;
  ScanCode sc = keycode_to_scan(keycode);
  out.scan = sc.scan;
  out.extended = sc.extended;
  if (dpy && keycode >= 8 && keycode <= 255) {
    KeySym sym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(keycode), group, 0);
    // Keypad keys: with Num Lock on (Mod2) the second level holds the digit.
    if (sym >= XK_KP_Space && sym <= XK_KP_Delete && (state & Mod2Mask)) {
      KeySym alt = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(keycode), group, 1);
      if (alt >= XK_KP_0 && alt <= XK_KP_9) sym = alt;
      if (alt == XK_KP_Decimal || alt == XK_KP_Separator) sym = alt;
    }
    out.vk = keysym_to_vk(sym);
  }
  if (out.vk == 0 && keycode >= 8) out.vk = evdev_us_vk(keycode - 8);
  // A key without a scan code of its own (the layout's virtual level-3 key, say) that has a
  // virtual key gets the scan code Windows gives that virtual key.
  if (out.scan == 0 && out.vk != 0) {
    ScanCode us = vk_to_scan(out.vk);
    out.scan = us.scan;
    out.extended = us.extended;
  }
  return out;
}

namespace {
// Keysyms that type a character (Latin-1, the legacy national sets, direct Unicode), as opposed
// to function keys (0xFFxx, vendor keysyms).
bool is_char_keysym(KeySym sym) { return (sym >= 0x20 && sym < 0xFF00) || (sym & 0xFF000000) == 0x01000000; }
}  // namespace

unsigned vk_to_keycode(Display* dpy, uint16_t code, bool extended, uint16_t scan) {
  if (!dpy) return 0;
  KeySym sym = vk_to_keysym(code, extended);
  if (sym != 0) {
    KeyCode kc = XKeysymToKeycode(dpy, sym);
    if (kc != 0) return kc;
    // A function key that the keymap lacks is not typed on whatever key sits at its scan code
    // (the stock keymap puts vendor keys where F13-F24 would be).
    if (!is_char_keysym(sym)) return 0;
  }
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(dpy, &min_kc, &max_kc);
  // A character key of another layout (a national letter where the US layout has its letter):
  // the key at the same place, when it types a character there.
  auto usable = [&](unsigned kc) {
    if (kc == 0 || static_cast<int>(kc) < min_kc || static_cast<int>(kc) > max_kc) return false;
    if (sym == 0) return true;
    return is_char_keysym(XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(kc), 0, 0));
  };
  if (scan != 0) {
    unsigned kc = scan_to_keycode({scan, extended});
    if (usable(kc)) return kc;
  }
  ScanCode us = vk_to_scan(code);
  if (us.scan != 0) {
    unsigned kc = scan_to_keycode(us);
    if (usable(kc)) return kc;
  }
  return 0;
}

unsigned physical_keycode(Display* dpy, ScanCode sc) {
  if (!dpy) return 0;
  unsigned kc = scan_to_keycode(sc);
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(dpy, &min_kc, &max_kc);
  if (kc == 0 || static_cast<int>(kc) < min_kc || static_cast<int>(kc) > max_kc) return 0;
  for (int g = 0; g < XkbNumKbdGroups; ++g)
    if (XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(kc), g, 0) != NoSymbol) return kc;
  return 0;
}

}  // namespace vorn::x11
