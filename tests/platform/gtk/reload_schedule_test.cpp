// The reload schedule of a window whose web process keeps ending, over made-up times: the page is
// loaded again when its plan says, and runs for a given while before its web process ends again.
#include "platform/gtk/reload_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace vorn::gtk {
namespace {

TEST(ReloadSchedule, WaitsGrowUpToAMinuteAndFallBackOnlyAfterAQuietMinute) {
  struct Case {
    const char* what;
    // How long the page runs after each reload before its web process ends again (seconds).
    std::vector<double> runs;
    // For the first end and each one after: the wait (s) and the ends counted since the window
    // was last quiet.
    std::vector<std::pair<unsigned, unsigned>> plans;
  } cases[] = {
      {"ending right after every load",
       {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
       {{0, 1}, {0, 2}, {0, 3}, {2, 4}, {4, 5}, {8, 6}, {16, 7}, {32, 8}, {60, 9}, {60, 10}}},
      {"ending every 50 s", {50, 50, 50, 50, 50}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}},
      {"a minute's run after the waits",
       {0.1, 0.1, 0.1, 0.1, 60, 0.1, 0.1, 0.1},
       {{0, 1}, {0, 2}, {0, 3}, {2, 4}, {4, 5}, {0, 1}, {0, 2}, {0, 3}, {2, 4}}},
      {"59 s of run after the waits", {0.1, 0.1, 0.1, 0.1, 59}, {{0, 1}, {0, 2}, {0, 3}, {2, 4}, {4, 5}, {8, 6}}},
      {"a fourth end within a minute, then 48 s of run", {20, 20, 10, 48}, {{0, 1}, {0, 2}, {0, 3}, {2, 4}, {4, 5}}},
  };
  for (const Case& c : cases) {
    ReloadSchedule schedule;
    // Monotonic times start anywhere.
    std::int64_t now = 5'000'000'000;
    std::vector<std::pair<unsigned, unsigned>> got;
    for (std::size_t i = 0;; ++i) {
      const ReloadSchedule::Plan plan = schedule.on_end(now);
      got.emplace_back(plan.delay_s, plan.ends);
      if (i == c.runs.size()) break;
      now += std::int64_t{plan.delay_s} * 1'000'000;
      schedule.reloaded(now);
      now += std::llround(c.runs[i] * 1e6);
    }
    EXPECT_EQ(got, c.plans) << c.what;
  }
}

TEST(ReloadSchedule, TheQuietMinuteCountsFromTheReloadDone) {
  // Four ends in a row; the fifth's 4 s wait is cut short by the window brought forward after
  // 1 s, and the page then runs a minute: the next end is answered at once.
  ReloadSchedule schedule;
  std::int64_t now = 1'000'000;
  for (unsigned wait : {0u, 0u, 0u, 2u}) {
    EXPECT_EQ(schedule.on_end(now).delay_s, wait);
    now += std::int64_t{wait} * 1'000'000;
    schedule.reloaded(now);
    now += 100'000;
  }
  EXPECT_EQ(schedule.on_end(now).delay_s, 4u);
  schedule.reloaded(now + 1'000'000);
  EXPECT_EQ(schedule.on_end(now + 61'000'000).delay_s, 0u);
}

}  // namespace
}  // namespace vorn::gtk
