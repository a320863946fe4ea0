#pragma once
// What the command macro_test does to the simulated desktop of the no-input test mode: set up
// its screens, windows and lock answer, and take the feed log of the input a playback would have
// sent. Only the simulated backend has one (Platform::test_control); elsewhere macro_test is
// refused.
#include <optional>
#include <string>
#include <vector>

#include "vocab/winmon.h"

namespace vorn {

class TestControl {
 public:
  virtual ~TestControl() = default;
  // Each member that is given replaces the desk's; a window given as none removes it. `locked`
  // is always set.
  virtual void set_desk(std::optional<MonList> screens, std::optional<std::optional<Win>> front,
                        std::optional<std::optional<Win>> found, bool locked) = 0;
  // The feed log's lines so far, oldest first; the log is empty afterwards.
  virtual std::vector<std::string> take_log() = 0;
};

}  // namespace vorn
