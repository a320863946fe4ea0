// Capture under a private Xvfb: every event with its kind, position, key codes and source.
// (gtest and the portable headers first: X11 headers define None and Status as macros.)
#include <gtest/gtest.h>

#include "platform/capture.h"
#include "platform/x11/x11_capture.h"
#include "support/xvfb.h"

#include "platform/x11/own_input.h"
#include "platform/x11/xerror.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Runs a capture source on a hook thread of its own and keeps every event.
class Recorder {
 public:
  explicit Recorder(CaptureSource& src) : src_(src) {}
  ~Recorder() { stop(); }

  // Returns after install() has answered on the new thread, so input sent after a successful
  // start() can be recorded. Waiting on the future also keeps the local promise alive while the
  // thread uses it by reference. After a failed install the thread skips run() but stays joinable,
  // so stop() still has to join it.
  bool start() {
    std::promise<Result<void>> started;
    auto fut = started.get_future();
    thread_ = std::thread([this, &started] {
      auto r = src_.install([this](const RawInputEvent& e) {
        std::lock_guard lk(mu_);
        events_.push_back(e);
        cv_.notify_all();
      });
      // Read before the result is moved into the promise; the thread still needs it to decide
      // whether to enter the loop.
      bool ok = r.ok();
      started.set_value(std::move(r));
      if (ok) src_.run();
      src_.uninstall();
    });
    auto r = fut.get();
    if (!r.ok()) ADD_FAILURE() << r.error();
    return r.ok();
  }

  // May be called more than once: after the join the thread is no longer joinable, so the
  // destructor's call does nothing. When it returns, run() has ended and uninstall() has been
  // called on the hook thread, so no callback can still touch the recorder.
  void stop() {
    if (!thread_.joinable()) return;
    src_.post_quit();
    thread_.join();
  }

  // Waits until at least n events have come; gives a copy of all.
  std::vector<RawInputEvent> wait_for(size_t n, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lk(mu_);
    // A timeout is not reported here: the caller gets what has come so far, fewer than n events.
    // That is why the tests assert the size before they index into the copy.
    cv_.wait_for(lk, timeout, [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<RawInputEvent> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  CaptureSource& src_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RawInputEvent> events_;
};

// Keeps the order of arrival, so an index into the result is the nth event of that kind.
std::vector<RawInputEvent> of_kind(const std::vector<RawInputEvent>& all, InputKind k) {
  std::vector<RawInputEvent> out;
  for (auto& e : all)
    if (e.kind == k) out.push_back(e);
  return out;
}

// Gives each test its own X server, a simulated user on it and a capture source that is not yet
// installed. Members are destroyed in reverse order, so the capture source and the user go before
// the server they were made for. A Recorder local to a test body goes earlier still, while the
// source it refers to exists.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    user_ = std::make_unique<test::FakeUser>(xvfb_.display());
    ASSERT_TRUE(user_->ok());
    capture_ = x11::make_x11_capture(xvfb_.display());
  }
  unsigned kc(KeySym s) { return user_->keycode_of(s); }

  test::Xvfb xvfb_;
  std::unique_ptr<test::FakeUser> user_;
  std::unique_ptr<CaptureSource> capture_;
};

TEST_F(CaptureTest, DeviceMouseIsPhysicalWithPositionsAfterTheMove) {
  Recorder rec(*capture_);
  ASSERT_TRUE(rec.start());
  user_->move(100, 200);
  user_->move(640, 480);
  user_->button(1, true);
  user_->button(1, false);
  user_->button(3, true);
  user_->button(3, false);
  user_->button(2, true);
  user_->button(2, false);
  // Two moves and three press and release pairs: 2 + 3 * 2 = 8 events.
  auto all = rec.wait_for(8);
  ASSERT_EQ(all.size(), 8u);
  auto moves = of_kind(all, InputKind::move);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].x, 100);
  EXPECT_EQ(moves[0].y, 200);
  EXPECT_EQ(moves[1].x, 640);  // the new position, not the one before the move
  EXPECT_EQ(moves[1].y, 480);
  auto buttons = of_kind(all, InputKind::button);
  ASSERT_EQ(buttons.size(), 6u);
  // X numbers the buttons 1 left, 2 middle, 3 right. The test clicks 1, 3, 2, hence left, right,
  // middle, each twice for press and release.
  const uint8_t want[] = {kButtonLeft, kButtonLeft, kButtonRight, kButtonRight, kButtonMiddle, kButtonMiddle};
  for (size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(buttons[i].button, want[i]) << i;
    // Even indexes are presses and odd ones releases: buttons[2] is the press of the right button,
    // buttons[3] its release.
    EXPECT_EQ(buttons[i].pressed, i % 2 == 0) << i;
    EXPECT_EQ(buttons[i].x, 640);
    EXPECT_EQ(buttons[i].y, 480);
  }
  for (auto& e : all) EXPECT_EQ(e.source, InputSource::physical);
}

TEST_F(CaptureTest, CoreXTestIsInjectedWheelAndSideButtons) {
  Recorder rec(*capture_);
  ASSERT_TRUE(rec.start());
  user_->inject_move(300, 310);
  // X reports the wheel as buttons: 4 up, 5 down, 6 left, 7 right. A press stands for one notch.
  for (int b : {4, 5, 6, 7}) {
    user_->inject_button(b, true);
    user_->inject_button(b, false);
  }
  for (int b : {8, 9}) {
    user_->inject_button(b, true);
    user_->inject_button(b, false);
  }
  // One move, four wheel notches and two side buttons with press and release: 1 + 4 + 4 = 9.
  auto all = rec.wait_for(9);
  ASSERT_EQ(all.size(), 9u);  // wheel releases give nothing
  EXPECT_EQ(all[0].kind, InputKind::move);
  EXPECT_EQ(all[0].x, 300);
  struct Want {
    WheelAxis axis;
    int delta;
  } wheels[] = {{WheelAxis::vertical, 120},
                {WheelAxis::vertical, -120},
                {WheelAxis::horizontal, -120},
                {WheelAxis::horizontal, 120}};
  for (int i = 0; i < 4; ++i) {
    // Index 0 is the move, so the notch of button 4 + i is at 1 + i; the side buttons follow from
    // index 5.
    auto& e = all[1 + i];
    ASSERT_EQ(e.kind, InputKind::wheel) << i;
    EXPECT_EQ(e.axis, wheels[i].axis) << i;
    EXPECT_EQ(e.delta, wheels[i].delta) << i;
    EXPECT_EQ(e.x, 300);
    EXPECT_EQ(e.y, 310);
  }
  EXPECT_EQ(all[5].button, kButtonX1);
  EXPECT_TRUE(all[5].pressed);
  EXPECT_EQ(all[6].button, kButtonX1);
  EXPECT_FALSE(all[6].pressed);
  EXPECT_EQ(all[7].button, kButtonX2);
  for (auto& e : all) EXPECT_EQ(e.source, InputSource::injected);
}

TEST_F(CaptureTest, KeyCodesOfPhysicalKeys) {
  Recorder rec(*capture_);
  ASSERT_TRUE(rec.start());
  // Some pairs differ in a single field: Return and the keypad's Enter share vk 0x0D and scan
  // 0x1C, so ext alone tells them apart. The slash and the keypad's Divide share scan 0x35 but
  // differ in vk and ext.
  struct Case {
    KeySym sym;
    uint16_t vk, scan;
    bool ext;
  } cases[] = {
      {XK_a, 0x41, 0x1E, false},       {XK_1, 0x31, 0x02, false},        {XK_Return, 0x0D, 0x1C, false},
      {XK_KP_Enter, 0x0D, 0x1C, true}, {XK_Control_R, 0xA3, 0x1D, true}, {XK_Shift_L, 0xA0, 0x2A, false},
      {XK_Left, 0x25, 0x4B, true},     {XK_Escape, 0x1B, 0x01, false},   {XK_F9, 0x78, 0x43, false},
      {XK_slash, 0xBF, 0x35, false},   {XK_KP_Divide, 0x6F, 0x35, true}, {XK_Super_L, 0x5B, 0x5B, true},
  };
  for (auto& c : cases) user_->tap(kc(c.sym));
  size_t n = std::size(cases) * 2;
  auto all = rec.wait_for(n);
  ASSERT_EQ(all.size(), n);
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (int half = 0; half < 2; ++half) {
      // Each tap gives a press and then a release, so case i owns events 2i and 2i + 1: case 3,
      // the keypad's Enter, is at 6 and 7.
      auto& e = all[i * 2 + half];
      EXPECT_EQ(e.kind, InputKind::key);
      EXPECT_EQ(e.vk, cases[i].vk) << "keysym " << XKeysymToString(cases[i].sym);
      EXPECT_EQ(e.scan, cases[i].scan) << XKeysymToString(cases[i].sym);
      EXPECT_EQ(e.ext, cases[i].ext) << XKeysymToString(cases[i].sym);
      EXPECT_EQ(e.pressed, half == 0);
      EXPECT_FALSE(e.repeat);
      EXPECT_EQ(e.source, InputSource::physical);
    }
  }
}

// The keypad follows Num Lock as on Windows: the digit's virtual key with it, the cursor key's
// without (the state of each event decides, not the state when the capture started).
TEST_F(CaptureTest, KeypadFollowsNumLock) {
  Recorder rec(*capture_);
  ASSERT_TRUE(rec.start());
  // Looked up by its keysym without Num Lock. The keycode names the physical key, so the same
  // value serves for both taps.
  unsigned kp1 = kc(XK_KP_End);
  // Four taps give eight events: 0 and 1 Num Lock, 2 and 3 the keypad key with it on, 4 and 5 Num
  // Lock again, 6 and 7 the keypad key with it off.
  user_->tap(kc(XK_Num_Lock));
  user_->tap(kp1);
  user_->tap(kc(XK_Num_Lock));
  user_->tap(kp1);
  auto all = rec.wait_for(8);
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[0].vk, 0x90);  // VK_NUMLOCK
  EXPECT_EQ(all[2].vk, 0x61);  // VK_NUMPAD1
  EXPECT_EQ(all[3].vk, 0x61);
  EXPECT_EQ(all[6].vk, 0x23);  // VK_END
  EXPECT_EQ(all[6].scan, 0x4F);
  EXPECT_FALSE(all[6].ext);  // the keypad key, not the cursor block's End
}

// Key input of three origins, interleaved: the user, another program (a connection of this
// process that is not registered) and the program's own injector (a registered connection),
// including a failed request of the injector, which must not tag the user's next key.
TEST_F(CaptureTest, SourceOfEachKeyFollowsItsRequest) {
  Display* own = x11::open_quiet_display(xvfb_.display().c_str());
  ASSERT_NE(own, nullptr);
  x11::register_own_connection(own);
  Recorder rec(*capture_);
  ASSERT_TRUE(rec.start());
  unsigned a = kc(XK_a), b = kc(XK_b), c = kc(XK_c);

  XTestFakeKeyEvent(own, b, True, CurrentTime);  // own
  XTestFakeKeyEvent(own, b, False, CurrentTime);
  // The server keeps the order of requests within one connection, not between two. Waiting here
  // until it has handled the injector's keys puts them before the user's tap, which the expected
  // list relies on.
  XSync(own, False);
  user_->tap(a);               // physical
  user_->inject_key(c, true);  // another program
  user_->inject_key(c, false);
  {
    x11::ErrorTrap trap(own);
    // X keycodes start at 8, so the server rejects 3 with an error. The trap belongs to this
    // connection and lasts for this block.
    XTestFakeKeyEvent(own, 3, True, CurrentTime);  // no such key: refused, no event
    EXPECT_NE(trap.error_code(), 0);
  }
  user_->tap(a);  // physical, right after the failed request
  XTestFakeKeyEvent(own, b, True, CurrentTime);
  XTestFakeKeyEvent(own, b, False, CurrentTime);
  XSync(own, False);

  // Five key strokes of two events each; the refused request adds none. An eleventh event, or a
  // source shifted by one request, would show up below.
  auto all = rec.wait_for(10);
  ASSERT_EQ(all.size(), 10u);
  const InputSource want[] = {
      InputSource::own,      InputSource::own,      InputSource::physical, InputSource::physical, InputSource::injected,
      InputSource::injected, InputSource::physical, InputSource::physical, InputSource::own,      InputSource::own};
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].source, want[i]) << "event " << i << " vk " << all[i].vk;
  // The hook thread ends before the connection is unregistered and closed, so the capture does not
  // run while its set of own connections changes.
  rec.stop();
  x11::unregister_own_connection(own);
  x11::close_quiet_display(own);
}

TEST_F(CaptureTest, OwnPointerInputIsMarked) {
  Display* own = x11::open_quiet_display(xvfb_.display().c_str());
  ASSERT_NE(own, nullptr);
  x11::register_own_connection(own);
  Recorder rec(*capture_);
  ASSERT_TRUE(rec.start());
  // Screen -1 means the screen the pointer is on.
  XTestFakeMotionEvent(own, -1, 10, 20, CurrentTime);
  XTestFakeButtonEvent(own, 1, True, CurrentTime);
  XTestFakeButtonEvent(own, 1, False, CurrentTime);
  XSync(own, False);
  user_->move(30, 40);
  auto all = rec.wait_for(4);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].source, InputSource::own);
  EXPECT_EQ(all[1].source, InputSource::own);
  EXPECT_EQ(all[2].source, InputSource::own);
  EXPECT_EQ(all[3].source, InputSource::physical);
  rec.stop();
  x11::unregister_own_connection(own);
  x11::close_quiet_display(own);
}

// The server repeats a held key with presses that no request stands behind: they take the source
// of the press that put the key down.
TEST_F(CaptureTest, AutoRepeatTakesTheSourceOfTheFirstPress) {
  Display* own = x11::open_quiet_display(xvfb_.display().c_str());
  ASSERT_NE(own, nullptr);
  x11::register_own_connection(own);
  // Repeats begin after 150 ms and then come every 30 ms. A hold of 350 ms leaves room for about
  // (350 - 150) / 30 = 6 of them.
  XkbSetAutoRepeatRate(own, XkbUseCoreKbd, 150, 30);
  XSync(own, False);
  Recorder rec(*capture_);
  ASSERT_TRUE(rec.start());
  unsigned k = kc(XK_k), j = kc(XK_j);

  XTestFakeKeyEvent(own, k, True, CurrentTime);
  XSync(own, False);
  std::this_thread::sleep_for(350ms);
  XTestFakeKeyEvent(own, k, False, CurrentTime);
  XSync(own, False);
  user_->key(j, true);
  std::this_thread::sleep_for(350ms);
  user_->key(j, false);
  // The number of repeats varies, so there is no count to wait for; this pause lets the last
  // release arrive before the recorder stops.
  std::this_thread::sleep_for(50ms);
  rec.stop();

  int own_repeats = 0, user_repeats = 0;
  for (auto& e : rec.events()) {
    ASSERT_EQ(e.kind, InputKind::key);
    if (e.vk == 'K') {
      EXPECT_EQ(e.source, InputSource::own);
      // Adds one for an event marked as a repeat and nothing for the first press or the release.
      own_repeats += e.repeat;
    } else {
      EXPECT_EQ(e.vk, 'J');
      EXPECT_EQ(e.source, InputSource::physical);
      user_repeats += e.repeat;
    }
  }
  // Well under the expected six, so that a slow machine does not fail the test.
  EXPECT_GE(own_repeats, 2);
  EXPECT_GE(user_repeats, 2);
  x11::unregister_own_connection(own);
  x11::close_quiet_display(own);
}

TEST_F(CaptureTest, QuitBeforeRunAndReinstall) {
  bool called = false;
  ASSERT_TRUE(capture_->install([&](const RawInputEvent&) { called = true; }).ok());
  // No loop is running yet, so the request to quit has to be kept until run() looks for it.
  capture_->post_quit();
  auto t0 = std::chrono::steady_clock::now();
  capture_->run();  // returns at once
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  capture_->uninstall();
  capture_->uninstall();  // harmless

  // The same source records again after a new install().
  Recorder rec(*capture_);
  // The earlier quit must not carry over: if it did, run() would return at once and the move below
  // would not be recorded.
  ASSERT_TRUE(rec.start());
  user_->move(5, 6);
  auto all = rec.wait_for(1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].x, 5);
}

// The X server going away ends the message loop; the process lives on.
TEST_F(CaptureTest, LostServerEndsTheLoop) {
  // Set on the loop's thread and polled on this one, hence atomic.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(capture_->install([](const RawInputEvent&) {}).ok());
  EXPECT_TRUE(capture_->key_to_text(0, 'A', 0x1E, false, false).has_value());
  std::thread t([&] {
    capture_->run();
    ran = true;
  });
  // Gives the thread time to enter run(), so that the server is lost during the loop and not
  // before it.
  std::this_thread::sleep_for(100ms);
  // The simulated user goes while its server is still there.
  user_.reset();
  xvfb_.stop();
  // Waits up to 300 * 10 ms = 3 s, and ends early once the loop has returned.
  for (int i = 0; i < 300 && !ran; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ran);
  // Without this a loop that missed the loss of the server would block the join for ever.
  if (!ran) capture_->post_quit();
  t.join();
  capture_->uninstall();     // (the display number may already belong to another test's server)
  capture_->caps_lock_on();  // a keyboard query on the lost connection answers, without exiting
}

TEST(CaptureNoServer, InstallFailsWithoutDisplay) {
  auto cap = x11::make_x11_capture(":987654");
  auto r = cap->install([](const RawInputEvent&) {});
  EXPECT_FALSE(r.ok());
  cap->run();  // returns at once
  cap->uninstall();
  EXPECT_FALSE(cap->key_to_text(0, 'A', 0x1E, false, false).has_value());
}

TEST_F(CaptureTest, KeyToTextWithShiftAndCaps) {
  // Shift and Caps Lock cancel each other for letters, so both together give 'a'. Caps Lock leaves
  // digits alone: '1' stays '1' with it and becomes '!' with Shift. Enter, Backspace and Space
  // count as text; F1, Left and Shift give none.
  struct Case {
    uint16_t vk, scan;
    bool shift, caps;
    char32_t want;  // 0: none
  } cases[] = {
      {'A', 0x1E, false, false, U'a'},   {'A', 0x1E, true, false, U'A'},   {'A', 0x1E, false, true, U'A'},
      {'A', 0x1E, true, true, U'a'},     {'1', 0x02, false, false, U'1'},  {'1', 0x02, true, false, U'!'},
      {'1', 0x02, false, true, U'1'},    {0x20, 0x39, false, false, U' '}, {0xBF, 0x35, true, false, U'?'},
      {0xBC, 0x33, false, false, U','},  {0xBD, 0x0C, true, false, U'_'},  {0x0D, 0x1C, false, false, U'\r'},
      {0x08, 0x0E, false, false, U'\b'}, {0x65, 0x4C, false, false, U'5'}, {0x70, 0x3B, false, false, 0},
      {0x25, 0x4B, false, false, 0},     {0xA0, 0x2A, false, false, 0},
  };
  uint64_t layout = capture_->keyboard_layout();
  EXPECT_EQ(layout, 0u);
  for (auto& c : cases) {
    auto got = capture_->key_to_text(layout, c.vk, c.scan, c.shift, c.caps);
    if (c.want == 0) {
      EXPECT_FALSE(got.has_value()) << "vk " << c.vk;
    } else {
      // Has to be fatal, since the next check dereferences the value.
      ASSERT_TRUE(got.has_value()) << "vk " << c.vk;
      EXPECT_EQ(static_cast<uint32_t>(*got), static_cast<uint32_t>(c.want)) << "vk " << c.vk << " shift " << c.shift;
    }
  }
}

// Nothing is installed here: the held keys are asked of the server, not gathered from captured
// events.
TEST_F(CaptureTest, KeysDownNow) {
  EXPECT_TRUE(capture_->keys_down_now().empty());
  user_->key(kc(XK_Control_R), true);
  user_->key(kc(XK_Shift_L), true);
  user_->key(kc(XK_F9), true);
  std::vector<uint16_t> down = capture_->keys_down_now();
  // Sorted so that the comparison does not depend on the order in which the keys are reported.
  std::sort(down.begin(), down.end());
  EXPECT_EQ(down, (std::vector<uint16_t>{0x78, 0xA0, 0xA3}));  // F9, left Shift, right Control
  user_->key(kc(XK_F9), false);
  user_->key(kc(XK_Shift_L), false);
  user_->key(kc(XK_Control_R), false);
  EXPECT_TRUE(capture_->keys_down_now().empty());
}

TEST_F(CaptureTest, CapsLockState) {
  EXPECT_FALSE(capture_->caps_lock_on());
  // The state is a toggle: it stays on after the key is released and goes off with the second tap.
  user_->tap(kc(XK_Caps_Lock));
  EXPECT_TRUE(capture_->caps_lock_on());
  user_->tap(kc(XK_Caps_Lock));
  EXPECT_FALSE(capture_->caps_lock_on());
}

}  // namespace
}  // namespace vorn
