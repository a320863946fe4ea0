#pragma once
// A small X client of the test's own: one top-level window with a class name, at a chosen place,
// that logs every pointer and key event it receives, on a thread of its own, and reads keysyms
// after keymap changes the way ordinary clients do.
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

namespace vorn::test {

struct ClientEvent {
  int type = 0;  // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
  int x = 0, y = 0;            // in the window
  int root_x = 0, root_y = 0;  // on the screen
  unsigned button = 0;
  unsigned keycode = 0;
  unsigned state = 0;
  KeySym keysym = 0;
  char32_t ch = 0;
};

class PlayClient {
 public:
  PlayClient(const std::string& display, int x, int y, int w, int h, const char* cls = "VornPlayTarget") {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    XSetWindowAttributes a{};
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   StructureNotifyMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                         CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &a);
    XClassHint hint;
    std::string name = "vorn-play-target", klass = cls;
    hint.res_name = name.data();
    hint.res_class = klass.data();
    XSetClassHint(dpy_, win_, &hint);
    XStoreName(dpy_, win_, "play target");
    XMapWindow(dpy_, win_);
    for (;;) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == MapNotify) break;
    }
    XSetInputFocus(dpy_, win_, RevertToPointerRoot, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~PlayClient() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  PlayClient(const PlayClient&) = delete;
  PlayClient& operator=(const PlayClient&) = delete;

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
  bool wait_for(const std::function<bool(const std::vector<ClientEvent>&)>& pred, int timeout_ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (pred(events())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred(events());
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
      {
        std::lock_guard xl(x_mu_);
        while (XPending(dpy_) > 0) {
          XEvent ev;
          XNextEvent(dpy_, &ev);
          ClientEvent ce;
          ce.type = ev.type;
          switch (ev.type) {
            case MappingNotify:
              XRefreshKeyboardMapping(&ev.xmapping);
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
            default:
              continue;
          }
          std::lock_guard lk(mu_);
          log_.push_back(ce);
        }
      }
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 5);
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex x_mu_;  // the connection is used by the loop and by move_to
  std::mutex mu_;
  std::vector<ClientEvent> log_;
};

// What the server holds down right now: keys (XQueryKeymap) and pointer buttons 1-5.
struct ServerHeld {
  std::vector<unsigned> keycodes;
  unsigned buttons = 0;  // Button1Mask ... Button5Mask bits of the pointer state
  bool empty() const { return keycodes.empty() && buttons == 0; }
};

inline ServerHeld server_held(const std::string& display) {
  ServerHeld out;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return out;
  char keys[32];
  XQueryKeymap(d, keys);
  for (unsigned kc = 0; kc < 256; ++kc)
    if (keys[kc / 8] & (1 << (kc % 8))) out.keycodes.push_back(kc);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  out.buttons = mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
  XCloseDisplay(d);
  return out;
}

}  // namespace vorn::test
