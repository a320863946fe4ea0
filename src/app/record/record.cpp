#include "app/record/record.h"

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

#include "app/engine/hook.h"
#include "app/engine/platform.h"
#include "app/engine/state.h"
#include "app/record/convert.h"
#include "app/store/db.h"
#include "common/log.h"
#include "app/win/win.h"
#include "base/settings/settings_store.h"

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

RecordOutcome record_run(Shell& shell) {
  auto platform = current_platform();

  // 1-3: the desktop at the start.
  MonList monitors = list_monitors();
  std::optional<Win> target = capture_target_window(*platform);
  bool caps = false;
  std::uint64_t layout = 0;
  if (platform->keyboard) {
    caps = platform->keyboard->caps_lock_on();
    layout = platform->keyboard->keyboard_layout();
  }
  // Whether pointer paths are recorded is taken now, with the keyboard state: a change of the
  // setting during the capture applies to the next recording.
  nlohmann::json rec_path = setting_value_or_null("recPath");
  bool record_path = !(rec_path.is_boolean() && !rec_path.get<bool>());

  // 4. The event channel.
  HookChannelPair channel = make_hook_channel();
  {
    auto g = lock_record_state();
    if (g.poisoned()) throw std::runtime_error("recording state lock poisoned");
    g->sender = std::move(channel.sender);
  }
  HookEventReceiver receiver = std::move(channel.receiver);

  // 5-6. Start instant, hooks. Presses of the record hotkey noted before are no part of this
  // recording; the one that started it may still be held (its auto-repeats and its release then
  // fall into the capture).
  std::optional<HotkeyPress> held_start;
  if (auto before = take_record_hotkey_presses(); !before.empty() && !before.back().up) held_start = before.back();
  set_record_start_ms(clock_ms_whole());
  if (Status st = start_hook_thread(kHookRecord); !st) return RecordOutcome::failed("hook");

  // 7. The password watcher.
  Watcher watcher;
  Capture cap;
  // Only a desktop that has no password fields at all needs no watcher; without a desktop the
  // watcher cannot start and the recording is refused.
  if (!platform->desktop || platform->desktop->has_password_fields()) {
    std::future<bool> ready;
    if (!watcher.start(platform->desktop, ready)) return RecordOutcome::failed("uia");
    bool ok = false;
    try {
      if (ready.wait_for(kWatcherStartWait) == std::future_status::ready) ok = ready.get();
    } catch (...) {
      ok = false;
    }
    if (!ok) {
      write_log_line("LOI", "khong mo duoc UI Automation -> khong ghi (khong nhan ra duoc o mat khau)");
      return RecordOutcome::failed("uia");
    }
    cap.watcher = &watcher;
  }

  // 8. Capturing.
  EngineState snap;
  {
    auto g = lock_engine_state();
    g->state = std::string(kStateRec);
    g->t0 = unix_now_ms();
    snap = *g;
  }
  emit_macro_state(shell, snap);

  std::string why;
  std::optional<std::uint64_t> stop_seen_ms;
  for (;;) {
    HookEvent e;
    auto got = receiver.recv_for(kRecvPeriodMs, e);
    if (got == HookEventReceiver::Got::closed) {
      why = "ok";
      break;
    }
    if (got == HookEventReceiver::Got::timeout) {
      if (input_desktop_locked()) {
        why = "lock";
        break;
      }
    } else {
      cap.take(e);
    }
    if (stop_requested()) {
      std::uint64_t now = clock_ms_whole();
      if (!stop_seen_ms) stop_seen_ms = now;
      if (now - std::min(now, *stop_seen_ms) >= g_stop_delay_ms.load()) {
        why = "ok";
        break;
      }
    }
    std::uint64_t start = record_start_ms();
    std::uint64_t now = clock_ms_whole();
    if (cap.events.size() > kEventLimit - 1 || (now > start ? now - start : 0) >= kTimeLimitMs) {
      why = "limit";
      break;
    }
  }

  // After the capture: stop the hooks, drain, let the watcher catch up.
  stop_hook_thread();
  {
    HookEvent e;
    while (receiver.try_recv(e)) cap.take(e);
  }
  // The keys of the record hotkey that stopped the recording, however its events and the stop
  // crossed.
  {
    std::vector<HotkeyPress> noted = take_record_hotkey_presses();
    if (held_start) drop_held_start_key(cap.events, *held_start, noted);
    drop_hotkey_presses(cap.events, noted);
  }
  std::vector<FocusSample> samples;
  if (cap.watcher) {
    if (cap.key_seen) {
      watcher.sample_now();
      for (int i = 0; i < kCatchUpChecks; ++i) {
        auto newest = watcher.newest_start();
        if (newest && *newest >= cap.last_key_ms) break;
        std::this_thread::sleep_for(kCatchUpSleep);
      }
    }
    samples = watcher.stop_and_take();
  }

  // Conversion.
  ConvertResult conv = convert_events(cap.events, samples, layout, caps, record_path);
  cap.events.clear();
  cap.events.shrink_to_fit();
  if (conv.cut) why = "limit";
  if (conv.steps.empty()) return RecordOutcome::failed("empty");

  nlohmann::json rec_mode = setting_value_or_null("recMode");
  bool wants_window = rec_mode.is_string() && rec_mode.get<std::string>() == "window";
  std::string mode = wants_window && target ? "window" : "screen";
  if (wants_window && !target && why == "ok") why = "nowin";

  MacroFile file;
  file.name = new_macro_name();
  file.color = new_macro_color(conv.steps.size());
  bool mouse = false;
  for (const Step& s : conv.steps) {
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
  file.screen = std::move(monitors);
  file.win = std::move(target);
  std::size_t n_steps = conv.steps.size();
  file.steps = std::move(conv.steps);

  auto id = insert_macro(file, true);
  if (!id) {
    write_log_line("LOI", "khong luu duoc macro: " + id.error());
    return RecordOutcome::failed("db");
  }
  write_log_line("INFO", "da ghi macro #" + std::to_string(*id) + ": " + std::to_string(n_steps) + " buoc");
  nlohmann::json patch = {{"app", {{"current", *id}}}};
  (void)settings_update(shell, patch);
  return RecordOutcome::stored_as(*id, why);
}

}  // namespace vorn
