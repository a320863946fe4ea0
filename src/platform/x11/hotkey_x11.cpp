#include "platform/x11/hotkey_x11.h"

#include "platform/x11/inject_errors.h"
#include "platform/x11/vk_table.h"
#include "platform/x11/xerror.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; vorn::Status is meant below

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::x11 {

namespace {

class X11Hotkeys final : public HotkeyService {
 public:
  explicit X11Hotkeys(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {}

  vorn::Status start() {
    watch_connection_loss(dpy_);
    int op = 0, ev = 0, er = 0, maj = XkbMajorVersion, min = XkbMinorVersion;
    if (!XkbQueryExtension(dpy_, &op, &ev, &er, &maj, &min)) return err("no XKEYBOARD extension on the display");
    xkb_event_ = ev;
    // Keymap changes (setxkbmap, xmodmap) move keys to other keycodes: the grabs follow them.
    unsigned notify = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(dpy_, XkbUseCoreKbd, notify, notify);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy_, True, &supported);
    detectable_repeat_ = supported == True;
    read_modifiers(num_lock_, alt_, super_);
    XSync(dpy_, False);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return err("cannot create a pipe");
    thread_ = std::thread([this] { loop(); });
    return {};
  }

  ~X11Hotkeys() override {
    if (thread_.joinable()) {
      {
        std::lock_guard lk(mu_);
        stop_ = true;
      }
      wake();
      thread_.join();
    }
    if (!connection_lost(dpy_)) {
      for (auto& [id, reg] : regs_) ungrab(reg);
      XSync(dpy_, False);
    }
    regs_.clear();
    for (int fd : wake_)
      if (fd >= 0) close(fd);
    forget_connection_loss(dpy_);
    close_quiet_display(dpy_);
  }

  Result<uint32_t> register_shortcut(const Shortcut& sc, PressHandler on_press) override {
    return call<Result<uint32_t>>([&]() -> Result<uint32_t> { return do_register(sc, std::move(on_press)); },
                                  err("dich vu phim tat da dung"));
  }

  void unregister_shortcut(uint32_t id) override {
    (void)call<int>(
        [&] {
          auto it = regs_.find(id);
          if (it != regs_.end()) {
            ungrab(it->second);
            regs_.erase(it);
            XSync(dpy_, False);
          }
          return 0;
        },
        0);
  }

  void unregister_all() override {
    (void)call<int>(
        [&] {
          for (auto& [id, reg] : regs_) ungrab(reg);
          regs_.clear();
          down_.clear();
          XSync(dpy_, False);
          return 0;
        },
        0);
  }

 private:
  struct Reg {
    Shortcut sc;
    KeyCode kc = 0;
    unsigned xmods = 0;
    PressHandler handler;
  };

  // Runs `f` on the service thread (at once when already there) and gives its answer; `failed`
  // when the thread no longer runs or the connection is gone.
  template <class R, class F>
  R call(F f, R failed) {
    if (connection_lost(dpy_)) return failed;
    if (std::this_thread::get_id() == thread_id_) return f();
    std::packaged_task<R()> task(std::move(f));
    auto fut = task.get_future();
    {
      std::lock_guard lk(mu_);
      if (stop_ || loop_done_) return failed;
      tasks_.emplace_back([&task] { task(); });
    }
    wake();
    // The loop runs or drops (on stop) every queued task, so the future is always satisfied.
    try {
      return fut.get();
    } catch (...) {
      return failed;
    }
  }

  void wake() {
    char c = 1;
    ssize_t n = write(wake_[1], &c, 1);
    (void)n;
  }

  // The real modifiers of Num Lock, Alt and the logo key in the present keymap.
  void read_modifiers(unsigned& num_lock, unsigned& alt, unsigned& super) {
    num_lock = XkbKeysymToModifiers(dpy_, XK_Num_Lock);
    if (num_lock == 0) num_lock = Mod2Mask;
    alt = XkbKeysymToModifiers(dpy_, XK_Alt_L);
    if (alt == 0) alt = Mod1Mask;
    super = XkbKeysymToModifiers(dpy_, XK_Super_L);
    if (super == 0) super = Mod4Mask;
  }

  // After a keymap change: every registered shortcut is grabbed again where its key and
  // modifiers are now. A shortcut whose key the new keymap lacks stays registered without a
  // grab and comes back with a keymap that has the key.
  void follow_keymap() {
    unsigned num_lock = 0, alt = 0, super = 0;
    read_modifiers(num_lock, alt, super);
    bool mods_moved = num_lock != num_lock_ || alt != alt_ || super != super_;
    std::vector<uint32_t> moved;
    for (auto& [id, reg] : regs_) {
      KeyCode kc = static_cast<KeyCode>(vk_to_keycode(dpy_, reg.sc.vk));
      if (kc == reg.kc && !mods_moved) continue;
      if (reg.kc != 0) ungrab(reg);  // with the old Num Lock variants
      moved.push_back(id);
    }
    if (moved.empty()) return;
    num_lock_ = num_lock;
    alt_ = alt;
    super_ = super;
    for (uint32_t id : moved) {
      Reg& reg = regs_[id];
      reg.kc = static_cast<KeyCode>(vk_to_keycode(dpy_, reg.sc.vk));
      reg.xmods = xmods_of(reg.sc.mods);
      if (reg.kc == 0) continue;
      ErrorTrap trap(dpy_);
      for (unsigned v : variants()) XGrabKey(dpy_, reg.kc, reg.xmods | v, root_, False, GrabModeAsync, GrabModeAsync);
      (void)trap.error_code();  // a key another program holds now stays silent
    }
    down_.clear();
    XSync(dpy_, False);
  }

  std::vector<unsigned> variants() const {
    return {0u, static_cast<unsigned>(LockMask), num_lock_, LockMask | num_lock_};
  }

  unsigned xmods_of(uint8_t mods) const {
    unsigned m = 0;
    if (mods & kModCtrl) m |= ControlMask;
    if (mods & kModAlt) m |= alt_;
    if (mods & kModShift) m |= ShiftMask;
    if (mods & kModWin) m |= super_;
    return m;
  }

  // Whether the keymap binds the key, at the level these modifiers select, to an action of the
  // server (terminal switching, server termination, grab breaking and the like).
  bool bound_to_server_action(KeyCode kc, unsigned xmods) {
    XkbDescPtr d = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd);
    if (!d) return false;
    bool bound = false;
    if (d->map && d->server && kc >= d->min_key_code && kc <= d->max_key_code && XkbKeyHasActions(d, kc)) {
      int groups = XkbKeyNumGroups(d, kc);
      for (int g = 0; g < groups && !bound; ++g) {
        XkbKeyTypePtr t = XkbKeyKeyType(d, kc, g);
        for (unsigned v : variants()) {
          unsigned m = (xmods | v) & t->mods.mask;
          unsigned level = 0;
          for (int i = 0; i < t->map_count; ++i)
            if (t->map[i].active && t->map[i].mods.mask == m) level = t->map[i].level;
          if (static_cast<int>(level) >= XkbKeyGroupWidth(d, kc, g)) continue;
          XkbAction* act = XkbKeyActionEntry(d, kc, level, g);
          if (act && act->type != XkbSA_NoAction) bound = true;
        }
      }
    }
    XkbFreeKeyboard(d, 0, True);
    return bound;
  }

  Result<uint32_t> do_register(const Shortcut& sc, PressHandler on_press) {
    // The reasons go into the program's log after the binding: Vietnamese without diacritics,
    // without the combination again.
    // The key of the virtual key, as injection finds it (on a national layout the letter keys
    // are found by their place).
    KeyCode kc = static_cast<KeyCode>(vk_to_keycode(dpy_, sc.vk));
    if (kc == 0) return err("ban phim khong co phim nay");
    unsigned xmods = xmods_of(sc.mods);
    for (auto& [id, reg] : regs_)
      if (reg.kc == kc && reg.xmods == xmods) return err("da dang ky roi");
    if (bound_to_server_action(kc, xmods)) return err("may chu hien thi giu to hop nay cho minh (tac vu cua ban phim)");
    bool refused = false;
    {
      ErrorTrap trap(dpy_);
      for (unsigned v : variants()) XGrabKey(dpy_, kc, xmods | v, root_, False, GrabModeAsync, GrabModeAsync);
      refused = trap.error_code() != 0;
    }
    if (connection_lost(dpy_)) return err("mat ket noi X");
    Reg reg{sc, kc, xmods, std::move(on_press)};
    if (refused) {
      ungrab(reg);
      XSync(dpy_, False);
      return err("chuong trinh khac dang giu to hop nay");
    }
    uint32_t id = next_id_++;
    if (next_id_ == 0) next_id_ = 1;
    regs_.emplace(id, std::move(reg));
    return id;
  }

  void ungrab(const Reg& reg) {
    if (reg.kc == 0) return;  // keycode 0 would mean every key
    ErrorTrap trap(dpy_);
    for (unsigned v : variants()) XUngrabKey(dpy_, reg.kc, reg.xmods | v, root_);
    (void)trap.error_code();
  }

  void deliver(uint32_t id, bool pressed, Time time) {
    auto it = regs_.find(id);
    if (it == regs_.end() || !it->second.handler) return;
    PressHandler h = it->second.handler;  // the handler may change the registrations
    h(id, pressed, static_cast<uint32_t>(time));
  }

  void on_event(XEvent& ev) {
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      if (ev.xmapping.request != MappingPointer) follow_keymap();
      return;
    }
    if (xkb_event_ >= 0 && ev.type == xkb_event_) {
      follow_keymap();
      return;
    }
    if (ev.type != KeyPress && ev.type != KeyRelease) return;
    KeyCode kc = static_cast<KeyCode>(ev.xkey.keycode);
    if (ev.type == KeyRelease) {
      if (!detectable_repeat_ && XPending(dpy_) > 0) {
        // Without detectable auto-repeat a repeat shows as a release and a press at one time.
        XEvent next;
        XPeekEvent(dpy_, &next);
        if (next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode && next.xkey.time == ev.xkey.time) {
          XNextEvent(dpy_, &next);
          return;
        }
      }
      auto it = down_.find(kc);
      if (it == down_.end()) return;
      uint32_t id = it->second;
      down_.erase(it);
      deliver(id, false, ev.xkey.time);
      return;
    }
    if (down_.count(kc)) return;  // auto-repeat of a press already delivered
    unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    unsigned state = ev.xkey.state & relevant & ~(LockMask | num_lock_);
    for (auto& [id, reg] : regs_) {
      if (reg.kc == kc && reg.xmods == state) {
        down_[kc] = id;
        deliver(id, true, ev.xkey.time);
        return;
      }
    }
  }

  void run_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lk(mu_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
  }

  void loop() {
    thread_id_ = std::this_thread::get_id();
    started_.set_value();
    int xfd = ConnectionNumber(dpy_);
    while (true) {
      run_tasks();
      {
        std::lock_guard lk(mu_);
        if (stop_) break;
      }
      bool lost = connection_lost(dpy_);
      while (!lost && XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        on_event(ev);
        lost = connection_lost(dpy_);
      }
      pollfd fds[2] = {{wake_[0], POLLIN, 0}, {xfd, POLLIN, 0}};
      int n = poll(fds, lost ? 1 : 2, -1);
      if (n < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) {
        char buf[64];
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
    }
    // Tasks queued after the stop still get an answer (their futures must not be left hanging).
    std::deque<std::function<void()>> rest;
    {
      std::lock_guard lk(mu_);
      loop_done_ = true;
      rest.swap(tasks_);
    }
    for (auto& t : rest) t();
  }

 public:
  void wait_started() { started_.get_future().wait(); }

 private:
  Display* dpy_;
  Window root_;
  bool detectable_repeat_ = false;
  int xkb_event_ = -1;
  unsigned num_lock_ = Mod2Mask, alt_ = Mod1Mask, super_ = Mod4Mask;

  std::thread thread_;
  std::thread::id thread_id_;
  std::promise<void> started_;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;  // under mu_
  bool stop_ = false;                        // under mu_
  bool loop_done_ = false;                   // under mu_

  // Only on the service thread:
  std::map<uint32_t, Reg> regs_;
  std::map<KeyCode, uint32_t> down_;  // keys whose press was delivered, not yet released
  uint32_t next_id_ = 1;
};

}  // namespace

Result<std::unique_ptr<HotkeyService>> make_x11_hotkeys(const std::string& display) {
  Display* dpy = open_quiet_display(display.c_str());
  if (!dpy) return err("cannot open display " + (display.empty() ? std::string("$DISPLAY") : display));
  auto svc = std::make_unique<X11Hotkeys>(dpy);
  vorn::Status st = svc->start();
  if (!st.ok()) return std::move(st).take_error();
  svc->wait_started();
  return std::unique_ptr<HotkeyService>(std::move(svc));
}

}  // namespace vorn::x11
