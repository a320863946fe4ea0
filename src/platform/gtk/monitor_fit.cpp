/*
 * Fits one GTK window to a monitor by putting an adapter between GDK and the portable fitting.
 * fit_window_to_monitor copies the configured sizes into a FitConfig, and vorn::fit_main_window
 * then asks the adapter about pointer, monitors and window and gives it the resulting size and
 * position. Positions and sizes set on the window are divided by the scale of the monitor
 * described last, so a monitor has to be described first; until then the scale counts as 1. The
 * minimum size passes through unscaled.
 */
#include "platform/gtk/monitor_fit.h"

#include "platform/fit/fit.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace vorn::gtk {

// The smallest size of the window's page (its web view): the window's own edge comes on top.
void set_page_min_size(GtkWindow* w, int width, int height) {
  GdkGeometry g{};
  g.min_width = width;
  g.min_height = height;
  gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
  // The hint limits the window and the request limits its child; a window that has no child yet
  // gets the hint alone.
  if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(w))) gtk_widget_set_size_request(view, width, height);
}

namespace {

// The fitting's view of the desktop through GDK. GDK works in logical pixels; the fitting takes
// physical ones (times the monitor's scale factor).
class GdkFitShell final : public FitShell {
 public:
  explicit GdkFitShell(GtkWindow* w) : w_(w), display_(gtk_widget_get_display(GTK_WIDGET(w))) {}

  std::optional<FitPoint> pointer_position() override {
    GdkSeat* seat = gdk_display_get_default_seat(display_);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(display_, x, y);
    const int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
    // Logical (500, 300) on a monitor of scale 2 becomes (1000, 600).
    return FitPoint{x * scale, y * scale};
  }

  std::optional<FitMonitor> monitor_at(FitPoint p) override {
    for (int i = 0, n = gdk_display_get_n_monitors(display_); i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display_, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      const int s = gdk_monitor_get_scale_factor(m);
      // Each monitor's rectangle is multiplied by its own scale, as pointer_position does with the
      // point. The right and bottom edges are exclusive: 1920 logical pixels from x 0 at scale 2
      // cover 0 to 3839.
      if (p.x >= g.x * s && p.x < (g.x + g.width) * s && p.y >= g.y * s && p.y < (g.y + g.height) * s)
        return describe(m);
    }
    return std::nullopt;
  }

  std::optional<FitMonitor> primary_monitor() override {
    GdkMonitor* m = gdk_display_get_primary_monitor(display_);
    if (!m) return std::nullopt;
    return describe(m);
  }

  void set_min_size(double width, double height) override {
    set_page_min_size(w_, static_cast<int>(width), static_cast<int>(height));
  }
  void set_position(FitPoint p) override {
    // Clears a placement policy such as centring, which could otherwise override the move.
    gtk_window_set_position(w_, GTK_WIN_POS_NONE);
    gtk_window_move(w_, p.x / scale_, p.y / scale_);
  }
  void set_size(std::uint32_t width, std::uint32_t height) override {
    // The division rounds down, so 1601 at scale 2 gives 800; the floor of 1 is there because GTK
    // rejects a resize to zero.
    const int w = std::max(1, static_cast<int>(width / static_cast<std::uint32_t>(scale_)));
    const int h = std::max(1, static_cast<int>(height / static_cast<std::uint32_t>(scale_)));
    gtk_window_set_default_size(w_, w, h);
    gtk_window_resize(w_, w, h);
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> outer_size() override {
    int w = 0, h = 0;
    gtk_window_get_size(w_, &w, &h);
    if (w <= 0 || h <= 0) return std::nullopt;
    return std::make_pair(static_cast<std::uint32_t>(w * scale_), static_cast<std::uint32_t>(h * scale_));
  }

 private:
  FitMonitor describe(GdkMonitor* m) {
    GdkRectangle a;
    gdk_monitor_get_workarea(m, &a);
    const int s = std::max(1, gdk_monitor_get_scale_factor(m));
    // Kept for set_position, set_size and outer_size, which convert with it.
    scale_ = s;
    FitMonitor fm;
    fm.work =
        WorkArea{a.x * s, a.y * s, static_cast<std::uint32_t>(a.width * s), static_cast<std::uint32_t>(a.height * s)};
    fm.scale = s;
    return fm;
  }
  GtkWindow* w_;
  GdkDisplay* display_;
  int scale_ = 1;
};

}  // namespace

void fit_window_to_monitor(GtkWindow* gw, const WindowEntry& entry) {
  int w0 = 0, h0 = 0;
  gtk_window_get_size(gw, &w0, &h0);
  GtkAllocation before;
  gtk_widget_get_allocation(GTK_WIDGET(gw), &before);
  GdkFitShell fit(gw);
  FitConfig c;
  c.width = entry.width;
  c.height = entry.height;
  c.min_width = entry.min_width;
  c.min_height = entry.min_height;
  vorn::fit_main_window(fit, c);
  if (!gtk_widget_get_mapped(GTK_WIDGET(gw))) {
    // An unmapped window lays out only when it is shown: give it the new size now, so that the
    // page lays out at it and the window first appears at its final size.
    int nw = 0, nh = 0;
    gtk_window_get_size(gw, &nw, &nh);
    // An allocation can be larger than the size GTK reports, by the window's own decorations. That
    // difference, measured before the fitting, is added again: size 800 with allocation 852,
    // fitted to 1000, gives 1052.
    GtkAllocation a{before.x, before.y, nw + (before.width - w0), nh + (before.height - h0)};
    gtk_widget_size_allocate(GTK_WIDGET(gw), &a);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw))) gdk_window_resize(gdk, a.width, a.height);
  }
}

}  // namespace vorn::gtk
