#include "platform/x11/x11_session.h"

#include "platform/x11/bus.h"
#include "platform/x11/thread_timing_linux.h"
#include "platform/x11/xerror.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace vorn::x11 {
namespace {

// ---- Screen lock over D-Bus ------------------------------------------------------------------

constexpr int kCallTimeoutMs = 200;
constexpr int kConnectTimeoutMs = 200;

// A private connection to a bus: unlike GIO's shared one it does not end the process when the
// bus goes away. Reopened when it was closed.
struct BusConnection {
  GBusType type;
  GDBusConnection* conn = nullptr;
  std::chrono::steady_clock::time_point last_try{};

  GDBusConnection* get() {
    if (conn && g_dbus_connection_is_closed(conn)) {
      g_object_unref(conn);
      conn = nullptr;
    }
    if (conn) return conn;
    auto now = std::chrono::steady_clock::now();
    if (last_try != std::chrono::steady_clock::time_point{} && now - last_try < std::chrono::seconds(5)) return nullptr;
    last_try = now;
    conn = connect_bus_within(bus_address(type), kConnectTimeoutMs);
    return conn;
  }
};

// A boolean answer of a method call, or none when nobody answered.
std::optional<bool> call_bool(GDBusConnection* c, const char* dest, const char* path, const char* iface,
                              const char* method, GVariant* args, bool in_variant) {
  if (!c) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return std::nullopt;
  }
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, dest, path, iface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  if (!r) return std::nullopt;
  std::optional<bool> out;
  if (in_variant && g_variant_is_of_type(r, G_VARIANT_TYPE("(v)"))) {
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(v) != FALSE;
    if (v) g_variant_unref(v);
  } else if (!in_variant && g_variant_is_of_type(r, G_VARIANT_TYPE("(b)"))) {
    gboolean b = FALSE;
    g_variant_get(r, "(b)", &b);
    out = b != FALSE;
  }
  g_variant_unref(r);
  return out;
}

BusConnection g_session{G_BUS_TYPE_SESSION};  // the watcher's only
BusConnection g_system{G_BUS_TYPE_SYSTEM};    // the watcher's only

// Locked when either service says so (a screen locker need not tell logind, and logind knows of
// lockers that have no screen-saver interface).
bool query_locked() {  // on the watcher
  auto saver = call_bool(g_session.get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "org.freedesktop.ScreenSaver", "GetActive", nullptr, false);
  if (saver.value_or(false)) return true;
  auto hint = call_bool(g_system.get(), "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                        "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), true);
  return hint.value_or(false);
}

// ---- Password fields over AT-SPI -------------------------------------------------------------
//
// The AT-SPI protocol is spoken directly over a private GDBus connection to the accessibility
// bus, not through libatspi: libatspi keeps one process-wide connection, which GTK's own
// accessibility bridge in this process shares and dispatches on the main loop, and its caches are
// not safe to read from the watcher's thread.

constexpr int kA11yTimeoutMs = 1000;
// Longest wait for the bus launcher or the registry when they are started on demand.
constexpr int kA11yStartTimeoutMs = 2000;
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

struct Ref {
  std::string bus, path;
};

GVariant* call(GDBusConnection* c, const Ref& obj, const char* iface, const char* method, GVariant* args,
               const char* reply_type) {
  GError* error = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(c, obj.bus.c_str(), obj.path.c_str(), iface, method, args, G_VARIANT_TYPE(reply_type),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kA11yTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return r;
}

std::vector<Ref> refs_of(GVariant* r) {  // r: (a(so))
  std::vector<Ref> out;
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(so))", &it);
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(it, "(&s&o)", &bus, &path)) out.push_back({bus, path});
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

std::vector<Ref> children(GDBusConnection* c, const Ref& obj) {
  return refs_of(call(c, obj, kAccessible, "GetChildren", nullptr, "(a(so))"));
}

bool has_state(GDBusConnection* c, const Ref& obj, int state) {
  GVariant* r = call(c, obj, kAccessible, "GetState", nullptr, "(au)");
  if (!r) return false;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(au)", &it);
  guint32 word = 0;
  bool has = false;
  for (int i = 0; g_variant_iter_next(it, "u", &word); ++i) {
    if (i == state / 32) has = (word >> (state % 32)) & 1u;
  }
  g_variant_iter_free(it);
  g_variant_unref(r);
  return has;
}

std::optional<guint32> role_of(GDBusConnection* c, const Ref& obj) {
  GVariant* r = call(c, obj, kAccessible, "GetRole", nullptr, "(u)");
  if (!r) return std::nullopt;
  guint32 role = 0;
  g_variant_get(r, "(u)", &role);
  g_variant_unref(r);
  return role;
}

// The focused object below `root` through the Collection interface (one call, searched by the
// application itself); none when the call fails.
std::optional<std::vector<Ref>> focused_by_collection(GDBusConnection* c, const Ref& root) {
  GVariantBuilder states, roles, ifaces, attrs;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&states, "i", static_cast<gint32>(1u << ATSPI_STATE_FOCUSED));
  g_variant_builder_add(&states, "i", 0);
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  g_variant_builder_init(&ifaces, G_VARIANT_TYPE("as"));
  GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, static_cast<gint32>(ATSPI_Collection_MATCH_ALL), &attrs,
                                 static_cast<gint32>(ATSPI_Collection_MATCH_ALL), &roles,
                                 static_cast<gint32>(ATSPI_Collection_MATCH_ALL), &ifaces,
                                 static_cast<gint32>(ATSPI_Collection_MATCH_ALL), FALSE);
  GVariant* args = g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                 static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE);
  GVariant* r = call(c, root, "org.a11y.atspi.Collection", "GetMatches", args, "(a(so))");
  if (!r) return std::nullopt;
  return refs_of(r);
}

// A bounded depth-first search for the focused object (for applications without Collection).
std::optional<Ref> focused_by_walk(GDBusConnection* c, const Ref& obj, int& budget) {
  if (budget-- <= 0) return std::nullopt;
  if (has_state(c, obj, ATSPI_STATE_FOCUSED)) return obj;
  for (auto& child : children(c, obj)) {
    if (budget <= 0) break;
    if (auto f = focused_by_walk(c, child, budget)) return f;
  }
  return std::nullopt;
}

// A private connection to the bus at `address`; null when it cannot be had within the longest
// wait for a bus (a daemon that hangs would otherwise hold the password watcher, and with it the
// end of a recording, for good).
GDBusConnection* connect_to(const std::string& address) { return connect_bus_within(address, kA11yStartTimeoutMs); }

void drop(GDBusConnection*& c) {
  if (!c) return;
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  c = nullptr;
}

// The accessibility bus's address from its launcher on the session bus. Asking starts the
// launcher when it does not run yet, as every accessible program's first call does.
std::string a11y_address_from_session() {
  GDBusConnection* s = connect_to(bus_address(G_BUS_TYPE_SESSION));
  if (!s) return {};
  GError* error = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(s, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kA11yStartTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  drop(s);
  if (!r) return {};
  const gchar* address = nullptr;
  g_variant_get(r, "(&s)", &address);
  std::string out = address ? address : "";
  g_variant_unref(r);
  return out;
}

// The address the launcher of this display's session published on the root window (AT_SPI_BUS),
// for a program that has no session bus of its own.
std::string a11y_address_from_display(const std::string& display) {
  Display* dpy = open_quiet_display(display.empty() ? nullptr : display.c_str());
  if (!dpy) return {};
  std::string out;
  Atom prop = XInternAtom(dpy, "AT_SPI_BUS", True);
  if (prop != None) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1024, False, XA_STRING, &actual, &format, &n, &after,
                           &data) == Success &&
        actual == XA_STRING && format == 8 && data)
      out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
  }
  close_quiet_display(dpy);
  return out;
}

// Whether the registry answers on the bus (the bus starts it when it does not run yet): without
// it no program's accessible objects can be found.
bool registry_answers(GDBusConnection* c) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                            kAccessible, "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"),
                                            G_DBUS_CALL_FLAGS_NONE, kA11yStartTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

class AtspiProbe final : public PasswordProbe {
 public:
  // Reaches the accessibility bus where accessible programs look for it: the address in
  // AT_SPI_BUS_ADDRESS, else the bus launcher on the session bus, else the address published on
  // the display's root window. The first bus whose registry answers is kept.
  explicit AtspiProbe(const std::string& display) {
    const char* env = g_getenv("AT_SPI_BUS_ADDRESS");
    if (env && *env) try_bus(env);
    if (!bus_) try_bus(a11y_address_from_session());
    if (!bus_) try_bus(a11y_address_from_display(display));
  }

  bool ok() const { return bus_ != nullptr; }

  ~AtspiProbe() override { drop(bus_); }

  bool focused_is_password() override {
    if (!bus_ || g_dbus_connection_is_closed(bus_)) return false;
    Ref desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    for (auto& app : children(bus_, desktop)) {
      // This program's own windows hold no password field.
      if (pid_of(app.bus) == static_cast<guint32>(getpid())) continue;
      for (auto& win : children(bus_, app)) {
        if (!has_state(bus_, win, ATSPI_STATE_ACTIVE)) continue;
        std::optional<Ref> focused;
        if (auto found = focused_by_collection(bus_, win)) {
          if (!found->empty()) focused = found->front();
        } else {
          int budget = 5000;
          focused = focused_by_walk(bus_, win, budget);
        }
        if (focused) return role_of(bus_, *focused) == static_cast<guint32>(ATSPI_ROLE_PASSWORD_TEXT);
      }
    }
    return false;
  }

 private:
  void try_bus(const std::string& address) {
    GDBusConnection* c = connect_to(address);
    if (c && !registry_answers(c)) drop(c);
    bus_ = c;
  }

  guint32 pid_of(const std::string& bus_name) {
    GError* error = nullptr;
    GVariant* r =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kA11yTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    if (!r) return 0;
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
    return pid;
  }

  GDBusConnection* bus_ = nullptr;
};

}  // namespace

namespace {

// The lock state is asked on a thread of its own, so that no caller waits on a bus for long (the
// player's guard asks about three times a second while it plays, and a bus daemon may hang): a
// caller gets an answer younger than kFresh as it is; otherwise it has a new one asked for and
// waits for it a little (the first one up to 1 s), then takes the last one there is. While the
// answers are in use (asked for within kInUse), the thread asks again kAskAhead after each
// answer, so that the callers find a fresh one and wait for no bus.
class LockWatcher {
 public:
  bool locked() {
    using namespace std::chrono;
    std::unique_lock lk(mu_);
    const auto now = steady_clock::now();
    used_at_ = now;
    if (have_ && now - at_ < kFresh) return answer_;
    if (!asking_) {
      if (!started_) {
        started_ = true;
        try {
          std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
          failed_ = true;
        }
      }
      if (failed_) return answer_;
      asking_ = true;
      cv_.notify_all();
    }
    const std::uint64_t seen = answers_;
    (void)answered_.wait_for(lk, have_ ? milliseconds(20) : milliseconds(1000), [&] { return answers_ != seen; });
    return answer_;
  }

 private:
  static constexpr auto kFresh = std::chrono::milliseconds(250);
  static constexpr auto kAskAhead = std::chrono::milliseconds(150);
  static constexpr auto kInUse = std::chrono::seconds(1);

  void run() {
    // Started by whichever thread asked first (the player's, perhaps real-time and with the least
    // timer slack): an ordinary thread from here on.
    make_current_thread_ordinary();
    std::unique_lock lk(mu_);
    for (;;) {
      while (!asking_) {
        if (!in_use()) {
          cv_.wait(lk, [this] { return asking_; });
        } else if (!cv_.wait_until(lk, at_ + kAskAhead, [this] { return asking_; }) && in_use()) {
          asking_ = true;  // ahead of the next question
        }
      }
      lk.unlock();
      const bool v = query_locked();
      lk.lock();
      answer_ = v;
      have_ = true;
      at_ = std::chrono::steady_clock::now();
      asking_ = false;
      ++answers_;
      answered_.notify_all();
    }
  }

  // Under mu_: whether a caller asked lately.
  bool in_use() const { return have_ && std::chrono::steady_clock::now() - used_at_ < kInUse; }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable answered_;
  bool started_ = false;
  bool failed_ = false;
  bool asking_ = false;
  bool have_ = false;
  bool answer_ = false;
  std::uint64_t answers_ = 0;
  std::chrono::steady_clock::time_point at_{};       // of the last answer
  std::chrono::steady_clock::time_point used_at_{};  // of the last question
};

}  // namespace

bool session_locked() {
  // Never destroyed: its thread runs for the life of the process.
  static LockWatcher* watcher = new LockWatcher;
  return watcher->locked();
}

std::unique_ptr<PasswordProbe> make_atspi_probe(const std::string& display) {
  auto probe = std::make_unique<AtspiProbe>(display);
  if (!probe->ok()) return nullptr;
  return probe;
}

}  // namespace vorn::x11
