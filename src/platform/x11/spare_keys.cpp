#include "platform/x11/spare_keys.h"

#include "platform/x11/inject_errors.h"
#include "platform/x11/xerror.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro; vorn::Status is meant below

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Spare keys taken from the keycodes without a keysym, the highest first.
constexpr std::size_t kMaxSpares = 64;
constexpr const char* kPropertyPrefix = "_VORN_MACRO_SPARE_KEYS_";

std::string property_name(long pid) { return kPropertyPrefix + std::to_string(pid); }

bool process_alive(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Reads what a connection has been sent unasked (keymap notices), so it does not pile up.
void drain(Display* dpy) {
  while (!connection_lost(dpy) && XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
  }
}

KeySym level0_sym(Display* dpy, unsigned kc) {
  int min_kc = 8, max_kc = 255;
  XDisplayKeycodes(dpy, &min_kc, &max_kc);
  if (static_cast<int>(kc) < min_kc || static_cast<int>(kc) > max_kc) return NoSymbol;
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(kc), 1, &per);
  KeySym out = syms && per > 0 ? syms[0] : NoSymbol;
  if (syms) XFree(syms);
  return out;
}

void set_empty(Display* dpy, unsigned kc) {
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(dpy, static_cast<int>(kc), 2, none, 1);
}

// The keycode / keysym pairs of one run's property, and deletes the property.
std::vector<std::pair<unsigned, KeySym>> take_property(Display* dpy, Atom prop) {
  std::vector<std::pair<unsigned, KeySym>> out;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1024, True, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    if (type == XA_CARDINAL && format == 32) {
      const long* v = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i + 1 < n; i += 2)
        out.emplace_back(static_cast<unsigned>(v[i]), static_cast<KeySym>(static_cast<unsigned long>(v[i + 1])));
    }
    XFree(data);
  }
  return out;
}

// What runs no longer alive left lent on the display, given back.
unsigned restore_stale_on(Display* dpy) {
  unsigned restored = 0;
  int n = 0;
  ErrorTrap trap(dpy);
  Atom* props = XListProperties(dpy, DefaultRootWindow(dpy), &n);
  const std::size_t plen = std::strlen(kPropertyPrefix);
  for (int i = 0; props && i < n; ++i) {
    char* name = XGetAtomName(dpy, props[i]);
    if (!name) continue;
    bool ours = std::strncmp(name, kPropertyPrefix, plen) == 0;
    long pid = ours ? std::strtol(name + plen, nullptr, 10) : 0;
    XFree(name);
    if (!ours || pid == static_cast<long>(::getpid()) || process_alive(pid)) continue;
    for (auto [kc, sym] : take_property(dpy, props[i])) {
      if (sym == NoSymbol || level0_sym(dpy, kc) != sym) continue;  // changed since: not ours any more
      set_empty(dpy, kc);
      ++restored;
    }
  }
  if (props) XFree(props);
  (void)trap.error_code();
  return restored;
}

struct Spare {
  unsigned kc = 0;
  KeySym sym = NoSymbol;  // NoSymbol: not lent (the key has its empty mapping)
  bool held = false;      // a key press through it has not been released
  Clock::time_point used{};
};

class Keeper final : public SpareKeys {
 public:
  Keeper(Display* dpy, std::string name) : dpy_(dpy), name_(std::move(name)) {
    prop_ = XInternAtom(dpy_, property_name(static_cast<long>(::getpid())).c_str(), False);
    (void)restore_stale_on(dpy_);
    find_spares();
    XSync(dpy_, False);
    thread_ = std::thread([this] { aging_loop(); });
  }

  ~Keeper() override {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    restore_all();
    forget_connection_loss(dpy_);
    if (connection_lost(dpy_))
      ::close(ConnectionNumber(dpy_));  // Xlib cannot close a lost connection safely
    else
      close_quiet_display(dpy_);
  }

  const std::string& name() const { return name_; }
  bool lost() { return connection_lost(dpy_); }
  // Whether the server still answers (a server that went away is noticed only by a request).
  bool answers() {
    std::lock_guard lk(mu_);
    if (lost()) return false;
    XSync(dpy_, False);
    drain(dpy_);
    return !lost();
  }

  Result<unsigned> lend(KeySym sym, bool hold) override {
    std::unique_lock lk(mu_);
    if (lost()) return err("X connection lost");
    if (spares_.empty()) return err("no spare keycode in the keymap");
    for (auto& s : spares_)
      if (s.sym == sym) {
        s.used = Clock::now();
        s.held = s.held || hold;
        return s.kc;
      }
    for (;;) {
      Spare* pick = nullptr;
      for (auto& s : spares_)
        if (s.sym == NoSymbol && !s.held) {
          pick = &s;
          break;
        }
      if (!pick) {
        for (auto& s : spares_)
          if (!s.held && (!pick || s.used < pick->used)) pick = &s;
        if (!pick) return err("every spare keycode is held");
        auto age = Clock::now() - pick->used;
        if (age < kSpareReuseAge) {
          // A late reader may still look this mapping up: wait, then choose again.
          cv_.wait_for(lk, kSpareReuseAge - age);
          if (lost()) return err("X connection lost");
          continue;
        }
      }
      ErrorTrap trap(dpy_);
      map_spare(*pick, sym);
      write_property();
      if (trap.error_code() != 0 || lost()) {
        pick->sym = NoSymbol;
        return err("the keymap could not be changed");
      }
      drain(dpy_);
      pick->used = Clock::now();
      pick->held = hold;
      cv_.notify_all();
      return pick->kc;
    }
  }

  void let_go(unsigned keycode) override {
    std::lock_guard lk(mu_);
    for (auto& s : spares_)
      if (s.kc == keycode) {
        s.held = false;
        s.used = Clock::now();
      }
    cv_.notify_all();
  }

  // Without the lock: the set is made in the constructor and never changes (the layout search
  // asks for every keycode of every character, while the aging thread may hold mu_ during a
  // round trip to the server).
  bool is_spare(unsigned keycode) override { return keycode < spare_set_.size() && spare_set_.test(keycode); }

  void restore_all() {
    std::lock_guard lk(mu_);
    if (lost()) return;
    ErrorTrap trap(dpy_);
    bool any = false;
    for (auto& s : spares_)
      if (s.sym != NoSymbol) {
        set_empty(dpy_, s.kc);
        s.sym = NoSymbol;
        s.held = false;
        any = true;
      }
    if (any) write_property();
    (void)trap.error_code();
    drain(dpy_);
  }

 private:
  void find_spares() {
    int min_kc = 8, max_kc = 255;
    XDisplayKeycodes(dpy_, &min_kc, &max_kc);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    if (!syms) return;
    for (int kc = max_kc; kc >= min_kc && spares_.size() < kMaxSpares; --kc) {
      bool empty = true;
      for (int l = 0; l < per; ++l)
        if (syms[(kc - min_kc) * per + l] != NoSymbol) empty = false;
      if (!empty) continue;
      spares_.push_back(Spare{static_cast<unsigned>(kc)});
      if (static_cast<std::size_t>(kc) < spare_set_.size()) spare_set_.set(static_cast<std::size_t>(kc));
    }
    XFree(syms);
  }

  // Lends the spare key to `sym`: an ALPHABETIC key with the keysym on both levels, so that
  // neither Shift nor Caps Lock changes it (with a type that ignores Lock, clients would turn a
  // lower-case letter into upper case under Caps Lock). One XKB request; the core request is
  // the fallback.
  void map_spare(Spare& s, KeySym sym) {
    s.sym = sym;
    bool done = false;
    if (XkbDescPtr d = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
      int types[XkbNumKbdGroups] = {XkbAlphabeticIndex, 0, 0, 0};
      XkbMapChangesRec ch{};
      KeyCode kc = static_cast<KeyCode>(s.kc);
      if (d->map && d->map->num_types > XkbAlphabeticIndex &&
          XkbChangeTypesOfKey(d, kc, 1, XkbGroup1Mask, types, &ch) == Success && XkbKeyGroupWidth(d, kc, 0) >= 2) {
        KeySym* syms = XkbKeySymsPtr(d, kc);
        syms[0] = sym;
        syms[1] = sym;
        ch.changed |= XkbKeySymsMask;
        ch.first_key_sym = kc;
        ch.num_key_syms = 1;
        done = XkbChangeMap(dpy_, d, &ch) == True;
      }
      XkbFreeKeyboard(d, 0, True);
    }
    if (!done) {
      KeySym pair[2] = {sym, sym};
      XChangeKeyboardMapping(dpy_, static_cast<int>(s.kc), 2, pair, 1);
    }
  }

  // The mappings lent now, on the root window (none: no property).
  void write_property() {
    std::vector<long> data;
    for (const auto& s : spares_)
      if (s.sym != NoSymbol) {
        data.push_back(static_cast<long>(s.kc));
        data.push_back(static_cast<long>(s.sym));
      }
    Window root = DefaultRootWindow(dpy_);
    if (data.empty()) {
      XDeleteProperty(dpy_, root, prop_);
    } else {
      XChangeProperty(dpy_, root, prop_, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data.data()),
                      static_cast<int>(data.size()));
    }
  }

  void aging_loop() {
    std::unique_lock lk(mu_);
    while (!stop_) {
      auto now = Clock::now();
      auto next = Clock::time_point::max();
      bool changed = false;
      if (!lost()) {
        ErrorTrap trap(dpy_);
        for (auto& s : spares_) {
          if (s.sym == NoSymbol || s.held) continue;
          if (now - s.used >= kSpareRestoreAge) {
            set_empty(dpy_, s.kc);
            s.sym = NoSymbol;
            changed = true;
          } else {
            next = std::min(next, s.used + kSpareRestoreAge);
          }
        }
        if (changed) write_property();
        (void)trap.error_code();
        drain(dpy_);
      }
      if (next == Clock::time_point::max())
        cv_.wait(lk);
      else
        cv_.wait_until(lk, next);
    }
  }

  Display* dpy_;
  std::string name_;
  Atom prop_ = None;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // under mu_
  std::vector<Spare> spares_;  // under mu_ (the keycodes never change)
  std::bitset<256> spare_set_;  // the keycodes of spares_, set in the constructor, read without mu_
  std::thread thread_;
};

struct Registry {
  std::mutex mu;
  std::vector<std::shared_ptr<Keeper>> keepers;
};
// Never destroyed: the spare keys are given back by restore_all_spare_keys at the end of the
// program, and no thread of theirs must outlive the connection machinery's own statics.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::shared_ptr<SpareKeys> SpareKeys::of_display(const std::string& display) {
  const char* env = std::getenv("DISPLAY");
  std::string name = !display.empty() ? display : (env ? env : "");
  std::shared_ptr<Keeper> dropped;  // destroyed outside the lock
  std::lock_guard lk(registry().mu);
  auto& ks = registry().keepers;
  for (auto it = ks.begin(); it != ks.end(); ++it) {
    if ((*it)->name() != name) continue;
    if ((*it)->answers()) return *it;
    dropped = *it;
    ks.erase(it);
    break;
  }
  Display* dpy = open_quiet_display(name.empty() ? nullptr : name.c_str());
  if (!dpy) return nullptr;
  watch_connection_loss(dpy);
  int op = 0, ev = 0, er = 0, maj = XkbMajorVersion, min = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &op, &ev, &er, &maj, &min)) {
    forget_connection_loss(dpy);
    close_quiet_display(dpy);
    return nullptr;
  }
  auto k = std::make_shared<Keeper>(dpy, name);
  ks.push_back(k);
  return k;
}

void restore_all_spare_keys() {
  std::vector<std::shared_ptr<Keeper>> ks;
  {
    std::lock_guard lk(registry().mu);
    ks = registry().keepers;
  }
  for (auto& k : ks) k->restore_all();
}

Result<unsigned> restore_stale_spare_keys(const std::string& display) {
  Display* dpy = open_quiet_display(display.empty() ? nullptr : display.c_str());
  if (!dpy) return err("cannot open the X display");
  unsigned n = restore_stale_on(dpy);
  XSync(dpy, False);
  close_quiet_display(dpy);
  return n;
}

}  // namespace vorn::x11
