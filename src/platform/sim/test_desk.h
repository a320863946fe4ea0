#pragma once
// The simulated desktop of the no-input test mode: monitors, the foreground window, the window a
// target search finds, the lock-screen answer, and the feed log of input the player would have
// sent. One instance for the process (test_desk_cell); the simulated platform objects are handed
// that cell and lock it for each read or write. The engine never sees it: it asks the platform
// objects, and macro_test reaches it through the TestControl interface.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vocab/winmon.h"
#include "common/locked.h"
#include "platform/test_control.h"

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
  // The found window was brought to the front by a playback (until the desk is set up again):
  // what foreground_window answers, not the window a recording binds to (that stays `front`).
  bool found_in_front = false;
};

// The desk behind its mutex with the poisoned flag beside it (see common/locked.h).
using TestDeskCell = PoisonCell<TestDesk>;

using TestDeskGuard = Locked<TestDeskCell>;
// The process's simulated desktop (created on first use with one 1920x1080 main screen at 96 dpi).
TestDeskCell& test_desk_cell();
TestDeskGuard lock_test_desk();

// macro_test's way to the desk.
class SimTestControl : public TestControl {
 public:
  explicit SimTestControl(TestDeskCell& desk) : desk_(desk) {}
  void set_desk(std::optional<MonList> screens, std::optional<std::optional<Win>> front,
                std::optional<std::optional<Win>> found, bool locked) override;
  std::vector<std::string> take_log() override;

 private:
  TestDeskCell& desk_;
};

namespace testing {
// Tests only: a fresh desk.
void reset_test_desk();
}  // namespace testing

}  // namespace vorn
