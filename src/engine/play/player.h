#pragma once
// The player thread: plays one prepared macro from start to end at its speed, repetitions and
// gap, under the guard's stop checks, with pause and continue, and returns the engine to idle
// with the reason why it ended. Whatever it pressed is released at every ending.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/play/prepare.h"
#include "engine/guard/guard.h"
#include "common/result.h"
#include "engine/play/actions.h"
#include "engine/play/input.h"

namespace vorn {

class InputInjector;

// The player's state for one playback.
struct Injector {
  HeldInputs held;
  double schedule = 0;  // clock_ms the next wait aims for
  PlayGuard* guard = nullptr;
  InputInjector* out = nullptr;  // the desktop's injector (may be null: nothing is sent)
  Shell* shell = nullptr;
  // What an action that waited for the desktop gave way to (see play_action).
  std::optional<std::string> stop_while_waiting;
  bool moved_while_waiting = false;
};

// An action that the desktop refused; the playback ends with "error".
struct InjectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Starts the player thread (not joined). Fails with the system's text when no thread can be
// started; the caller then returns the engine to idle.
Status spawn_player_thread(PlayJob job);

// The body of the player thread.
void play_loop(PlayJob& job);

// Waits until schedule + delay (the schedule moves on by delay), checking the guard and the
// user-moved flag at least every 10 ms. Gives a stop reason, or none. A lag of more than 200 ms
// is not made up.
std::optional<std::string> wait_scheduled(Injector& inj, double delay);

// Releases what is held, sets state "pause" with the reason and waits for the continue request
// (guard checked every 15 ms). On continue: the pointer goes back to where playback left it and
// the released keys and buttons are pressed again, and the schedule moves on by the length of
// the pause (what was left of the running wait or hold is still waited); gives none. Else the
// stop reason.
std::optional<std::string> pause_playback(Injector& inj, const std::string& reason);

// Sends one action with the held-input bookkeeping; throws InjectionError when the desktop
// refuses it. An action that waits for the desktop (a spare keycode) gives way to a stop or a
// pause of the user at once: the stop ends the playback (PlayEnd), the pause pauses it, and the
// action is sent again after the continue.
void play_action(Injector& inj, const InputAction& action);

// The injector's wait check for a playback (InputInjector::set_wait_check): whether a stop or
// a pause is due now; what is due is kept in `inj` for play_action.
bool must_give_way(Injector& inj);

namespace testing {
// Tests only: the next spawn_player_thread fails as if no thread could be started.
void fail_next_player_spawn();
// Tests only: player threads that have not finished yet (after the return to idle a thread
// still emits its last event).
int player_threads_running();
}  // namespace testing

}  // namespace vorn
