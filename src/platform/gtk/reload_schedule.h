#pragma once
// When a window's page is loaded again after its web process ended under it (killed, crashed,
// out of memory). A page whose web process ends now and then comes back at once; one whose web
// process keeps ending is loaded again less and less often, so that it cannot keep the machine
// busy starting web processes:
//   - an end is answered at once while it is one of the first three within a minute and no end
//     has had to wait since the window was last quiet;
//   - every further end waits, 2 s the first time and twice as long each time after, up to 60 s
//     (2, 4, 8, 16, 32, 60, 60, ...);
//   - the window is quiet once its page has run for a minute after it was last loaded again
//     without its web process ending: the next end is answered as the first one was.
// Times are monotonic microseconds. The shell brings the page back sooner when the window is
// brought forward meanwhile.
#include <cstdint>
#include <vector>

namespace vorn::gtk {

class ReloadSchedule {
 public:
  struct Plan {
    unsigned delay_s = 0;  // how long the reload waits; 0: at once
    unsigned ends = 0;     // the ends since the window was last quiet, this one included
  };

  // The web process ended at `now`.
  Plan on_end(std::int64_t now);
  // The page was loaded again at `now` (at once, after its wait, or on any other request).
  void reloaded(std::int64_t now);

 private:
  std::vector<std::int64_t> recent_;  // the ends within the last minute
  unsigned ends_ = 0;                 // the ends since the window was last quiet
  unsigned waits_ = 0;                // the ends since then that waited
  std::int64_t last_ = 0;             // the latest end or reload; valid while ends_ > 0
};

}  // namespace vorn::gtk
