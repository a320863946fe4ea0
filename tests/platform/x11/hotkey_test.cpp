// The X11 global-shortcut service against a real (virtual) X server, with "the user" pressing
// keys on Xvfb's own keyboard.
#include <gtest/gtest.h>  // before the X headers (their None macro)

#include "platform/x11/hotkey_x11.h"
#include "platform/x11/vk_table.h"
#include "platform/x11/xerror.h"
#include "support/shared_xvfb.h"
#include "support/xvfb.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::x11 {
namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Windows virtual-key codes of function keys.
constexpr uint16_t kF9 = 0x78, kF10 = 0x79, kF13 = 0x7C;

struct PressLog {
  std::mutex mu;
  std::vector<std::pair<uint32_t, bool>> got;
  HotkeyService::PressHandler handler() {
    return [this](uint32_t id, bool pressed, uint32_t) {
      std::lock_guard lk(mu);
      got.emplace_back(id, pressed);
    };
  }
  std::vector<std::pair<uint32_t, bool>> take() {
    std::lock_guard lk(mu);
    auto out = got;
    got.clear();
    return out;
  }
  // Waits up to timeout_ms for at least n entries.
  std::vector<std::pair<uint32_t, bool>> wait(size_t n, int timeout_ms = 2000) {
    for (int i = 0; i < timeout_ms / 5; ++i) {
      {
        std::lock_guard lk(mu);
        if (got.size() >= n) break;
      }
      pause_ms(5);
    }
    pause_ms(30);  // anything extra that would come
    return take();
  }
};

class HotkeyX11 : public test::SharedXvfbTest<HotkeyX11> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    auto svc = make_x11_hotkeys(xvfb_->display());
    ASSERT_TRUE(svc.ok()) << svc.error();
    svc_ = std::move(*svc);
    user_ = std::make_unique<test::FakeUser>(xvfb_->display());
    ASSERT_TRUE(user_->ok());
  }
  void TearDown() override {
    svc_.reset();
    user_.reset();
  }
  // The user presses the modifiers and the key on the Xvfb keyboard, holds the key for hold_ms,
  // and lets go of everything.
  void press_combo(std::vector<KeySym> mods, KeySym key, int hold_ms = 0) {
    for (KeySym m : mods) user_->key(user_->keycode_of(m), true);
    unsigned kc = user_->keycode_of(key);
    user_->key(kc, true);
    if (hold_ms) pause_ms(hold_ms);
    user_->key(kc, false);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) user_->key(user_->keycode_of(*it), false);
  }
  bool num_lock_on() {
    Display* d = static_cast<Display*>(user_->xdisplay());
    XkbStateRec st{};
    XkbGetState(d, XkbUseCoreKbd, &st);
    return st.locked_mods & Mod2Mask;
  }

  std::unique_ptr<HotkeyService> svc_;
  std::unique_ptr<test::FakeUser> user_;
  PressLog log_;
};

TEST_F(HotkeyX11, FiresForTheKeyboardWithNumLockOnAndOff) {
  auto id = svc_->register_shortcut(Shortcut{kModCtrl | kModShift, kF10}, log_.handler());
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_NE(*id, 0u);

  ASSERT_FALSE(num_lock_on());
  press_combo({XK_Control_L, XK_Shift_L}, XK_F10);
  auto got = log_.wait(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(*id, true));
  EXPECT_EQ(got[1], std::make_pair(*id, false));

  user_->tap(user_->keycode_of(XK_Num_Lock));
  ASSERT_TRUE(num_lock_on());
  press_combo({XK_Control_L, XK_Shift_L}, XK_F10);
  got = log_.wait(2);
  EXPECT_EQ(got.size(), 2u);
  user_->tap(user_->keycode_of(XK_Num_Lock));
  EXPECT_FALSE(num_lock_on());

  // Other modifiers, or the key alone, do not fire it.
  press_combo({XK_Control_L}, XK_F10);
  press_combo({}, XK_F10);
  EXPECT_TRUE(log_.wait(1, 300).empty());
}

TEST_F(HotkeyX11, AKeyHeldDownFiresOnce) {
  auto id = svc_->register_shortcut(Shortcut{kModCtrl | kModAlt, 'K'}, log_.handler());
  ASSERT_TRUE(id.ok()) << id.error();
  press_combo({XK_Control_L, XK_Alt_L}, XK_k, 900);  // the server repeats after 660 ms
  auto got = log_.wait(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].second);
  EXPECT_FALSE(got[1].second);
}

TEST_F(HotkeyX11, RefusesWhatItCannotHave) {
  // Bound by the keymap to terminal switching.
  auto vt = svc_->register_shortcut(Shortcut{kModCtrl | kModAlt, kF9}, log_.handler());
  ASSERT_FALSE(vt.ok());
  EXPECT_NE(vt.error().find("may chu hien thi"), std::string::npos) << vt.error();
  // No key for it in the stock keymap.
  auto f13 = svc_->register_shortcut(Shortcut{kModCtrl, kF13}, log_.handler());
  ASSERT_FALSE(f13.ok());
  EXPECT_EQ(f13.error(), "ban phim khong co phim nay");
  // Held by another client.
  Display* other = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(other, nullptr);
  KeyCode j = XKeysymToKeycode(other, XK_j);
  XGrabKey(other, j, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto held = svc_->register_shortcut(Shortcut{kModCtrl | kModAlt, 'J'}, log_.handler());
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error(), "chuong trinh khac dang giu to hop nay");
  // Once the other client lets go it can be had, and the failed attempt left nothing behind.
  XUngrabKey(other, j, ControlMask | Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  auto again = svc_->register_shortcut(Shortcut{kModCtrl | kModAlt, 'J'}, log_.handler());
  EXPECT_TRUE(again.ok()) << again.error();
  // Registering the same combination twice is refused too.
  EXPECT_FALSE(svc_->register_shortcut(Shortcut{kModCtrl | kModAlt, 'J'}, log_.handler()).ok());
  XCloseDisplay(other);
}

// While the GTK thread has a GDK error trap set, the process-wide error handler is GDK's, which
// drops the errors of connections GDK did not open. A key held by another program must still be
// seen as taken in that time.
int drop_error(Display*, XErrorEvent*) { return 0; }

TEST_F(HotkeyX11, SeesAHeldKeyWhileAnotherErrorHandlerIsSet) {
  Display* other = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(other, nullptr);
  KeyCode k = XKeysymToKeycode(other, XK_k);
  for (unsigned v : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                     static_cast<unsigned>(LockMask | Mod2Mask)})
    XGrabKey(other, k, ControlMask | Mod1Mask | v, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  XErrorHandler ours = XSetErrorHandler(drop_error);
  auto held = svc_->register_shortcut(Shortcut{kModCtrl | kModAlt, 'K'}, log_.handler());
  XSetErrorHandler(ours);
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error(), "chuong trinh khac dang giu to hop nay");
  XCloseDisplay(other);
}

TEST_F(HotkeyX11, UnregisteredShortcutsNoLongerFire) {
  auto a = svc_->register_shortcut(Shortcut{kModCtrl | kModAlt, 'A'}, log_.handler());
  auto b = svc_->register_shortcut(Shortcut{kModWin | kModShift, 'B'}, log_.handler());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  press_combo({XK_Super_L, XK_Shift_L}, XK_b);
  auto got = log_.wait(2);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].first, *b);

  svc_->unregister_shortcut(*b);
  press_combo({XK_Super_L, XK_Shift_L}, XK_b);
  EXPECT_TRUE(log_.wait(1, 300).empty());
  svc_->unregister_all();
  press_combo({XK_Control_L, XK_Alt_L}, XK_a);
  EXPECT_TRUE(log_.wait(1, 300).empty());
  // Free for another client again, with and without Num Lock.
  Display* other = open_quiet_display(xvfb_->display().c_str());
  ASSERT_NE(other, nullptr);
  {
    ErrorTrap trap(other);
    KeyCode a_key = XKeysymToKeycode(other, XK_a);
    for (unsigned extra : {0u, unsigned(Mod2Mask), unsigned(LockMask)})
      XGrabKey(other, a_key, ControlMask | Mod1Mask | extra, DefaultRootWindow(other), False, GrabModeAsync,
               GrabModeAsync);
    EXPECT_EQ(trap.error_code(), 0);
  }
  close_quiet_display(other);
}

}  // namespace
}  // namespace vorn::x11

namespace vorn::x11 {
namespace {

// A server of its own: the keymap changes here must not reach the other tests.
class HotkeyKeymapX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    auto svc = make_x11_hotkeys(xvfb_.display());
    ASSERT_TRUE(svc.ok()) << svc.error();
    svc_ = std::move(*svc);
    user_ = std::make_unique<test::FakeUser>(xvfb_.display());
    ASSERT_TRUE(user_->ok());
  }
  void TearDown() override {
    svc_.reset();
    user_.reset();
  }
  // Ctrl+Shift and the key at keycode `kc`; gives whether the shortcut fired.
  bool fires_at(unsigned kc) {
    unsigned ctrl = 37, shift = 50;
    user_->key(ctrl, true);
    user_->key(shift, true);
    user_->tap(kc);
    user_->key(shift, false);
    user_->key(ctrl, false);
    auto got = log_.wait(2, 600);
    return got.size() == 2 && got[0].second && !got[1].second;
  }

  test::Xvfb xvfb_;
  std::unique_ptr<HotkeyService> svc_;
  std::unique_ptr<test::FakeUser> user_;
  PressLog log_;
};

TEST_F(HotkeyKeymapX11, GrabsFollowAKeymapChange) {
  constexpr unsigned kUsY = 29, kUsZ = 52;  // the keys that German swaps
  auto id = svc_->register_shortcut(Shortcut{kModCtrl | kModShift, 'Y'}, log_.handler());
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_TRUE(fires_at(kUsY));

  // setxkbmap while the service runs: Y is now where Z was.
  std::string cmd = "setxkbmap -display " + xvfb_.display() + " de";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  pause_ms(200);
  EXPECT_TRUE(fires_at(kUsZ));
  EXPECT_FALSE(fires_at(kUsY));

  // A core keymap change, as xmodmap makes it: the two keys swapped back.
  Display* d = static_cast<Display*>(user_->xdisplay());
  KeySym y[2] = {XK_y, XK_Y}, z[2] = {XK_z, XK_Z};
  XChangeKeyboardMapping(d, kUsY, 2, y, 1);
  XChangeKeyboardMapping(d, kUsZ, 2, z, 1);
  XSync(d, False);
  pause_ms(200);
  EXPECT_TRUE(fires_at(kUsY));
  EXPECT_FALSE(fires_at(kUsZ));

  // Gone after unregistering, whatever the keymap did.
  svc_->unregister_shortcut(*id);
  EXPECT_FALSE(fires_at(kUsY));
}

}  // namespace
}  // namespace vorn::x11
