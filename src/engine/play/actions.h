#pragma once
// A step of a macro as timed input actions: each action with the delay before it (already
// divided by the speed), and the wait that follows the step.
#include <stdexcept>
#include <vector>

#include "vocab/step.h"
#include "engine/play/input.h"

namespace vorn {

struct TimedInput {
  double delay = 0;  // ms before the action
  InputAction action;
  bool operator==(const TimedInput&) const = default;
};

// A step that cannot be played (a move or drag without points).
struct BadStepError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Appends interpolated moves along the path: at most one per 8 ms of segment time, never more
// than the segment's pixels, at most 250 per segment. `floor_ms` is the least segment time.
void path_to_moves(const Path& path, const PointMapping& m, double speed, double floor_ms, bool drag,
                   std::vector<TimedInput>& out);

// Clears `out`, fills it with the actions of the step and gives the step's trailing wait.
// Speed 0 or less plays as fast as possible. Throws BadStepError for an empty move or drag path.
double build_step_actions(const Step& step, const PointMapping& m, double speed, std::vector<TimedInput>& out);

}  // namespace vorn
