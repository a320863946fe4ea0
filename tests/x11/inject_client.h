#pragma once
// A small X client of the test's own: one window covering the screen at (0, 0), holding the
// keyboard focus, that logs every pointer and key event it receives (on a thread of its own,
// handling keymap changes the way ordinary clients do).
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

struct LoggedEvent {
  int type = 0;  // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
  int x = 0, y = 0;
  unsigned button = 0;
  unsigned keycode = 0;
  unsigned state = 0;
  KeySym keysym = 0;  // as the client reads it (XLookupString, with the state)
  char32_t ch = 0;    // the keysym's character, 0 when none
};

class EventLogWindow {
 public:
  explicit EventLogWindow(const std::string& display, int w = 1920, int h = 1080) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    XSetWindowAttributes a{};
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   StructureNotifyMask | FocusChangeMask;
    a.override_redirect = False;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                         CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &a);
    XMapWindow(dpy_, win_);
    for (;;) {  // wait until mapped
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == MapNotify) break;
    }
    XSetInputFocus(dpy_, win_, RevertToPointerRoot, CurrentTime);
    // Xlib loads its keyboard description at the first key lookup and only then asks to hear of
    // keymap changes; a change made while that first load runs goes unnoticed. Load it now, as a
    // client that has been running for a while has.
    (void)XkbKeycodeToKeysym(dpy_, 38, 0, 0);
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~EventLogWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  std::vector<LoggedEvent> events() {
    std::lock_guard lk(mu_);
    return log_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    log_.clear();
  }
  // Waits until pred(events) holds, up to timeout_ms. Gives whether it held.
  bool wait_for(const std::function<bool(const std::vector<LoggedEvent>&)>& pred, int timeout_ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (pred(events())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred(events());
  }
  std::vector<LoggedEvent> of_type(int type) {
    std::vector<LoggedEvent> out;
    for (auto& e : events())
      if (e.type == type) out.push_back(e);
    return out;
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
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        LoggedEvent le;
        le.type = ev.type;
        switch (ev.type) {
          case MappingNotify:
            XRefreshKeyboardMapping(&ev.xmapping);
            continue;
          case KeyPress:
          case KeyRelease: {
            char buf[32];
            KeySym sym = 0;
            XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
            le.keycode = ev.xkey.keycode;
            le.state = ev.xkey.state;
            le.keysym = sym;
            le.ch = char_of(sym);
            break;
          }
          case ButtonPress:
          case ButtonRelease:
            le.button = ev.xbutton.button;
            le.x = ev.xbutton.x;
            le.y = ev.xbutton.y;
            le.state = ev.xbutton.state;
            break;
          case MotionNotify:
            le.x = ev.xmotion.x;
            le.y = ev.xmotion.y;
            break;
          default:
            continue;
        }
        std::lock_guard lk(mu_);
        log_.push_back(le);
      }
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 10);
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<LoggedEvent> log_;
};

}  // namespace vorn::test
