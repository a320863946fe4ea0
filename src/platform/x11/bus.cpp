/*
 * Connects to a bus asynchronously yet waits in place, so that a time-out can end the attempt.
 * Connect callback and timer both run in a private main context that the waiting thread turns; an
 * empty string from bus_address gives null at once.
 */
#include "platform/x11/bus.h"

#include <algorithm>

namespace vorn::x11 {

GDBusConnection* connect_bus_within(const std::string& address, int timeout_ms) {
  if (address.empty()) return nullptr;
  struct Outcome {
    GDBusConnection* conn = nullptr;
    bool done = false;
  } outcome;
  GMainContext* ctx = g_main_context_new();
  // Pushed before the connect starts: GIO delivers the callback to the context that is the
  // thread's default at that moment.
  g_main_context_push_thread_default(ctx);
  GCancellable* cancel = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        o->conn = g_dbus_connection_new_for_address_finish(result, nullptr);
        o->done = true;
      },
      &outcome);
  // Cast unclamped, -1 would become a wait of weeks; zero and below give 1 ms.
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max(timeout_ms, 1)));
  g_source_set_callback(
      timer,
      [](gpointer c) {
        // Cancelling does not end the loop: the connect callback still comes, with an error and a
        // null connection, so `outcome` must live until then.
        g_cancellable_cancel(G_CANCELLABLE(c));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(timer, ctx);
  while (!outcome.done) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  if (outcome.conn) g_dbus_connection_set_exit_on_close(outcome.conn, FALSE);
  return outcome.conn;
}

std::string bus_address(GBusType type) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
  g_clear_error(&error);
  std::string out = address ? address : "";
  g_free(address);
  return out;
}

}  // namespace vorn::x11
