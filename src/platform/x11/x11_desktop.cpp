// Windows and monitors of an X11 desktop.
//
// Top-level windows: where a window manager runs, the application's window (the one carrying
// WM_STATE) sits inside a frame that is the child of the root; without one (as under Xvfb) the
// application's window is itself the root's child. Both cases give the application's window.
#include "platform/x11/x11_desktop.h"

#include "platform/x11/inject_errors.h"
#include "platform/x11/x11_session.h"
#include "platform/x11/x11_util.h"
#include "platform/x11/xerror.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <deque>
#include <mutex>

namespace vorn::x11 {

std::string valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size();
  while (i < n) {
    unsigned char c = s[i];
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok) {
      // Overlong forms, surrogates and values past U+10FFFF are not valid.
      if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        ok = false;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD for one bad byte
      ++i;
    }
  }
  return out;
}

std::string exe_name_of_pid(uint32_t pid) {
  if (pid == 0) return {};
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t len = readlink(link.c_str(), buf, sizeof buf - 1);
  if (len <= 0) return {};
  std::string path(buf, static_cast<size_t>(len));
  // A program whose file was replaced while it runs reads as "/path/name (deleted)".
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  auto slash = path.rfind('/');
  return valid_utf8(slash == std::string::npos ? path : path.substr(slash + 1));
}

namespace {

// Cuts a valid UTF-8 text after `max_chars` characters.
std::string cut_chars(std::string s, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) {
        s.resize(i);
        break;
      }
      ++chars;
    }
  }
  return s;
}

class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(std::string display) : name_(std::move(display)) {}
  ~X11Desktop() override {
    std::lock_guard lk(mu_);
    close();
  }

  WindowId window_at(int32_t x, int32_t y) override {
    std::lock_guard lk(mu_);
    if (!open()) return kNoWindow;
    ErrorTrap trap(dpy_);
    Window cur = root_, child = None;
    int cx = 0, cy = 0;
    Window deepest = None;
    for (int depth = 0; depth < 64; ++depth) {
      if (!XTranslateCoordinates(dpy_, root_, cur, x, y, &cx, &cy, &child)) break;
      if (child == None) break;
      deepest = child;
      cur = child;
    }
    if (trap.error_code() != 0) return kNoWindow;
    return deepest;
  }

  WindowId top_level_of(WindowId w) override {
    std::lock_guard lk(mu_);
    if (!open() || w == kNoWindow) return kNoWindow;
    return top_level_locked(static_cast<Window>(w));
  }

  WindowId foreground_window() override {
    std::lock_guard lk(mu_);
    if (!open()) return kNoWindow;
    ErrorTrap trap(dpy_);
    if (wm_supports(atom_net_active_)) {
      auto v = window_prop(root_, atom_net_active_);
      if (v) return *v == None ? kNoWindow : top_level_locked(*v);
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root_) return kNoWindow;
    return top_level_locked(focus);
  }

  bool window_exists(WindowId w) override {
    std::lock_guard lk(mu_);
    if (!open() || w == kNoWindow) return false;
    ErrorTrap trap(dpy_);
    XWindowAttributes a;
    Status ok = XGetWindowAttributes(dpy_, static_cast<Window>(w), &a);
    return ok != 0 && trap.error_code() == 0;
  }

  std::optional<WindowInfo> window_info(WindowId id) override {
    std::lock_guard lk(mu_);
    if (!open() || id == kNoWindow) return std::nullopt;
    Window w = static_cast<Window>(id);
    ErrorTrap trap(dpy_);
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a) || trap.error_code() != 0) return std::nullopt;
    WindowInfo info;
    int rx = 0, ry = 0;
    Window child;
    if (!XTranslateCoordinates(dpy_, w, root_, 0, 0, &rx, &ry, &child)) return std::nullopt;
    info.x = rx;
    info.y = ry;
    info.w = a.width;
    info.h = a.height;
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(dpy_, w, &hint)) {
      if (hint.res_class) info.cls = cut_chars(valid_utf8(hint.res_class), 255);
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    info.title = title_of(w);
    info.pid = pid_locked(w);
    info.exe = exe_name_of_pid(info.pid);
    long wm_state = wm_state_of(w);
    bool hidden = net_state_has(w, atom_state_hidden_);
    info.minimized = wm_state == IconicState || hidden;
    info.visible = a.map_state == IsViewable || info.minimized;
    info.dpi = dpi_for_rect_locked(info.x, info.y, info.w, info.h);
    info.shell_part = shell_part_locked(w);
    if (trap.error_code() != 0) return std::nullopt;  // it went away while being described
    return info;
  }

  std::vector<WindowId> top_level_windows() override {
    std::lock_guard lk(mu_);
    std::vector<WindowId> out;
    if (!open()) return out;
    ErrorTrap trap(dpy_);
    std::vector<Window> list;
    if (wm_supports(atom_client_stacking_) && window_list_prop(root_, atom_client_stacking_, list)) {
      for (auto it = list.rbegin(); it != list.rend(); ++it) out.push_back(*it);  // listed bottom to top
      return out;
    }
    Window r, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, root_, &r, &parent, &kids, &n)) return out;
    std::vector<Window> children(kids, kids + n);
    if (kids) XFree(kids);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {  // top of the stack first
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy_, *it, &a)) continue;
      if (a.override_redirect || a.c_class == InputOnly) continue;  // menus, tooltips, helpers
      Window client = client_below(*it);
      out.push_back(client ? client : *it);
    }
    return out;
  }

  bool restore_window(WindowId w) override {
    std::lock_guard lk(mu_);
    if (!open() || w == kNoWindow) return false;
    ErrorTrap trap(dpy_);
    // ICCCM: mapping an iconic window asks for its normal state.
    XMapWindow(dpy_, static_cast<Window>(w));
    if (wm_supports(atom_net_active_)) send_active(static_cast<Window>(w));
    return trap.error_code() == 0;
  }

  bool activate_window(WindowId w) override {
    std::lock_guard lk(mu_);
    if (!open() || w == kNoWindow) return false;
    ErrorTrap trap(dpy_);
    if (wm_supports(atom_net_active_)) {
      // A window on another virtual desktop: the window manager shows its desktop first.
      switch_to_desktop_of(static_cast<Window>(w));
      send_active(static_cast<Window>(w));
    } else {
      XRaiseWindow(dpy_, static_cast<Window>(w));
      XSetInputFocus(dpy_, static_cast<Window>(w), RevertToPointerRoot, CurrentTime);
    }
    return trap.error_code() == 0;
  }

  bool is_own_window(WindowId w) override {
    std::lock_guard lk(mu_);
    if (!open() || w == kNoWindow) return false;
    ErrorTrap trap(dpy_);
    // X-Resource names the client of any id in its range, even of a window that is gone.
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, static_cast<Window>(w), &a) || trap.error_code() != 0) return false;
    uint32_t pid = pid_locked(static_cast<Window>(w));
    return pid != 0 && pid == static_cast<uint32_t>(getpid());
  }

  std::vector<MonitorInfo> monitors() override {
    std::lock_guard lk(mu_);
    if (!open()) return {};
    return monitors_locked();
  }

  bool input_desktop_locked() override { return session_locked(); }

  std::unique_ptr<PasswordProbe> open_password_probe() override { return make_atspi_probe(name_); }

 private:
  void close() {
    if (!dpy_) return;
    time_win_ = None;  // goes with the connection
    forget_connection_loss(dpy_);
    close_quiet_display(dpy_);
    dpy_ = nullptr;
  }

  // The connection, opened on first use and again after the server was lost (at most every 2 s).
  bool open() {
    auto now = std::chrono::steady_clock::now();
    if (dpy_ && connection_lost(dpy_)) {
      close();
      tried_ = true;
      last_try_ = now;  // the next attempt two seconds after the loss
    }
    if (dpy_) return true;
    if (tried_ && now - last_try_ < std::chrono::seconds(2)) return false;
    tried_ = true;
    last_try_ = now;
    dpy_ = open_quiet_display(name_.empty() ? nullptr : name_.c_str());
    if (!dpy_) return false;
    watch_connection_loss(dpy_);
    root_ = DefaultRootWindow(dpy_);
    auto atom = [&](const char* n) { return XInternAtom(dpy_, n, False); };
    atom_wm_state_ = atom("WM_STATE");
    atom_net_active_ = atom("_NET_ACTIVE_WINDOW");
    atom_client_stacking_ = atom("_NET_CLIENT_LIST_STACKING");
    atom_net_supported_ = atom("_NET_SUPPORTED");
    atom_net_check_ = atom("_NET_SUPPORTING_WM_CHECK");
    atom_net_pid_ = atom("_NET_WM_PID");
    atom_net_name_ = atom("_NET_WM_NAME");
    atom_utf8_ = atom("UTF8_STRING");
    atom_net_state_ = atom("_NET_WM_STATE");
    atom_state_hidden_ = atom("_NET_WM_STATE_HIDDEN");
    atom_wm_type_ = atom("_NET_WM_WINDOW_TYPE");
    atom_type_desktop_ = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    atom_type_dock_ = atom("_NET_WM_WINDOW_TYPE_DOCK");
    int ev = 0, er = 0;
    has_xres_ = XResQueryExtension(dpy_, &ev, &er);
    has_randr_ = XRRQueryExtension(dpy_, &ev, &er);
    return true;
  }

  // ---- Properties ----

  // A 32-bit property's items (CARDINAL, WINDOW, ATOM ...); false when absent.
  bool long_list(Window w, Atom prop, Atom type, std::vector<unsigned long>& out) {
    out.clear();
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, prop, 0, 1 << 16, False, type, &actual, &format, &n, &after, &data) != Success)
      return false;
    bool ok = actual != None && format == 32;
    if (ok) {
      auto* v = reinterpret_cast<unsigned long*>(data);
      out.assign(v, v + n);
    }
    if (data) XFree(data);
    return ok;
  }

  std::optional<Window> window_prop(Window w, Atom prop) {
    std::vector<unsigned long> v;
    if (!long_list(w, prop, XA_WINDOW, v) || v.empty()) return std::nullopt;
    return static_cast<Window>(v[0]);
  }

  bool window_list_prop(Window w, Atom prop, std::vector<Window>& out) {
    std::vector<unsigned long> v;
    if (!long_list(w, prop, XA_WINDOW, v)) return false;
    out.assign(v.begin(), v.end());
    return true;
  }

  // Whether a window manager that follows EWMH runs and announces the atom. Read anew each time:
  // a window manager may start or stop while the program runs.
  bool wm_supports(Atom what) {
    auto check = window_prop(root_, atom_net_check_);
    if (!check || *check == None) return false;
    auto again = window_prop(*check, atom_net_check_);  // a stale property names a dead window
    if (!again || *again != *check) return false;
    std::vector<unsigned long> sup;
    if (!long_list(root_, atom_net_supported_, XA_ATOM, sup)) return false;
    return std::find(sup.begin(), sup.end(), what) != sup.end();
  }

  long wm_state_of(Window w) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    long state = -1;
    if (XGetWindowProperty(dpy_, w, atom_wm_state_, 0, 2, False, atom_wm_state_, &actual, &format, &n, &after, &data) ==
            Success &&
        actual == atom_wm_state_ && format == 32 && n >= 1)
      state = static_cast<long>(reinterpret_cast<unsigned long*>(data)[0]);
    if (data) XFree(data);
    return state;
  }

  bool has_wm_state(Window w) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool has = XGetWindowProperty(dpy_, w, atom_wm_state_, 0, 0, False, AnyPropertyType, &actual, &format, &n, &after,
                                  &data) == Success &&
               actual != None;
    if (data) XFree(data);
    return has;
  }

  bool net_state_has(Window w, Atom what) {
    std::vector<unsigned long> v;
    if (!long_list(w, atom_net_state_, XA_ATOM, v)) return false;
    return std::find(v.begin(), v.end(), what) != v.end();
  }

  // The root window, and windows typed as the desktop (the icon window of a file manager) or as
  // a dock (panels, taskbars): the desktop shell, not a program's window.
  bool shell_part_locked(Window w) {
    if (w == root_) return true;
    std::vector<unsigned long> types;
    if (!long_list(w, atom_wm_type_, XA_ATOM, types)) return false;
    return std::any_of(types.begin(), types.end(),
                       [&](unsigned long t) { return t == atom_type_desktop_ || t == atom_type_dock_; });
  }

  std::string title_of(Window w) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy_, w, atom_net_name_, 0, 1024, False, atom_utf8_, &actual, &format, &n, &after, &data) ==
            Success &&
        actual == atom_utf8_ && format == 8 && data)
      out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    if (out.empty()) {
      char* name = nullptr;
      if (XFetchName(dpy_, w, &name) && name) {
        out = name;
        XFree(name);
      }
    }
    return valid_utf8(out);
  }

  uint32_t pid_locked(Window w) {
    std::vector<unsigned long> v;
    if (long_list(w, atom_net_pid_, XA_CARDINAL, v) && !v.empty() && v[0] > 0 && v[0] <= UINT32_MAX)
      return static_cast<uint32_t>(v[0]);
    if (!has_xres_) return 0;
    XResClientIdSpec spec{static_cast<XID>(w), XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* values = nullptr;
    uint32_t pid = 0;
    if (XResQueryClientIds(dpy_, 1, &spec, &n, &values) == Success) {
      for (long i = 0; i < n; ++i) {
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
          pid_t p = XResGetClientPid(&values[i]);
          if (p > 0) pid = static_cast<uint32_t>(p);
        }
      }
      XResClientIdsDestroy(n, values);
    }
    return pid;
  }

  // ---- Top-level windows ----

  // The application window inside a root child: itself when it carries WM_STATE, else the
  // first descendant that does (breadth first, bounded). None when there is none.
  Window client_below(Window top) {
    std::deque<std::pair<Window, int>> queue{{top, 0}};
    int visited = 0;
    while (!queue.empty() && visited < 256) {
      auto [w, depth] = queue.front();
      queue.pop_front();
      ++visited;
      if (has_wm_state(w)) return w;
      if (depth >= 4) continue;
      Window r, parent;
      Window* kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy_, w, &r, &parent, &kids, &n)) continue;
      for (unsigned i = 0; i < n; ++i) queue.emplace_back(kids[i], depth + 1);
      if (kids) XFree(kids);
    }
    return None;
  }

  WindowId top_level_locked(Window w) {
    ErrorTrap trap(dpy_);
    Window client = None;
    Window cur = w;
    for (int depth = 0; depth < 64; ++depth) {
      if (cur == root_) return kNoWindow;
      if (client == None && has_wm_state(cur)) client = cur;
      Window r = None, parent = None;
      Window* kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy_, cur, &r, &parent, &kids, &n)) return kNoWindow;
      if (kids) XFree(kids);
      if (parent == root_ || parent == None) break;
      cur = parent;
    }
    if (trap.error_code() != 0) return kNoWindow;
    if (client != None) return client;
    Window below = client_below(cur);
    return below != None ? below : cur;
  }

  void send_active(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = atom_net_active_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // a request from a pager: obeyed without focus-stealing checks
    // A real time stamp: window managers ignore or postpone a request stamped CurrentTime.
    ev.xclient.data.l[1] = static_cast<long>(server_time());
    ev.xclient.data.l[2] = None;
    XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy_);
  }

  // The server's time now: the time stamp of a property change on a window of our own.
  Time server_time() {
    if (time_win_ == None) {
      XSetWindowAttributes a{};
      a.event_mask = PropertyChangeMask;
      time_win_ = XCreateWindow(dpy_, root_, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &a);
      if (time_win_ == None) return CurrentTime;
    }
    Atom prop = XInternAtom(dpy_, "_VORN_TIME", False);
    unsigned char none = 0;
    XChangeProperty(dpy_, time_win_, prop, XA_CARDINAL, 8, PropModeAppend, &none, 0);
    XSync(dpy_, False);
    XEvent ev;
    Time t = CurrentTime;
    while (XCheckTypedWindowEvent(dpy_, time_win_, PropertyNotify, &ev)) t = ev.xproperty.time;
    return t;
  }

  // Switches to the virtual desktop of `w` when it lies on another one (EWMH
  // _NET_CURRENT_DESKTOP, as a pager asks for it).
  void switch_to_desktop_of(Window w) {
    Atom current = XInternAtom(dpy_, "_NET_CURRENT_DESKTOP", False);
    Atom wm_desktop = XInternAtom(dpy_, "_NET_WM_DESKTOP", False);
    if (!wm_supports(current)) return;
    std::vector<unsigned long> mine, now;
    if (!long_list(w, wm_desktop, XA_CARDINAL, mine) || mine.empty()) return;
    if (mine[0] == 0xFFFFFFFFul) return;  // shown on every desktop
    if (long_list(root_, current, XA_CARDINAL, now) && !now.empty() && now[0] == mine[0]) return;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = root_;
    ev.xclient.message_type = current;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(mine[0]);
    ev.xclient.data.l[1] = static_cast<long>(server_time());
    XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy_);
  }

  // ---- Monitors ----

  std::vector<MonitorInfo> monitors_locked() {
    std::vector<MonitorInfo> out;
    if (has_randr_) {
      int n = 0;
      XRRMonitorInfo* mons = XRRGetMonitors(dpy_, root_, True, &n);
      for (int i = 0; i < n; ++i) {
        MonitorInfo m;
        m.x = mons[i].x;
        m.y = mons[i].y;
        m.w = mons[i].width;
        m.h = mons[i].height;
        m.dpi = mons[i].mwidth > 0 ? static_cast<uint32_t>(std::lround(mons[i].width * 25.4 / mons[i].mwidth)) : 96;
        if (m.dpi == 0) m.dpi = 96;
        m.main = mons[i].primary != 0;
        if (mons[i].name != None) {
          char* nm = XGetAtomName(dpy_, mons[i].name);
          if (nm) {
            m.name = valid_utf8(nm);
            XFree(nm);
          }
        }
        out.push_back(std::move(m));
      }
      if (mons) XRRFreeMonitors(mons);
    }
    if (out.empty()) {
      // No RandR: the whole screen is one monitor.
      Screen* s = DefaultScreenOfDisplay(dpy_);
      MonitorInfo m;
      m.w = WidthOfScreen(s);
      m.h = HeightOfScreen(s);
      int mm = WidthMMOfScreen(s);
      m.dpi = mm > 0 ? static_cast<uint32_t>(std::lround(m.w * 25.4 / mm)) : 96;
      m.name = "screen";
      out.push_back(m);
    }
    // The desktop always has a main monitor; an X server may leave the primary unset (Xvfb does):
    // then the first monitor, which X treats as primary, is the main one.
    if (std::none_of(out.begin(), out.end(), [](const MonitorInfo& m) { return m.main; })) out.front().main = true;
    return out;
  }

  // The DPI of the monitor that holds the largest part of the rectangle; of monitors that hold
  // equally much (X allows monitors to overlap) the smallest. 96 when none holds any of it.
  uint32_t dpi_for_rect_locked(int x, int y, int w, int h) {
    auto mons = monitors_locked();
    long best = 0, best_size = 0;
    uint32_t dpi = 96;
    for (auto& m : mons) {
      long ix = std::max(0, std::min(x + std::max(w, 1), m.x + m.w) - std::max(x, m.x));
      long iy = std::max(0, std::min(y + std::max(h, 1), m.y + m.h) - std::max(y, m.y));
      long area = ix * iy;
      long size = static_cast<long>(m.w) * m.h;
      if (area > 0 && (area > best || (area == best && size < best_size))) {
        best = area;
        best_size = size;
        dpi = m.dpi;
      }
    }
    return dpi;
  }

  std::string name_;
  std::mutex mu_;
  Display* dpy_ = nullptr;
  bool tried_ = false;
  std::chrono::steady_clock::time_point last_try_{};
  Window root_ = None;
  Window time_win_ = None;  // for server_time()
  bool has_xres_ = false;
  bool has_randr_ = false;
  Atom atom_wm_state_ = None, atom_net_active_ = None, atom_client_stacking_ = None, atom_net_supported_ = None,
       atom_net_check_ = None, atom_net_pid_ = None, atom_net_name_ = None, atom_utf8_ = None, atom_net_state_ = None,
       atom_state_hidden_ = None;
  Atom atom_wm_type_ = None, atom_type_desktop_ = None, atom_type_dock_ = None;
};

}  // namespace

std::unique_ptr<Desktop> make_x11_desktop(const std::string& display) { return std::make_unique<X11Desktop>(display); }

}  // namespace vorn::x11
