#pragma once
// The main window's first showing, with its page already drawn. WebKit paints nothing into a
// window that is not mapped, and its first frame comes a good while after the map: a window shown
// only then sits empty for half a second. So once its page has loaded, the main window is mapped
// outside the screen, out of the window manager's hands (override-redirect), and counts as painted
// when the page has run two animation frames (the first one drawn and on its way); the painted
// page becomes the window's X background until the program draws it. The first showing then maps
// it at its place, page drawn. Not shown within a few seconds, it is unmapped again.
//
// All on the main loop. The window's shell owns one for each window it builds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

namespace vorn::gtk {

class FirstShowing : public std::enable_shared_from_this<FirstShowing> {
 public:
  // For `window`, whose page is in `view`; `changed` is called when what the shell tells about the
  // window may have changed (painted, or back from outside the screen).
  static std::shared_ptr<FirstShowing> make(GtkWidget* window, WebKitWebView* view, std::function<void()> changed);
  FirstShowing(const FirstShowing&) = delete;
  FirstShowing& operator=(const FirstShowing&) = delete;

  // Asks for the first showing to find the page painted (the window is not mapped yet); it is
  // painted outside the screen at once when its page has loaded.
  void want(bool page_loaded);
  // The page has loaded: painted outside the screen when that is asked for and the window is not
  // mapped yet.
  void page_loaded();
  // The window is shown: it leaves the place outside the screen, and nothing is waited for any more.
  void shown();
  // Unmaps a window painted outside the screen and gives it back to the window manager, at its
  // place for the next showing.
  void leave_offscreen();
  // "map-event": shown, from here on the program's drawing is what is seen.
  void mapped();

  // Mapped outside the screen to paint its page (not visible to the user).
  bool offscreen() const { return offscreen_; }
  // False only while a first showing waits for its page to be painted.
  bool page_ready() const { return !wanted_ || painted_; }

 private:
  FirstShowing(GtkWidget* window, WebKitWebView* view, std::function<void()> changed);

  void paint_offscreen();
  void set_page_background(cairo_surface_t* shot);
  static void on_first_frames(GObject* view, GAsyncResult* result, gpointer data);
  static void on_first_snapshot(GObject* view, GAsyncResult* result, gpointer data);
  static gboolean on_park_timeout(gpointer data);
  static gboolean on_visibility(GtkWidget* widget, GdkEventVisibility* e, gpointer data);

  GtkWidget* window_;
  WebKitWebView* view_;
  std::function<void()> changed_;
  bool wanted_ = false;  // asked for, until the window is shown
  bool offscreen_ = false;
  bool painted_ = false;           // its page has painted while mapped outside the screen
  int place_x_ = 0, place_y_ = 0;  // where it goes when it is shown
  bool page_background_ = false;   // the painted page is its X background until it is drawn
};

}  // namespace vorn::gtk
