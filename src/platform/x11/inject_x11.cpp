#include "platform/x11/inject_x11.h"

#include "platform/x11/inject_errors.h"
#include "platform/x11/key_levels.h"
#include "platform/x11/own_input.h"
#include "platform/x11/spare_keys.h"
#include "platform/x11/vk_table.h"
#include "platform/x11/xerror.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; vorn::Status is meant below

#include <algorithm>
#include <bitset>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::x11 {
namespace {

// X buttons of the button indexes 0 left, 1 right, 2 middle, 3 first extra, 4 second extra.
constexpr unsigned kXButtonOf[5] = {1, 3, 2, 8, 9};

// Keysym of a Unicode code point.
KeySym keysym_of(char32_t cp) {
  switch (cp) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0A:
    case 0x0D: return XK_Return;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
    default: break;
  }
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000 | cp;
}

// The Unicode code point of a keysym, 0 when it has none that this layer knows (Latin-1 and
// the direct Unicode keysyms).
char32_t unicode_of(KeySym sym) {
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<char32_t>(sym);
  if ((sym & 0xFF000000) == 0x01000000) return static_cast<char32_t>(sym & 0x00FFFFFF);
  return 0;
}

class X11Injector final : public InputInjector {
 public:
  explicit X11Injector(Display* dpy) : dpy_(dpy) {}

  Status init() {
    watch_connection_loss(dpy_);
    int ev = 0, er = 0, maj = 0, min = 0;
    if (!XTestQueryExtension(dpy_, &ev, &er, &maj, &min)) return err("no XTEST extension on the display");
    int xkb_op = 0, xkb_ev = 0, xkb_er = 0, xkb_maj = XkbMajorVersion, xkb_min = XkbMinorVersion;
    if (!XkbQueryExtension(dpy_, &xkb_op, &xkb_ev, &xkb_er, &xkb_maj, &xkb_min))
      return err("no XKEYBOARD extension on the display");
    xkb_event_ = xkb_ev;
    int xi_op = 0;
    if (XQueryExtension(dpy_, "XInputExtension", &xi_op, &ev, &er)) {
      int xi_maj = 2, xi_min = 2;
      has_xi2_ = XIQueryVersion(dpy_, &xi_maj, &xi_min) == Success;
    }
    screen_ = DefaultScreen(dpy_);
    root_w_ = DisplayWidth(dpy_, screen_);
    root_h_ = DisplayHeight(dpy_, screen_);
    // Another client's server grab does not hold up the injected input.
    XTestGrabControl(dpy_, True);
    find_xtest_keyboard();
    spares_ = SpareKeys::of_display(DisplayString(dpy_));
    register_own_connection(dpy_);
    // One trap for the actions: each action then costs one round trip to the server.
    action_trap_.emplace(dpy_);
    return {};
  }

  ~X11Injector() override {
    if (dpy_) {
      if (!connection_lost(dpy_)) {
        (void)end_playback();
        XSync(dpy_, False);
      } else {
        let_go_spares();
        (void)end_playback();
      }
      unregister_own_connection(dpy_);
      action_trap_.reset();
      free_xkb();
      forget_connection_loss(dpy_);
      close_quiet_display(dpy_);
    }
  }

  // Server auto-repeat follows the master keyboard's controls, which the master copies from the
  // slave whose key it passes on: switching repeat off for the XTEST keyboard stops the repeat of
  // injected keys, while a real keyboard still repeats. Afterwards the XTEST keyboard gets its
  // state back unless the user set auto-repeat meanwhile (SpareKeys::repeat_back). The keeper
  // notes the state where a later start and the other copies see it (spare_keys.h), so that a
  // run killed during a playback does not leave auto-repeat off for good.
  Status begin_playback() override {
    if (lost()) return lost_error();
    wheel_rest_[0] = wheel_rest_[1] = 0;
    if (!in_playback_) {
      use_users_keymap();
      if (spares_) spares_->playback_begins();
      if (spares_ && xtest_kbd_ >= 0) {
        Result<void> st = spares_->repeat_off(xtest_kbd_);
        repeat_changed_ = st.ok();
        if (!st.ok() && lost()) {
          spares_->playback_ends();
          return lost_error();
        }
      }
      in_playback_ = true;
    }
    return {};
  }

  Status end_playback() override {
    if (lost()) {
      if (in_playback_ && spares_) {
        if (repeat_changed_) spares_->repeat_back(xtest_kbd_);
        spares_->playback_ends();
      }
      repeat_changed_ = in_playback_ = false;
      return lost_error();
    }
    // The spare keys keep their mappings for a while: the target may read its last characters
    // late (spare_keys.h).
    Status st = release_all();
    if (repeat_changed_ && spares_) spares_->repeat_back(xtest_kbd_);
    repeat_changed_ = false;
    if (in_playback_ && spares_) spares_->playback_ends();
    in_playback_ = false;
    wheel_rest_[0] = wheel_rest_[1] = 0;
    if (!st.ok()) return st;
    return lost() ? lost_error() : Status{};
  }

  void set_wait_check(std::function<bool()> check) override { give_up_ = std::move(check); }

  Status move(int32_t x, int32_t y) override {
    if (lost()) return lost_error();
    x = std::clamp<int32_t>(x, 0, std::max(root_w_ - 1, 0));
    y = std::clamp<int32_t>(y, 0, std::max(root_h_ - 1, 0));
    XTestFakeMotionEvent(dpy_, screen_, x, y, CurrentTime);
    return finish();
  }

  Status button(uint8_t index, bool press) override {
    if (index > 4) return err("no such button: " + std::to_string(index));
    if (lost()) return lost_error();
    if (Status st = show_ctrl(true); !st.ok()) return st;
    unsigned b = kXButtonOf[index];
    XTestFakeButtonEvent(dpy_, b, press ? True : False, CurrentTime);
    held_buttons_.erase(std::remove(held_buttons_.begin(), held_buttons_.end(), b), held_buttons_.end());
    if (press) held_buttons_.push_back(b);
    return finish();
  }

  Status wheel(int32_t delta, bool horizontal) override {
    if (lost()) return lost_error();
    int64_t& rest = wheel_rest_[horizontal ? 1 : 0];
    rest += delta;
    int64_t notches = rest / 120;  // toward zero: the remainder keeps its sign
    rest -= notches * 120;
    if (notches == 0) return {};
    if (Status st = show_ctrl(true); !st.ok()) return st;
    unsigned b = horizontal ? (notches > 0 ? 7u : 6u) : (notches > 0 ? 4u : 5u);
    for (int64_t i = 0, n = notches < 0 ? -notches : notches; i < n; ++i) {
      XTestFakeButtonEvent(dpy_, b, True, CurrentTime);
      XTestFakeButtonEvent(dpy_, b, False, CurrentTime);
    }
    return finish();
  }

  // A Ctrl key waits for the next key (ctrl_key); any other key first settles what the Ctrls
  // held in the document show (show_ctrl).
  Status key(uint16_t code, uint16_t scan, bool extended, bool release) override {
    if (lost()) return lost_error();
    if (const int side = ctrl_side(code, extended); side >= 0) return ctrl_key(side, code, scan, extended, release);
    const unsigned kc = keycode_for(code, scan, extended, release);
    const uint32_t id = key_id(code, extended);
    if (!release) {
      const bool level3 = is_right_alt(code, extended) && is_level3_key(kc);
      Status st;
      if (level3 || (level3_held_ && has_level3_character(kc)))
        st = show_ctrl(false);
      else if (!level3_held_ || vk_modifier_bit(code) == 0)
        st = show_ctrl(true);
      if (!st.ok()) return st;
      if (level3) level3_held_ = id;
    } else if (id == level3_held_) {
      level3_held_ = 0;
    }
    return send_key(code, extended, kc, release);
  }

  Status unicode(uint16_t unit) override {
    if (lost()) return lost_error();
    if (Status st = show_ctrl(true); !st.ok()) return st;
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      bool dropped = pending_high_ != 0;
      pending_high_ = unit;
      if (dropped) return err("unpaired surrogate in text");
      return {};
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (pending_high_ == 0) return err("unpaired surrogate in text");
      cp = 0x10000 + ((static_cast<char32_t>(pending_high_) - 0xD800) << 10) + (unit - 0xDC00);
      pending_high_ = 0;
    } else if (pending_high_ != 0) {
      pending_high_ = 0;
      Status st = type_char(cp);
      return st.ok() ? Status{err("unpaired surrogate in text")} : st;
    }
    return type_char(cp);
  }

  Status flush() override {
    if (lost()) return lost_error();
    return finish();
  }

  Status release_all() override {
    if (lost()) {
      // Nothing can be released any more; the spare keys are let go all the same.
      forget_held();
      return lost_error();
    }
    pending_high_ = 0;
    if (held_buttons_.empty() && held_keys_.empty()) return {};
    for (auto it = held_buttons_.rbegin(); it != held_buttons_.rend(); ++it)
      XTestFakeButtonEvent(dpy_, *it, False, CurrentTime);
    for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it) XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
    Status st = finish();
    forget_held();
    return st;
  }

  bool key_down_now(uint16_t code) override {
    if (lost()) return false;
    if (code >= 1 && code <= 6 && code != 3) {
      uint8_t b = held_buttons_now();
      switch (code) {
        case vk::kLButton: return b & 1;
        case vk::kRButton: return b & 2;
        case vk::kMButton: return b & 4;
        case vk::kXButton1: return b & 8;
        case vk::kXButton2: return b & 16;
        default: return false;
      }
    }
    for (uint16_t v : held_now().keys) {
      if (v == code) return true;
      if (code == vk::kShift && (v == vk::kLShift || v == vk::kRShift)) return true;
      if (code == vk::kControl && (v == vk::kLControl || v == vk::kRControl)) return true;
      if (code == vk::kMenu && (v == vk::kLMenu || v == vk::kRMenu)) return true;
    }
    return false;
  }

  HeldInput held_now() override {
    HeldInput out;
    if (lost()) return out;
    ErrorTrap trap(dpy_);
    char keys[32] = {};
    XQueryKeymap(dpy_, keys);
    for (unsigned kc = 8; kc < 256; ++kc) {
      if (!(keys[kc / 8] & (1 << (kc % 8)))) continue;
      uint16_t v = keycode_to_codes(dpy_, kc).vk;
      out.keys.push_back(v ? v : 0xFF);
    }
    out.buttons = held_buttons_now();
    drain();
    return out;
  }

 private:
  static uint32_t key_id(uint16_t code, bool extended) { return (uint32_t{code} << 1) | (extended ? 1u : 0u); }

  // ---- Keys ----

  // The keycode for a key of a key step (0: none in the keymap; a press then lends a spare key).
  unsigned keycode_for(uint16_t code, uint16_t scan, bool extended, bool release) {
    unsigned kc = 0;
    if (release) {
      // The key this injector pressed for the virtual key, whatever the keymap says now.
      auto it = pressed_for_vk_.find(key_id(code, extended));
      if (it != pressed_for_vk_.end()) kc = it->second;
    }
    // Right Alt is the key that gives level 3 where the layout has one (AltGr), with or
    // without a scan code.
    if (kc == 0 && !release && is_right_alt(code, extended)) kc = level3_key();
    // A key whose meaning lies in the layout is the physical key its scan code names, pressed
    // under the layout in use now.
    if (kc == 0 && scan != 0 && vk_depends_on_layout(code, extended))
      kc = physical_keycode(dpy_, ScanCode{static_cast<uint16_t>(scan & 0xFF), extended || (scan & 0x100) != 0});
    if (kc == 0) kc = vk_to_keycode(dpy_, code, extended, scan);
    return kc;
  }

  // Presses or releases the key `kc` for the virtual key; a press without a keycode goes
  // through a spare key.
  Status send_key(uint16_t code, bool extended, unsigned kc, bool release) {
    if (kc == 0) {
      KeySym sym = vk_to_keysym(code, extended);
      if (sym == NoSymbol) return {};  // no keyboard key stands for it: nothing to send
      if (release) return {};          // never pressed through a spare key
      auto lent = lend_spare(sym, true, current_mods());
      if (!lent.ok()) return std::move(lent).take_error();
      kc = lent->keycode;
    }
    // A press of a key this injector holds is an auto-repeat: the server would drop a second
    // press, so it goes as the server delivers a repeat, a release and a press of the key.
    if (!release && std::find(held_keys_.begin(), held_keys_.end(), kc) != held_keys_.end())
      XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
    XTestFakeKeyEvent(dpy_, kc, release ? False : True, CurrentTime);
    held_keys_.erase(std::remove(held_keys_.begin(), held_keys_.end(), kc), held_keys_.end());
    if (release) {
      pressed_for_vk_.erase(key_id(code, extended));
      if (is_spare(kc)) spares_->let_go(kc);
    } else {
      held_keys_.push_back(kc);
      pressed_for_vk_[key_id(code, extended)] = kc;
    }
    return finish();
  }

  static bool is_right_alt(uint16_t code, bool extended) {
    return code == vk::kRMenu || (code == vk::kMenu && extended);
  }

  // ---- Ctrl with the level-3 key ----
  //
  // Where the documents come from, AltGr is recorded as two keys pressed and released together,
  // left Ctrl and right Alt, and Ctrl held with AltGr types a character key's AltGr character.
  // So a Ctrl of the document is sent only once the next key shows what it is for: before the
  // level-3 key (the right Alt where the layout makes it AltGr), and before a key with a level-3
  // character while that is held, it stays back (and one already sent is let go), so that the
  // key types its level-3 character; before any other key, a button, a wheel turn or a
  // character, it goes down, so that a shortcut gets it in time. While the level-3 key is held,
  // Shift, Alt and the Windows keys leave it as it is; a pointer move always does. Its release
  // goes where its press went; a Ctrl let go before anything showed what it was for is a tap of
  // its own, and one kept back for the level-3 key and never sent is not sent at all.

  struct DocumentCtrl {
    bool down = false;      // held in the document
    bool sent = false;      // and down on the server
    bool in_chord = false;  // kept back for the level-3 key at least once while held
    uint16_t code = 0, scan = 0;
    bool extended = false;
  };

  // 0 for the left Ctrl, 1 for the right one, -1 for any other key.
  static int ctrl_side(uint16_t code, bool extended) {
    if (code == vk::kLControl) return 0;
    if (code == vk::kRControl) return 1;
    if (code == vk::kControl) return extended ? 1 : 0;
    return -1;
  }

  Status ctrl_key(int side, uint16_t code, uint16_t scan, bool extended, bool release) {
    DocumentCtrl& c = ctrl_[side];
    if (release) {
      const DocumentCtrl was = std::exchange(c, DocumentCtrl{});
      if (was.in_chord && !was.sent) return {};
      // A Ctrl pressed and released with nothing in between still taps.
      if (!was.sent) {
        Status st = send_key(was.code, was.extended, keycode_for(was.code, was.scan, was.extended, false), false);
        if (!st.ok()) return st;
      }
      return send_key(was.code, was.extended, keycode_for(was.code, was.scan, was.extended, true), true);
    }
    // A press of a Ctrl that the server holds is its auto-repeat.
    if (c.sent) return send_key(c.code, c.extended, keycode_for(c.code, c.scan, c.extended, false), false);
    if (!c.down) c = DocumentCtrl{true, false, false, code, scan, extended};
    return {};
  }

  // Puts the Ctrls held in the document on the server (`shown`) or takes them off it.
  Status show_ctrl(bool shown) {
    for (DocumentCtrl& c : ctrl_) {
      if (c.down && !shown) c.in_chord = true;
      if (!c.down || c.sent == shown) continue;
      Status st = send_key(c.code, c.extended, keycode_for(c.code, c.scan, c.extended, !shown), !shown);
      if (!st.ok()) return st;
      c.sent = shown;
    }
    return {};
  }

  // Whether `kc` is a key that gives level 3 (ISO_Level3_Shift at its first level).
  bool is_level3_key(unsigned kc) {
    XkbDescPtr d = xkb();
    if (!d || !d->map || kc < d->min_key_code || kc > d->max_key_code) return false;
    XkbStateRec st{};
    XkbGetState(dpy_, XkbUseCoreKbd, &st);
    return base_keysym(d, kc, st.group) == XK_ISO_Level3_Shift;
  }

  // The keysym at the first level of `kc` in the group `group`.
  static KeySym base_keysym(XkbDescPtr d, unsigned kc, int group) {
    const int groups = XkbKeyNumGroups(d, kc);
    if (groups <= 0) return NoSymbol;
    return XkbKeySymEntry(d, kc, 0, group < groups ? group : 0);
  }

  // Whether the key `kc` types another character with the level-3 modifier than without it,
  // under the modifiers in effect now (Ctrl left out).
  bool has_level3_character(unsigned kc) {
    XkbDescPtr d = xkb();
    const unsigned level3 = modmap_of(XK_ISO_Level3_Shift);
    if (!d || !d->map || level3 == 0 || kc < d->min_key_code || kc > d->max_key_code) return false;
    const int groups = XkbKeyNumGroups(d, kc);
    if (groups <= 0) return false;
    XkbStateRec st{};
    XkbGetState(dpy_, XkbUseCoreKbd, &st);
    const int g = st.group < groups ? st.group : 0;
    const KeyLevels levels = KeyLevels::of(*XkbKeyKeyType(d, kc, g), level3);
    const unsigned mods = st.mods & ~(level3 | ControlMask);
    const int with = levels.level_of(mods | level3);
    return with != levels.level_of(mods) && with < XkbKeyGroupWidth(d, kc, g) &&
           XkbKeySymEntry(d, kc, with, g) != NoSymbol;
  }

  bool lost() const { return connection_lost(dpy_); }
  static Error lost_error() { return err("X connection lost"); }

  // Synchronises (every request has been processed) and reads what arrived on the connection.
  Status finish() {
    if (!action_trap_) XSync(dpy_, False);
    int code = action_trap_ ? action_trap_->error_code() : 0;
    if (code != 0) {  // report it once, then watch for the next one
      action_trap_.reset();
      action_trap_.emplace(dpy_);
    }
    if (lost()) return lost_error();
    drain();
    if (code != 0) return err("X request failed (error " + std::to_string(code) + ")");
    return {};
  }

  // Events that reach this connection unasked (keymap changes) must not pile up.
  void drain() {
    while (!lost() && XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        free_xkb();
        keymap_changed_ = true;
      } else if (ev.type == xkb_event_) {
        free_xkb();
        keymap_changed_ = true;
      }
    }
  }

  unsigned current_mods() {
    XkbStateRec st{};
    XkbGetState(dpy_, XkbUseCoreKbd, &st);
    return st.mods;
  }

  uint8_t held_buttons_now() {
    uint8_t out = 0;
    if (has_xi2_) {
      int dev = 0;
      if (XIGetClientPointer(dpy_, None, &dev)) {
        ErrorTrap trap(dpy_);
        Window root = 0, child = 0;
        double rx, ry, wx, wy;
        XIButtonState buttons{};
        XIModifierState mods{};
        XIGroupState group{};
        if (XIQueryPointer(dpy_, dev, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &buttons, &mods,
                           &group)) {
          for (int i = 0; i < 5; ++i) {
            unsigned b = kXButtonOf[i];
            if (static_cast<int>(b / 8) < buttons.mask_len && (buttons.mask[b / 8] & (1 << (b % 8)))) out |= 1 << i;
          }
          XFree(buttons.mask);
          return out;
        }
      }
    }
    Window root = 0, child = 0;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    if (XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
      if (mask & Button1Mask) out |= 1;
      if (mask & Button3Mask) out |= 2;
      if (mask & Button2Mask) out |= 4;
    }
    return out;
  }

  // The keys go through the XTEST keyboard with the keymap of the user's keyboard: the XTEST
  // keyboard is made to carry it where it has another (set for it alone, with setxkbmap
  // -device, say), so that every key plays as the user's keyboard types it.
  void use_users_keymap() {
    if (xtest_kbd_ < 0 || user_kbd_ < 0) return;
    constexpr unsigned kWhich = XkbAllClientInfoMask | XkbAllServerInfoMask;
    ErrorTrap trap(dpy_);
    XkbDescPtr user = XkbGetMap(dpy_, kWhich, static_cast<unsigned>(user_kbd_));
    XkbDescPtr xtest =
        XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, static_cast<unsigned>(xtest_kbd_));
    if (user && xtest && !same_keys(user, xtest)) {
      user->device_spec = static_cast<unsigned short>(xtest_kbd_);
      XkbSetMap(dpy_, kWhich, user);
    }
    if (user) XkbFreeKeyboard(user, 0, True);
    if (xtest) XkbFreeKeyboard(xtest, 0, True);
    (void)trap.error_code();
    drain();
  }

  // Whether two keyboards give every key the same keysyms at the same levels.
  static bool same_keys(XkbDescPtr a, XkbDescPtr b) {
    if (!a->map || !b->map || a->min_key_code != b->min_key_code || a->max_key_code != b->max_key_code) return false;
    if (a->map->num_types != b->map->num_types) return false;
    for (int kc = a->min_key_code; kc <= a->max_key_code; ++kc) {
      const int groups = XkbKeyNumGroups(a, kc);
      if (groups != XkbKeyNumGroups(b, kc)) return false;
      if ((a->map->modmap ? a->map->modmap[kc] : 0) != (b->map->modmap ? b->map->modmap[kc] : 0)) return false;
      for (int g = 0; g < groups; ++g) {
        const int width = XkbKeyGroupWidth(a, kc, g);
        if (width != XkbKeyGroupWidth(b, kc, g) || XkbKeyKeyTypeIndex(a, kc, g) != XkbKeyKeyTypeIndex(b, kc, g))
          return false;
        for (int l = 0; l < width; ++l)
          if (XkbKeySymEntry(a, kc, l, g) != XkbKeySymEntry(b, kc, l, g)) return false;
      }
    }
    return true;
  }

  void find_xtest_keyboard() {
    if (!has_xi2_) return;
    ErrorTrap trap(dpy_);
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(dpy_, XIAllDevices, &n);
    int master = -1;
    if (info) {
      // The master keyboard of this client's pointer, then its XTEST slave.
      int ptr = 0;
      if (XIGetClientPointer(dpy_, None, &ptr))
        for (int i = 0; i < n; ++i)
          if (info[i].deviceid == ptr) master = info[i].attachment;
      for (int i = 0; i < n; ++i) {
        if (info[i].use != XISlaveKeyboard || !info[i].name) continue;
        if (master >= 0 && info[i].attachment != master) continue;
        if (std::strstr(info[i].name, "XTEST")) {
          xtest_kbd_ = info[i].deviceid;
          master_kbd_ = info[i].attachment;
          break;
        }
      }
      // The user's keyboard: the first other keyboard of the same master.
      for (int i = 0; i < n && xtest_kbd_ >= 0; ++i) {
        if (info[i].use != XISlaveKeyboard || !info[i].name || info[i].attachment != master_kbd_) continue;
        if (std::strstr(info[i].name, "XTEST")) continue;
        user_kbd_ = info[i].deviceid;
        break;
      }
      XIFreeDeviceInfo(info);
    }
  }

  // ---- Keymap ----

  XkbDescPtr xkb() {
    if (!xkb_) xkb_ = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    return xkb_;
  }
  void free_xkb() {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    xkb_ = nullptr;
  }

  bool is_spare(unsigned kc) { return spares_ && spares_->lent_keys().test(kc); }
  // The keycodes lent now by this process or another copy, read again after a keymap change.
  std::bitset<256> lent_keys() {
    if (!spares_) return {};
    if (keymap_changed_) {
      keymap_changed_ = false;
      spares_->notice_keymap_change();
    }
    return spares_->lent_keys();
  }

  // Tells the keeper that the spare keys held through this injector are let go. The keeper is
  // shared by every injector of the process: a spare key left held there (a lost connection
  // that could not release it) would never be handed on nor given back.
  void let_go_spares() {
    for (unsigned kc : held_keys_)
      if (is_spare(kc)) spares_->let_go(kc);
  }

  // After the releases (or when none can be sent): nothing is held any more.
  void forget_held() {
    let_go_spares();
    pending_high_ = 0;
    held_buttons_.clear();
    held_keys_.clear();
    pressed_for_vk_.clear();
    ctrl_[0] = ctrl_[1] = DocumentCtrl{};
    level3_held_ = 0;
  }

  // A spare key that gives `sym` (spare_keys.h), given the modifiers in effect. The cached
  // keymap stays: the layout search passes over the spare keys, so a new mapping of one changes
  // nothing it reads (other keymap changes arrive as events, see drain()).
  Result<SpareKeys::Place> lend_spare(KeySym sym, bool hold, unsigned mods) {
    if (!spares_) return err("no spare keycode in the keymap");
    return spares_->lend(sym, hold, mods, give_up_);
  }

  // The key that gives level 3 under the present layout (AltGr): the right Alt key when the
  // layout makes it the level-3 or group shift, else another key of the keyboard (one with a
  // scan code) that the layout makes its ISO_Level3_Shift key, else its Mode_switch key; where
  // the keyboard has none (the stock layouts' virtual level-3 key has no place on it), the
  // Alt_R key. 0 when there is none of them (a spare key then gives Alt_R).
  unsigned level3_key() {
    XkbDescPtr d = xkb();
    if (!d || !d->map) return 0;
    XkbStateRec st{};
    XkbGetState(dpy_, XkbUseCoreKbd, &st);
    const std::bitset<256> lent = lent_keys();
    auto first_sym = [&](unsigned kc) { return base_keysym(d, kc, st.group); };
    const unsigned ralt = scan_to_keycode(ScanCode{0x38, true});
    if (ralt >= d->min_key_code && ralt <= d->max_key_code &&
        (first_sym(ralt) == XK_ISO_Level3_Shift || first_sym(ralt) == XK_Mode_switch))
      return ralt;
    if (d->map->modmap)
      for (KeySym want : {static_cast<KeySym>(XK_ISO_Level3_Shift), static_cast<KeySym>(XK_Mode_switch)})
        for (int kc = d->min_key_code; kc <= d->max_key_code; ++kc)
          if (!lent.test(static_cast<std::size_t>(kc)) && first_sym(static_cast<unsigned>(kc)) == want &&
              d->map->modmap[kc] != 0 && keycode_to_scan(static_cast<unsigned>(kc)).scan != 0)
            return static_cast<unsigned>(kc);
    return XKeysymToKeycode(dpy_, XK_Alt_R);
  }

  struct Place {
    KeyCode kc = 0;
    unsigned mods = 0;  // real modifiers to add
  };

  // The modifier bits of the key that carries `sym`, from the modifier map.
  unsigned modmap_of(KeySym sym) {
    XkbDescPtr d = xkb();
    if (!d || !d->map || !d->map->modmap) return 0;
    KeyCode kc = XKeysymToKeycode(dpy_, sym);
    return kc ? d->map->modmap[kc] : 0;
  }

  // Where the layout has the keysym in the present group, with the modifiers that reach its
  // level given the modifiers in effect now. None when no reachable key has it.
  std::optional<Place> find_in_layout(KeySym sym, const XkbStateRec& st, const std::bitset<256>& lent) {
    XkbDescPtr d = xkb();
    if (!d || !d->map) return std::nullopt;
    const unsigned level3 = modmap_of(XK_ISO_Level3_Shift);
    for (int kc = d->min_key_code; kc <= d->max_key_code; ++kc) {
      if (lent.test(static_cast<std::size_t>(kc))) continue;
      int groups = XkbKeyNumGroups(d, kc);
      if (groups <= 0) continue;
      int g = st.group < groups ? st.group : 0;
      int width = XkbKeyGroupWidth(d, kc, g);
      for (int level = 0; level < width; ++level) {
        if (XkbKeySymEntry(d, kc, level, g) != sym) continue;
        if (auto mods = KeyLevels::of(*XkbKeyKeyType(d, kc, g), level3).mods_for(level, st.mods))
          return Place{static_cast<KeyCode>(kc), *mods};
      }
    }
    return std::nullopt;
  }

  Status type_char(char32_t cp) {
    if (cp == 0 || cp > 0x10FFFF) return err("not a character");
    KeySym sym = keysym_of(cp);
    KeySym alt = (unicode_of(sym) != 0 && cp <= 0xFF) ? (0x01000000 | cp) : NoSymbol;
    // The same character under its Unicode keysym (some layouts use either form).
    auto in_layout = [&](const XkbStateRec& st, const std::bitset<256>& lent) {
      std::optional<Place> p = find_in_layout(sym, st, lent);
      if (!p && alt != NoSymbol) p = find_in_layout(alt, st, lent);
      return p;
    };
    const std::bitset<256> lent = lent_keys();
    XkbStateRec st{};
    XkbGetState(dpy_, XkbUseCoreKbd, &st);
    std::optional<SpareKeys::Place> spare;
    const std::optional<Place> before = in_layout(st, lent);
    if (!before) {
      // A spare key (the keeper grabs the server for it: before this character's own grab).
      auto lent_place = lend_spare(sym, false, st.mods);
      if (!lent_place.ok()) return std::move(lent_place).take_error();
      spare = std::move(lent_place.value());
    }
    // The character's keys go in one piece, under a grab of the server: no other client's key
    // (another copy typing at the same time) comes between them, nor holds a modifier that
    // would change them. Their modifiers are the ones that reach the level in the state now.
    XGrabServer(dpy_);
    XkbGetState(dpy_, XkbUseCoreKbd, &st);
    std::optional<Place> place;
    if (spare) {
      place = Place{static_cast<KeyCode>(spare->keycode), spare->mods_for(st.mods).value_or(spare->mods)};
    } else {
      place = in_layout(st, lent);
      if (!place) place = before;  // the state changed in between: the level as found before
    }
    std::vector<KeyCode> mods_down;
    if (place->mods & ShiftMask) {
      KeyCode k = XKeysymToKeycode(dpy_, XK_Shift_L);
      if (k) mods_down.push_back(k);
    }
    if (place->mods & ~static_cast<unsigned>(ShiftMask)) {
      KeyCode k = XKeysymToKeycode(dpy_, XK_ISO_Level3_Shift);
      if (k) mods_down.push_back(k);
    }
    for (KeyCode k : mods_down) XTestFakeKeyEvent(dpy_, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, place->kc, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, place->kc, False, CurrentTime);
    for (auto it = mods_down.rbegin(); it != mods_down.rend(); ++it) XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
    XUngrabServer(dpy_);
    Status done = finish();
    // The keeper notes who reads the key, to know when its level may carry another character.
    if (done.ok() && spare) spares_->sent(*spare);
    return done;
  }

  Display* dpy_;
  int screen_ = 0;
  int root_w_ = 1, root_h_ = 1;
  int xkb_event_ = -1;
  bool has_xi2_ = false;
  int xtest_kbd_ = -1;   // the XTEST slave keyboard
  int master_kbd_ = -1;  // the master keyboard it is attached to
  int user_kbd_ = -1;    // the user's keyboard: another slave keyboard of that master
  bool in_playback_ = false;
  bool repeat_changed_ = false;                  // the keeper switched the XTEST keyboard's auto-repeat off
  bool keymap_changed_ = true;                   // the keys lent by other copies are to be read again
  std::function<bool()> give_up_;                // the wait check (set_wait_check)
  std::vector<unsigned> held_keys_;              // keycodes pressed and not released, in press order
  std::vector<unsigned> held_buttons_;           // X buttons pressed and not released, in press order
  std::map<uint32_t, unsigned> pressed_for_vk_;  // (vk, extended) -> keycode it was pressed on
  DocumentCtrl ctrl_[2];                         // the left and right Ctrl as the document holds them
  uint32_t level3_held_ = 0;                     // key_id of the right Alt held as the level-3 key, or 0
  int64_t wheel_rest_[2] = {0, 0};               // vertical, horizontal: delta not yet sent as a notch
  uint16_t pending_high_ = 0;                    // a high surrogate waiting for its low half
  std::shared_ptr<SpareKeys> spares_;
  XkbDescPtr xkb_ = nullptr;
  std::optional<ErrorTrap> action_trap_;  // errors of the actions since the last one reported
};

}  // namespace

Result<std::unique_ptr<InputInjector>> make_x11_injector(const std::string& display) {
  Display* dpy = open_quiet_display(display.c_str());
  if (!dpy) return err("cannot open display " + (display.empty() ? std::string("$DISPLAY") : display));
  auto inj = std::make_unique<X11Injector>(dpy);
  Status st = inj->init();
  if (!st.ok()) return std::move(st).take_error();
  return std::unique_ptr<InputInjector>(std::move(inj));
}

}  // namespace vorn::x11
