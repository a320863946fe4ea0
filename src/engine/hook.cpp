/*
 * Carries captured mouse and keyboard input from a hook thread to the recorder or to the
 * playback's stop and movement flags. Starting sets the mode, creates a capture source and runs it
 * on a detached thread. Events are routed by mode: recording sends them through the sender in the
 * record state into a channel, playback feeds them to the shared input tracking, which raises the
 * flags. A generation number and a current-thread pointer keep a superseded thread from routing
 * events or clearing its successor's id. Stopping turns the mode off, waits a limited time, then
 * drops the sender and the tracking.
 */
#include "engine/hook.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "engine/platform.h"
#include "engine/state.h"
#include "vocab/step.h"
#include "common/log.h"

namespace vorn {

// ---- the event channel --------------------------------------------------------------------

class HookEventChannel {
 public:
  // The queue has no size limit, so the hook thread does not wait for a slow reader to make room.
  // Notifying after the unlock spares the woken reader a second wait for the mutex.
  void push(const HookEvent& e) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      q_.push_back(e);
    }
    cv_.notify_one();
  }
  void drop_sender() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      --senders_;
    }
    // Waiting readers must look again: the loss of the last sender turns their wait into `closed`.
    cv_.notify_all();
  }
  void add_sender() {
    std::lock_guard<std::mutex> lk(mu_);
    ++senders_;
  }
  HookEventReceiver::Got recv_for(std::uint32_t timeout_ms, HookEvent& out) {
    std::unique_lock<std::mutex> lk(mu_);
    // The condition is also tested before sleeping, so an event or a closing that came earlier is
    // not missed.
    cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return !q_.empty() || senders_ <= 0; });
    // Queued events go out before `closed` is reported, so what was sent just before the last
    // sender went still arrives.
    if (!q_.empty()) {
      out = q_.front();
      q_.pop_front();
      return HookEventReceiver::Got::event;
    }
    return senders_ <= 0 ? HookEventReceiver::Got::closed : HookEventReceiver::Got::timeout;
  }
  // False means only that nothing is queued now; it does not tell whether senders remain.
  bool try_recv(HookEvent& out) {
    std::lock_guard<std::mutex> lk(mu_);
    if (q_.empty()) return false;
    out = q_.front();
    q_.pop_front();
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<HookEvent> q_;
  int senders_ = 0;
};

// One sender's life: all copies of a sender share it; when the last copy goes, the channel
// loses that sender.
struct HookEventSender::Life {
  std::shared_ptr<HookEventChannel> ch;
  explicit Life(std::shared_ptr<HookEventChannel> c) : ch(std::move(c)) { ch->add_sender(); }
  ~Life() { ch->drop_sender(); }
  // A copied Life would drop a sender that was never added and close the channel too early.
  Life(const Life&) = delete;
  Life& operator=(const Life&) = delete;
};

void HookEventSender::send(const HookEvent& e) const {
  if (life_) life_->ch->push(e);
}

HookEventReceiver::Got HookEventReceiver::recv_for(std::uint32_t timeout_ms, HookEvent& out) {
  // A receiver without a channel answers at once, without waiting out the timeout.
  if (!ch_) return Got::closed;
  return ch_->recv_for(timeout_ms, out);
}

bool HookEventReceiver::try_recv(HookEvent& out) { return ch_ && ch_->try_recv(out); }

HookChannelPair make_hook_channel() {
  HookChannelPair p;
  auto ch = std::make_shared<HookEventChannel>();
  // The sender is counted before the pair is handed out, so a fresh receiver does not see zero
  // senders and report `closed`.
  p.sender.life_ = std::make_shared<HookEventSender::Life>(ch);
  p.receiver.ch_ = ch;
  return p;
}

// ---- event constructors -------------------------------------------------------------------

HookEvent HookEvent::move_at(std::uint32_t ms, std::int32_t x, std::int32_t y) {
  HookEvent e;
  e.kind = HookKind::move;
  e.ms = ms;
  e.x = x;
  e.y = y;
  return e;
}

HookEvent HookEvent::button_at(std::uint32_t ms, std::uint8_t button, bool pressed, std::int32_t x, std::int32_t y,
                               bool own_window) {
  HookEvent e;
  e.kind = HookKind::button;
  e.ms = ms;
  e.button = button;
  e.pressed = pressed;
  e.x = x;
  e.y = y;
  e.own_window = own_window;
  return e;
}

HookEvent HookEvent::wheel_at(std::uint32_t ms, std::int32_t x, std::int32_t y, std::int32_t delta,
                              HookWheelAxis axis) {
  HookEvent e;
  e.kind = HookKind::wheel;
  e.ms = ms;
  e.x = x;
  e.y = y;
  e.delta = delta;
  e.axis = axis;
  return e;
}

HookEvent HookEvent::key_at(std::uint32_t ms, std::uint16_t vk, bool up, std::uint16_t scan, bool ext) {
  HookEvent e;
  e.kind = HookKind::key;
  e.ms = ms;
  e.vk = vk;
  e.up = up;
  e.scan = scan;
  e.ext = ext;
  return e;
}

// ---- shared values ------------------------------------------------------------------------

namespace {

std::atomic<std::uint8_t> g_mode{kHookOff};
std::atomic<std::uint32_t> g_thread_id{0};
std::atomic<std::uint64_t> g_record_start{0};
// Clock time in ms before which pointer movement during playback is not counted.
std::atomic<std::uint64_t> g_move_ignore{0};
std::atomic<bool> g_stop_hotkey{false};
std::atomic<bool> g_user_moved{false};

PoisonCell<InputTracking>& input_cell() {
  // Built on first use, so a caller that runs during static initialization still finds a
  // constructed cell.
  static PoisonCell<InputTracking> c;
  return c;
}
PoisonCell<RecordState>& record_cell() {
  static PoisonCell<RecordState> c;
  return c;
}

// One hook thread: its generation, its capture source and whether it has ended.
struct HookThreadCtl {
  // Compared with g_current_gen for each event to tell whether this thread is still in charge.
  std::uint64_t gen = 0;
  std::shared_ptr<CaptureSource> source;
  std::atomic<bool> done{false};
  // Last pointer position seen (own input included), for play-mode movement.
  bool have_pos = false;
  std::int32_t last_x = 0;
  std::int32_t last_y = 0;
};

std::mutex g_ctl_mu;
std::shared_ptr<HookThreadCtl> g_current;  // the newest hook thread, under g_ctl_mu
std::uint64_t g_next_gen = 0;              // under g_ctl_mu
// A copy of the current generation that events can check without taking g_ctl_mu. Generations
// start at 1, so 0 matches no thread.
std::atomic<std::uint64_t> g_current_gen{0};

std::uint32_t os_thread_id() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// Milliseconds since the recording began: start 5000 and now 5250 give 250. A clock before the
// start gives 0, and a span too long for 32 bits stays at the largest value instead of wrapping.
std::uint32_t stamp_ms() {
  std::uint64_t now = clock_ms_whole();
  std::uint64_t start = g_record_start.load();
  std::uint64_t d = now > start ? now - start : 0;
  return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(d);
}

// What the hook procedures do with one captured event.
void handle_raw_event(HookThreadCtl& ctl, const RawInputEvent& ev) {
  // Keep the last pointer position of every event, own input included, so that play-mode
  // movement is measured from where the pointer really was.
  std::int32_t prev_x = ctl.last_x, prev_y = ctl.last_y;
  bool had_pos = ctl.have_pos;
  if (ev.kind != InputKind::key) {
    ctl.last_x = ev.x;
    ctl.last_y = ev.y;
    ctl.have_pos = true;
  }
  if (g_current_gen.load() != ctl.gen) return;  // a late thread: a newer one is in charge
  // Input marked as our own is neither recorded nor taken for the user's, so playback does not
  // trip its own movement or hotkey checks.
  if (ev.source == InputSource::own) return;
  std::uint8_t mode = g_mode.load();
  if (mode == kHookRecord) {
    switch (ev.kind) {
      case InputKind::move: {
        HookEvent e = HookEvent::move_at(0, ev.x, ev.y);
        e.ms = stamp_ms();
        queue_hook_event(e);
        break;
      }
      case InputKind::button: {
        if (ev.button > 4) break;
        // Only a press asks the desktop about the window under the pointer; a release needs no
        // lookup.
        HookEvent e = ev.pressed ? click_target_info(ev.x, ev.y, ev.button)
                                 : HookEvent::button_at(0, ev.button, false, ev.x, ev.y);
        e.ms = stamp_ms();
        queue_hook_event(e);
        break;
      }
      case InputKind::wheel: {
        HookEvent e =
            HookEvent::wheel_at(0, ev.x, ev.y, ev.delta,
                                ev.axis == WheelAxis::horizontal ? HookWheelAxis::horizontal : HookWheelAxis::vertical);
        e.ms = stamp_ms();
        queue_hook_event(e);
        break;
      }
      case InputKind::key: {
        // Keystrokes injected by any program are not recorded.
        if (ev.source == InputSource::injected) break;
        // The meaning flips here: the raw event says pressed, the queued one says up. The mask
        // keeps nine bits of the scan code, so 0x21D becomes 0x01D.
        HookEvent e = HookEvent::key_at(0, ev.vk, !ev.pressed, static_cast<std::uint16_t>(ev.scan & 0x1FF), ev.ext);
        e.typed_kind = static_cast<std::uint8_t>(ev.text_kind);
        // Text is passed on only for a character key; for other kinds typed_kind alone tells what
        // the key gave.
        e.typed = ev.text_kind == KeyText::character ? ev.text : 0;
        e.server_time = ev.server_time;
        e.ms = stamp_ms();
        queue_hook_event(e);
        break;
      }
    }
  } else if (mode == kHookPlay) {
    if (ev.kind == InputKind::move) {
      // The first position has nothing to be measured from, so it is only remembered.
      if (had_pos) on_mouse_event(ev.x - prev_x, ev.y - prev_y);
    } else if (ev.kind == InputKind::key) {
      // Injected keys do count here, unlike in recording, as long as they are not our own.
      on_key_event(ev.vk, !ev.pressed);
    }
  }
}

void raise_own_priority() {
  // Best effort: an unprivileged process may not raise its priority.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(os_thread_id()), -10);
}

// Installs the source, reports the outcome, then runs the loop. The report must come before run(),
// because start_hook_thread waits for it and the loop lasts until a quit is posted.
void hook_thread_main(std::shared_ptr<HookThreadCtl> ctl, std::shared_ptr<std::promise<Status>> report) {
  raise_own_priority();
  HookThreadCtl& c = *ctl;
  Status installed = c.source->install([&c](const RawInputEvent& ev) { handle_raw_event(c, ev); });
  bool current = false;
  {
    std::lock_guard<std::mutex> lk(g_ctl_mu);
    // Checked under the lock, so a thread that was replaced or stopped while installing neither
    // publishes its id nor enters the loop.
    current = g_current == ctl;
    if (current && installed) g_thread_id.store(os_thread_id());
  }
  // An exception that left the thread function would end the process.
  try {
    report->set_value(installed);
  } catch (...) {
  }
  if (installed && current) c.source->run();
  c.source->uninstall();
  {
    std::lock_guard<std::mutex> lk(g_ctl_mu);
    // Only the thread that published the id clears it; a late thread leaves a newer one alone.
    if (g_current == ctl) {
      g_thread_id.store(0);
      g_current.reset();
    }
  }
  // Set last, because stop_hook_thread takes it as the sign that the source is uninstalled.
  c.done.store(true);
}

}  // namespace

std::uint8_t hook_mode() { return g_mode.load(); }
std::uint32_t hook_thread_id() { return g_thread_id.load(); }
void set_record_start_ms(std::uint64_t ms) { g_record_start.store(ms); }
std::uint64_t record_start_ms() { return g_record_start.load(); }
void set_move_ignore_until(std::uint64_t ms) { g_move_ignore.store(ms); }
std::uint64_t move_ignore_until() { return g_move_ignore.load(); }
bool stop_hotkey_flag() { return g_stop_hotkey.load(); }
void clear_stop_hotkey_flag() { g_stop_hotkey.exchange(false); }
bool user_moved_flag() { return g_user_moved.load(); }
// Reading and resetting in one step gives each raised flag to one caller and loses none raised in
// between.
bool take_user_moved_flag() { return g_user_moved.exchange(false); }

InputStateGuard lock_input_state() { return InputStateGuard(input_cell()); }

namespace {
constexpr std::size_t kNotedPressesMax = 64;
struct NotedPresses {
  std::mutex mu;
  std::vector<HotkeyPress> list;
};
NotedPresses& noted_presses() {
  static NotedPresses n;
  return n;
}
}  // namespace

void note_record_hotkey_press(const HotkeyPress& press) {
  auto& n = noted_presses();
  std::lock_guard<std::mutex> lk(n.mu);
  // The newest presses count (the one that starts a recording is the last one noted before
  // it): presses that started nothing, during a playback for one, make room.
  if (n.list.size() >= kNotedPressesMax) n.list.erase(n.list.begin());
  n.list.push_back(press);
}

std::vector<HotkeyPress> take_record_hotkey_presses() {
  auto& n = noted_presses();
  std::lock_guard<std::mutex> lk(n.mu);
  std::vector<HotkeyPress> out;
  // The swap empties the shared list under the lock, so each noted press is handed out once.
  out.swap(n.list);
  return out;
}
RecordStateGuard lock_record_state() { return RecordStateGuard(record_cell()); }

// ---- start and stop -----------------------------------------------------------------------

Status start_hook_thread(std::uint8_t mode) {
  // Flags left from an earlier run would stop or pause the new one at once. The mode is set before
  // the source exists, so the first captured event is already routed.
  g_stop_hotkey.exchange(false);
  g_user_moved.exchange(false);
  g_mode.store(mode);

  // The source's reason, when it gave one, on a line of its own.
  auto failed = [](const std::string& reason = {}) {
    // Also takes back the mode set above and drops the sender and the tracking.
    stop_hook_thread();
    write_log_line("LOI", "khong cai duoc hook chuot / ban phim");
    if (!reason.empty()) write_log_line("LOI", "ly do khong cai duoc hook: " + reason);
    return err("hook");
  };

  auto platform = current_platform();
  std::unique_ptr<CaptureSource> src;
  if (platform->new_capture) {
    try {
      src = platform->new_capture();
    } catch (...) {
      // A factory that throws is treated like one that gives no source.
      src.reset();
    }
  }
  if (!src) return failed();

  auto ctl = std::make_shared<HookThreadCtl>();
  ctl->source = std::move(src);
  std::shared_ptr<HookThreadCtl> superseded;
  {
    std::lock_guard<std::mutex> lk(g_ctl_mu);
    // Generation, pointer and atomic copy change under one lock, so the new thread finds itself
    // current when it checks. The old entry is moved out and told to quit after the unlock.
    ctl->gen = ++g_next_gen;
    superseded = std::move(g_current);
    g_current = ctl;
    g_current_gen.store(ctl->gen);
  }
  // A hook thread that was never stopped is told to end; it no longer routes events.
  if (superseded) superseded->source->post_quit();
  // Shared with the thread, which may report after the wait below has given up; the promise must
  // still exist then.
  auto report = std::make_shared<std::promise<Status>>();
  std::future<Status> answer = report->get_future();
  try {
    std::thread t([ctl, report]() mutable { hook_thread_main(std::move(ctl), std::move(report)); });
    // Named before detach(), after which `t` no longer has a native handle. Linux allows 15 bytes
    // for a thread name; this one has 11.
    pthread_setname_np(t.native_handle(), "macro-hooks");
    t.detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> lk(g_ctl_mu);
      if (g_current == ctl) g_current.reset();
    }
    return err(e.what());
  }
  Status installed = err("");  // no answer within 3 s: no reason to give
  try {
    // get() is called only when the answer is ready, since it would otherwise block beyond the 3
    // s.
    if (answer.wait_for(std::chrono::seconds(3)) == std::future_status::ready) installed = answer.get();
  } catch (...) {
    installed = err("");
  }
  if (!installed) return failed(installed.error());
  return {};
}

void stop_hook_thread() {
  // Comes first, so events that arrive during the wait below are no longer routed.
  g_mode.store(kHookOff);
  std::shared_ptr<HookThreadCtl> ctl;
  {
    std::lock_guard<std::mutex> lk(g_ctl_mu);
    // Copied out so that the wait runs without g_ctl_mu; the ending thread needs that mutex before
    // it can set `done`.
    ctl = g_current;
  }
  if (ctl) {
    // A quit posted before the loop runs is kept, so a thread still starting ends at once too.
    ctl->source->post_quit();
    // 100 rounds of 5 ms: about half a second at most.
    for (int i = 0; i < 100 && !ctl->done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lk(g_ctl_mu);
    if (g_current == ctl) {
      // It never ended in time: it is no longer the current thread, whatever it does later.
      g_current.reset();
      g_thread_id.store(0);
    }
  }
  // Matches no generation, so a thread that outlived the wait has its events dropped.
  g_current_gen.store(0);
  {
    auto g = lock_record_state();
    // Once the last copy of the sender is gone, the receiver reads what is still queued and then
    // gets `closed`.
    g->sender.reset();
  }
  {
    auto g = lock_input_state();
    *g = std::nullopt;
  }
}

// ---- tracking -----------------------------------------------------------------------------

std::uint8_t modifier_bit_of_vk(std::uint16_t vk) {
  // The general, left and right codes of a modifier share one bit: 1 Ctrl, 2 Alt, 4 Shift, 8 Win.
  // The stop hotkey's `mods` must use the same bits, because on_key_event compares the two
  // directly.
  switch (vk) {
    case 0x11:
    case 0xA2:
    case 0xA3: return 1;
    case 0x12:
    case 0xA4:
    case 0xA5: return 2;
    case 0x10:
    case 0xA0:
    case 0xA1: return 4;
    case 0x5B:
    case 0x5C: return 8;
    default: return 0;
  }
}

// Sums the horizontal and vertical distance over a window of 300 ms. Moves of 60, 50 and 40 within
// it reach 150 and raise the flag; 140 followed by 20 after the window has passed does not,
// because the sum starts again at 0.
void on_mouse_event(std::int32_t dx, std::int32_t dy) {
  std::uint64_t now = clock_ms_whole();
  if (now < g_move_ignore.load()) return;
  auto g = lock_input_state();
  if (!g->has_value()) return;
  InputTrackingRecord& t = **g;
  if (!t.pause_on_move) return;
  std::uint64_t since = now > t.move_window_start ? now - t.move_window_start : 0;
  if (since > 300) {
    t.move_window_start = now;
    t.move_sum = 0;
  }
  // Widened before the absolute value is taken, because the smallest 32-bit number has no positive
  // counterpart in 32 bits.
  t.move_sum += std::llabs(static_cast<long long>(dx)) + std::llabs(static_cast<long long>(dy));
  if (t.move_sum >= 150) {
    t.move_sum = 0;
    g_user_moved.exchange(true);
  }
}

void on_key_event(std::uint16_t vk, bool up) {
  auto g = lock_input_state();
  if (!g->has_value()) return;
  InputTrackingRecord& t = **g;
  std::uint8_t bit = modifier_bit_of_vk(vk);
  if (up) {
    t.held_mods = static_cast<std::uint8_t>(t.held_mods & ~bit);
    if (vk == kVkEscape) t.escape_down_since.reset();
    return;
  }
  t.held_mods = static_cast<std::uint8_t>(t.held_mods | bit);
  // Key repeat sends further downs; keeping the first time lets the guard measure the whole hold.
  if (vk == kVkEscape && !t.escape_down_since) t.escape_down_since = clock_ms_whole();
  // The modifiers must match exactly: with Ctrl and Shift held (1 + 4 = 5), a hotkey that asks for
  // Ctrl alone (1) does not fire. The flag stays set until it is cleared, even after the keys are
  // released.
  if (t.stop_hotkey && t.held_mods == t.stop_hotkey->mods && vk == t.stop_hotkey->vk) g_stop_hotkey.exchange(true);
}

void queue_hook_event(const HookEvent& e) {
  std::optional<HookEventSender> sender;
  {
    auto g = lock_record_state();
    if (g.poisoned()) return;
    // Copied under the lock and used after it, so the channel's mutex is not taken inside the
    // record lock. The copy also keeps the sender alive if a stop resets the shared one meanwhile.
    sender = g->sender;
  }
  if (sender) sender->send(e);
}

namespace testing {
// Puts the shared flags, times and cells back to their starting values; it does not end a running
// hook thread.
void reset_hook_for_tests() {
  (void)take_record_hotkey_presses();
  {
    auto g = lock_record_state();
    g->sender.reset();
  }
  {
    auto g = lock_input_state();
    *g = std::nullopt;
  }
  record_cell().poisoned = false;
  input_cell().poisoned = false;
  g_mode.store(kHookOff);
  g_stop_hotkey.store(false);
  g_user_moved.store(false);
  g_move_ignore.store(0);
  g_record_start.store(0);
}
}  // namespace testing

HookEvent click_target_info(std::int32_t x, std::int32_t y, std::uint8_t button) {
  // The time stays 0 for the caller to stamp. Each early return below leaves own_window false, so
  // a click whose window cannot be found counts as outside our own windows.
  HookEvent e = HookEvent::button_at(0, button, true, x, y, false);
  auto p = current_platform();
  if (!p->desktop) return e;
  WindowId w = p->desktop->window_at(x, y);
  if (w == kNoWindow) return e;
  WindowId top = p->desktop->top_level_of(w);
  if (top == kNoWindow) return e;
  // Ownership is asked of the top-level window, not of the window directly under the pointer.
  e.own_window = p->desktop->is_own_window(top);
  return e;
}

}  // namespace vorn
