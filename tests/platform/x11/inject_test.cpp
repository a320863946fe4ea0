// The X11 injector against a real (virtual) X server: what a client receives from each action,
// what the server shows held afterwards, and auto-repeat during a playback.
#include <gtest/gtest.h>  // before the X headers (their None macro)

#include "platform/x11/inject_x11.h"
#include "platform/x11/spare_keys.h"
#include "platform/x11/vk_table.h"
#include "support/open_sockets.h"
#include "support/shared_xvfb.h"
#include "support/x11_keymap.h"
#include "support/xvfb.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "platform/x11/inject_client.h"
#undef Status

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

namespace vorn::x11 {
namespace {

using test::EventLogWindow;
using test::keymap_of;
using test::LoggedEvent;
using test::open_sockets;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class InjectX11 : public test::SharedXvfbTest<InjectX11> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    win_ = std::make_unique<EventLogWindow>(xvfb_->display());
    ASSERT_TRUE(win_->ok());
    auto inj = make_x11_injector(xvfb_->display());
    ASSERT_TRUE(inj.ok()) << inj.error();
    inj_ = std::move(*inj);
  }
  void TearDown() override {
    if (inj_) {
      EXPECT_TRUE(inj_->release_all().ok());
      inj_.reset();
    }
    win_.reset();
    restore_all_spare_keys();  // the next test finds the server's own keymap
  }

  std::unique_ptr<EventLogWindow> win_;
  std::unique_ptr<InputInjector> inj_;
};

TEST_F(InjectX11, MovesAndButtonsArriveAtThePoint) {
  ASSERT_TRUE(inj_->move(100, 200).ok());
  ASSERT_TRUE(win_->wait_for([](auto& ev) { return !ev.empty() && ev.back().x == 100 && ev.back().y == 200; }));
  // Button indexes 0-4 are X buttons 1, 3, 2, 8, 9.
  for (uint8_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(inj_->button(i, true).ok());
    ASSERT_TRUE(inj_->button(i, false).ok());
  }
  EXPECT_FALSE(inj_->button(5, true).ok());
  ASSERT_TRUE(win_->wait_for([&](auto&) { return win_->of_type(ButtonRelease).size() == 5; }));
  std::vector<unsigned> presses;
  for (auto& e : win_->of_type(ButtonPress)) {
    presses.push_back(e.button);
    EXPECT_EQ(e.x, 100);
    EXPECT_EQ(e.y, 200);
  }
  EXPECT_EQ(presses, (std::vector<unsigned>{1, 3, 2, 8, 9}));
  // Off-screen points are clamped to the screen.
  ASSERT_TRUE(inj_->move(-50, 5000).ok());
  ASSERT_TRUE(win_->wait_for(
      [](auto& ev) { return ev.back().type == MotionNotify && ev.back().x == 0 && ev.back().y == 1079; }));
}

TEST_F(InjectX11, WheelSendsWholeNotchesAndKeepsTheRest) {
  ASSERT_TRUE(inj_->move(10, 10).ok());
  ASSERT_TRUE(inj_->wheel(120, false).ok());                           // up
  ASSERT_TRUE(inj_->wheel(-240, false).ok());                          // down twice
  ASSERT_TRUE(inj_->wheel(-120, true).ok());                           // left
  ASSERT_TRUE(inj_->wheel(60, true).ok());                             // half a notch right: nothing yet
  ASSERT_TRUE(inj_->wheel(60, true).ok());                             // ... now one
  for (int d : {33, 33, 34}) ASSERT_TRUE(inj_->wheel(d, false).ok());  // 100: nothing yet
  ASSERT_TRUE(inj_->wheel(20, false).ok());                            // 120 in all: one up
  ASSERT_TRUE(inj_->flush().ok());
  std::vector<unsigned> want{4, 5, 5, 6, 7, 4};
  ASSERT_TRUE(win_->wait_for([&](auto&) { return win_->of_type(ButtonPress).size() >= want.size(); }));
  pause_ms(50);
  std::vector<unsigned> got;
  for (auto& e : win_->of_type(ButtonPress)) got.push_back(e.button);
  EXPECT_EQ(got, want);
}

TEST_F(InjectX11, KeyCombinationsArriveWithTheirModifiers) {
  // Shift+A, Ctrl+C (generic Control code), keypad Enter (Return, extended), right Control.
  ASSERT_TRUE(inj_->key(vk::kLShift, 0x2A, false, false).ok());
  ASSERT_TRUE(inj_->key('A', 0x1E, false, false).ok());
  ASSERT_TRUE(inj_->key('A', 0x1E, false, true).ok());
  ASSERT_TRUE(inj_->key(vk::kLShift, 0x2A, false, true).ok());
  ASSERT_TRUE(inj_->key(vk::kControl, 0, false, false).ok());
  ASSERT_TRUE(inj_->key('C', 0, false, false).ok());
  ASSERT_TRUE(inj_->key('C', 0, false, true).ok());
  ASSERT_TRUE(inj_->key(vk::kControl, 0, false, true).ok());
  ASSERT_TRUE(inj_->key(vk::kReturn, 0x1C, true, false).ok());
  ASSERT_TRUE(inj_->key(vk::kReturn, 0x1C, true, true).ok());
  ASSERT_TRUE(inj_->key(vk::kRControl, 0x1D, true, false).ok());
  ASSERT_TRUE(inj_->key(vk::kRControl, 0x1D, true, true).ok());
  // F13 has no key in the stock keymap: it goes through a spare keycode.
  ASSERT_TRUE(inj_->key(0x7C, 0x64, false, false).ok());
  ASSERT_TRUE(inj_->key(0x7C, 0x64, false, true).ok());
  // A virtual key that no key stands for is skipped.
  EXPECT_TRUE(inj_->key(0xFC, 0, false, false).ok());
  ASSERT_TRUE(win_->wait_for([&](auto&) { return win_->of_type(KeyRelease).size() >= 7; }));
  pause_ms(50);
  auto presses = win_->of_type(KeyPress);
  ASSERT_EQ(presses.size(), 7u);
  EXPECT_EQ(presses[0].keysym, static_cast<KeySym>(XK_Shift_L));
  EXPECT_EQ(presses[1].keysym, static_cast<KeySym>(XK_A));
  EXPECT_TRUE(presses[1].state & ShiftMask);
  EXPECT_EQ(presses[2].keysym, static_cast<KeySym>(XK_Control_L));
  EXPECT_EQ(presses[3].keysym, static_cast<KeySym>(XK_c));
  EXPECT_TRUE(presses[3].state & ControlMask);
  EXPECT_EQ(presses[4].keysym, static_cast<KeySym>(XK_KP_Enter));
  EXPECT_EQ(presses[5].keysym, static_cast<KeySym>(XK_Control_R));
  EXPECT_EQ(presses[6].keysym, static_cast<KeySym>(XK_F13));
  EXPECT_TRUE(inj_->held_now().empty());
}

TEST_F(InjectX11, UnicodeTextArrivesAsTyped) {
  // Vietnamese with diacritics (none of it on the US layout but the ASCII letters), capitals
  // that need Shift, and a character outside the basic plane (a surrogate pair).
  const std::u32string text = U"Tiếng Việt có dấu: Đường phố, ả ạ ơ ư! A€\U0001F600";
  std::u16string units;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  for (char16_t u : units) {
    ASSERT_TRUE(inj_->unicode(u).ok());
    pause_ms(3);  // the player's character delay is at least 2 ms
  }
  ASSERT_TRUE(win_->wait_for([&](auto&) { return win_->typed().size() >= text.size(); }, 5000));
  EXPECT_EQ(win_->typed(), text);
  EXPECT_TRUE(inj_->held_now().empty());
  // An unpaired low surrogate is refused; a high one followed by a plain character too.
  EXPECT_FALSE(inj_->unicode(0xDC00).ok());
  EXPECT_TRUE(inj_->unicode(0xD83D).ok());
  EXPECT_FALSE(inj_->unicode('x').ok());
}

// More characters outside the layout than there are spare keys: spare keys are handed on, and
// some seconds after their last use the keymap is as it was, without anything asking for it.
TEST_F(InjectX11, ManyCharactersThroughSpareKeysThenTheKeymapIsRestored) {
  vorn::x11::testing::set_spare_restore_age(std::chrono::milliseconds(5000));
  Display* d = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(d, nullptr);
  auto keymap = [&] { return keymap_of(d); };
  const std::vector<KeySym> before = keymap();
  ASSERT_TRUE(inj_->begin_playback().ok());
  const std::u32string text = U"ạảấầẩẫậắằẳẵặẹẻẽếềểễệỉịọỏốồổỗộớờởỡợụủứừửữựỳỵỷỹ đĐ";
  for (char32_t c : text) {
    ASSERT_TRUE(inj_->unicode(static_cast<uint16_t>(c)).ok());
    pause_ms(3);
  }
  ASSERT_TRUE(win_->wait_for([&](auto&) { return win_->typed().size() >= text.size(); }, 8000));
  EXPECT_EQ(win_->typed(), text);
  ASSERT_TRUE(inj_->end_playback().ok());
  inj_.reset();
  EXPECT_TRUE(
      test::poll_until([&] { return keymap() == before; }, static_cast<int>(spare_restore_age().count()) + 3000, 50));
  XCloseDisplay(d);
}

// An injector whose connection breaks while it holds a key through a spare keycode: the spare
// keys are shared by the injectors of the process, and that one is let go all the same, so it
// gets its empty mapping back as any other.
TEST_F(InjectX11, ASpareKeyHeldOnALostConnectionIsLetGo) {
  vorn::x11::testing::set_spare_restore_age(std::chrono::milliseconds(5000));
  Display* d = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(d, nullptr);
  const std::vector<KeySym> before = keymap_of(d);
  const std::set<int> had = open_sockets();
  auto other = make_x11_injector(xvfb_->display());
  ASSERT_TRUE(other.ok()) << other.error();
  std::vector<int> opened;
  for (int fd : open_sockets())
    if (!had.count(fd)) opened.push_back(fd);
  ASSERT_EQ(opened.size(), 1u);                            // the injector's own connection
  ASSERT_TRUE((*other)->key(0x7D, 0, false, false).ok());  // F14 through a spare keycode, held
  const unsigned spare = XKeysymToKeycode(d, XK_F14);
  EXPECT_NE(spare, 0u);
  ::shutdown(opened[0], SHUT_RDWR);  // the connection breaks
  EXPECT_FALSE((*other)->flush().ok());
  EXPECT_FALSE((*other)->release_all().ok());
  other->reset();
  // The server still holds the key of the broken connection: another client lets it go.
  test::FakeUser user(xvfb_->display());
  ASSERT_TRUE(user.ok());
  if (spare != 0) user.inject_key(spare, false);
  user.sync();
  EXPECT_TRUE(test::poll_until([&] { return keymap_of(d) == before; },
                               static_cast<int>(spare_restore_age().count()) + 3000, 50));
  XCloseDisplay(d);
}

TEST_F(InjectX11, ReleaseAllLeavesNothingHeld) {
  ASSERT_TRUE(inj_->move(300, 300).ok());
  ASSERT_TRUE(inj_->key(vk::kLShift, 0, false, false).ok());
  ASSERT_TRUE(inj_->key(vk::kControl, 0, true, false).ok());  // right Control
  ASSERT_TRUE(inj_->key('K', 0, false, false).ok());
  ASSERT_TRUE(inj_->key(0x7D, 0, false, false).ok());  // F14 through a spare keycode
  ASSERT_TRUE(inj_->button(0, true).ok());
  ASSERT_TRUE(inj_->button(3, true).ok());
  HeldInput held = inj_->held_now();
  EXPECT_EQ(held.buttons, 0b01001);
  EXPECT_EQ(held.keys.size(), 4u);
  EXPECT_TRUE(inj_->key_down_now(vk::kShift));
  EXPECT_TRUE(inj_->key_down_now(vk::kControl));
  EXPECT_TRUE(inj_->key_down_now(vk::kRControl));
  EXPECT_FALSE(inj_->key_down_now(vk::kLControl));
  EXPECT_TRUE(inj_->key_down_now(vk::kLButton));
  EXPECT_TRUE(inj_->key_down_now(vk::kXButton1));
  EXPECT_FALSE(inj_->key_down_now(vk::kRButton));

  ASSERT_TRUE(inj_->release_all().ok());
  held = inj_->held_now();
  EXPECT_TRUE(held.empty()) << held.keys.size() << " keys, buttons " << int(held.buttons);
  // Releases reached the client too, last pressed first.
  ASSERT_TRUE(win_->wait_for([&](auto&) { return win_->of_type(ButtonRelease).size() == 2; }));
  auto rel = win_->of_type(ButtonRelease);
  EXPECT_EQ(rel[0].button, 8u);
  EXPECT_EQ(rel[1].button, 1u);
  // Nothing left to release: a second call is harmless.
  EXPECT_TRUE(inj_->release_all().ok());
}

TEST_F(InjectX11, KeyStateSeesTheUsersKeysAndButtons) {
  test::FakeUser user(xvfb_->display());
  ASSERT_TRUE(user.ok());
  unsigned ctrl = user.keycode_of(XK_Control_L);
  user.key(ctrl, true);
  EXPECT_TRUE(inj_->key_down_now(vk::kControl));
  EXPECT_TRUE(inj_->key_down_now(vk::kLControl));
  EXPECT_FALSE(inj_->key_down_now(vk::kMenu));
  user.key(ctrl, false);
  EXPECT_FALSE(inj_->key_down_now(vk::kControl));
  user.button(3, true);
  EXPECT_TRUE(inj_->key_down_now(vk::kRButton));
  user.button(3, false);
  EXPECT_FALSE(inj_->key_down_now(vk::kRButton));
}

TEST_F(InjectX11, AutoRepeatIsOffDuringAPlaybackOnly) {
  auto presses_of_a = [&] {
    size_t n = 0;
    for (auto& e : win_->of_type(KeyPress))
      if (e.keysym == XK_a) ++n;
    return n;
  };
  ASSERT_TRUE(inj_->begin_playback().ok());
  ASSERT_TRUE(inj_->key('A', 0, false, false).ok());
  pause_ms(900);  // the server repeats after 660 ms
  ASSERT_TRUE(inj_->key('A', 0, false, true).ok());
  ASSERT_TRUE(win_->wait_for([&](auto&) { return !win_->of_type(KeyRelease).empty(); }));
  pause_ms(30);
  EXPECT_EQ(presses_of_a(), 1u);
  ASSERT_TRUE(inj_->end_playback().ok());

  win_->clear();
  ASSERT_TRUE(inj_->key('A', 0, false, false).ok());
  pause_ms(900);
  ASSERT_TRUE(inj_->key('A', 0, false, true).ok());
  ASSERT_TRUE(win_->wait_for([&](auto&) { return presses_of_a() > 1; }));
}

TEST_F(InjectX11, EndOfPlaybackReleasesWhatIsHeld) {
  ASSERT_TRUE(inj_->begin_playback().ok());
  ASSERT_TRUE(inj_->key(vk::kLMenu, 0, false, false).ok());
  ASSERT_TRUE(inj_->button(1, true).ok());
  ASSERT_TRUE(inj_->end_playback().ok());
  EXPECT_TRUE(inj_->held_now().empty());
  // Dropping an injector that still holds something releases it too.
  ASSERT_TRUE(inj_->key(vk::kLShift, 0, false, false).ok());
  inj_.reset();
  auto probe = make_x11_injector(xvfb_->display());
  ASSERT_TRUE(probe.ok());
  EXPECT_TRUE((*probe)->held_now().empty());
}

}  // namespace
}  // namespace vorn::x11

namespace vorn::x11 {
namespace {

TEST(InjectX11Alone, CapsLockDoesNotChangeTypedText) {
  XInitThreads();
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  test::EventLogWindow win(x.display());
  test::FakeUser user(x.display());
  auto inj = make_x11_injector(x.display());
  ASSERT_TRUE(inj.ok() && win.ok() && user.ok());
  user.tap(user.keycode_of(XK_Caps_Lock));
  for (char16_t u : std::u16string(u"aB1é")) ASSERT_TRUE((*inj)->unicode(u).ok());
  EXPECT_TRUE(win.wait_for([&](auto&) { return win.typed().size() >= 4; }));
  EXPECT_EQ(win.typed(), U"aB1é");
}

// A program that reads its input 2 s late (a busy terminal) gets every character of texts that
// mix layout characters with characters on no key, more of them than there are spare keys, also
// the last one, typed just before the playback and the injector end. At the end of the program
// the keymap is as it was.
TEST(InjectX11Alone, ALateReaderGetsEveryCharacterAndTheKeymapComesBack) {
  XInitThreads();
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const std::vector<KeySym> before = keymap_of(d);
  test::EventClient late(x.display(), test::EventClientOptions{.load_keymap_first = true, .read_late_ms = 2000});
  ASSERT_TRUE(late.ok());
  const std::u32string text = U"xin chào € ñ, ß; 日本語 ạảấầẩẫậắằẳẵặ ẹẻẽếềểễệ ỉị ọỏốồổỗộ ớờởỡợ ụủứừửữự ỳỵỷỹ đĐ ñ€日";
  {
    auto inj = make_x11_injector(x.display());
    ASSERT_TRUE(inj.ok()) << inj.error();
    ASSERT_TRUE((*inj)->begin_playback().ok());
    for (char32_t c : text) {
      ASSERT_TRUE((*inj)->unicode(static_cast<uint16_t>(c)).ok());
      pause_ms(3);
    }
    ASSERT_TRUE((*inj)->end_playback().ok());
  }
  ASSERT_TRUE(late.wait_for([&](auto&) { return late.typed().size() >= text.size(); }, 30000))
      << late.typed().size() << " of " << text.size();
  EXPECT_EQ(late.typed(), text);
  restore_all_spare_keys();
  EXPECT_EQ(keymap_of(d), before);
  XCloseDisplay(d);
}

TEST(InjectX11Alone, ALostDisplayIsAnErrorNotTheEnd) {
  XInitThreads();
  auto x = std::make_unique<test::Xvfb>();
  ASSERT_TRUE(x->ok()) << x->error();
  auto inj = make_x11_injector(x->display());
  ASSERT_TRUE(inj.ok());
  ASSERT_TRUE((*inj)->move(5, 5).ok());
  x.reset();  // the server goes away
  EXPECT_FALSE((*inj)->move(6, 6).ok());
  EXPECT_FALSE((*inj)->key('A', 0, false, false).ok());
  EXPECT_FALSE((*inj)->end_playback().ok());
  EXPECT_FALSE((*inj)->key_down_now(vk::kShift));
  inj->reset();  // closing it is harmless too
}

}  // namespace
}  // namespace vorn::x11
