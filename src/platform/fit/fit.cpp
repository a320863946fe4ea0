/*
 * Turns a monitor's work area and the configured window size into the main window's size and
 * position. fit_size works in logical pixels and converts to physical ones at the end, while
 * fit_centre stays in physical pixels throughout. fit_main_window picks the monitor, applies the
 * size through the shell and only then centres, because the outer size has to be read after the
 * resize.
 */
#include "platform/fit/fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn {
namespace {

constexpr double kDefaultMinWidth = 720;
constexpr double kDefaultMinHeight = 480;
constexpr double kWidthShare = 0.72;
constexpr double kHeightShare = 0.80;
constexpr double kMaxWidth = 1680;
constexpr double kMaxHeight = 1040;
constexpr double kScreenCap = 0.94;

double clamp_to(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Cut towards zero and kept within 0 to 4,294,967,295 (not a number: 0).
std::uint32_t to_physical(double v) {
  // Negated so that not a number, for which every ordered comparison is false, ends here too.
  if (!(v > 0)) return 0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (v >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::int32_t to_int32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

FitSize fit_size(const FitConfig& c, const FitMonitor& m) {
  const double s = m.scale > 0 && std::isfinite(m.scale) ? m.scale : 1.0;
  const double mw = m.work.width / s;
  const double mh = m.work.height / s;
  FitSize out;
  out.width = std::floor(std::min(clamp_to(kWidthShare * mw, c.width, std::max(c.width, kMaxWidth)), kScreenCap * mw));
  out.height =
      std::floor(std::min(clamp_to(kHeightShare * mh, c.height, std::max(c.height, kMaxHeight)), kScreenCap * mh));
  out.min_width = std::min(c.min_width.value_or(kDefaultMinWidth), out.width);
  out.min_height = std::min(c.min_height.value_or(kDefaultMinHeight), out.height);
  out.physical_width = to_physical(out.width * s);
  out.physical_height = to_physical(out.height * s);
  return out;
}

FitPoint fit_centre(const WorkArea& work, std::uint32_t outer_width, std::uint32_t outer_height) {
  // Widened before subtracting, as 1000 - 1100 would wrap in unsigned arithmetic; here it gives
  // -50, an equal overhang left and right.
  const std::int64_t dx = (static_cast<std::int64_t>(work.width) - outer_width) / 2;  // cut towards zero
  const std::int64_t dy = (static_cast<std::int64_t>(work.height) - outer_height) / 2;
  FitPoint p;
  p.x = to_int32(work.x + dx);
  p.y = to_int32(std::max<std::int64_t>(work.y, work.y + dy));
  return p;
}

void fit_main_window(FitShell& shell, const FitConfig& c) {
  std::optional<FitMonitor> monitor;
  if (auto p = shell.pointer_position()) monitor = shell.monitor_at(*p);
  if (!monitor) monitor = shell.primary_monitor();
  if (!monitor) return;
  const FitSize size = fit_size(c, *monitor);
  shell.set_min_size(size.min_width, size.min_height);
  shell.set_position({monitor->work.x, monitor->work.y});
  shell.set_size(size.physical_width, size.physical_height);
  const auto outer = shell.outer_size();
  if (!outer) return;
  shell.set_position(fit_centre(monitor->work, outer->first, outer->second));
}

}  // namespace vorn
