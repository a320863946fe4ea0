#pragma once
// One recording: capture from the hook thread until the recording ends, conversion into steps,
// storing as a new macro.
#include <cstdint>
#include <string>

#include "platform/shell.h"

namespace vorn {

// How a recording ended. stored: a macro was stored under `id`, `why` is "ok", "limit", "lock"
// or "nowin". failed: nothing was stored, `why` is "hook", "uia", "empty" or "db".
struct RecordOutcome {
  bool stored = false;
  std::int64_t id = 0;
  std::string why;
  static RecordOutcome stored_as(std::int64_t id, std::string why) { return {true, id, std::move(why)}; }
  static RecordOutcome failed(std::string code) { return {false, 0, std::move(code)}; }
};

// Runs one recording on the calling thread (the engine worker). Throws only on a fatal error of
// the run (a poisoned recording-state lock); the worker reports that as "error".
RecordOutcome record_run(Shell& shell);

// Capture limits.
inline constexpr std::uint32_t kRecvPeriodMs = 100;
inline constexpr std::size_t kEventLimit = 400000;
inline constexpr std::uint64_t kTimeLimitMs = 3600000;
inline constexpr std::uint32_t kMoveThinMs = 5;

// The name of a new recording: "Macro " + local time "%d/%m %H:%M".
std::string new_macro_name();
// The colour of a new recording by its number of steps.
const char* new_macro_color(std::size_t steps);

namespace testing {
// Tests only: the recorder goes on capturing this long after it has seen the stop request, as a
// loaded machine would (0: it stops at once).
void delay_record_stop(std::uint64_t ms);
}  // namespace testing

}  // namespace vorn
