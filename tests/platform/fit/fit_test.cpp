// Fitting the main window: the size and place for a table of work areas and scale factors, and
// the order of the shell operations, with a shell that records them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fit/fit.h"

namespace vorn {
namespace {

const FitConfig kBuiltIn{1040, 720, 760, 520};

struct FitCase {
  WorkArea work;
  double scale;
  double w, h;  // logical size
  double min_w, min_h;
  std::uint32_t pw, ph;  // physical size
  std::int32_t x, y;     // centred position, with an outer size equal to the size set
};

TEST(Fit, TableOfWorkAreasAndScales) {
  const FitCase cases[] = {
      {{0, 0, 1920, 1040}, 1.0, 1382, 832, 760, 520, 1382, 832, 269, 104},
      {{0, 0, 3840, 2088}, 1.5, 1680, 1040, 760, 520, 2520, 1560, 660, 264},
      {{0, 0, 1366, 728}, 1.0, 1040, 684, 760, 520, 1040, 684, 163, 22},
      {{0, 0, 1024, 728}, 1.25, 770, 547, 760, 520, 962, 683, 31, 22},
      {{0, 0, 800, 560}, 1.0, 752, 526, 752, 520, 752, 526, 24, 17},
      {{-1280, 200, 1280, 984}, 1.0, 1040, 787, 760, 520, 1040, 787, -1160, 298},
      // A 4K monitor at scale 2: the upper bound in logical units.
      {{0, 0, 3840, 2160}, 2.0, 1382, 864, 760, 520, 2764, 1728, 538, 216},
      // A second monitor to the right, below a panel.
      {{1920, 32, 2560, 1408}, 1.0, 1680, 1040, 760, 520, 1680, 1040, 2360, 216},
      // A tiny screen: the screen cap beats the configured and the minimum size.
      {{0, 0, 640, 480}, 1.0, 601, 451, 601, 451, 601, 451, 19, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.work.x) + "," + std::to_string(c.work.y) + " " + std::to_string(c.work.width) + "x" +
                 std::to_string(c.work.height) + " @" + std::to_string(c.scale));
    const FitSize s = fit_size(kBuiltIn, {c.work, c.scale});
    EXPECT_EQ(s.width, c.w);
    EXPECT_EQ(s.height, c.h);
    EXPECT_EQ(s.min_width, c.min_w);
    EXPECT_EQ(s.min_height, c.min_h);
    EXPECT_EQ(s.physical_width, c.pw);
    EXPECT_EQ(s.physical_height, c.ph);
    const FitPoint p = fit_centre(c.work, s.physical_width, s.physical_height);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST(Fit, MinimumDefaultsAndALargeConfiguredWidth) {
  // No minimum configured: 720 by 480, never above the size.
  FitSize s = fit_size({1040, 720, std::nullopt, std::nullopt}, {{0, 0, 1920, 1040}, 1.0});
  EXPECT_EQ(s.min_width, 720);
  EXPECT_EQ(s.min_height, 480);
  s = fit_size({1040, 720, std::nullopt, std::nullopt}, {{0, 0, 700, 500}, 1.0});
  EXPECT_EQ(s.width, 658);
  EXPECT_EQ(s.min_width, 658);
  EXPECT_EQ(s.min_height, 470);
  // The width bound is 1680, or the configured width when that is larger.
  EXPECT_EQ(fit_size(kBuiltIn, {{0, 0, 3840, 2160}, 1.0}).width, 1680);
  s = fit_size({2000, 720, 760, 520}, {{0, 0, 3840, 2160}, 1.0});
  EXPECT_EQ(s.width, 2000);
  s = fit_size({2000, 720, 760, 520}, {{0, 0, 1920, 1080}, 1.0});
  EXPECT_EQ(s.width, 1804);  // still within 0.94 of the screen
}

TEST(Fit, CentreKeepsOnlyTheTopEdgeInside) {
  // A window taller and wider than the work area: left edge may leave it, the top may not.
  const FitPoint p = fit_centre({100, 50, 800, 600}, 1000, 700);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 50);
  // Odd differences are cut towards zero, also when negative.
  EXPECT_EQ(fit_centre({0, 0, 801, 601}, 800, 600).x, 0);
  EXPECT_EQ(fit_centre({0, 0, 800, 600}, 801, 600).x, 0);
  EXPECT_EQ(fit_centre({0, 0, 800, 600}, 803, 600).x, -1);
}

TEST(Fit, BadScaleCountsAsOne) {
  const FitSize a = fit_size(kBuiltIn, {{0, 0, 1920, 1040}, 0.0});
  const FitSize b = fit_size(kBuiltIn, {{0, 0, 1920, 1040}, 1.0});
  EXPECT_EQ(a.physical_width, b.physical_width);
  EXPECT_EQ(a.physical_height, b.physical_height);
}

// A shell of two monitors that records what is asked of it.
class RecordingShell : public FitShell {
 public:
  std::optional<FitPoint> pointer;
  std::vector<FitMonitor> monitors;  // the first is primary
  bool outer_ok = true;
  std::uint32_t frame = 0;  // added to each side by the window frame
  std::vector<std::string> calls;
  std::uint32_t w = 0, h = 0;

  std::optional<FitPoint> pointer_position() override { return pointer; }
  std::optional<FitMonitor> monitor_at(FitPoint p) override {
    for (const auto& m : monitors) {
      if (p.x >= m.work.x && p.y >= m.work.y && p.x < m.work.x + static_cast<std::int64_t>(m.work.width) &&
          p.y < m.work.y + static_cast<std::int64_t>(m.work.height))
        return m;
    }
    return std::nullopt;
  }
  std::optional<FitMonitor> primary_monitor() override {
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
  }
  void set_min_size(double mw, double mh) override {
    calls.push_back("min " + std::to_string(static_cast<int>(mw)) + "x" + std::to_string(static_cast<int>(mh)));
  }
  void set_position(FitPoint p) override { calls.push_back("pos " + std::to_string(p.x) + "," + std::to_string(p.y)); }
  void set_size(std::uint32_t sw, std::uint32_t sh) override {
    w = sw;
    h = sh;
    calls.push_back("size " + std::to_string(sw) + "x" + std::to_string(sh));
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> outer_size() override {
    calls.push_back("outer");
    if (!outer_ok) return std::nullopt;
    return std::pair{w + 2 * frame, h + 2 * frame};
  }
};

TEST(Fit, UsesTheMonitorUnderThePointerThenThePrimary) {
  RecordingShell shell;
  shell.monitors = {{{0, 0, 1920, 1040}, 1.0}, {{1920, 0, 1366, 728}, 1.0}};
  shell.pointer = FitPoint{2000, 300};
  fit_main_window(shell, kBuiltIn);
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"min 760x520", "pos 1920,0", "size 1040x684", "outer", "pos 2083,22"}));

  shell.calls.clear();
  shell.pointer = FitPoint{-5, -5};  // outside every monitor
  fit_main_window(shell, kBuiltIn);
  EXPECT_EQ(shell.calls.back(), "pos 269,104");

  shell.calls.clear();
  shell.pointer.reset();  // the pointer cannot be read
  shell.frame = 10;       // centred by the outer size
  fit_main_window(shell, kBuiltIn);
  EXPECT_EQ(shell.calls.back(), "pos 259,94");
}

TEST(Fit, StopsWithoutMonitorOrOuterSize) {
  RecordingShell shell;
  fit_main_window(shell, kBuiltIn);
  EXPECT_TRUE(shell.calls.empty());

  shell.monitors = {{{0, 0, 1920, 1040}, 1.0}};
  shell.outer_ok = false;
  fit_main_window(shell, kBuiltIn);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"min 760x520", "pos 0,0", "size 1382x832", "outer"}));
}

}  // namespace
}  // namespace vorn
