// The hook thread's stop protocol, the routing of captured events by mode, and play-mode input
// tracking.
#include "record_fixture.h"

#include <condition_variable>

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// A capture source whose behaviour the test controls; the test keeps the control block, the
// engine owns the source.
struct CaptureControl {
  std::mutex mu;
  std::condition_variable cv;
  bool install_ok = true;
  // Set this before the hook thread starts: install reads it without taking mu.
  std::chrono::milliseconds install_delay{0};
  bool hold_uninstall = false;  // uninstall waits until released
  // Goes true once and is not reset, so one control block serves one run of a hook thread.
  // use_new_control supplies a fresh block for the next.
  bool quit = false;
  // Filled by a successful install and emptied by uninstall; outside that span deliver drops its
  // event.
  CaptureSource::Callback cb;
  int installs = 0;
  int uninstalls = 0;

  void release_uninstall() {
    std::lock_guard<std::mutex> lk(mu);
    hold_uninstall = false;
    cv.notify_all();
  }
  void deliver(const RawInputEvent& e) {
    CaptureSource::Callback c;
    {
      std::lock_guard<std::mutex> lk(mu);
      // The callback is copied under the lock and called after it, so mu is not held while the
      // engine handles the event. It runs on the calling thread, which lets the tests look at the
      // result as soon as deliver returns.
      c = cb;
    }
    if (c) c(e);
  }
};

// A capture source without devices: events enter only through CaptureControl::deliver, while run
// merely parks the hook thread until post_quit.
class FakeCapture : public CaptureSource {
 public:
  explicit FakeCapture(std::shared_ptr<CaptureControl> c) : c_(std::move(c)) {}
  Status install(Callback on_event) override {
    // Sleeping before the lock keeps mu free for the test during a long delay, and installs goes
    // up only afterwards.
    std::this_thread::sleep_for(c_->install_delay);
    std::lock_guard<std::mutex> lk(c_->mu);
    ++c_->installs;
    if (!c_->install_ok) return err("no capture");
    c_->cb = std::move(on_event);
    return {};
  }
  void run() override {
    std::unique_lock<std::mutex> lk(c_->mu);
    // The condition looks at quit itself, so a post_quit that comes before run is not lost: run
    // then returns at once.
    c_->cv.wait(lk, [&] { return c_->quit; });
  }
  void post_quit() override {
    std::lock_guard<std::mutex> lk(c_->mu);
    c_->quit = true;
    c_->cv.notify_all();
  }
  void uninstall() override {
    std::unique_lock<std::mutex> lk(c_->mu);
    // The wait gives up mu while it blocks, otherwise release_uninstall could never get in to
    // clear the flag.
    c_->cv.wait(lk, [&] { return !c_->hold_uninstall; });
    c_->cb = nullptr;
    ++c_->uninstalls;
  }
  uint64_t keyboard_layout() override { return 0; }
  bool caps_lock_on() override { return false; }
  std::optional<char32_t> key_to_text(uint64_t, uint16_t, uint16_t, bool, bool) override { return std::nullopt; }
  std::vector<uint16_t> keys_down_now() override { return {}; }

 private:
  // Shared, because a thread stuck in uninstall can outlast the fixture's own pointer, which
  // use_new_control replaces.
  std::shared_ptr<CaptureControl> c_;
};

class HookThread : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Must follow the base SetUp, which installs the simulated platform; the other way round, that
    // platform would replace the fake capture.
    use_new_control();
  }
  // Every hook thread started from now on gets the control block `ctl_`.
  void use_new_control() {
    auto ctl = std::make_shared<CaptureControl>();
    ctl_ = ctl;
    Platform p;
    // The lambda holds its own copy of the pointer instead of reading ctl_, so a later
    // use_new_control does not change what this platform hands out.
    p.new_capture = [ctl] { return std::make_unique<FakeCapture>(ctl); };
    install_platform(std::move(p));
  }
  static RawInputEvent raw(InputKind kind, InputSource src) {
    RawInputEvent e;
    e.kind = kind;
    e.source = src;
    return e;
  }
  std::shared_ptr<CaptureControl> ctl_;
};

TEST_F(HookThread, InstallFailureGivesHookAndLogs) {
  ctl_->install_ok = false;
  auto st = start_hook_thread(kHookRecord);
  ASSERT_FALSE(st.ok());
  // The caller gets the fixed code "hook", not the source's own text "no capture".
  EXPECT_EQ(st.error(), "hook");
  EXPECT_EQ(hook_mode(), kHookOff);
  EXPECT_EQ(hook_thread_id(), 0u);
  EXPECT_TRUE(log_has("[LOI] khong cai duoc hook chuot / ban phim"));
}

TEST_F(HookThread, RecordModeQueuesUserInputAndSkipsOwnAndInjectedKeys) {
  HookChannelPair ch = make_hook_channel();
  {
    auto g = lock_record_state();
    // A copy: the test keeps its own sender in ch and has to drop it below before the channel can
    // close.
    g->sender = ch.sender;
  }
  set_record_start_ms(clock_ms_whole());
  ASSERT_TRUE(start_hook_thread(kHookRecord).ok());
  EXPECT_NE(hook_thread_id(), 0u);

  RawInputEvent move = raw(InputKind::move, InputSource::physical);
  move.x = 10;
  move.y = 20;
  ctl_->deliver(move);
  RawInputEvent own = move;
  own.source = InputSource::own;
  own.x = 99;
  ctl_->deliver(own);
  RawInputEvent injected_move = move;
  injected_move.source = InputSource::injected;
  injected_move.x = 11;
  ctl_->deliver(injected_move);  // other programs' mouse input is captured
  RawInputEvent key = raw(InputKind::key, InputSource::injected);
  key.vk = 'A';
  key.pressed = true;
  ctl_->deliver(key);  // injected keystrokes are not
  key.source = InputSource::physical;
  key.scan = 0x21E;  // only 9 bits are kept
  key.ext = true;
  ctl_->deliver(key);
  RawInputEvent press = raw(InputKind::button, InputSource::physical);
  press.button = 1;
  press.pressed = true;
  press.x = 5;
  press.y = 6;
  ctl_->deliver(press);
  RawInputEvent wheel = raw(InputKind::wheel, InputSource::physical);
  wheel.axis = WheelAxis::horizontal;
  wheel.delta = -240;
  ctl_->deliver(wheel);

  std::vector<HookEvent> got;
  HookEvent e;
  while (ch.receiver.try_recv(e)) got.push_back(e);
  // Seven events went in. The own move with x 99 and the injected key are left out; the other five
  // arrive in the order of delivery.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].kind, HookKind::move);
  EXPECT_EQ(got[0].x, 10);
  EXPECT_EQ(got[1].x, 11);
  EXPECT_EQ(got[2].kind, HookKind::key);
  EXPECT_EQ(got[2].vk, 'A');
  // 0x21E is 0x200 + 0x1E; the mask 0x1FF removes the tenth bit and leaves 0x1E.
  EXPECT_EQ(got[2].scan, 0x1E);
  EXPECT_TRUE(got[2].ext);
  // The sense flips on the way: pressed = true in the raw event becomes up = false here.
  EXPECT_FALSE(got[2].up);
  EXPECT_EQ(got[3].kind, HookKind::button);
  EXPECT_EQ(got[3].button, 1);
  EXPECT_TRUE(got[3].pressed);
  EXPECT_FALSE(got[3].own_window);
  EXPECT_EQ(got[4].kind, HookKind::wheel);
  EXPECT_EQ(got[4].axis, HookWheelAxis::horizontal);
  EXPECT_EQ(got[4].delta, -240);
  for (const HookEvent& h : got) EXPECT_LT(h.ms, 5000u);

  stop_hook_thread();
  EXPECT_EQ(hook_thread_id(), 0u);
  EXPECT_EQ(ctl_->uninstalls, 1);
  // The recording state lost its sender: only our copy is left.
  ch.sender = HookEventSender();
  // Closed is reported only when no sender is left. Had the recording state kept its copy, this
  // would run into the 10 ms timeout instead.
  EXPECT_EQ(ch.receiver.recv_for(10, e), HookEventReceiver::Got::closed);
}

TEST_F(HookThread, PlayModeTracksMovementAndKeysButNotOwnInput) {
  ASSERT_TRUE(start_hook_thread(kHookPlay).ok());
  {
    auto g = lock_input_state();
    *g = InputTrackingRecord{};
    (*g)->move_window_start = clock_ms_whole();
    (*g)->stop_hotkey = StopHotkey{1 | 2, 0x79};
  }
  RawInputEvent m = raw(InputKind::move, InputSource::own);
  m.x = 0;
  ctl_->deliver(m);
  m.x = 500;  // the player moved the pointer: not the user
  ctl_->deliver(m);
  m.source = InputSource::physical;
  m.x = 520;  // the user: 20 px from where the pointer was
  ctl_->deliver(m);
  {
    auto g = lock_input_state();
    // Own moves add nothing to the sum but still update the last position: 520 - 500 = 20. Without
    // that update the user's move would be measured from an older position and look far larger.
    EXPECT_EQ((*g)->move_sum, 20);
  }
  // Left Ctrl, left Alt, then F10: the modifiers must be down before the main key. Unlike in
  // record mode, injected keys count here.
  for (std::uint16_t vk : {0xA2, 0xA4, 0x79}) {
    RawInputEvent k = raw(InputKind::key, InputSource::injected);
    k.vk = vk;
    k.pressed = true;
    ctl_->deliver(k);
  }
  EXPECT_TRUE(stop_hotkey_flag());
  stop_hook_thread();
  EXPECT_FALSE(lock_input_state()->has_value());
}

TEST_F(HookThread, LateThreadDoesNotClearTheIdOfANewerOne) {
  // Kept aside because use_new_control below points ctl_ at another block.
  auto first = ctl_;
  first->hold_uninstall = true;
  ASSERT_TRUE(start_hook_thread(kHookRecord).ok());
  std::uint32_t first_id = hook_thread_id();
  EXPECT_NE(first_id, 0u);
  stop_hook_thread();  // gives up after about 500 ms: the thread is stuck in uninstall
  EXPECT_EQ(hook_thread_id(), 0u);

  use_new_control();
  auto second = ctl_;
  ASSERT_TRUE(start_hook_thread(kHookRecord).ok());
  std::uint32_t second_id = hook_thread_id();
  EXPECT_NE(second_id, 0u);

  // The late thread ends now; the newer thread's id stays.
  first->release_uninstall();
  ASSERT_TRUE(eventually([&] { return first->uninstalls == 1; }));
  // The count goes up inside uninstall, before the thread has ended; the pause gives it time to
  // run its last steps, where it could wrongly clear the id.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hook_thread_id(), second_id);

  // And the late thread no longer routes events even if its source delivered some.
  HookChannelPair ch = make_hook_channel();
  {
    auto g = lock_record_state();
    g->sender = ch.sender;
  }
  RawInputEvent m = raw(InputKind::move, InputSource::physical);
  // Arrival of this move also shows that the late thread's end did not switch off recording for
  // the newer one.
  second->deliver(m);
  HookEvent e;
  EXPECT_TRUE(ch.receiver.try_recv(e));
  stop_hook_thread();
  EXPECT_EQ(hook_thread_id(), 0u);
}

TEST_F(HookThread, NoStartReportWithinThreeSecondsIsAFailure) {
  // Half a second beyond the three that start_hook_thread waits, so the install succeeds only
  // after the start has already been reported as failed.
  ctl_->install_delay = 3500ms;
  auto st = start_hook_thread(kHookRecord);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "hook");
  // The thread that finally installs does not publish itself and ends at once.
  ASSERT_TRUE(eventually([&] { return ctl_->uninstalls == 1; }, 2000));
  EXPECT_EQ(hook_thread_id(), 0u);
}

// ---- tracking without a thread ----

class Tracking : public EngineFixture {
 protected:
  // Stands in for play mode without a hook thread. It replaces the whole record, so the movement
  // sum and held keys start afresh, and the tests then call on_mouse_event and on_key_event
  // directly.
  void track(bool pause_on_move = true) {
    auto g = lock_input_state();
    InputTrackingRecord r;
    r.pause_on_move = pause_on_move;
    r.move_window_start = clock_ms_whole();
    *g = r;
  }
  // Makes the window look older without sleeping. The start is unsigned, so the step is capped at
  // its value to keep it from wrapping below zero; on a young clock the window therefore ages by
  // less than ms.
  static void age_window(std::uint64_t ms) {
    auto g = lock_input_state();
    (*g)->move_window_start -= std::min((*g)->move_window_start, ms);
  }
};

TEST_F(Tracking, MovementWithinThreeHundredMsRaisesUserMoved) {
  // More than the 400 ms that age_window takes off later, so its cap does not come into play.
  clock_past(500);
  track();
  on_mouse_event(100, 0);
  EXPECT_FALSE(user_moved_flag());
  // Movement to the left must not cancel movement to the right or down: a signed sum would stay at
  // 100, which was not enough to raise the flag.
  on_mouse_event(-30, 30);
  EXPECT_TRUE(take_user_moved_flag());
  EXPECT_FALSE(user_moved_flag());
  EXPECT_EQ((*lock_input_state())->move_sum, 0);

  // The same moves 400 ms apart start a new window each time.
  on_mouse_event(100, 0);
  age_window(400);
  on_mouse_event(60, 0);
  EXPECT_FALSE(user_moved_flag());
  // The first 100 went with the old window. Had it been kept, the sum would be 160 and the flag
  // raised.
  EXPECT_EQ((*lock_input_state())->move_sum, 60);
}

TEST_F(Tracking, MovementIsIgnoredWhenNotWatched) {
  on_mouse_event(1000, 1000);  // not tracked
  EXPECT_FALSE(user_moved_flag());
  track(false);
  on_mouse_event(1000, 1000);
  EXPECT_FALSE(user_moved_flag());
  track();
  set_move_ignore_until(clock_ms_whole() + 60000);
  on_mouse_event(1000, 1000);
  EXPECT_FALSE(user_moved_flag());
  // Zero ends the ignore period at once; the same move now counts.
  set_move_ignore_until(0);
  on_mouse_event(1000, 1000);
  EXPECT_TRUE(take_user_moved_flag());
}

TEST_F(Tracking, StopHotkeyNeedsExactlyItsModifiers) {
  track();
  (*lock_input_state())->stop_hotkey = StopHotkey{1 | 2, 0x79};  // Ctrl+Alt+F10
  on_key_event(0x79, false);
  EXPECT_FALSE(stop_hotkey_flag());
  on_key_event(0xA2, false);
  // Right Alt serves for the Alt bit just as left Alt does.
  on_key_event(0xA5, false);
  on_key_event(0xA0, false);
  on_key_event(0x79, false);
  // Held modifiers are now 1 | 2 | 4 = 7, while the hotkey asks for exactly 3.
  EXPECT_FALSE(stop_hotkey_flag()) << "Shift held as well";
  on_key_event(0xA0, true);
  on_key_event(0x79, false);
  EXPECT_TRUE(stop_hotkey_flag());
  clear_stop_hotkey_flag();
  EXPECT_FALSE(stop_hotkey_flag());
  // Clearing the flag leaves the held keys alone: Ctrl and Alt have not been released.
  EXPECT_EQ((*lock_input_state())->held_mods, 1 | 2);
}

TEST_F(Tracking, EscapeKeepsItsFirstDownTime) {
  track();
  on_key_event(27, false);
  auto first = (*lock_input_state())->escape_down_since;
  ASSERT_TRUE(first);
  // Lets the clock move on, so that a down time overwritten by the repeated press would differ
  // from the first.
  std::this_thread::sleep_for(5ms);
  on_key_event(27, false);
  EXPECT_EQ((*lock_input_state())->escape_down_since, first);
  on_key_event(27, true);
  EXPECT_FALSE((*lock_input_state())->escape_down_since);
}

TEST_F(Tracking, StopWithoutAThreadClearsRecordingAndTracking) {
  track();
  HookChannelPair ch = make_hook_channel();
  {
    auto g = lock_record_state();
    // Moved, not copied, so the recording state owns the only sender and clearing it closes the
    // channel.
    g->sender = std::move(ch.sender);
  }
  queue_hook_event(kdown(3, 'Q'));
  HookEvent e;
  ASSERT_EQ(ch.receiver.recv_for(10, e), HookEventReceiver::Got::event);
  EXPECT_EQ(e, kdown(3, 'Q'));
  auto t0 = std::chrono::steady_clock::now();
  stop_hook_thread();
  // Well under the roughly 500 ms that a stuck thread costs: with no thread there is nothing to
  // wait for.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_FALSE(lock_input_state()->has_value());
  EXPECT_FALSE(lock_record_state()->sender.has_value());
  EXPECT_EQ(ch.receiver.recv_for(10, e), HookEventReceiver::Got::closed);
  queue_hook_event(kdown(4, 'Q'));  // dropped: no recording
}

// Ctrl is 1, Alt 2, Shift 4 and Win 8, with the generic, left and right codes alike. 0x111 has the
// low byte of Ctrl (0x11) and must still give 0, which catches a code cut down to 8 bits.
TEST(HookModifiers, BitsOfVirtualKeys) {
  struct Case {
    std::uint16_t vk;
    std::uint8_t bit;
  };
  for (const Case& c : std::vector<Case>{{0x11, 1},
                                         {0xA2, 1},
                                         {0xA3, 1},
                                         {0x12, 2},
                                         {0xA4, 2},
                                         {0xA5, 2},
                                         {0x10, 4},
                                         {0xA0, 4},
                                         {0xA1, 4},
                                         {0x5B, 8},
                                         {0x5C, 8},
                                         {0x5D, 0},
                                         {0x41, 0},
                                         {0x14, 0},
                                         {0x111, 0}}) {
    EXPECT_EQ(modifier_bit_of_vk(c.vk), c.bit) << c.vk;
  }
}

}  // namespace
}  // namespace vorn::test
