/*
 * Turns hotkey events and text requests into engine state changes, and runs the thread that counts
 * down and records. An event first passes the auto-repeat filter, then engine_request acts by the
 * present state: it raises the stop flag, starts a playback thread or spawns the recording worker.
 * One locked EngineState holds what the pages see; code copies it under the lock and emits the
 * copy afterwards. Stopping is cooperative: a request only sets an atomic flag that the countdown
 * and the capture poll. A recording claims the idle state in engine_begin and gives it back
 * through return_to_idle, whose time stamp holds off the next request for a moment.
 */
#include "engine/state.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/hook.h"
#include "engine/platform.h"
#include "engine/guard/guard.h"
#include "engine/guard/hotkey_text.h"
#include "engine/play/prepare.h"
#include "common/json_write.h"
#include "engine/record/record.h"
#include "store/db.h"
#include "common/log.h"
#include "engine/win/win.h"
#include "settings/settings_store.h"

namespace vorn {

namespace {

PoisonCell<EngineState>& engine_cell() {
  static PoisonCell<EngineState> cell;
  return cell;
}

std::atomic<bool> g_stop{false};
std::atomic<bool> g_continue{false};
std::atomic<bool> g_playing{false};
// Zero means that no run has returned to idle yet; otherwise this is the clock's whole
// milliseconds at the last return plus one.
std::atomic<std::uint64_t> g_idle_stamp{0};
std::atomic<int> g_hotkey_play_threads{0};
std::atomic<bool> g_worker_running{false};
std::atomic<bool> g_fail_next_worker{false};
// Set when the main window is shown and not cleared by hiding it, so it tells that the window was
// shown at some time, not that it is visible now.
std::atomic<bool> g_main_shown{false};
std::atomic<bool> g_start_hidden{false};

std::chrono::steady_clock::time_point clock_origin() {
  static const auto origin = std::chrono::steady_clock::now();
  return origin;
}

// Hotkeys held down now (for engine_hotkey_event), with the time of their last press.
struct HeldHotkeys {
  // Guards last_press.
  std::mutex mu;
  std::map<std::string, std::uint64_t> last_press;
};
HeldHotkeys& held_hotkeys() {
  static HeldHotkeys h;
  return h;
}
// A hotkey counts as still held only while its presses keep coming (the first auto-repeat comes
// after at most about a second); a lost release thus cannot block the hotkey for good.
constexpr std::uint64_t kHeldHotkeyStaleMs = 1500;

// The seconds a recording counts down before it starts.
constexpr std::uint32_t kRecordCountdown = 3;

// A signed 64-bit decimal with an optional sign and nothing else.
std::optional<std::int64_t> parse_request_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool neg = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    neg = text[0] == '-';
    i = 1;
  }
  // A sign alone is no number.
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the smallest value fits.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // The division truncates toward zero, which makes this the exact bound for v * 10 - d. With v
    // at -922337203685477580, a digit 8 passes and gives the smallest value, while a digit 9 has
    // the bound -922337203685477579 and is refused before the multiplication can overflow.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // The smallest value has no positive counterpart, so 9223372036854775808 without a minus is
    // refused instead of overflowing in the negation.
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

// Body of the detached recording thread. Each path out goes through return_to_idle, since
// engine_begin refuses any new run until the state is idle again.
void engine_worker_main(Shell& shell) {
  struct Done {
    // Being the first local, this is destroyed last: engine_shutdown, which waits on the flag,
    // sees it drop only after the macro is stored and the idle state emitted.
    ~Done() { g_worker_running.store(false); }
  } done;
  (void)hide_main_window(shell);
  show_bar(shell, true);
  if (!run_countdown(shell, kRecordCountdown)) {
    return_to_idle(shell, "cancel");
    bring_back_main_window(shell);
    return;
  }
  set_playing(true);
  std::optional<RecordOutcome> outcome;
  try {
    outcome = record_run(shell);
  } catch (...) {
    // An exception leaving a thread function would terminate the process; here it becomes an empty
    // outcome, reported as "error".
    outcome.reset();
  }
  if (!outcome) write_log_line("LOI", "luong ghi bi loi");
  // Needed on the failing paths: record_run returns "uia" with the hook thread already started,
  // and only a finished capture has stopped it by itself.
  stop_hook_thread();
  if (outcome && outcome->stored) {
    return_to_idle(shell, outcome->why);
    emit_macro_recorded(shell, outcome->id, outcome->why);
  } else if (outcome) {
    return_to_idle(shell, outcome->why);
  } else {
    return_to_idle(shell, "error");
  }
  bring_back_main_window(shell);
}

}  // namespace

// ---- JSON ---------------------------------------------------------------------------------

void write_engine_state_json(const EngineState& s, std::string& out) {
  // Appends to what out already holds. The strings go through append_json_string for quoting; the
  // numbers need none.
  out += "{\"state\":";
  append_json_string(out, s.state);
  out += ",\"id\":";
  out += std::to_string(s.id);
  out += ",\"name\":";
  append_json_string(out, s.name);
  out += ",\"left\":";
  out += std::to_string(s.left);
  out += ",\"t0\":";
  out += std::to_string(s.t0);
  out += ",\"run\":";
  out += std::to_string(s.run);
  out += ",\"reps\":";
  out += std::to_string(s.reps);
  out += ",\"step\":";
  out += std::to_string(s.step);
  out += ",\"steps\":";
  out += std::to_string(s.steps);
  out += ",\"why\":";
  append_json_string(out, s.why);
  out += '}';
}

std::string write_engine_state_json(const EngineState& s) {
  std::string out;
  write_engine_state_json(s, out);
  return out;
}

// ---- the record ---------------------------------------------------------------------------

EngineStateGuard lock_engine_state() { return EngineStateGuard(engine_cell()); }

// The copy lets callers read or emit the state without holding the lock.
EngineState engine_snapshot() {
  auto g = lock_engine_state();
  return *g;
}

// Exceptions from the shell end here, because return_to_idle calls this on the worker thread
// outside any try block.
void emit_macro_state(Shell& shell, const EngineState& snapshot) {
  try {
    shell.emit_json_text("macro-state", write_engine_state_json(snapshot));
  } catch (...) {
  }
}

void emit_macro_warn(Shell& shell) {
  try {
    shell.emit("macro-warn", nullptr);
  } catch (...) {
  }
}

void emit_macro_recorded(Shell& shell, std::int64_t id, std::string_view why) {
  try {
    nlohmann::json payload = nlohmann::json::object();
    payload["id"] = id;
    payload["why"] = std::string(why);
    shell.emit("macro-recorded", payload);
  } catch (...) {
  }
}

// ---- flags --------------------------------------------------------------------------------

void raise_stop_request() { g_stop.exchange(true); }
bool stop_requested() { return g_stop.load(); }
void raise_continue_request() { g_continue.exchange(true); }
bool continue_requested() { return g_continue.load(); }
// Reads and clears in one atomic step, so one request is taken by one caller only.
bool take_continue_request() { return g_continue.exchange(false); }
void set_playing(bool on) { g_playing.exchange(on); }
bool is_playing() { return g_playing.load(); }
std::uint64_t idle_stamp() { return g_idle_stamp.load(); }
bool record_worker_running() { return g_worker_running.load(); }

// ---- clocks -------------------------------------------------------------------------------

namespace {
// Tests only: milliseconds the process clock has been moved forward.
std::atomic<double> g_clock_skip{0};
}  // namespace

double clock_ms() {
  // The origin must be fixed before the present time is read; otherwise the very first call could
  // give a negative time.
  auto origin = clock_origin();
  std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - origin;
  return d.count() + g_clock_skip.load();
}

std::uint64_t clock_ms_whole() {
  double v = clock_ms();
  // Written as a negation so that NaN gives 0 as well.
  if (!(v > 0)) return 0;
  // As a double this constant is 2^64, the first value that no longer fits; casting it or anything
  // larger would be undefined.
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Wall-clock time, which can jump when the system clock is set; intervals in this code are
// measured with clock_ms instead.
std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- requests -----------------------------------------------------------------------------

void engine_request(Shell& shell, const std::string& text) {
  // The state may change once this copy is taken. For a recording that does no harm, since
  // engine_begin checks for idle again under the lock.
  EngineState snap = engine_snapshot();
  if (snap.state == kStateRec || snap.state == kStateCount) {
    if (text == "rec") raise_stop_request();
    return;
  }
  if (snap.state == kStateIdle) {
    std::uint64_t stamp = g_idle_stamp.load();
    if (stamp != 0) {
      std::uint64_t now = clock_ms_whole();
      std::uint64_t since = now > stamp ? now - stamp : 0;
      // Requests within 800 ms of the last return to idle are dropped. After a return at 5000 the
      // stamp is 5001: a press at 5800 gives 799 and is ignored, one at 5801 gives 800 and counts.
      if (since <= 799) return;
    }
    std::optional<std::int64_t> id;
    if (text == "rec") {
      nlohmann::json warned = setting_value_or_null("warned");
      // Anything but a stored true, a missing setting included, brings up the main window and the
      // warning instead of a recording.
      if (warned.is_boolean() && warned.get<bool>()) {
        (void)spawn_record_worker(shell);
      } else {
        bring_back_main_window(shell);
        emit_macro_warn(shell);
      }
      return;
    }
    if (text == "play") {
      id = current_macro_id(setting_value_or_null("current"));
      if (!id) return;
    } else {
      id = parse_request_id(text);
      if (!id) return;
    }
    std::int64_t play_id = *id;
    // Counted before the thread exists, so the count cannot miss a thread that has just started.
    // If creation fails the lambda never runs, and the handler takes the count back. The thread is
    // detached and holds shell by reference, so shell must outlive it.
    ++g_hotkey_play_threads;
    try {
      std::thread([&shell, play_id] {
        play_from_hotkey(shell, play_id);
        --g_hotkey_play_threads;
      }).detach();
    } catch (const std::exception& e) {
      --g_hotkey_play_threads;
      write_log_line("LOI", std::string("khong tao duoc luong phat: ") + e.what());
    }
    return;
  }
  // ready, play, pause
  if (text == "play") {
    raise_stop_request();
    return;
  }
  // A macro's own hotkey stops only that macro; the id of another one is ignored during playback.
  if (auto n = parse_request_id(text); n && *n == snap.id) raise_stop_request();
}

namespace {
// Notes a press or release of the record hotkey with the keys of the present setting.
void note_rec_hotkey(std::uint32_t server_time, bool up) {
  // The setting is read at each event, so a changed hotkey applies from the next press or release.
  // A text that gives no valid hotkey is not noted.
  auto key = fixed_hotkey_setting("rec");
  HotkeySpec spec = key.ok() ? parse_hotkey_text(*key) : HotkeySpec{};
  if (spec.valid) note_record_hotkey_press(HotkeyPress{server_time, spec.mods, spec.key, up});
}
}  // namespace

void engine_hotkey_event(Shell& shell, const std::string& text, bool pressed, std::uint32_t server_time) {
  {
    auto& h = held_hotkeys();
    std::lock_guard<std::mutex> lk(h.mu);
    std::uint64_t now = clock_ms_whole();
    if (!pressed) {
      h.last_press.erase(text);
    } else {
      auto it = h.last_press.find(text);
      // Each repeat renews the time, so a long hold stays one press. After a press at 1000 and a
      // repeat at 1500 with no release, a press at 3000 is still a repeat, while one at 3001
      // counts as new. The min keeps the unsigned difference from wrapping.
      if (it != h.last_press.end() && now - std::min(now, it->second) <= kHeldHotkeyStaleMs) {
        it->second = now;  // auto-repeat of a hotkey still held
        return;
      }
      h.last_press[text] = now;
    }
  }
  // Noted before the request is made, so that a recording started or stopped by this press finds
  // it among the noted presses. Repeats filtered out above are not noted.
  if (text == "rec") note_rec_hotkey(server_time, !pressed);
  if (pressed) engine_request(shell, text);
}

void engine_forget_held_hotkeys() {
  auto& h = held_hotkeys();
  std::lock_guard<std::mutex> lk(h.mu);
  h.last_press.clear();
}

Status engine_begin(Shell& shell, std::string_view state, std::int64_t id, const std::string& name,
                    std::uint32_t left) {
  EngineState snap;
  {
    auto g = lock_engine_state();
    // Test and claim happen under one lock, so of two callers arriving together one gets "busy",
    // and the running state stays untouched.
    if (g->state != kStateIdle) return err("busy");
    g->name = name;
    g->state = std::string(state);
    g->why.clear();
    g->id = id;
    g->t0 = 0;
    g->step = 0;
    g->steps = 0;
    g->left = left;
    g->run = 0;
    g->reps = 0;
    // A stop or continue request left from an earlier run would otherwise end or affect this one
    // at once.
    g_stop.exchange(false);
    g_continue.exchange(false);
    snap = *g;
  }
  emit_macro_state(shell, snap);
  return {};
}

Status spawn_record_worker(Shell& shell) {
  // The state carries the countdown's first second from the start, so that the pages never show
  // a countdown at 0 while the main window goes and the bar comes.
  Status st = engine_begin(shell, kStateCount, 0, "", kRecordCountdown);
  if (!st) return st;
  // Set before the thread starts, so engine_shutdown cannot slip through between the spawn and the
  // worker's first line.
  g_worker_running.store(true);
  try {
    if (g_fail_next_worker.exchange(false))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread([&shell] { engine_worker_main(shell); }).detach();
  } catch (const std::exception& e) {
    g_worker_running.store(false);
    write_log_line("LOI", std::string("khong tao duoc luong ghi: ") + e.what());
    return_to_idle(shell, "error");
    return err("error");
  }
  return {};
}

// Counts n down to 1, about a second each; false as soon as a stop request is seen, which takes
// about one 15 ms sleep. With n = 0 it returns true at once.
bool run_countdown(Shell& shell, std::uint32_t n) {
  for (std::uint32_t left = n; left >= 1; --left) {
    EngineState snap;
    bool changed = false;
    {
      auto g = lock_engine_state();
      // engine_begin has already emitted the first number, so a countdown from 3 emits only 2 and
      // 1 here.
      changed = g->left != left;
      g->left = left;
      snap = *g;
    }
    if (changed) emit_macro_state(shell, snap);
    double t = clock_ms();
    while (clock_ms() < t + 1000.0) {
      if (stop_requested()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  }
  return true;
}

// Returns to idle that have begun and not yet emitted their state; the exit handler waits for
// them, so that the last "macro-state" of a playback still reaches the pages.
static std::atomic<int> g_returning{0};

void return_to_idle(Shell& shell, std::string_view why) {
  // Raised before the playing flag drops, so engine_shutdown finds no moment at which both are
  // clear while the final state is still to be emitted.
  ++g_returning;
  struct Done {
    ~Done() { --g_returning; }
  } done;
  set_playing(false);
  // The added one keeps the stamp from being 0, which means "no return yet". It is stored before
  // the state turns idle, so a request that sees idle also sees the new stamp.
  g_idle_stamp.store(clock_ms_whole() + 1);
  show_bar(shell, false);
  EngineState snap;
  {
    auto g = lock_engine_state();
    g->state = std::string(kStateIdle);
    g->why = std::string(why);
    snap = *g;
  }
  emit_macro_state(shell, snap);
}

void engine_shutdown() {
  raise_stop_request();
  // A recording in progress stores its macro before the process ends: the capture sees the stop
  // request within one receive period; conversion and storing may take longer than the player's
  // allowance, so wait for the worker itself (bounded, so that a hung worker cannot keep the
  // process alive for ever).
  for (int i = 0; i < 1500 && g_worker_running.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // At most 150 waits of 20 ms, about 3 seconds, against about 30 for the recording worker above.
  for (int i = 0; i < 150 && (is_playing() || g_returning.load() > 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop_hook_thread();
}

// ---- windows ------------------------------------------------------------------------------

void bring_back_main_window(Shell& shell) {
  if (!program_windows_on_desktop()) return;
  show_main_window(shell);
}

void show_main_window(Shell& shell) {
  try {
    if (!shell.has_window("main")) return;
    g_main_shown.store(true);
    shell.window_show("main");
  } catch (...) {
  }
}

bool main_window_shown() { return g_main_shown.load(); }
void set_start_hidden(bool hidden) { g_start_hidden.store(hidden); }
bool start_hidden() { return g_start_hidden.load(); }

// True only when this call hid the window; a missing, hidden or minimized window and a failing
// shell all give false.
bool hide_main_window(Shell& shell) {
  if (!program_windows_on_desktop()) return false;
  try {
    if (!shell.has_window("main")) return false;
    if (!shell.window_visible("main") || shell.window_minimized("main")) return false;
    shell.window_hide("main");
    return true;
  } catch (...) {
    return false;
  }
}

// ---- desktop services ---------------------------------------------------------------------

bool input_desktop_locked() {
  auto p = current_platform();
  if (!p->desktop) return false;
  return p->desktop->input_desktop_locked();
}

bool program_windows_on_desktop() {
  auto p = current_platform();
  // Without a desktop service the windows count as present, so showing and hiding still go on to
  // the shell.
  return !p->desktop || p->desktop->holds_program_windows();
}

namespace testing {

int hotkey_play_threads_running() { return g_hotkey_play_threads.load(); }

void reset_engine_for_tests() {
  {
    auto g = lock_engine_state();
    *g = EngineState{};
  }
  engine_cell().poisoned = false;
  g_stop.store(false);
  g_continue.store(false);
  g_playing.store(false);
  g_idle_stamp.store(0);
  reset_hook_for_tests();
  auto& h = held_hotkeys();
  std::lock_guard<std::mutex> lk(h.mu);
  h.last_press.clear();
}

void fail_next_worker_start() { g_fail_next_worker.store(true); }

void advance_clock(double ms) {
  double v = g_clock_skip.load();
  // A failed exchange reloads v, so two advances at the same time both count.
  while (!g_clock_skip.compare_exchange_weak(v, v + ms)) {
  }
}

void set_idle_stamp_ago(std::uint64_t ms_ago) {
  std::uint64_t now = clock_ms_whole() + 1;
  // Falls back to 1 rather than 0, because 0 would switch off the pause in engine_request.
  g_idle_stamp.store(now > ms_ago ? now - ms_ago : 1);
}

}  // namespace testing

}  // namespace vorn
