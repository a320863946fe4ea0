#pragma once
// The engine's one global state record, the request flags other threads raise, the way out of
// idle and back, the process clock and the input-desktop lock test.
//
// Locks: the engine state has its own lock; never hold it while emitting (emit from a snapshot
// after unlocking).
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/locked.h"
#include "common/result.h"
#include "settings/settings_store.h"
#include "platform/shell.h"

namespace vorn {

// ---- the state record ---------------------------------------------------------------------

// State texts.
inline constexpr std::string_view kStateIdle = "idle";
inline constexpr std::string_view kStateCount = "count";
inline constexpr std::string_view kStateReady = "ready";
inline constexpr std::string_view kStateRec = "rec";
inline constexpr std::string_view kStatePlay = "play";
inline constexpr std::string_view kStatePause = "pause";

struct EngineState {
  std::string state{kStateIdle};  // "idle", "count", "ready", "rec", "play" or "pause"
  std::int64_t id = 0;            // macro being played; 0 while a recording runs
  std::string name;               // name of the macro being played; empty for a recording
  std::string why;                // reason of the last return to idle or pause
  std::int64_t t0 = 0;            // start of the capture or playback, ms since the Unix epoch
  std::uint64_t step = 0;         // playback progress
  std::uint64_t steps = 0;
  std::uint32_t left = 0;  // seconds left in the countdown
  std::uint32_t run = 0;   // current repetition
  std::uint32_t reps = 0;  // number of repetitions
  bool operator==(const EngineState&) const = default;
};

// Compact JSON, members in this order: state, id, name, left, t0, run, reps, step, steps, why.
// The payload of "macro-state" and the answer of macro_state.
std::string write_engine_state_json(const EngineState& s);
void write_engine_state_json(const EngineState& s, std::string& out);

using EngineStateGuard = LockedCell<EngineState>;

// Locks the engine state. A poisoned lock is used all the same (guard.poisoned() tells).
EngineStateGuard lock_engine_state();

// A copy of the whole record, taken under the lock.
EngineState engine_snapshot();

// Emits "macro-state" with the JSON form of the snapshot. Never blocks on the engine lock.
void emit_macro_state(Shell& shell, const EngineState& snapshot);
// Emits "macro-warn" with the payload null.
void emit_macro_warn(Shell& shell);
// Emits "macro-recorded" with {"id": id, "why": why}.
void emit_macro_recorded(Shell& shell, std::int64_t id, std::string_view why);

// ---- flags shared between threads ---------------------------------------------------------

// Stop request: raised by engine_request, macro_stop and the exit handler; cleared only by
// engine_begin. Read by the countdown, the recorder and the guard.
void raise_stop_request();
bool stop_requested();

// Continue request: raised by macro_continue; cleared by engine_begin and by the player.
void raise_continue_request();
bool continue_requested();
// Clears the continue request and tells whether it was raised.
bool take_continue_request();

// Playing (busy) flag: raised by the engine worker before the recorder runs and by the player;
// cleared by return_to_idle. The exit handler waits while it is set.
void set_playing(bool on);
bool is_playing();

// The idle stamp: whole ms of clock_ms + 1 at the last return to idle; 0 = never.
std::uint64_t idle_stamp();

// ---- clocks -------------------------------------------------------------------------------

// Milliseconds since a process-wide start instant (taken on first use).
double clock_ms();
// clock_ms as whole milliseconds: truncated, negative as 0, saturating.
std::uint64_t clock_ms_whole();
// Present UTC time, ms since 1970-01-01.
std::int64_t unix_now_ms();

// Settings: setting_value_or_null(name) (a copy of one `app` value, or null) and
// settings_lookup come from settings/settings_store.h, included here.

// ---- requests and transitions -------------------------------------------------------------

// The entry of hotkey presses ("rec", "play", or a macro id in decimal) and of macro_test
// "hotkey". See the state machine: starts or stops recordings and playbacks.
void engine_request(Shell& shell, const std::string& text);

// A hotkey event with its press / release state, for hotkey facilities that report both: a
// press of a hotkey that is still held (auto-repeat) is ignored, so holding the record hotkey
// cannot start and then cancel a recording. A press goes on to engine_request. Presses and
// releases of the record hotkey are noted (note_record_hotkey_press, with the display server's
// stamp of the key event, 0 when unknown), so that a recording they start or stop leaves their
// keys out.
void engine_hotkey_event(Shell& shell, const std::string& text, bool pressed, std::uint32_t server_time = 0);

// Forgets which hotkeys are held. Called when the hotkeys are unregistered: a release that
// comes after that never reaches engine_hotkey_event, and the next press must count.
void engine_forget_held_hotkeys();

// Leaves idle for `state` ("count" or "ready") with the macro's id and name and `left` seconds
// left in its countdown; "busy" when the engine is not idle. Clears the stop and continue
// requests and emits "macro-state".
Status engine_begin(Shell& shell, std::string_view state, std::int64_t id, const std::string& name,
                    std::uint32_t left = 0);

// engine_begin("count", 0, "", 3) and, on success, starts the engine worker thread (countdown 3,
// then one recording). When the thread cannot be started the engine returns to idle with why
// "error" and the answer is "error".
Status spawn_record_worker(Shell& shell);

// Counts n, n-1, ..., 1 seconds, setting `left` and emitting "macro-state" each second whose
// `left` the state did not show already; gives false as soon as the stop request is raised
// (checked every 15 ms), true when it ran out.
bool run_countdown(Shell& shell, std::uint32_t n);

// Clears the playing flag, stores the idle stamp, hides the bar, sets state "idle" and why
// (nothing else changes) and emits "macro-state".
void return_to_idle(Shell& shell, std::string_view why);

// For the shell's exit handler: raises the stop request, lets a recording in progress finish
// storing its macro (the engine worker is waited for), waits while the playing flag is set (at
// most 150 rounds of 20 ms) and stops the hook thread.
void engine_shutdown();

// True while an engine worker thread (countdown + recording) runs.
bool record_worker_running();

// ---- main window and bar ------------------------------------------------------------------

// Finds the window "main" and, when it exists, sets the process-wide shown flag, then shows,
// un-minimises and focuses the window; failures are ignored.
void show_main_window(Shell& shell);
// The shown flag (set by show_main_window) and the start-hidden flag (set by set-up from
// "--hidden" or the setting start_hidden); the window watchdog reads both.
bool main_window_shown();
void set_start_hidden(bool hidden);
bool start_hidden();

// show_main_window when the program's windows stand on the desktop (program_windows_on_desktop;
// not on the simulated desktop of the no-input test mode).
void bring_back_main_window(Shell& shell);
// When the program's windows stand on the desktop: hides the main window when it exists, is
// visible and not minimised; true only when it hid it.
bool hide_main_window(Shell& shell);

// ---- desktop services ---------------------------------------------------------------------

// Whether the input desktop is locked (lock screen), as the platform's desktop answers.
bool input_desktop_locked();
// Whether the program's own windows stand on the installed desktop (Desktop::holds_program_windows;
// true without a desktop): only then are they moved around a recording or a playback.
bool program_windows_on_desktop();

namespace testing {
// Tests only: puts the engine back to its first state: idle record, flags and idle stamp
// cleared, hotkey hold tracking cleared. Does not stop threads.
void reset_engine_for_tests();
// Tests only: the next start of the engine worker thread fails as if the system refused it.
void fail_next_worker_start();
// Tests only: moves the process clock (clock_ms) forward by `ms`, as if that much time had
// passed at once. It never goes back.
void advance_clock(double ms);
// Tests only: sets the idle stamp as if the engine had returned to idle `ms_ago` ms ago.
void set_idle_stamp_ago(std::uint64_t ms_ago);
// Tests only: the threads of hotkey play requests that have not finished yet (each uses the
// shell it was given until it ends).
int hotkey_play_threads_running();
}  // namespace testing

}  // namespace vorn
