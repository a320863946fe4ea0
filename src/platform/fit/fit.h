#pragma once
// Fitting the main window to the screen the user works on, once before it is first shown: about
// three quarters of the monitor's width and four fifths of its height, never smaller than the
// configured size unless the screen itself is too small, never larger than a fixed bound, and
// centred in the monitor's work area. Pure arithmetic; the desktop shell supplies the monitors
// and applies the result through FitShell.
#include <cstdint>
#include <optional>
#include <utility>

namespace vorn {

// A monitor's work area (the part not covered by panels and docks), in physical pixels.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct FitMonitor {
  WorkArea work;
  double scale = 1.0;  // physical pixels per logical pixel
};

// The window's configured inner size and minimum size, in logical pixels.
struct FitConfig {
  double width = 1040;
  double height = 720;
  std::optional<double> min_width;   // 720 when absent
  std::optional<double> min_height;  // 480 when absent
};

struct FitSize {
  double width = 0;  // logical, whole numbers
  double height = 0;
  double min_width = 0;  // logical; never larger than the size
  double min_height = 0;
  std::uint32_t physical_width = 0;
  std::uint32_t physical_height = 0;
};

struct FitPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The size for a window of configuration `c` on the monitor `m`.
FitSize fit_size(const FitConfig& c, const FitMonitor& m);

// Where a window whose outer size is (outer_width, outer_height) physical pixels is centred in
// `work`; only the top edge is kept inside the work area.
FitPoint fit_centre(const WorkArea& work, std::uint32_t outer_width, std::uint32_t outer_height);

// What fit_main_window asks of the desktop shell. Each query answers none when it fails; the
// setters' failures are the shell's to ignore.
class FitShell {
 public:
  virtual ~FitShell() = default;
  virtual std::optional<FitPoint> pointer_position() = 0;        // physical pixels
  virtual std::optional<FitMonitor> monitor_at(FitPoint p) = 0;  // none outside every monitor
  virtual std::optional<FitMonitor> primary_monitor() = 0;
  virtual void set_min_size(double width, double height) = 0;                       // logical
  virtual void set_position(FitPoint p) = 0;                                        // physical
  virtual void set_size(std::uint32_t width, std::uint32_t height) = 0;             // physical
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> outer_size() = 0;  // physical
};

// Sizes and centres the main window on the monitor under the pointer (else the primary monitor;
// with neither it changes nothing): minimum size, move to the work area's corner, size, then
// centre by the outer size read back (when that read fails the window stays at the corner).
void fit_main_window(FitShell& shell, const FitConfig& c);

}  // namespace vorn
