#pragma once
// Timer slack and priority of a timetable thread on Linux: the least timer slack (1 ns), then a
// real-time priority (SCHED_RR, not passed on to children) where the thread may take one itself
// (RLIMIT_RTPRIO, or privileged), else a lower nice value taken by the thread itself, else one
// asked of RealtimeKit on the system bus, else nothing. Every change is the thread's own and is
// given back by untune_current_thread.
//
// No limit is set on the process: Linux's RLIMIT_RTTIME binds every real-time thread of the
// process (WebKit's own among them) and every child started later, so RealtimeKit's real-time
// priority, which requires it, is never asked for. A real-time thread that runs on is held by the
// kernel's real-time throttling (sched_rt_runtime_us), and the player blocks between its waits.
//
// The bus is used off the thread being tuned: one worker of the timing object connects once (a
// connect that takes longer than the bus time-out is given up; it is tried again at most every
// 30 s), reads the service's limits once and sends each thread's request, so that a stalled bus
// never holds up the tuning of a thread. A thread that gives its tuning back while its request is
// being sent waits for the answer (at most the bus time-out), so that the request changes
// nothing after that, neither the thread nor one that takes its id once it has ended; a request
// not sent yet is taken back.
#include <memory>
#include <string>

#include "platform/timing.h"

namespace vorn::x11 {

struct LinuxTimingOptions {
  // The system bus's address; empty: the usual one (DBUS_SYSTEM_BUS_ADDRESS or the default).
  std::string system_bus;
  int realtime_priority = 5;  // taken by the thread itself where allowed; 0: never
  int nice = -10;             // asked for; of RealtimeKit, held at its MinNiceLevel
  int bus_timeout_ms = 500;   // for the connect and for each call to the service
};

std::shared_ptr<ThreadTiming> make_linux_thread_timing(LinuxTimingOptions options = {});

// Makes the calling thread an ordinary one of the process: no real-time priority, the nice value
// and timer slack of the main thread. For the threads of the X11 desktop that a tuned thread may
// start on its way (the screen-lock watcher, the spare-key keeper), which would otherwise inherit
// its priority and timer slack for the life of the process.
void make_current_thread_ordinary();

}  // namespace vorn::x11
