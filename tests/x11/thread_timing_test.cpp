// The player thread's timing on Linux: timer slack always, then a real-time priority or a lower
// nice value through RealtimeKit on a private bus (a stand-in service that notes its calls), and
// the thread's own nice value where no service answers.
#include "platform/x11/thread_timing_linux.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb.h"

namespace vorn::x11 {
namespace {

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.RealtimeKit1">
    <method name="MakeThreadRealtime"><arg name="thread" type="t" direction="in"/><arg name="priority" type="u" direction="in"/></method>
    <method name="MakeThreadHighPriority"><arg name="thread" type="t" direction="in"/><arg name="priority" type="i" direction="in"/></method>
    <property name="MaxRealtimePriority" type="i" access="read"/>
    <property name="MinNiceLevel" type="i" access="read"/>
    <property name="RTTimeUSecMax" type="x" access="read"/>
  </interface>
</node>)XML";

// A RealtimeKit stand-in on its own thread and main context: answers the three properties and
// grants or refuses each method as told, noting every call. The context, its loop and the start's
// answer belong to the object, so a start that fails or answers late leaves nothing behind that
// the thread or the destructor could still touch once it is gone.
class FakeRealtimeKit {
 public:
  FakeRealtimeKit(const std::string& address, bool grant_realtime, bool grant_nice)
      : grant_realtime_(grant_realtime), grant_nice_(grant_nice) {
    auto got = ready_.get_future();
    thread_ = std::thread([this, address] { run(address); });
    ok_ = got.wait_for(std::chrono::seconds(10)) == std::future_status::ready && got.get();
  }
  ~FakeRealtimeKit() {
    // Quits the loop from inside its context: also when the loop has not started yet, and never
    // when it does not start at all (the thread then ends on its own).
    g_main_context_invoke(
        ctx_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  bool ok() const { return ok_; }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
  }
  // How many times a property was read.
  int reads() {
    std::lock_guard<std::mutex> lk(mu_);
    return reads_;
  }

 private:
  void run(const std::string& address) {
    g_main_context_push_thread_default(ctx_);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    bool ok = conn && info;
    if (ok) {
      static const GDBusInterfaceVTable vtable = {&FakeRealtimeKit::on_call, &FakeRealtimeKit::on_get, nullptr, {}};
      ok = g_dbus_connection_register_object(conn, "/org/freedesktop/RealtimeKit1", info->interfaces[0], &vtable, this,
                                             nullptr, nullptr) != 0;
    }
    if (ok) {
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.RealtimeKit1", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 reply = 0;
      if (r) {
        g_variant_get(r, "(u)", &reply);
        g_variant_unref(r);
      }
      ok = reply == 1;  // the primary owner
    }
    ready_.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (info) g_dbus_node_info_unref(info);
    if (conn) {
      (void)g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(ctx_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<FakeRealtimeKit*>(data);
    bool grant = false;
    std::string note = method;
    if (g_strcmp0(method, "MakeThreadRealtime") == 0) {
      guint64 t = 0;
      guint32 p = 0;
      g_variant_get(params, "(tu)", &t, &p);
      note += " " + std::to_string(t) + " " + std::to_string(p);
      grant = self->grant_realtime_;
    } else {
      guint64 t = 0;
      gint32 p = 0;
      g_variant_get(params, "(ti)", &t, &p);
      note += " " + std::to_string(t) + " " + std::to_string(p);
      grant = self->grant_nice_;
    }
    {
      std::lock_guard<std::mutex> lk(self->mu_);
      self->calls_.push_back(note);
    }
    if (grant)
      g_dbus_method_invocation_return_value(inv, nullptr);
    else
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.AccessDenied", "not permitted");
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
    {
      auto* self = static_cast<FakeRealtimeKit*>(data);
      std::lock_guard<std::mutex> lk(self->mu_);
      ++self->reads_;
    }
    if (g_strcmp0(name, "MaxRealtimePriority") == 0) return g_variant_new_int32(3);
    if (g_strcmp0(name, "MinNiceLevel") == 0) return g_variant_new_int32(-5);
    return g_variant_new_int64(200000);
  }

  bool grant_realtime_;
  bool grant_nice_;
  bool ok_ = false;
  GMainContext* ctx_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(ctx_, FALSE);
  std::promise<bool> ready_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  int reads_ = 0;
};

struct Tuned {
  std::string answer;
  pid_t tid = 0;
  long slack = 0;
  int nice = 0;
  int policy = 0;
};

// Tunes a fresh thread (so the test's own thread keeps its priority) and reads it back.
Tuned tune_on_a_thread(ThreadTiming& timing) {
  Tuned t;
  std::thread([&] {
    t.answer = timing.tune_current_thread();
    t.tid = gettid();
    t.slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    errno = 0;
    t.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(t.tid));
    t.policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  }).join();
  return t;
}

TEST(ThreadTiming, WithoutASystemBusTheThreadGetsTheLeastSlackAndNeverFails) {
  LinuxTimingOptions o;
  o.system_bus = "unix:path=/nonexistent/vorn-no-bus";
  auto timing = make_linux_thread_timing(o);
  const auto t0 = std::chrono::steady_clock::now();
  const Tuned t = tune_on_a_thread(*timing);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_LE(t.slack, 1);  // a real-time thread has none at all
  // A real-time priority the thread may take itself, else its own nice value where the system
  // allows it, else as it was.
  if (t.answer.find("real-time priority 5") != std::string::npos) {
    EXPECT_EQ(t.policy, SCHED_RR);
  } else if (t.answer.find("nice -10") != std::string::npos) {
    EXPECT_EQ(t.policy, SCHED_OTHER);
    EXPECT_EQ(t.nice, -10);
  } else {
    EXPECT_NE(t.answer.find("priority as it was"), std::string::npos) << t.answer;
  }
}

TEST(ThreadTiming, RealtimeKitIsAskedForARealtimePriorityThenForANiceValue) {
  test::Xvfb bus(test::XvfbOptions::with_dbus());
  ASSERT_TRUE(bus.ok()) << bus.error();
  struct Case {
    bool grant_realtime;
    bool grant_nice;
    std::vector<std::string> calls;  // with TID for the thread id
    std::string answer_has;
  };
  const Case cases[] = {
      {true, true, {"MakeThreadRealtime TID 3"}, "real-time priority 3"},
      {false, true, {"MakeThreadRealtime TID 3", "MakeThreadHighPriority TID -5"}, "nice -5"},
      {false, false, {"MakeThreadRealtime TID 3", "MakeThreadHighPriority TID -5"}, "timer slack 1 ns"},
  };
  for (const Case& c : cases) {
    FakeRealtimeKit kit(bus.dbus_address(), c.grant_realtime, c.grant_nice);
    ASSERT_TRUE(kit.ok());
    LinuxTimingOptions o;
    o.system_bus = bus.dbus_address();
    const Tuned t = tune_on_a_thread(*make_linux_thread_timing(o));
    std::vector<std::string> want;
    for (std::string w : c.calls) want.push_back(w.replace(w.find("TID"), 3, std::to_string(t.tid)));
    EXPECT_EQ(kit.calls(), want);
    EXPECT_NE(t.answer.find(c.answer_has), std::string::npos) << t.answer;
    EXPECT_LE(t.slack, 1);  // a real-time thread has none at all
    if (c.grant_realtime) {
      // The service's condition: RLIMIT_RTTIME at most its RTTimeUSecMax, with room before it.
      rlimit lim{};
      ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &lim), 0);
      EXPECT_EQ(lim.rlim_max, 200000u);
      EXPECT_EQ(lim.rlim_cur, 100000u);
    }
  }
}

// Every playback tunes a thread of its own: each thread is made real-time (or nicer) by its own
// request, while the service's limits, constant while it runs, are read once.
TEST(ThreadTiming, TheServicesLimitsAreReadOnceForEveryThread) {
  test::Xvfb bus(test::XvfbOptions::with_dbus());
  ASSERT_TRUE(bus.ok()) << bus.error();
  FakeRealtimeKit kit(bus.dbus_address(), false, true);
  ASSERT_TRUE(kit.ok());
  LinuxTimingOptions o;
  o.system_bus = bus.dbus_address();
  auto timing = make_linux_thread_timing(o);
  const Tuned first = tune_on_a_thread(*timing);
  EXPECT_NE(first.answer.find("nice -5"), std::string::npos) << first.answer;
  EXPECT_EQ(kit.reads(), 3);  // MaxRealtimePriority, RTTimeUSecMax, MinNiceLevel
  const Tuned second = tune_on_a_thread(*timing);
  EXPECT_NE(second.answer.find("nice -5"), std::string::npos) << second.answer;
  EXPECT_EQ(kit.reads(), 3);
  const auto id = [](const Tuned& t) { return std::to_string(t.tid); };
  EXPECT_EQ(kit.calls(), (std::vector<std::string>{"MakeThreadRealtime " + id(first) + " 3",
                                                   "MakeThreadHighPriority " + id(first) + " -5",
                                                   "MakeThreadRealtime " + id(second) + " 3",
                                                   "MakeThreadHighPriority " + id(second) + " -5"}));
}

}  // namespace
}  // namespace vorn::x11
