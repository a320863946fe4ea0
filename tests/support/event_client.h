#pragma once
// A small X client of the test's own: one top-level window at a chosen place, holding the
// keyboard focus, that logs every pointer and key event it receives on a thread of its own, and
// reads keysyms after keymap changes the way ordinary clients do; if asked, it answers the window
// manager's ping (_NET_WM_PING) as GTK does. Header-only: only the X11 tests and benchmarks
// include it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/poll_until.h"

namespace vorn::test {

struct ClientEvent {
  int type = 0;                // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
  int x = 0, y = 0;            // in the window
  int root_x = 0, root_y = 0;  // on the screen
  unsigned button = 0;
  unsigned keycode = 0;
  unsigned state = 0;
  KeySym keysym = 0;  // as the client reads it (XLookupString, with the state)
  char32_t ch = 0;    // the keysym's character, 0 when none
};

struct EventClientOptions {
  int x = 0, y = 0, w = 1920, h = 1080;
  // WM_CLASS (res_name, res_class) and WM_NAME; none are set when res_class is null.
  const char* res_name = nullptr;
  const char* res_class = nullptr;
  const char* title = nullptr;
  // Xlib loads its keyboard description at the first key lookup and only then asks to hear of
  // keymap changes; a change made while that first load runs goes unnoticed. With this set the
  // client loads it before it starts logging, as a client that has been running for a while has.
  bool load_keymap_first = false;
  int poll_ms = 10;  // how long the logging thread waits for the connection each round
  // A busy program: once input waits, the client sleeps this long before it reads and handles
  // what has come (keysyms are then looked up from the keymap of that later moment).
  int read_late_ms = 0;
  // Names _NET_WM_PING among its WM_PROTOCOLS and sends each ping back to the root window once
  // it has handled the events before it.
  bool answer_ping = false;
};

class EventClient {
 public:
  EventClient(const std::string& display, const EventClientOptions& o)
      : poll_ms_(o.poll_ms), late_ms_(o.read_late_ms), answer_ping_(o.answer_ping) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    XSetWindowAttributes a{};
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   StructureNotifyMask | FocusChangeMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), o.x, o.y, static_cast<unsigned>(o.w),
                         static_cast<unsigned>(o.h), 0, CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &a);
    if (o.res_class) {
      XClassHint hint;
      std::string name = o.res_name ? o.res_name : "", klass = o.res_class;
      hint.res_name = name.data();
      hint.res_class = klass.data();
      XSetClassHint(dpy_, win_, &hint);
      if (o.title) XStoreName(dpy_, win_, o.title);
    }
    protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(dpy_, "_NET_WM_PING", False);
    if (answer_ping_) XSetWMProtocols(dpy_, win_, &ping_, 1);
    XMapWindow(dpy_, win_);
    for (;;) {  // wait until mapped
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == MapNotify) break;
    }
    XSetInputFocus(dpy_, win_, RevertToPointerRoot, CurrentTime);
    if (o.load_keymap_first) (void)XkbKeycodeToKeysym(dpy_, 38, 0, 0);
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~EventClient() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  EventClient(const EventClient&) = delete;
  EventClient& operator=(const EventClient&) = delete;

  bool ok() const { return dpy_ != nullptr; }
  Window window() const { return win_; }

  // Moves the window; returns once the server has done it.
  void move_to(int x, int y) {
    std::lock_guard lk(x_mu_);
    XMoveWindow(dpy_, win_, x, y);
    XSync(dpy_, False);
  }

  std::vector<ClientEvent> events() {
    std::lock_guard lk(mu_);
    return log_;
  }
  std::vector<ClientEvent> of_type(int type) {
    std::vector<ClientEvent> out;
    for (auto& e : events())
      if (e.type == type) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lk(mu_);
    log_.clear();
  }
  // Waits until pred(events) holds, up to timeout_ms. Gives whether it held.
  bool wait_for(const std::function<bool(const std::vector<ClientEvent>&)>& pred, int timeout_ms = 3000) {
    return poll_until([&] { return pred(events()); }, timeout_ms, 5);
  }
  // The characters of the key presses, in order.
  std::u32string typed() {
    std::u32string out;
    for (auto& e : events())
      if (e.type == KeyPress && e.ch) out += e.ch;
    return out;
  }

 private:
  static char32_t char_of(KeySym sym) {
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<char32_t>(sym);
    if ((sym & 0xFF000000) == 0x01000000) return static_cast<char32_t>(sym & 0xFFFFFF);
    return 0;
  }
  void loop() {
    int fd = ConnectionNumber(dpy_);
    while (!stop_) {
      if (late_ms_ > 0) {
        pollfd w{fd, POLLIN, 0};
        if (poll(&w, 1, 0) > 0 && (w.revents & POLLIN))
          std::this_thread::sleep_for(std::chrono::milliseconds(late_ms_));
      }
      {
        std::lock_guard xl(x_mu_);
        while (XPending(dpy_) > 0) {
          XEvent ev;
          XNextEvent(dpy_, &ev);
          ClientEvent ce;
          ce.type = ev.type;
          switch (ev.type) {
            case MappingNotify: XRefreshKeyboardMapping(&ev.xmapping); continue;
            case ClientMessage:
              if (answer_ping_ && ev.xclient.message_type == protocols_ &&
                  static_cast<Atom>(ev.xclient.data.l[0]) == ping_) {
                XEvent reply = ev;
                reply.xclient.window = DefaultRootWindow(dpy_);
                XSendEvent(dpy_, reply.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask,
                           &reply);
                XFlush(dpy_);
              }
              continue;
            case KeyPress:
            case KeyRelease: {
              char buf[32];
              KeySym sym = 0;
              XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
              ce.keycode = ev.xkey.keycode;
              ce.state = ev.xkey.state;
              ce.keysym = sym;
              ce.ch = char_of(sym);
              break;
            }
            case ButtonPress:
            case ButtonRelease:
              ce.button = ev.xbutton.button;
              ce.x = ev.xbutton.x;
              ce.y = ev.xbutton.y;
              ce.root_x = ev.xbutton.x_root;
              ce.root_y = ev.xbutton.y_root;
              ce.state = ev.xbutton.state;
              break;
            case MotionNotify:
              ce.x = ev.xmotion.x;
              ce.y = ev.xmotion.y;
              ce.root_x = ev.xmotion.x_root;
              ce.root_y = ev.xmotion.y_root;
              break;
            default: continue;
          }
          std::lock_guard lk(mu_);
          log_.push_back(ce);
        }
      }
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, poll_ms_);
    }
  }

  int poll_ms_;
  int late_ms_;
  bool answer_ping_;
  Atom protocols_ = None, ping_ = None;
  Display* dpy_ = nullptr;
  Window win_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex x_mu_;  // the connection is used by the loop and by move_to
  std::mutex mu_;
  std::vector<ClientEvent> log_;
};

}  // namespace vorn::test
