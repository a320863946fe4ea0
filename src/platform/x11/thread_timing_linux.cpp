#include "platform/x11/thread_timing_linux.h"

#include "platform/x11/bus.h"

#include <gio/gio.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace vorn::x11 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr auto kRetryAfter = std::chrono::seconds(30);
constexpr std::size_t kMaxRequests = 8;

// Whether `tid` is still a thread of this process.
bool thread_alive(pid_t tid) { return ::syscall(SYS_tgkill, ::getpid(), tid, 0) == 0; }

// RealtimeKit's one connection and its limit, on a worker thread of their own that connects with
// the first request. Requests wait in a short queue (the oldest go first when it is full) and
// can be taken back until they are sent; one being sent is waited for when its thread gives its
// tuning back.
class Service {
 public:
  // The worker starts here, on the thread that makes the timing object, and not on a tuned one,
  // whose priority, timer slack and credentials a thread it started would inherit. An empty
  // address is the system bus's.
  Service(const std::string& address, int timeout_ms)
      : address_(address.empty() ? bus_address(G_BUS_TYPE_SYSTEM) : address), timeout_ms_(timeout_ms) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      failed_thread_ = true;
    }
  }
  ~Service() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (conn_) {
      (void)g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // False once the service was found missing and is not to be tried again yet.
  bool may_be_there() {
    std::lock_guard<std::mutex> lk(mu_);
    return !failed_thread_ && (available_ || Clock::now() >= next_try_);
  }

  // Queues a request for a nice value for `tid`; gives its ticket, 0 when none was queued.
  std::uint64_t ask_nice(pid_t tid, int nice) {
    std::lock_guard<std::mutex> lk(mu_);
    if (failed_thread_) return 0;
    if (queue_.size() >= kMaxRequests) queue_.pop_front();
    queue_.push_back(Request{++last_ticket_, tid, nice});
    cv_.notify_all();
    return last_ticket_;
  }

  // Takes a request back unless it is being sent (the thread asks again: one being sent is for it
  // as it is now).
  void withdraw_queued(std::uint64_t ticket) {
    if (ticket == 0) return;
    std::lock_guard<std::mutex> lk(mu_);
    erase_queued(ticket);
  }

  // Takes a request back for good: one being sent is waited for (at most the bus time-out), so
  // that once this returns nothing reaches the thread, nor a thread that takes its id later.
  void withdraw(std::uint64_t ticket) {
    if (ticket == 0) return;
    std::unique_lock<std::mutex> lk(mu_);
    erase_queued(ticket);
    cv_.wait(lk, [&] { return sending_ != ticket; });
  }

 private:
  struct Request {
    std::uint64_t ticket;
    pid_t tid;
    int nice;
  };

  // With mu_ held.
  void erase_queued(std::uint64_t ticket) {
    queue_.erase(
        std::remove_if(queue_.begin(), queue_.end(), [ticket](const Request& r) { return r.ticket == ticket; }),
        queue_.end());
  }

  // The worker: for each request, the connection (made when needed), then the request taken from
  // the queue and sent. A request that finds no connection is dropped.
  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      lk.unlock();
      const bool connected = connect_when_needed();
      lk.lock();
      if (stop_) return;
      if (queue_.empty()) continue;  // taken back meanwhile
      const Request r = queue_.front();
      queue_.pop_front();
      if (!connected) continue;
      sending_ = r.ticket;
      lk.unlock();
      send(r);
      lk.lock();
      sending_ = 0;
      cv_.notify_all();
    }
  }

  // On the worker: the connection, made when there is none (a failed connect is tried again at
  // most every kRetryAfter), with the service's limit read once. False when there is none.
  bool connect_when_needed() {
    if (conn_ && g_dbus_connection_is_closed(conn_)) {
      g_object_unref(conn_);
      conn_ = nullptr;
      set_available(false, Clock::now());
    }
    if (conn_) return true;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (Clock::now() < next_try_) return false;
    }
    conn_ = connect_bus_within(address_, timeout_ms_);
    if (conn_ && !min_nice_read_) {
      min_nice_ = property("MinNiceLevel");
      min_nice_read_ = min_nice_.has_value();
    }
    set_available(conn_ != nullptr, Clock::now() + kRetryAfter);
    return conn_ != nullptr;
  }

  // On the worker: asks for the thread's nice value, held at the service's limit.
  void send(const Request& r) {
    if (!thread_alive(r.tid)) return;
    const int nice = static_cast<int>(std::max<std::int64_t>(r.nice, min_nice_.value_or(r.nice)));
    if (nice >= 0) return;
    GVariant* reply =
        call(kService, "MakeThreadHighPriority", g_variant_new("(ti)", static_cast<guint64>(r.tid), nice), nullptr);
    if (reply) g_variant_unref(reply);
  }

  void set_available(bool yes, Clock::time_point next_try) {
    std::lock_guard<std::mutex> lk(mu_);
    available_ = yes;
    if (!yes) next_try_ = next_try;
  }

  std::optional<std::int64_t> property(const char* name) {
    GVariant* r =
        call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kService, name), G_VARIANT_TYPE("(v)"));
    if (!r) return std::nullopt;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::optional<std::int64_t> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
      out = g_variant_get_int32(v);
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64))
      out = g_variant_get_int64(v);
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
      out = g_variant_get_uint32(v);
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
  }

  GVariant* call(const char* iface, const char* name, GVariant* args, const GVariantType* reply) {
    return g_dbus_connection_call_sync(conn_, kService, kPath, iface, name, args, reply,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms_, nullptr, nullptr);
  }

  const std::string address_;
  const int timeout_ms_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;      // under mu_
  std::uint64_t last_ticket_ = 0;  // under mu_
  std::uint64_t sending_ = 0;      // under mu_: the request being sent, 0: none
  bool stop_ = false;              // under mu_
  bool failed_thread_ = false;     // under mu_: the worker could not be started
  bool available_ = false;         // under mu_: connected
  Clock::time_point next_try_{};   // under mu_: no connect before then
  std::thread thread_;
  GDBusConnection* conn_ = nullptr;       // worker only
  std::optional<std::int64_t> min_nice_;  // worker only: the service's constant MinNiceLevel
  bool min_nice_read_ = false;            // worker only
};

// What a thread was before a timing object tuned it, to give it back.
struct Before {
  int policy = SCHED_OTHER;
  sched_param param{};
  int nice = 0;
  int slack = 0;
  std::uint64_t ticket = 0;  // its request to the service, if any
};

// Each thread's, one per timing object that tuned it (by the object's serial number, which no
// other object gets); it goes with the thread.
thread_local std::map<std::uint64_t, Before> t_before;
std::atomic<std::uint64_t> g_next_serial{1};

class LinuxThreadTiming final : public ThreadTiming {
 public:
  explicit LinuxThreadTiming(LinuxTimingOptions o) : o_(std::move(o)), service_(o_.system_bus, o_.bus_timeout_ms) {}

  void tune_current_thread() override {
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    auto [it, first] = t_before.try_emplace(serial_);
    Before& before = it->second;
    if (first) {
      before.policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
      (void)::sched_getparam(0, &before.param);
      errno = 0;
      before.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
      before.slack = ::prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    }
    (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (take_realtime()) return;
    // On Linux the nice value of PRIO_PROCESS with a thread id is that thread's own.
    if (o_.nice < 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), o_.nice) == 0) return;
    if (o_.nice < 0 && service_.may_be_there()) {
      service_.withdraw_queued(before.ticket);
      before.ticket = service_.ask_nice(tid, o_.nice);
    }
  }

  void untune_current_thread() override {
    auto it = t_before.find(serial_);
    if (it == t_before.end()) return;
    const Before before = it->second;
    t_before.erase(it);
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    service_.withdraw(before.ticket);
    (void)::sched_setscheduler(0, before.policy, &before.param);
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), before.nice);
    if (before.slack > 0) (void)::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before.slack), 0UL, 0UL, 0UL);
  }

 private:
  // Whether the thread took a real-time priority: only where the system lets it take one itself.
  // SCHED_RESET_ON_FORK: a process that the thread starts does not inherit it.
  bool take_realtime() {
    if (o_.realtime_priority <= 0) return false;
    rlimit rtprio{};
    const bool root = ::geteuid() == 0;
    if (!root && (::getrlimit(RLIMIT_RTPRIO, &rtprio) != 0 || rtprio.rlim_cur == 0)) return false;
    sched_param sp{};
    sp.sched_priority =
        root ? o_.realtime_priority
             : static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(o_.realtime_priority), rtprio.rlim_cur));
    return ::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &sp) == 0;
  }

  const std::uint64_t serial_ = g_next_serial++;
  LinuxTimingOptions o_;
  Service service_;
};

}  // namespace

std::shared_ptr<ThreadTiming> make_linux_thread_timing(LinuxTimingOptions options) {
  return std::make_shared<LinuxThreadTiming>(std::move(options));
}

void make_current_thread_ordinary() {
  sched_param sp{};
  (void)::sched_setscheduler(0, SCHED_OTHER, &sp);
  // On Linux the nice value of PRIO_PROCESS with the process id is its main thread's.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice);
  // A thread's default slack is its starter's slack at the start: the main thread's is read.
  unsigned long slack = 50000;  // the kernel's default
  if (std::FILE* f = std::fopen("/proc/self/timerslack_ns", "re")) {
    unsigned long v = 0;
    if (std::fscanf(f, "%lu", &v) == 1 && v > 0) slack = v;
    std::fclose(f);
  }
  (void)::prctl(PR_SET_TIMERSLACK, slack, 0UL, 0UL, 0UL);
}

}  // namespace vorn::x11
