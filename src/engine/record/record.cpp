#include "engine/record/record.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/hook.h"
#include "engine/platform.h"
#include "engine/state.h"
#include "engine/record/convert.h"
#include "store/db.h"
#include "common/log.h"
#include "engine/win/win.h"
#include "settings/settings_store.h"

namespace vorn {

namespace {

constexpr auto kWatcherStartWait = std::chrono::seconds(5);
constexpr int kCatchUpChecks = 60;
constexpr auto kCatchUpSleep = std::chrono::milliseconds(20);
constexpr auto kWatcherPause = std::chrono::milliseconds(25);
constexpr auto kWatcherWait = std::chrono::milliseconds(225);

// What the recorder and its password watcher share: the samples and the recorder's signals
// (true: take a sample now; false: stop).
struct WatchShared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<bool> signals;
  bool recorder_gone = false;
  std::vector<FocusSample> samples;

  void signal(bool v) {
    {
      std::lock_guard<std::mutex> lk(mu);
      signals.push_back(v);
    }
    cv.notify_all();
  }
  void drop_recorder() {
    {
      std::lock_guard<std::mutex> lk(mu);
      recorder_gone = true;
    }
    cv.notify_all();
  }
  std::optional<std::uint32_t> newest_start() {
    std::lock_guard<std::mutex> lk(mu);
    if (samples.empty()) return std::nullopt;
    return samples.back().start;
  }
};

std::uint32_t since_start_ms() {
  std::uint64_t now = clock_ms_whole();
  std::uint64_t start = record_start_ms();
  std::uint64_t d = now > start ? now - start : 0;
  return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(d);
}

void watcher_main(std::shared_ptr<WatchShared> shared, std::shared_ptr<Desktop> desktop,
                  std::shared_ptr<std::promise<bool>> report) {
  std::unique_ptr<PasswordProbe> probe;
  try {
    if (desktop) probe = desktop->open_password_probe();
  } catch (...) {
    probe.reset();
  }
  try {
    report->set_value(probe != nullptr);
  } catch (...) {
  }
  if (!probe) return;
  for (;;) {
    FocusSample s;
    s.start = since_start_ms();
    bool pw = false;
    try {
      pw = probe->focused_is_password();
    } catch (...) {
      pw = false;
    }
    s.password = pw;
    s.end = since_start_ms();
    {
      std::lock_guard<std::mutex> lk(shared->mu);
      shared->samples.push_back(s);
    }
    std::this_thread::sleep_for(kWatcherPause);
    std::unique_lock<std::mutex> lk(shared->mu);
    shared->cv.wait_for(lk, kWatcherWait, [&] { return !shared->signals.empty() || shared->recorder_gone; });
    bool stop = false;
    while (!shared->signals.empty()) {
      if (!shared->signals.front()) stop = true;
      shared->signals.pop_front();
    }
    if (stop || shared->recorder_gone) return;
  }
}

// The recorder's side of one password watcher thread.
class Watcher {
 public:
  ~Watcher() { finish(); }

  // Starts the thread; false when it cannot be started.
  bool start(std::shared_ptr<Desktop> desktop, std::future<bool>& ready) {
    auto report = std::make_shared<std::promise<bool>>();
    ready = report->get_future();
    try {
      thread_ = std::thread(watcher_main, shared_, std::move(desktop), report);
      pthread_setname_np(thread_.native_handle(), "macro-pw");
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  void sample_now() { shared_->signal(true); }
  std::optional<std::uint32_t> newest_start() { return shared_->newest_start(); }
  // Sends the stop signal, waits for the thread and gives the samples.
  std::vector<FocusSample> stop_and_take() {
    shared_->signal(false);
    finish();
    std::lock_guard<std::mutex> lk(shared_->mu);
    return shared_->samples;
  }

 private:
  void finish() {
    if (!thread_.joinable()) return;
    shared_->drop_recorder();
    thread_.join();
  }
  std::shared_ptr<WatchShared> shared_ = std::make_shared<WatchShared>();
  std::thread thread_;
};

std::atomic<std::uint64_t> g_stop_delay_ms{0};

std::optional<Win> capture_target_window(const Platform& p) {
  if (!p.desktop) return std::nullopt;
  auto info = p.desktop->recording_target();
  if (!info) return std::nullopt;
  return win_from_info(*info);
}

// The capture's running state, shared by the loop and the draining after it.
struct Capture {
  std::vector<HookEvent> events;
  bool key_seen = false;
  std::uint32_t last_key_ms = 0;
  Watcher* watcher = nullptr;

  void take(const HookEvent& e) {
    if (e.kind == HookKind::key) {
      if (watcher) watcher->sample_now();
      key_seen = true;
      last_key_ms = e.ms;
      events.push_back(e);
      return;
    }
    if (e.kind == HookKind::move && events.size() >= 2) {
      HookEvent& last = events.back();
      const HookEvent& before = events[events.size() - 2];
      if (last.kind == HookKind::move && before.kind == HookKind::move &&
          (last.ms > before.ms ? last.ms - before.ms : 0) <= kMoveThinMs) {
        last.x = e.x;
        last.y = e.y;
        last.ms = e.ms;
        return;
      }
    }
    events.push_back(e);
  }
};

// The desktop as a recording finds it, and what it takes of the settings at its start.
struct RecordStart {
  MonList monitors;
  std::optional<Win> target;
  bool caps = false;
  std::uint64_t layout = 0;
  bool record_path = true;
};

// The monitors, the window the recording binds to, the keyboard's layout and Caps Lock, and
// whether pointer paths are recorded: taken now, so that a change of the setting during the
// capture applies to the next recording.
RecordStart read_desktop_at_start(const Platform& platform) {
  RecordStart start;
  start.monitors = list_monitors();
  start.target = capture_target_window(platform);
  if (platform.keyboard) {
    start.caps = platform.keyboard->caps_lock_on();
    start.layout = platform.keyboard->keyboard_layout();
  }
  nlohmann::json rec_path = setting_value_or_null("recPath");
  start.record_path = !(rec_path.is_boolean() && !rec_path.get<bool>());
  return start;
}

// The channel from the hook thread to the recorder; its sender goes into the recording state.
HookEventReceiver open_event_channel() {
  HookChannelPair channel = make_hook_channel();
  auto g = lock_record_state();
  if (g.poisoned()) throw std::runtime_error("recording state lock poisoned");
  g->sender = std::move(channel.sender);
  return std::move(channel.receiver);
}

// The start instant and the hook thread. Presses of the record hotkey noted before are no part
// of this recording; the one that started it may still be held (its auto-repeats and its release
// then fall into the capture), and is given back. None when the hooks cannot be started.
std::optional<std::optional<HotkeyPress>> start_hooks() {
  std::optional<HotkeyPress> held_start;
  if (auto before = take_record_hotkey_presses(); !before.empty() && !before.back().up) held_start = before.back();
  set_record_start_ms(clock_ms_whole());
  if (Status st = start_hook_thread(kHookRecord); !st) return std::nullopt;
  return held_start;
}

// The password watcher, which the capture asks at each key. Only a desktop that has no password
// fields at all needs none; without a desktop the watcher cannot start. False when it does not
// start or cannot probe: the recording is refused then.
bool watch_password_fields(const Platform& platform, Watcher& watcher, Capture& cap) {
  if (platform.desktop && !platform.desktop->has_password_fields()) return true;
  std::future<bool> ready;
  if (!watcher.start(platform.desktop, ready)) return false;
  bool ok = false;
  try {
    if (ready.wait_for(kWatcherStartWait) == std::future_status::ready) ok = ready.get();
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    write_log_line("LOI", "khong mo duoc UI Automation -> khong ghi (khong nhan ra duoc o mat khau)");
    return false;
  }
  cap.watcher = &watcher;
  return true;
}

// Shows the state "rec" and takes the hook thread's events until the channel closes, the stop
// request has stood for the test delay, the input desktop is locked or a limit is reached; gives
// why the capture ended ("ok", "lock" or "limit").
std::string capture_events(Shell& shell, HookEventReceiver& receiver, Capture& cap) {
  EngineState snap;
  {
    auto g = lock_engine_state();
    g->state = std::string(kStateRec);
    g->t0 = unix_now_ms();
    snap = *g;
  }
  emit_macro_state(shell, snap);

  std::optional<std::uint64_t> stop_seen_ms;
  for (;;) {
    HookEvent e;
    auto got = receiver.recv_for(kRecvPeriodMs, e);
    if (got == HookEventReceiver::Got::closed) return "ok";
    if (got == HookEventReceiver::Got::timeout) {
      if (input_desktop_locked()) return "lock";
    } else {
      cap.take(e);
    }
    if (stop_requested()) {
      std::uint64_t now = clock_ms_whole();
      if (!stop_seen_ms) stop_seen_ms = now;
      if (now - std::min(now, *stop_seen_ms) >= g_stop_delay_ms.load()) return "ok";
    }
    std::uint64_t start = record_start_ms();
    std::uint64_t now = clock_ms_whole();
    if (cap.events.size() > kEventLimit - 1 || (now > start ? now - start : 0) >= kTimeLimitMs) return "limit";
  }
}

// After the capture: stops the hooks, takes what the channel still holds, drops the keys of the
// record hotkey that started and stopped the recording (however their events and the stop
// crossed), and lets the watcher catch up with the last key; gives the watcher's samples.
std::vector<FocusSample> finish_capture(HookEventReceiver& receiver, Capture& cap, Watcher& watcher,
                                        const std::optional<HotkeyPress>& held_start) {
  stop_hook_thread();
  {
    HookEvent e;
    while (receiver.try_recv(e)) cap.take(e);
  }
  {
    std::vector<HotkeyPress> noted = take_record_hotkey_presses();
    if (held_start) drop_held_start_key(cap.events, *held_start, noted);
    drop_hotkey_presses(cap.events, noted);
  }
  if (!cap.watcher) return {};
  if (cap.key_seen) {
    watcher.sample_now();
    for (int i = 0; i < kCatchUpChecks; ++i) {
      auto newest = watcher.newest_start();
      if (newest && *newest >= cap.last_key_ms) break;
      std::this_thread::sleep_for(kCatchUpSleep);
    }
  }
  return watcher.stop_and_take();
}

}  // namespace

std::string new_macro_name() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%d/%m %H:%M", &tm);
  return "Macro " + std::string(buf, n);
}

namespace testing {
void delay_record_stop(std::uint64_t ms) { g_stop_delay_ms.store(ms); }
}  // namespace testing

const char* new_macro_color(std::size_t steps) {
  static constexpr const char* kColors[] = {"c-amber", "c-blue", "c-teal", "c-violet", "c-green", "c-rose"};
  return kColors[steps % 6];
}

namespace {

// The new macro: its name and colour, a mouse for its icon when it clicks or drags (else a
// keyboard), the mode, the usual playing options and the desktop of the start.
MacroFile recorded_macro(StepList steps, RecordStart start, const std::string& mode) {
  MacroFile file;
  file.name = new_macro_name();
  file.color = new_macro_color(steps.size());
  bool mouse = false;
  for (const Step& s : steps) {
    if (s.a.is<Act::Click>() || s.a.is<Act::Drag>()) {
      mouse = true;
      break;
    }
  }
  file.icon = mouse ? "mouse" : "keyboard";
  file.mode = mode;
  file.speed = 1.0;
  file.reps = 1;
  file.gap = 500;
  file.screen = std::move(start.monitors);
  file.win = std::move(start.target);
  file.steps = std::move(steps);
  return file;
}

// Stores the macro and makes it the current one.
RecordOutcome store_recording(Shell& shell, const MacroFile& file, const std::string& why) {
  auto id = insert_macro(file, true);
  if (!id) {
    write_log_line("LOI", "khong luu duoc macro: " + id.error());
    return RecordOutcome::failed("db");
  }
  write_log_line("INFO", "da ghi macro #" + std::to_string(*id) + ": " + std::to_string(file.steps.size()) + " buoc");
  nlohmann::json patch = {{"app", {{"current", *id}}}};
  (void)settings_update(shell, patch);
  return RecordOutcome::stored_as(*id, why);
}

}  // namespace

RecordOutcome record_run(Shell& shell) {
  auto platform = current_platform();
  RecordStart start = read_desktop_at_start(*platform);
  HookEventReceiver receiver = open_event_channel();
  auto held_start = start_hooks();
  if (!held_start) return RecordOutcome::failed("hook");
  Watcher watcher;
  Capture cap;
  if (!watch_password_fields(*platform, watcher, cap)) return RecordOutcome::failed("uia");

  std::string why = capture_events(shell, receiver, cap);
  std::vector<FocusSample> samples = finish_capture(receiver, cap, watcher, *held_start);

  // The steps, from the events with the watcher's samples and the keyboard as it was at the start.
  ConvertResult conv = convert_events(cap.events, samples, start.layout, start.caps, start.record_path);
  cap.events.clear();
  cap.events.shrink_to_fit();
  if (conv.cut) why = "limit";
  if (conv.steps.empty()) return RecordOutcome::failed("empty");

  // A recording bound to its window when the setting asks for it and the start found one; a
  // recording that asked in vain says so when nothing else ended it.
  nlohmann::json rec_mode = setting_value_or_null("recMode");
  bool wants_window = rec_mode.is_string() && rec_mode.get<std::string>() == "window";
  std::string mode = wants_window && start.target ? "window" : "screen";
  if (wants_window && !start.target && why == "ok") why = "nowin";

  return store_recording(shell, recorded_macro(std::move(conv.steps), std::move(start), mode), why);
}

}  // namespace vorn
