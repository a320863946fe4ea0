/*
 * Keeps the process's one simulated desktop in a function-local static; set_desk and take_log work
 * under the mutex of the desk they were handed, so neither sees the other's change half done.
 */
#include "platform/sim/test_desk.h"

namespace vorn {

TestDeskCell& test_desk_cell() {
  static TestDeskCell cell;
  return cell;
}

TestDeskGuard lock_test_desk() { return TestDeskGuard(test_desk_cell()); }

void SimTestControl::set_desk(std::optional<MonList> screens, std::optional<std::optional<Win>> front,
                              std::optional<std::optional<Win>> found, bool locked) {
  // A poisoned desk is used all the same.
  std::lock_guard<std::mutex> lk(desk_.mu);
  TestDesk& d = desk_.value;
  if (screens) d.screens = std::move(*screens);
  if (front) d.front = std::move(*front);
  if (found) d.found = std::move(*found);
  // A raise by an earlier playback ends with the windows it concerned; new screens or a new lock
  // answer alone leave it standing.
  if (front || found) d.found_in_front = false;
  d.locked = locked;
}

std::vector<std::string> SimTestControl::take_log() {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lk(desk_.mu);
  lines.swap(desk_.value.log);
  return lines;
}

namespace testing {
void reset_test_desk() {
  {
    auto g = lock_test_desk();
    *g = TestDesk{};
  }
  test_desk_cell().poisoned = false;
}
}  // namespace testing

}  // namespace vorn
