#pragma once
// Timer slack and priority of a timetable thread on Linux: the least timer slack (1 ns), then a
// real-time priority through RealtimeKit on the system bus where it is offered, else one the
// thread may take itself (RLIMIT_RTPRIO, or privileged), else a lower nice value (through
// RealtimeKit, then by the thread itself), else nothing. A real-time thread that runs past the
// soft RLIMIT_RTTIME without blocking goes back to ordinary scheduling (SIGXCPU). The service's
// limits (its constant properties) are read once per timing object; the request for a thread is
// made for each thread.
#include <memory>
#include <string>

#include "platform/timing.h"

namespace vorn::x11 {

struct LinuxTimingOptions {
  // The system bus's address; empty: the usual one (DBUS_SYSTEM_BUS_ADDRESS or the default).
  std::string system_bus;
  int realtime_priority = 5;  // asked for, held at the service's MaxRealtimePriority
  int nice = -10;             // asked for, held at the service's MinNiceLevel
  int bus_timeout_ms = 500;   // per call to the service
};

std::shared_ptr<ThreadTiming> make_linux_thread_timing(LinuxTimingOptions options = {});

}  // namespace vorn::x11
