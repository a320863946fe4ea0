#include "platform/x11/thread_timing_linux.h"

#include <gio/gio.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace vorn::x11 {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";

// The thread that was last given a real-time priority (0: none).
std::atomic<pid_t> g_realtime_thread{0};

// The kernel sends SIGXCPU when a real-time thread has run past the soft RLIMIT_RTTIME without
// blocking, and ends the process at the hard one: the thread goes back to ordinary scheduling
// instead. Only a system call: safe in a signal handler.
void on_cpu_limit(int) {
  const pid_t t = g_realtime_thread.load();
  if (t == 0) return;
  sched_param sp{};
  (void)sched_setscheduler(t, SCHED_OTHER, &sp);
}

void install_cpu_limit_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = &on_cpu_limit;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    (void)sigaction(SIGXCPU, &sa, nullptr);
  });
}

class Bus {
 public:
  Bus(const std::string& address, int timeout_ms) : timeout_ms_(timeout_ms) {
    std::string where = address;
    if (where.empty()) {
      const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
      where = env && *env ? env : "unix:path=/var/run/dbus/system_bus_socket";
    }
    conn_ = g_dbus_connection_new_for_address_sync(
        where.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (conn_) g_dbus_connection_set_exit_on_close(conn_, FALSE);
  }
  ~Bus() {
    if (conn_) {
      (void)g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  bool ok() const { return conn_ != nullptr; }

  // A property of the service as a 64-bit number (nothing when it cannot be read).
  std::optional<std::int64_t> property(const char* name) {
    GVariant* r = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kService, name),
                       G_VARIANT_TYPE("(v)"));
    if (!r) return std::nullopt;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::optional<std::int64_t> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(v);
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) out = g_variant_get_int64(v);
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
  }

  bool method(const char* name, GVariant* args) {
    GVariant* r = call(kService, name, args, nullptr);
    if (!r) return false;
    g_variant_unref(r);
    return true;
  }

 private:
  GVariant* call(const char* iface, const char* name, GVariant* args, const GVariantType* reply) {
    if (!conn_) {
      g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    return g_dbus_connection_call_sync(conn_, kService, kPath, iface, name, args, reply, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       timeout_ms_, nullptr, nullptr);
  }

  GDBusConnection* conn_ = nullptr;
  int timeout_ms_;
};

// The service only gives a real-time priority to a process whose RLIMIT_RTTIME is at most its
// RTTimeUSecMax: the hard limit is set to that, the soft one to half of it (SIGXCPU first).
bool limit_realtime_run(std::int64_t max_usec) {
  if (max_usec <= 0) return false;
  rlimit now{};
  if (getrlimit(RLIMIT_RTTIME, &now) != 0) return false;
  const auto max = static_cast<rlim_t>(max_usec);
  if (now.rlim_max != RLIM_INFINITY && now.rlim_max <= max && now.rlim_cur < now.rlim_max) return true;
  rlimit want{max / 2, max};
  return setrlimit(RLIMIT_RTTIME, &want) == 0;
}

constexpr std::int64_t kOwnRunLimitUsec = 200000;

class LinuxThreadTiming final : public ThreadTiming {
 public:
  explicit LinuxThreadTiming(LinuxTimingOptions o) : o_(std::move(o)) {}

  std::string tune_current_thread() override {
    std::string got = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0 ? "timer slack 1 ns" : "timer slack as it was";
    const pid_t tid = gettid();
    Bus bus(o_.system_bus, o_.bus_timeout_ms);
    if (bus.ok()) {
      const auto max_prio = service_limit(bus, &ServiceLimits::max_prio, "MaxRealtimePriority");
      const auto max_usec = service_limit(bus, &ServiceLimits::max_usec, "RTTimeUSecMax");
      if (max_prio && *max_prio > 0 && max_usec && limit_realtime_run(*max_usec)) {
        const auto prio = static_cast<std::uint32_t>(std::clamp<std::int64_t>(o_.realtime_priority, 1, *max_prio));
        install_cpu_limit_handler();
        if (bus.method("MakeThreadRealtime", g_variant_new("(tu)", static_cast<guint64>(tid), prio))) {
          g_realtime_thread.store(tid);
          return got + ", real-time priority " + std::to_string(prio);
        }
      }
      const auto min_nice = service_limit(bus, &ServiceLimits::min_nice, "MinNiceLevel");
      const int nice = static_cast<int>(std::max<std::int64_t>(o_.nice, min_nice.value_or(o_.nice)));
      if (nice < 0 && bus.method("MakeThreadHighPriority", g_variant_new("(ti)", static_cast<guint64>(tid), nice)))
        return got + ", nice " + std::to_string(nice);
    }
    // Where the system lets the thread take a real-time priority itself (RLIMIT_RTPRIO or the
    // privilege to), under the same run limit as the service's.
    if (const int prio = take_realtime(tid)) return got + ", real-time priority " + std::to_string(prio);
    // On Linux the nice value of PRIO_PROCESS with a thread id is that thread's own.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), o_.nice) == 0) return got + ", nice " + std::to_string(o_.nice);
    return got + ", priority as it was";
  }

 private:
  // The service's limits, constant while it runs: each is asked for until it has been read
  // once, then taken from here (every playback tunes a new thread).
  struct ServiceLimits {
    std::optional<std::int64_t> max_prio, max_usec, min_nice;
  };

  std::optional<std::int64_t> service_limit(Bus& bus, std::optional<std::int64_t> ServiceLimits::*which,
                                            const char* name) {
    {
      std::lock_guard lk(mu_);
      if (limits_.*which) return limits_.*which;
    }
    auto v = bus.property(name);  // outside the lock: a call may take up to the bus timeout
    if (v) {
      std::lock_guard lk(mu_);
      limits_.*which = v;
    }
    return v;
  }

  // The priority taken, 0 when none.
  int take_realtime(pid_t tid) {
    rlimit rtprio{};
    const bool root = geteuid() == 0;
    if (!root && (getrlimit(RLIMIT_RTPRIO, &rtprio) != 0 || rtprio.rlim_cur == 0)) return 0;
    if (o_.realtime_priority <= 0 || !limit_realtime_run(kOwnRunLimitUsec)) return 0;
    sched_param sp{};
    sp.sched_priority = root ? o_.realtime_priority
                             : static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(o_.realtime_priority), rtprio.rlim_cur));
    install_cpu_limit_handler();
    if (sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &sp) != 0) return 0;
    g_realtime_thread.store(tid);
    return sp.sched_priority;
  }

  LinuxTimingOptions o_;
  std::mutex mu_;
  ServiceLimits limits_;  // under mu_
};

}  // namespace

std::shared_ptr<ThreadTiming> make_linux_thread_timing(LinuxTimingOptions options) {
  return std::make_shared<LinuxThreadTiming>(std::move(options));
}

}  // namespace vorn::x11
