#pragma once
// The simulated desktop of the no-input test mode: monitors, the foreground window, the window a
// target search finds, the lock-screen answer, and the feed log of input the player would have
// sent. The engine owns the one instance (lock_test_desk in app/engine/state.h); the simulated
// platform objects here are handed that cell and lock it for each read or write.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/winmon.h"

namespace vorn {

// Lines kept in the feed log at most; later lines are dropped.
inline constexpr std::size_t kTestDeskLogMax = 20000;

struct TestDesk {
  // The monitors list_monitors reports: at first one main screen 1920x1080 at 96 dpi.
  MonList screens{Mon{0, 0, 1920, 1080, 96, true}};
  // One line per input action the player would have sent ("move 10,20", "btn 0 down", ...).
  std::vector<std::string> log;
  // The foreground window: the recorder's target window at the start of a recording.
  std::optional<Win> front;
  // The window a search for the target window finds; none = the target is closed.
  std::optional<Win> found;
  // The answer of the input-desktop lock test.
  bool locked = false;
};

// The desk behind its mutex with the poisoned flag beside it (see app/engine/locked.h).
struct TestDeskCell {
  std::mutex mu;
  bool poisoned = false;
  TestDesk value;
};

}  // namespace vorn
