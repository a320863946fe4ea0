#include "platform/gtk/first_showing.h"

#include <algorithm>

namespace vorn::gtk {

namespace {

// What a callback that may come after the window is gone holds of its first showing.
using Ref = std::weak_ptr<FirstShowing>;

}  // namespace

std::shared_ptr<FirstShowing> FirstShowing::make(GtkWidget* window, WebKitWebView* view,
                                                 std::function<void()> changed) {
  return std::shared_ptr<FirstShowing>(new FirstShowing(window, view, std::move(changed)));
}

FirstShowing::FirstShowing(GtkWidget* window, WebKitWebView* view, std::function<void()> changed)
    : window_(window), view_(view), changed_(std::move(changed)) {
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(&FirstShowing::on_visibility), this);
}

void FirstShowing::want(bool page_loaded) {
  wanted_ = true;
  if (page_loaded && !offscreen_) paint_offscreen();
}

void FirstShowing::page_loaded() {
  if (wanted_ && !offscreen_ && !gtk_widget_get_mapped(window_)) paint_offscreen();
}

void FirstShowing::shown() {
  leave_offscreen();
  wanted_ = false;
}

void FirstShowing::leave_offscreen() {
  if (!offscreen_) return;
  offscreen_ = false;
  wanted_ = false;
  gtk_widget_hide(window_);
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_set_override_redirect(gdk, FALSE);
  gtk_window_move(GTK_WINDOW(window_), place_x_, place_y_);
}

void FirstShowing::mapped() {
  if (!page_background_ || offscreen_) return;
  page_background_ = false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_set_background_pattern(gdk, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Outside the screen: left of every monitor, at the window's own size.
void FirstShowing::paint_offscreen() {
  GtkWindow* gw = GTK_WINDOW(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return;
  gtk_window_get_position(gw, &place_x_, &place_y_);
  int width = 0, height = 0;
  gtk_window_get_size(gw, &width, &height);
  GdkDisplay* display = gtk_widget_get_display(window_);
  int left = 0;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    left = std::min(left, g.x);
  }
  offscreen_ = true;
  gdk_window_set_override_redirect(gdk, TRUE);
  gtk_window_move(gw, left - width - 64, 0);
  gtk_widget_show(window_);
  webkit_web_view_call_async_javascript_function(
      view_, "return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));", -1,
      nullptr, "vorn-frames", nullptr, nullptr, &FirstShowing::on_first_frames, new Ref(weak_from_this()));
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, 6, &FirstShowing::on_park_timeout, new Ref(weak_from_this()),
                             [](gpointer p) { delete static_cast<Ref*>(p); });
}

void FirstShowing::on_first_frames(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ref> ref(static_cast<Ref*>(data));
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (v) g_object_unref(v);
  auto self = ref->lock();
  if (!self || !self->offscreen_) return;
  webkit_web_view_get_snapshot(self->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               &FirstShowing::on_first_snapshot, ref.release());
}

// The X server fills a window that is mapped with its background before the program draws into
// it; the painted page as that background leaves no empty frame at the showing.
void FirstShowing::on_first_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ref> ref(static_cast<Ref*>(data));
  cairo_surface_t* shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  auto self = ref->lock();
  if (self && self->offscreen_) {
    if (shot) self->set_page_background(shot);
    self->painted_ = true;
    self->changed_();
  }
  if (shot) cairo_surface_destroy(shot);
}

void FirstShowing::set_page_background(cairo_surface_t* shot) {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return;
  const int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  cairo_surface_t* bg = gdk_window_create_similar_surface(gdk, CAIRO_CONTENT_COLOR, width, height);
  cairo_t* cr = cairo_create(bg);
  // The window's edge around the view, then the page where the view sits.
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
  cairo_set_source_rgb(cr, 0x1b / 255.0, 0x1b / 255.0, 0x1f / 255.0);
  cairo_paint(cr);
  cairo_set_source_surface(cr, shot, a.x, a.y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(bg);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(gdk, pattern);
  G_GNUC_END_IGNORE_DEPRECATIONS
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(bg);
  page_background_ = true;
}

gboolean FirstShowing::on_park_timeout(gpointer data) {
  if (auto self = static_cast<Ref*>(data)->lock(); self && self->offscreen_) {
    self->leave_offscreen();
    self->changed_();
  }
  return G_SOURCE_REMOVE;
}

// The web view paints only while its window is not fully obscured, which a window outside the
// screen always is: while it paints there, the view is told that it is seen.
gboolean FirstShowing::on_visibility(GtkWidget* widget, GdkEventVisibility* e, gpointer data) {
  auto* self = static_cast<FirstShowing*>(data);
  if (!self->offscreen_ || e->state != GDK_VISIBILITY_FULLY_OBSCURED) return FALSE;
  GdkEvent* seen = gdk_event_new(GDK_VISIBILITY_NOTIFY);
  seen->visibility.window = GDK_WINDOW(g_object_ref(e->window));
  seen->visibility.send_event = TRUE;
  seen->visibility.state = GDK_VISIBILITY_UNOBSCURED;
  gtk_widget_event(widget, seen);
  gdk_event_free(seen);
  return FALSE;
}

}  // namespace vorn::gtk
