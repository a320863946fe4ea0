#include "platform/x11/x11_session.h"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace vorn::x11 {
namespace {

// ---- Screen lock over D-Bus ------------------------------------------------------------------

constexpr int kCallTimeoutMs = 200;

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
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    if (!address) {
      g_clear_error(&error);
      return nullptr;
    }
    conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    g_clear_error(&error);
    if (conn) g_dbus_connection_set_exit_on_close(conn, FALSE);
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

std::mutex g_lock_mu;
BusConnection g_session{G_BUS_TYPE_SESSION};
BusConnection g_system{G_BUS_TYPE_SYSTEM};
std::chrono::steady_clock::time_point g_lock_at{};
bool g_lock_answer = false;

// Locked when either service says so (a screen locker need not tell logind, and logind knows of
// lockers that have no screen-saver interface).
bool query_locked() {
  auto saver = call_bool(g_session.get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "org.freedesktop.ScreenSaver", "GetActive", nullptr, false);
  if (saver.value_or(false)) return true;
  auto hint = call_bool(g_system.get(), "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                        "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), true);
  return hint.value_or(false);
}

// ---- Password fields over AT-SPI -------------------------------------------------------------

// libatspi is initialised once per process. Its bus connection is moved to a main context of its
// own, which only the probe (the password watcher's thread) iterates, so that its caches are
// never touched by two threads.
std::once_flag g_atspi_once;
bool g_atspi_ok = false;
GMainContext* g_atspi_ctx = nullptr;

void init_atspi() {
  std::call_once(g_atspi_once, [] {
    int r = atspi_init();
    if (r != 0 && r != 1) return;  // no accessibility bus
    if (!atspi_get_a11y_bus()) return;
    g_atspi_ctx = g_main_context_new();
    atspi_set_main_context(g_atspi_ctx);
    atspi_set_timeout(1000, 15000);
    g_atspi_ok = true;
  });
}

bool has_state(AtspiAccessible* obj, AtspiStateType st) {
  AtspiStateSet* set = atspi_accessible_get_state_set(obj);
  if (!set) return false;
  bool has = atspi_state_set_contains(set, st) != FALSE;
  g_object_unref(set);
  return has;
}

bool is_password(AtspiAccessible* obj) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(obj, &error);
  bool bad = error != nullptr;
  g_clear_error(&error);
  return !bad && role == ATSPI_ROLE_PASSWORD_TEXT;
}

// The focused object below `root` through the Collection interface; nullptr when there is none
// or the interface is missing (then `failed`).
AtspiAccessible* focused_by_collection(AtspiAccessible* root, bool& failed) {
  failed = true;
  AtspiCollection* coll = atspi_accessible_get_collection_iface(root);
  if (!coll) return nullptr;
  AtspiStateSet* states = atspi_state_set_new(nullptr);
  atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
  AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE,
                                              nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                                              ATSPI_Collection_MATCH_NONE, FALSE);
  GError* error = nullptr;
  GArray* found = atspi_collection_get_matches(coll, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
  AtspiAccessible* out = nullptr;
  if (!error && found) {
    failed = false;
    if (found->len > 0) out = static_cast<AtspiAccessible*>(g_object_ref(g_array_index(found, AtspiAccessible*, 0)));
  }
  if (found) {
    for (guint i = 0; i < found->len; ++i) g_object_unref(g_array_index(found, AtspiAccessible*, i));
    g_array_free(found, TRUE);
  }
  g_clear_error(&error);
  g_object_unref(rule);
  g_object_unref(states);
  g_object_unref(coll);
  return out;
}

// A bounded depth-first search for the focused object (for applications without Collection).
AtspiAccessible* focused_by_walk(AtspiAccessible* obj, int& budget) {
  if (budget-- <= 0) return nullptr;
  if (has_state(obj, ATSPI_STATE_FOCUSED)) return static_cast<AtspiAccessible*>(g_object_ref(obj));
  GError* error = nullptr;
  gint n = atspi_accessible_get_child_count(obj, &error);
  g_clear_error(&error);
  for (gint i = 0; i < n && budget > 0; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, i, &error);
    g_clear_error(&error);
    if (!child) continue;
    AtspiAccessible* f = focused_by_walk(child, budget);
    g_object_unref(child);
    if (f) return f;
  }
  return nullptr;
}

class AtspiProbe final : public PasswordProbe {
 public:
  AtspiProbe() {
    init_atspi();
    ok_ = g_atspi_ok;
  }

  bool focused_is_password() override {
    if (!ok_) return false;
    // Take in the events that keep libatspi's caches (states, children) up to date. (Its caches
    // must stay on: with them off its own event handlers call the bus from inside a dispatch and
    // wait for themselves.)
    for (int i = 0; i < 1000 && g_main_context_iteration(g_atspi_ctx, FALSE); ++i) {
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return false;
    bool password = false;
    GError* error = nullptr;
    gint apps = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    for (gint a = 0; a < apps && !password; ++a) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, &error);
      g_clear_error(&error);
      if (!app) continue;
      guint pid = atspi_accessible_get_process_id(app, &error);
      g_clear_error(&error);
      // This program's own windows hold no password field, and asking them from here would wait
      // on the main thread.
      if (pid != static_cast<guint>(getpid())) password = app_has_focused_password(app);
      g_object_unref(app);
    }
    g_object_unref(desktop);
    return password;
  }

 private:
  static bool app_has_focused_password(AtspiAccessible* app) {
    GError* error = nullptr;
    gint wins = atspi_accessible_get_child_count(app, &error);
    g_clear_error(&error);
    bool password = false;
    for (gint w = 0; w < wins && !password; ++w) {
      AtspiAccessible* win = atspi_accessible_get_child_at_index(app, w, &error);
      g_clear_error(&error);
      if (!win) continue;
      if (has_state(win, ATSPI_STATE_ACTIVE)) {
        bool failed = false;
        AtspiAccessible* f = focused_by_collection(win, failed);
        if (!f && failed) {
          int budget = 5000;
          f = focused_by_walk(win, budget);
        }
        if (f) {
          password = is_password(f);
          g_object_unref(f);
        }
      }
      g_object_unref(win);
    }
    return password;
  }

  bool ok_ = false;
};

}  // namespace

bool session_locked() {
  std::lock_guard lk(g_lock_mu);
  auto now = std::chrono::steady_clock::now();
  if (g_lock_at != std::chrono::steady_clock::time_point{} && now - g_lock_at < std::chrono::milliseconds(250))
    return g_lock_answer;
  g_lock_answer = query_locked();
  g_lock_at = std::chrono::steady_clock::now();
  return g_lock_answer;
}

std::unique_ptr<PasswordProbe> make_atspi_probe() { return std::make_unique<AtspiProbe>(); }

}  // namespace vorn::x11
