#include "engine/play/player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "engine/hook.h"
#include "engine/platform.h"
#include "engine/state.h"
#include "engine/guard/hotkey_text.h"
#include "common/log.h"
#include "engine/win/win.h"
#include "platform/inject.h"

namespace vorn {
namespace {

std::atomic<bool> g_fail_next_spawn{false};
std::atomic<int> g_player_threads{0};

void sleep_ms(double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); }

// The last part of a wait is spun instead of slept: a wake-up from sleep comes late by the
// timer slack and the scheduler's latency, which grow when every core is busy.
constexpr double kSpinMs = 0.4;

// A playback that ends early: carries the reason to the ending.
struct PlayEnd {
  std::string why;
};

void emit_snapshot(Shell& shell) { emit_macro_state(shell, engine_snapshot()); }

void set_state(Shell& shell, std::string_view state, std::string_view why) {
  {
    auto s = lock_engine_state();
    s->state = std::string(state);
    s->why = std::string(why);
  }
  emit_snapshot(shell);
}

// Releases everything the playback holds, through the bookkeeping and then the injector's own
// list. Never throws; used on every ending.
void release_everything(Injector& inj) {
  try {
    (void)release_held_inputs(inj.held, inj.out);
  } catch (...) {
  }
  if (inj.out) {
    try {
      (void)inj.out->end_playback();
    } catch (...) {
    }
  }
}

void check_stop(const std::optional<std::string>& reason) {
  if (reason) throw PlayEnd{*reason};
}

void arm_tracking() {
  auto hot = fixed_hotkey_setting("play");
  if (!hot.ok()) throw std::runtime_error(hot.error());
  HotkeySpec spec = parse_hotkey_text(*hot);
  nlohmann::json pom = setting_value_or_null(std::string("pauseOnMove"));
  bool pause_on_move = !(pom.is_boolean() && !pom.get<bool>());
  {
    auto input = lock_input_state();
    InputTrackingRecord rec;
    if (spec.valid) rec.stop_hotkey = StopHotkey{spec.mods, spec.key};
    rec.pause_on_move = pause_on_move;
    rec.escape_down_since.reset();
    rec.move_window_start = 0;
    rec.move_sum = 0;
    rec.held_mods = 0;
    *input = rec;
  }
  set_move_ignore_until(0);
}

}  // namespace

bool must_give_way(Injector& inj) {
  if (!inj.stop_while_waiting) {
    if (auto r = guard_stop_reason(*inj.guard)) inj.stop_while_waiting = std::string(*r);
  }
  if (!inj.moved_while_waiting && take_user_moved_flag()) inj.moved_while_waiting = true;
  return inj.stop_while_waiting || inj.moved_while_waiting;
}

void play_action(Injector& inj, const InputAction& action) {
  for (;;) {
    Status s = send_input_event(inj.held, inj.out, action);
    if (s.ok()) return;
    if (s.error() != kInjectGaveWay) throw InjectionError(s.error());
    // The action waited for the desktop and gave way: the stop or the pause acts now, and the
    // action goes again after the continue.
    if (inj.stop_while_waiting) {
      std::string why = *inj.stop_while_waiting;
      inj.stop_while_waiting.reset();
      throw PlayEnd{why};
    }
    if (inj.moved_while_waiting) {
      inj.moved_while_waiting = false;
      check_stop(pause_playback(inj, "mouse"));
    }
  }
}

std::optional<std::string> wait_scheduled(Injector& inj, double delay) {
  inj.schedule += delay;
  while (true) {
    if (auto r = guard_stop_reason(*inj.guard)) return std::string(*r);
    if (take_user_moved_flag()) {
      if (auto r = pause_playback(inj, "mouse")) return r;
    }
    double now = clock_ms();
    double rest = inj.schedule - now;
    if (rest <= 0) {
      if (rest < -200) inj.schedule = now;
      return std::nullopt;
    }
    if (rest > kSpinMs) {
      sleep_ms(std::min(rest - kSpinMs, 10.0));
      continue;
    }
    while (clock_ms() < inj.schedule) {
    }
    return std::nullopt;
  }
}

std::optional<std::string> pause_playback(Injector& inj, const std::string& reason) {
  // What was left of the running wait (or hold) when the pause came; negative when playback was
  // behind its schedule. Continuing waits that much again, so every later deadline moves by the
  // length of the pause.
  const double left = inj.schedule - clock_ms();
  Status failure;
  std::vector<InputAction> restore = release_held_inputs(inj.held, inj.out, &failure);
  if (!failure.ok()) throw InjectionError(failure.error());
  (void)take_continue_request();
  set_state(*inj.shell, kStatePause, reason);
  while (!take_continue_request()) {
    if (auto r = guard_stop_reason(*inj.guard)) return std::string(*r);
    sleep_ms(15);
  }
  set_move_ignore_until(clock_ms_whole() + 700);
  (void)take_user_moved_flag();
  set_state(*inj.shell, kStatePlay, "");
  if (!restore.empty()) {
    if (inj.held.pos_known) play_action(inj, InputAction::move(inj.held.x, inj.held.y));
    for (const InputAction& a : restore) play_action(inj, a);
  }
  inj.schedule = clock_ms() + left;
  return std::nullopt;
}

namespace {

// ---- the phases of one playback, in their order -------------------------------------------------

// Tunes the player thread's timing and takes the desktop's injector, which the playback holds
// until its end.
void take_injector(const Platform* platform, Injector& inj, std::unique_ptr<InputInjector>& out) {
  if (platform && platform->timing) platform->timing->tune_current_thread();
  if (platform && platform->new_injector) out = platform->new_injector();
  if (!out) throw std::runtime_error("no injector");
  out->set_wait_check([&inj] { return must_give_way(inj); });
  inj.out = out.get();
}

// Waits until the user has let go of the modifiers (Ctrl, Alt, Shift and both Windows keys); after
// 4 s the playback ends ("mods").
void wait_for_modifiers_up(InputInjector& out) {
  static constexpr std::uint16_t kMods[] = {17, 18, 16, 91, 92};
  const double begin = clock_ms();
  while (std::any_of(std::begin(kMods), std::end(kMods), [&](std::uint16_t vk) { return out.key_down_now(vk); })) {
    if (clock_ms() - begin >= 4000) throw PlayEnd{"mods"};
    sleep_ms(15);
  }
}

// Window mode: the target window found, brought to the front and found again where it is now;
// the recorded points follow its place and scale, and the guard watches it. The playback ends
// when it is gone ("closed") or does not come to the front ("focus").
PointMapping target_window_mapping(const Win& rec, const Platform* platform, PlayGuard& guard) {
  auto found = find_target_window(rec);
  if (!found) throw PlayEnd{"closed"};
  auto desktop = platform ? platform->desktop : nullptr;
  if (!desktop) throw PlayEnd{"focus"};
  (void)desktop->activate_window(found->handle);
  int misses = 0;
  while (desktop->foreground_window() != found->handle) {
    if (++misses >= 20) throw PlayEnd{"focus"};
    sleep_ms(25);
  }
  auto again = find_target_window(rec);
  if (!again) throw PlayEnd{"closed"};
  const double scale = static_cast<double>(again->win.dpi) / static_cast<double>(std::max<std::uint32_t>(rec.dpi, 1));
  guard.window_mode = 1;
  guard.window = again->handle;
  return PointMapping::window(scale, rec.x, rec.y, again->win.x, again->win.y);
}

// Where the recorded points are played: in the target window (window mode), on the recorded
// screen fitted to the monitors of now (screen fit), or where they were recorded.
PointMapping point_mapping(const PlayJob& job, const Platform* platform, PlayGuard& guard) {
  const MacroFile& body = job.macro.body;
  if (plays_in_window_mode(body, job.opts)) return target_window_mapping(*body.win, platform, guard);
  if (opts_screen_fit(job.opts)) return PointMapping::fit(body.screen, list_monitors());
  return {};
}

// The state "play" at the first step of the first run.
void announce_playing(Shell& shell, const MacroFile& body) {
  {
    auto s = lock_engine_state();
    s->state = std::string(kStatePlay);
    s->t0 = unix_now_ms();
    s->run = 1;
    s->reps = body.reps;
    s->steps = body.steps.size();
  }
  emit_snapshot(shell);
}

// Tells the pages which run and step play: at each new run, else at most every 250 ms.
void report_progress(Shell& shell, PlayGuard& guard, std::uint32_t run, std::size_t step) {
  const double now = clock_ms();
  if (run == guard.last_progress_run && now - guard.last_progress_time <= 250) return;
  {
    auto s = lock_engine_state();
    s->run = run;
    s->step = step;
  }
  emit_snapshot(shell);
  guard.last_progress_time = now;
  guard.last_progress_run = run;
}

// Plays one step's actions on the timetable, then waits out its trailing time; a pause step then
// pauses the playback ("password").
void play_step(Injector& inj, const Step& step, const PointMapping& mapping, double speed,
               std::vector<TimedInput>& actions) {
  const double trailing = build_step_actions(step, mapping, speed, actions);
  for (const TimedInput& t : actions) {
    check_stop(wait_scheduled(inj, t.delay));
    play_action(inj, t.action);
  }
  check_stop(wait_scheduled(inj, trailing));
  if (step.a.is<Act::Pause>()) check_stop(pause_playback(inj, "password"));
}

// Every run of the macro, with the gap between runs (a looped macro waits at least 300 ms), until
// the last run is done ("done") or something stops the playback. What a run holds is released at
// its end.
[[noreturn]] void play_runs(const MacroFile& body, const PointMapping& mapping, Injector& inj) {
  const double speed = body.speed;
  const std::uint32_t reps = body.reps;
  const double gap = reps == 0 ? std::max<double>(body.gap, 300) : static_cast<double>(body.gap);
  (void)inj.out->begin_playback();
  inj.schedule = clock_ms();

  std::vector<TimedInput> actions;
  for (std::uint32_t r = 1;; ++r) {
    for (std::size_t i = 0; i < body.steps.size(); ++i) {
      report_progress(*inj.shell, *inj.guard, r, i);
      play_step(inj, body.steps[i], mapping, speed, actions);
    }
    Status failure;
    (void)release_held_inputs(inj.held, inj.out, &failure);
    if (!failure.ok()) throw InjectionError(failure.error());
    if (reps != 0 && reps - 1 < r) throw PlayEnd{"done"};
    check_stop(wait_scheduled(inj, gap));
  }
}

// The playback after the countdown, to its end (always thrown: a PlayEnd or a failure).
[[noreturn]] void play_from_start(PlayJob& job, Injector& inj, std::unique_ptr<InputInjector>& out) {
  set_playing(true);
  const auto platform = current_platform();
  take_injector(platform.get(), inj, out);
  wait_for_modifiers_up(*out);
  arm_tracking();
  if (!start_hook_thread(kHookPlay).ok()) throw PlayEnd{"hook"};
  const PointMapping mapping = point_mapping(job, platform.get(), *inj.guard);
  announce_playing(*inj.shell, job.macro.body);
  play_runs(job.macro.body, mapping, inj);
}

// Plays the job and gives why it ended; a failure is said in the log and ends it with "error".
std::string play_to_end(PlayJob& job, Injector& inj, std::unique_ptr<InputInjector>& out) {
  try {
    play_from_start(job, inj, out);
  } catch (const PlayEnd& end) {
    return end.why;
  } catch (const std::exception& e) {
    write_log_line("LOI", "luong phat bi loi");
    // Why it failed, on a line of its own (a refused action, a keymap that cannot change...).
    write_log_line("LOI", std::string("ly do loi phat: ") + e.what());
  } catch (...) {
    write_log_line("LOI", "luong phat bi loi");
  }
  return "error";
}

// Every ending of a playback that got past the countdown: whatever it holds is released, and the
// hook thread stops.
void end_started_playback(Injector& inj) {
  if (inj.out) release_everything(inj);
  try {
    stop_hook_thread();
  } catch (...) {
  }
}

}  // namespace

void play_loop(PlayJob& job) {
  Shell& shell = *job.shell;
  bool hid_main = false;
  if (job.from_page) hid_main = hide_main_window(shell);
  show_bar(shell, true);

  // A playback from the page counts down first; one cancelled there holds nothing and has no
  // hook thread.
  const bool started = !job.from_page || run_countdown(shell, 2);
  std::string why = started ? "" : "cancel";

  std::unique_ptr<InputInjector> out;
  PlayGuard guard;
  guard.shell = &shell;
  Injector inj;
  inj.guard = &guard;
  inj.shell = &shell;
  if (started) {
    why = play_to_end(job, inj, out);
    end_started_playback(inj);
  }
  // The thread's priority and timer slack as they were before the playback.
  if (auto platform = current_platform(); platform && platform->timing) platform->timing->untune_current_thread();
  write_log_line("INFO", "phat macro #" + std::to_string(job.id) + ": " + why);
  return_to_idle(shell, why);
  if (hid_main) bring_back_main_window(shell);
}

Status spawn_player_thread(PlayJob job) {
  if (g_fail_next_spawn.exchange(false)) return err("Resource temporarily unavailable");
  bool counted = false;
  try {
    auto owned = std::make_unique<PlayJob>(std::move(job));
    ++g_player_threads;
    counted = true;
    std::thread([j = std::move(owned)]() mutable {
      try {
        play_loop(*j);
      } catch (...) {
        // play_loop handles its own failures; nothing may leave the thread.
      }
      j.reset();
      --g_player_threads;
    }).detach();
  } catch (const std::exception& e) {
    // No thread (or no memory for its job): the caller brings the engine back to idle.
    if (counted) --g_player_threads;
    return err(e.what());
  }
  return {};
}

namespace testing {
void fail_next_player_spawn() { g_fail_next_spawn = true; }
int player_threads_running() { return g_player_threads.load(); }
}  // namespace testing

}  // namespace vorn
