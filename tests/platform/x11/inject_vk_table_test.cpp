// The fixed virtual-key table: keysyms, scan codes and the lookups in a stock keymap.
#include <gtest/gtest.h>  // before the X headers (their None macro)

#include "platform/x11/vk_table.h"
#include "support/xvfb.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#undef Status

#include <set>

namespace vorn::x11 {
namespace {

TEST(VkTable, KeysymsBothWays) {
  struct Case {
    uint16_t vk;
    bool ext;
    KeySym sym;
  } cases[] = {
      {'A', false, XK_a},          {'Z', false, XK_z},
      {'0', false, XK_0},          {0x70, false, XK_F1},
      {0x87, false, XK_F24},       {0x0D, false, XK_Return},
      {0x0D, true, XK_KP_Enter},   {0x11, true, XK_Control_R},
      {0x12, true, XK_Alt_R},      {0xA0, false, XK_Shift_L},
      {0xA1, false, XK_Shift_R},   {0xA5, false, XK_Alt_R},
      {0x25, false, XK_Left},      {0x25, true, XK_Left},
      {0x2D, true, XK_Insert},     {0x5B, true, XK_Super_L},
      {0x60, false, XK_KP_0},      {0x6F, true, XK_KP_Divide},
      {0xBA, false, XK_semicolon}, {0xDE, false, XK_apostrophe},
      {0xE2, false, XK_less},      {0xAD, true, XF86XK_AudioMute},
      {0x90, true, XK_Num_Lock},   {0x13, false, XK_Pause},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vk_to_keysym(c.vk, c.ext), c.sym) << "vk " << c.vk;
    uint16_t back = keysym_to_vk(c.sym);
    // Generic modifier codes read back as the sided ones; KP_Enter as Return.
    uint16_t want = c.vk == 0x11 ? 0xA3 : c.vk == 0x12 ? 0xA5 : c.vk;
    EXPECT_EQ(back, want) << "keysym " << c.sym;
  }
  EXPECT_EQ(keysym_to_vk(XK_A), 'A');
  EXPECT_EQ(keysym_to_vk(XK_ISO_Level3_Shift), 0xA5);
  EXPECT_EQ(keysym_to_vk(XK_Control_L), 0xA2);
  EXPECT_EQ(keysym_to_vk(XK_eacute), 0);
  EXPECT_EQ(vk_to_keysym(0xFC), 0u);
}

TEST(VkTable, ScanCodesAsWindowsReportsThem) {
  struct Case {
    unsigned keycode;  // X keycode = evdev + 8
    ScanCode sc;
  } cases[] = {
      {9, {0x01, false}},    // Escape
      {38, {0x1E, false}},   // a
      {36, {0x1C, false}},   // Return
      {104, {0x1C, true}},   // KP_Enter
      {37, {0x1D, false}},   // Control_L
      {105, {0x1D, true}},   // Control_R
      {108, {0x38, true}},   // Alt_R
      {113, {0x4B, true}},   // Left
      {77, {0x45, true}},    // Num_Lock
      {127, {0x45, false}},  // Pause
      {133, {0x5B, true}},   // Super_L
      {95, {0x57, false}},   // F11
      {191, {0x64, false}},  // F13
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keycode_to_scan(c.keycode), c.sc) << "keycode " << c.keycode;
    EXPECT_EQ(scan_to_keycode(c.sc), c.keycode) << "scan " << c.sc.scan;
  }
  EXPECT_EQ(keycode_to_scan(3), ScanCode{});
  EXPECT_EQ(scan_to_keycode({0x7F, true}), 0u);
  EXPECT_EQ(vk_to_scan(0x11), (ScanCode{0x1D, false}));
  EXPECT_EQ(vk_to_scan(0xA3), (ScanCode{0x1D, true}));
  EXPECT_EQ(vk_to_scan(0x0D), (ScanCode{0x1C, false}));
  // Every scan code names one key: the table has no two keys with the same code.
  std::set<std::pair<uint16_t, bool>> seen;
  for (unsigned e = 0; e < 256; ++e) {
    ScanCode sc = evdev_to_scan(e);
    if (sc.scan == 0) continue;
    EXPECT_TRUE(seen.insert({sc.scan, sc.extended}).second) << "evdev " << e;
    EXPECT_EQ(scan_to_evdev(sc), e);
  }
}

TEST(VkTable, ModifierBits) {
  EXPECT_EQ(vk_modifier_bit(0x11), 1);
  EXPECT_EQ(vk_modifier_bit(0xA3), 1);
  EXPECT_EQ(vk_modifier_bit(0xA4), 2);
  EXPECT_EQ(vk_modifier_bit(0xA1), 4);
  EXPECT_EQ(vk_modifier_bit(0x5C), 8);
  EXPECT_EQ(vk_modifier_bit('A'), 0);
}

TEST(VkTable, LookupsInTheStockKeymap) {
  XInitThreads();
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  Display* dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  auto kc = [&](KeySym s) { return static_cast<unsigned>(XKeysymToKeycode(dpy, s)); };

  KeyCodes a = keycode_to_codes(dpy, kc(XK_a));
  EXPECT_EQ(a.vk, 'A');
  EXPECT_EQ(a.scan, 0x1E);
  EXPECT_FALSE(a.extended);
  KeyCodes rctl = keycode_to_codes(dpy, kc(XK_Control_R));
  EXPECT_EQ(rctl.vk, 0xA3);
  EXPECT_TRUE(rctl.extended);
  // The keypad: Num Lock decides between the digit and the cursor key.
  unsigned kp1 = kc(XK_KP_End);
  EXPECT_EQ(keycode_to_codes(dpy, kp1, 0).vk, 0x23);
  EXPECT_EQ(keycode_to_codes(dpy, kp1, Mod2Mask).vk, 0x61);
  EXPECT_EQ(keycode_to_codes(dpy, kc(XK_KP_Enter)).vk, 0x0D);
  // The layout's virtual level-3 key (keycode 92) sits where a PC keyboard has no key: it is
  // right Alt with the scan code Windows gives right Alt, so that a recording names it fully.
  KeyCodes lvl3 = keycode_to_codes(dpy, 92);
  EXPECT_EQ(XkbKeycodeToKeysym(dpy, 92, 0, 0), static_cast<KeySym>(XK_ISO_Level3_Shift));
  EXPECT_EQ(lvl3.vk, 0xA5);
  EXPECT_EQ(lvl3.scan, 0x38);
  EXPECT_TRUE(lvl3.extended);

  EXPECT_EQ(vk_to_keycode(dpy, 'Q'), kc(XK_q));
  EXPECT_EQ(vk_to_keycode(dpy, 0x11, true), kc(XK_Control_R));
  EXPECT_EQ(vk_to_keycode(dpy, 0x0D, true), kc(XK_KP_Enter));
  EXPECT_EQ(vk_to_keycode(dpy, 0x26, false), kc(XK_Up));
  EXPECT_EQ(vk_to_keycode(dpy, 0x7C), 0u);  // F13: no key in the stock keymap
  // A national layout: the A key types a Cyrillic letter. VK_A is still that key, the way
  // Windows gives VK_A for it, and the key reads back as VK_A.
  unsigned a_key = kc(XK_a);
  KeySym ef[2] = {XK_Cyrillic_ef, XK_Cyrillic_EF};
  XChangeKeyboardMapping(dpy, static_cast<int>(a_key), 2, ef, 1);
  XSync(dpy, False);
  XEvent ev;
  while (XPending(dpy)) {  // take the change in
    XNextEvent(dpy, &ev);
    if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
  }
  EXPECT_EQ(vk_to_keycode(dpy, 'A', false, 0x1E), a_key);
  EXPECT_EQ(vk_to_keycode(dpy, 'A'), a_key);
  EXPECT_EQ(keycode_to_codes(dpy, a_key).vk, 'A');
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace vorn::x11
