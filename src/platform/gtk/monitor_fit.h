#pragma once
// Sizing and placing a window for the monitor the user works on, through GDK: the portable
// arithmetic is src/platform/fit; this gives it the pointer, the monitors' work areas and scales,
// and the window.
#include <gtk/gtk.h>

#include "platform/config/app_config.h"

namespace vorn::gtk {

// The smallest size of the window's page (its web view): the window's own edge comes on top.
void set_page_min_size(GtkWindow* w, int width, int height);

// Fits the window as its configuration asks (main-window fitting). An unmapped window is given
// its new size at once, so that its page lays out at it and it first appears at its final size.
void fit_window_to_monitor(GtkWindow* w, const WindowEntry& entry);

}  // namespace vorn::gtk
