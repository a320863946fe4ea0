// The player thread's timing on Linux: timer slack always, a real-time priority or a nice value the
// thread takes itself, a nice value asked of RealtimeKit on a private bus (a stand-in service that
// notes its calls) by a thread of an ordinary user, a stalled bus that holds up no thread, and
// nothing left on the process: no run limit on its other threads or later children.
#include <gtest/gtest.h>  // before the X headers (their None macro)

#include "platform/x11/thread_timing_linux.h"
#include "platform/x11/inject_x11.h"
#include "platform/x11/spare_keys.h"
#include "platform/x11/x11_session.h"

#include <gio/gio.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/stalled_bus.h"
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
// grants or refuses each method as told, noting every call. With `hold`, a request for a nice
// value is answered only at release(), which then sets it as the service does. The context, its
// loop and the start's answer belong to the object, so a start that fails or answers late leaves
// nothing behind that the thread or the destructor could still touch once it is gone.
class FakeRealtimeKit {
 public:
  FakeRealtimeKit(const std::string& address, bool grant_realtime, bool grant_nice, bool hold = false)
      : grant_realtime_(grant_realtime), grant_nice_(grant_nice), hold_(hold) {
    auto got = ready_.get_future();
    thread_ = std::thread([this, address] { run(address); });
    ok_ = got.wait_for(std::chrono::seconds(10)) == std::future_status::ready && got.get();
  }
  ~FakeRealtimeKit() {
    release();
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
  // The requests held so far: each granted one sets the thread's nice value, then it is answered.
  void release() {
    std::vector<Held> held;
    {
      std::lock_guard<std::mutex> lk(mu_);
      held.swap(held_);
    }
    for (const Held& h : held) {
      if (grant_nice_) {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(h.tid), h.nice);
        g_dbus_method_invocation_return_value(h.invocation, nullptr);
      } else {
        g_dbus_method_invocation_return_dbus_error(h.invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "not permitted");
      }
    }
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
      GVariant* r =
          g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.RealtimeKit1", 4u),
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

  struct Held {
    GDBusMethodInvocation* invocation;
    pid_t tid;
    int nice;
  };

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* inv, gpointer data) {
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
      if (self->hold_) {
        std::lock_guard<std::mutex> lk(self->mu_);
        self->calls_.push_back(note);
        self->held_.push_back(Held{inv, static_cast<pid_t>(t), p});
        return;
      }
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
  bool hold_;
  bool ok_ = false;
  GMainContext* ctx_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(ctx_, FALSE);
  std::promise<bool> ready_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<Held> held_;
  int reads_ = 0;
};

struct Tuned {
  std::string failure;  // the thread could not be made what the test asked for
  pid_t tid = 0;
  long slack = 0;
  int nice = 0;
  int nice_before = 0;  // before it was tuned
  int policy = 0;
  int priority = 0;  // the real-time priority (SCHED_RR), else 0
  double took_ms = 0;
};

int own_nice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// Reads the calling thread back.
void read_back(Tuned& t) {
  t.tid = static_cast<pid_t>(::syscall(SYS_gettid));
  t.slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  t.nice = own_nice();
  t.policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  sched_param sp{};
  t.priority = sched_getparam(0, &sp) == 0 ? sp.sched_priority : -1;
}

// Makes the calling thread (only it: the raw calls change one thread's credentials) one of the
// user nobody, who may neither take a real-time priority nor lower a nice value.
bool become_ordinary_user() {
  return ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, 65534, 65534, 65534) == 0 &&
         ::syscall(SYS_setresuid, 65534, 65534, 65534) == 0;
}

// Tunes a fresh thread (so the test's own thread keeps its priority) and reads it back; with
// `ordinary`, the thread is first one of an ordinary user. The thread stays until `hold` ends
// (so that a request sent for it meanwhile finds it).
Tuned tune_on_a_thread(ThreadTiming& timing, bool ordinary = false, std::chrono::milliseconds hold = {}) {
  Tuned t;
  std::thread([&] {
    if (ordinary && !become_ordinary_user()) {
      t.failure = "could not become an ordinary user";
      return;
    }
    t.nice_before = own_nice();
    const auto t0 = std::chrono::steady_clock::now();
    timing.tune_current_thread();
    t.took_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    read_back(t);
    std::this_thread::sleep_for(hold);
  }).join();
  return t;
}

// Waits up to 10 s for `pred`.
template <typename F>
bool eventually(F pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

bool same_limit(const rlimit& a, const rlimit& b) { return a.rlim_cur == b.rlim_cur && a.rlim_max == b.rlim_max; }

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
  if (t.policy == SCHED_RR) {
    EXPECT_EQ(t.priority, 5);
  } else if (t.nice != t.nice_before) {
    EXPECT_EQ(t.policy, SCHED_OTHER);
    EXPECT_EQ(t.nice, -10);
  } else {
    EXPECT_EQ(t.policy, SCHED_OTHER);
  }
}

// RealtimeKit gives a real-time priority only to a process whose RLIMIT_RTTIME is set, and that
// limit binds every thread of the process: the service is only asked for a nice value, and the
// process's limits stay as they were, whether it grants the request or not.
TEST(ThreadTiming, AnOrdinaryUsersThreadAsksRealtimeKitForANiceValueOnly) {
  test::Xvfb bus(test::XvfbOptions::with_dbus());
  ASSERT_TRUE(bus.ok()) << bus.error();
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &before), 0);
  for (const bool grant : {true, false}) {
    FakeRealtimeKit kit(bus.dbus_address(), true, grant);
    ASSERT_TRUE(kit.ok());
    LinuxTimingOptions o;
    o.system_bus = bus.dbus_address();
    auto timing = make_linux_thread_timing(o);
    const Tuned t = tune_on_a_thread(*timing, true, std::chrono::milliseconds(300));
    ASSERT_EQ(t.failure, "");
    EXPECT_EQ(t.slack, 1);
    // It could not take the nice value itself, so it asked for it.
    EXPECT_EQ(t.nice, t.nice_before);
    EXPECT_EQ(t.policy, SCHED_OTHER);
    const std::vector<std::string> want = {"MakeThreadHighPriority " + std::to_string(t.tid) + " -5"};
    EXPECT_TRUE(eventually([&] { return !kit.calls().empty(); }));
    EXPECT_EQ(kit.calls(), want);
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &now), 0);
    EXPECT_TRUE(same_limit(now, before)) << now.rlim_cur << "/" << now.rlim_max;
  }
}

// Every playback tunes a thread of its own: each thread gets its own request, while the service's
// limit, constant while it runs, is read once.
TEST(ThreadTiming, TheServicesLimitIsReadOnceForEveryThread) {
  test::Xvfb bus(test::XvfbOptions::with_dbus());
  ASSERT_TRUE(bus.ok()) << bus.error();
  FakeRealtimeKit kit(bus.dbus_address(), false, true);
  ASSERT_TRUE(kit.ok());
  LinuxTimingOptions o;
  o.system_bus = bus.dbus_address();
  auto timing = make_linux_thread_timing(o);
  const Tuned first = tune_on_a_thread(*timing, true, std::chrono::milliseconds(300));
  ASSERT_EQ(first.failure, "");
  ASSERT_TRUE(eventually([&] { return kit.calls().size() == 1; }));
  EXPECT_EQ(kit.reads(), 1);  // MinNiceLevel
  const Tuned second = tune_on_a_thread(*timing, true, std::chrono::milliseconds(300));
  ASSERT_EQ(second.failure, "");
  ASSERT_TRUE(eventually([&] { return kit.calls().size() == 2; }));
  EXPECT_EQ(kit.reads(), 1);
  const auto id = [](const Tuned& t) { return std::to_string(t.tid); };
  EXPECT_EQ(kit.calls(), (std::vector<std::string>{"MakeThreadHighPriority " + id(first) + " -5",
                                                   "MakeThreadHighPriority " + id(second) + " -5"}));
}

// Whether thread `tid` of this process sleeps in the kernel (waits for something) now.
bool sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end_of_name = stat.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < stat.size() &&
         (stat[end_of_name + 2] == 'S' || stat[end_of_name + 2] == 'D');
}

// A playback that ends while its request is on its way to RealtimeKit: the thread gives its
// tuning back only once the service has answered, so that the request does not change it
// afterwards (nor, once it has ended, a thread that took its id). The stand-in holds its answer
// until the thread has given its tuning back or waits in it, and then sets the nice value.
TEST(ThreadTiming, ARequestBeingSentWhenTheThreadGivesItsTuningBackChangesItNoMore) {
  test::Xvfb bus(test::XvfbOptions::with_dbus());
  ASSERT_TRUE(bus.ok()) << bus.error();
  FakeRealtimeKit kit(bus.dbus_address(), false, true, true);
  ASSERT_TRUE(kit.ok());
  LinuxTimingOptions o;
  o.system_bus = bus.dbus_address();
  o.bus_timeout_ms = 60000;  // the held answer does not run out
  auto timing = make_linux_thread_timing(o);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> giving_back{false}, given_back{false}, answered{false};
  Tuned before, after;
  std::string failure;
  std::thread player([&] {
    if (!become_ordinary_user()) {
      failure = "could not become an ordinary user";
      giving_back = given_back = true;
      return;
    }
    read_back(before);
    timing->tune_current_thread();
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (!eventually([&] { return kit.calls().size() == 1; })) failure = "no request reached the service";
    giving_back = true;
    timing->untune_current_thread();
    given_back = true;
    if (!eventually([&] { return answered.load(); })) failure = "the service did not answer";
    read_back(after);
  });
  const bool waited = eventually([&] { return given_back.load() || (giving_back.load() && sleeping(tid.load())); });
  kit.release();
  answered = true;
  player.join();
  ASSERT_TRUE(waited);
  ASSERT_EQ(failure, "");
  EXPECT_EQ(kit.calls(), std::vector<std::string>{"MakeThreadHighPriority " + std::to_string(before.tid) + " -5"});
  EXPECT_EQ(after.nice, before.nice);
  EXPECT_EQ(after.slack, before.slack);
}

// Each timing object gives back what it changed itself: a thread tuned by one is left as it is
// by another's untune_current_thread, and each gives the thread back what it found.
TEST(ThreadTiming, EachTimingObjectGivesBackWhatItChangedItself) {
  LinuxTimingOptions o;
  o.system_bus = "unix:path=/nonexistent/vorn-no-bus";
  auto first = make_linux_thread_timing(o);
  auto second = make_linux_thread_timing(o);
  Tuned before, tuned, other_untuned, untuned;
  std::thread([&] {
    read_back(before);
    first->tune_current_thread();
    read_back(tuned);
    second->untune_current_thread();  // it changed nothing
    read_back(other_untuned);
    first->untune_current_thread();
    read_back(untuned);
  }).join();
  ASSERT_LE(tuned.slack, 1);
  EXPECT_EQ(other_untuned.slack, tuned.slack);
  EXPECT_EQ(other_untuned.policy, tuned.policy);
  EXPECT_EQ(other_untuned.nice, tuned.nice);
  EXPECT_EQ(untuned.slack, before.slack);
  EXPECT_EQ(untuned.policy, before.policy);
  EXPECT_EQ(untuned.nice, before.nice);
}

// A system bus that takes the connection and never answers (a hung bus daemon): no tuned thread
// waits for it, and the timing object connects once for all of them.
TEST(ThreadTiming, AStalledSystemBusHoldsUpNoThreadAndIsConnectedOnce) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vorn-stalled-bus-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The tuned threads are an ordinary user's, as the program's are.
  ::chmod(dir.c_str(), 0755);
  test::StalledBus bus(dir / "bus");
  ASSERT_TRUE(bus.ok());
  // Shared with the tuned threads, which may outlive the test.
  const auto connections = bus.connection_count();
  {
    LinuxTimingOptions o;
    o.system_bus = bus.address();
    o.bus_timeout_ms = 1500;
    auto timing = make_linux_thread_timing(o);
    for (int i = 0; i < 4; ++i) {
      // Several threads one after another, as playbacks are: none is held up by the bus.
      auto done = std::make_shared<std::promise<Tuned>>();
      auto got = done->get_future();
      std::thread([timing, done, connections, first = i == 0] {
        Tuned t;
        if (!become_ordinary_user()) t.failure = "could not become an ordinary user";
        const auto t0 = std::chrono::steady_clock::now();
        timing->tune_current_thread();
        t.took_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        read_back(t);
        done->set_value(t);
        // The first playback lasts until its request has gone to the bus: one that ends first
        // takes its request back unsent (on a busy machine the worker may not have run yet).
        for (int k = 0; first && k < 1000 && connections->load() == 0; ++k)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        timing->untune_current_thread();
      }).detach();
      ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the thread waits on the bus";
      const Tuned t = got.get();
      EXPECT_EQ(t.failure, "");
      EXPECT_LT(t.took_ms, 250);
      EXPECT_EQ(t.slack, 1);
    }
    EXPECT_TRUE(eventually([&] { return connections->load() >= 1; }));
    // The connect gave up after its time-out and is not tried again for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Tuned late = tune_on_a_thread(*timing, true);
    EXPECT_EQ(late.failure, "");
    EXPECT_EQ(late.policy, SCHED_OTHER);
    EXPECT_EQ(late.nice, late.nice_before);
    EXPECT_EQ(connections->load(), 1);
  }  // the timing object goes without waiting on the bus
  std::filesystem::remove_all(dir);
}

// The fault made real: WebKit's message threads run with a real-time priority from the start. A
// playback tunes and ends its thread; then such a thread runs 400 ms without blocking, and the
// process lives on (with RLIMIT_RTTIME left at 200 ms by a playback the kernel ended it). A
// program it starts afterwards gets no limit, and SIGXCPU is still handled as before.
TEST(ThreadTiming, APlaybackLeavesNoLimitOnOtherThreadsOrLaterChildren) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the privilege to make a thread real-time";
  const pid_t child = ::fork();
  if (child == 0) {
    struct sigaction own {};
    own.sa_handler = [](int) {};
    sigemptyset(&own.sa_mask);
    (void)sigaction(SIGXCPU, &own, nullptr);
    rlimit before{};
    (void)getrlimit(RLIMIT_RTTIME, &before);

    std::atomic<int> phase{0};
    std::thread other([&] {
      sched_param sp{};
      sp.sched_priority = 2;
      if (sched_setscheduler(0, SCHED_RR, &sp) != 0) ::_exit(10);
      while (phase.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      timespec t0{}, t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
      do clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      while ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000 < 400);
    });
    LinuxTimingOptions o;
    o.system_bus = "unix:path=/nonexistent/vorn-no-bus";
    auto timing = make_linux_thread_timing(o);
    bool realtime = false;
    std::thread player([&] {
      timing->tune_current_thread();
      sched_param sp{};
      realtime = (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_RR && sched_getparam(0, &sp) == 0 &&
                 sp.sched_priority == 5;
      timing->untune_current_thread();
    });
    player.join();
    if (!realtime) ::_exit(11);
    phase = 1;
    other.join();
    rlimit after{};
    (void)getrlimit(RLIMIT_RTTIME, &after);
    if (!same_limit(before, after)) ::_exit(12);
    struct sigaction now {};
    (void)sigaction(SIGXCPU, nullptr, &now);
    if (now.sa_handler != own.sa_handler) ::_exit(13);
    // A program started now: its limit as the shell shows it.
    FILE* p = ::popen("grep 'Max realtime timeout' /proc/self/limits", "r");
    char line[256] = {};
    const bool read = p && std::fgets(line, sizeof line, p);
    if (p) ::pclose(p);
    if (!read || !std::strstr(line, "unlimited")) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the process was ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10: no real-time thread, 11: not tuned, 12: a limit left, 13: SIGXCPU replaced, "
         "14: a later program limited";
}

TEST(ThreadTiming, UntuningGivesTheThreadBackWhatItWas) {
  LinuxTimingOptions o;
  o.system_bus = "unix:path=/nonexistent/vorn-no-bus";
  auto timing = make_linux_thread_timing(o);
  Tuned before, tuned, after;
  std::thread([&] {
    read_back(before);
    timing->tune_current_thread();
    read_back(tuned);
    timing->untune_current_thread();
    read_back(after);
  }).join();
  EXPECT_LE(tuned.slack, 1);
  EXPECT_TRUE(tuned.policy == SCHED_RR || tuned.nice < before.nice ||
              (tuned.policy == before.policy && tuned.nice == before.nice))
      << tuned.policy << " " << tuned.nice;
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.nice, before.nice);
  EXPECT_EQ(after.slack, before.slack);
}

// The threads of this process now.
std::set<pid_t> own_threads() {
  std::set<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    out.insert(std::atoi(e.path().filename().c_str()));
  return out;
}

// A thread's timer slack in ns (-1 when it is gone).
long slack_of(pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(tid) + "/timerslack_ns");
  long v = -1;
  in >> v;
  return in ? v : -1;
}

// The threads a tuned thread (the player's) starts on its way: the screen-lock watcher at the
// first lock question, and the spare-key keeper's with the display's first injector. Each runs
// as an ordinary thread of the process, with the main thread's nice value and timer slack, not
// with the player's.
TEST(ThreadTiming, ThreadsStartedByATunedThreadAreOrdinary) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the privilege to lower a nice value";
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  LinuxTimingOptions o;
  o.system_bus = "unix:path=/nonexistent/vorn-no-bus";
  o.realtime_priority = 0;
  o.nice = -5;
  auto timing = make_linux_thread_timing(o);
  const std::set<pid_t> before = own_threads();
  std::unique_ptr<InputInjector> inj;
  Tuned player;
  std::thread([&] {
    timing->tune_current_thread();
    read_back(player);
    (void)session_locked();
    auto made = make_x11_injector(x.display());
    if (made.ok()) inj = std::move(made.value());
    timing->untune_current_thread();
  }).join();
  ASSERT_EQ(player.nice, -5);
  ASSERT_EQ(player.slack, 1);
  ASSERT_NE(inj, nullptr);
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  const long slack = slack_of(getpid());
  std::vector<pid_t> started;
  for (pid_t t : own_threads())
    if (!before.count(t)) started.push_back(t);
  ASSERT_GE(started.size(), 2u) << "the watcher's and the keeper's";
  std::string seen;
  // Each makes itself ordinary as it starts.
  const bool ordinary = eventually([&] {
    seen.clear();
    bool all = true;
    for (pid_t t : started) {
      errno = 0;
      const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(t));
      const long sl = slack_of(t);
      if (sl < 0) continue;  // ended meanwhile
      seen += std::to_string(t) + ": nice " + std::to_string(n) + ", slack " + std::to_string(sl) + "\n";
      all = all && n == nice && sl == slack;
    }
    return all;
  });
  EXPECT_TRUE(ordinary) << "the main thread: nice " << nice << ", slack " << slack << "\n" << seen;
  inj.reset();
  restore_all_spare_keys();
}

}  // namespace
}  // namespace vorn::x11
