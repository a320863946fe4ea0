#pragma once
// Prompt wake-ups for a thread that keeps a timetable (the player). One implementation per
// system (Linux: src/platform/x11/thread_timing_linux.h); the backend is chosen in src/startup.

namespace vorn {

class ThreadTiming {
 public:
  virtual ~ThreadTiming() = default;
  // Asks the system, for the calling thread, for the least timer slack and a higher scheduling
  // priority than ordinary threads get. Never fails and never waits on another process: where
  // nothing is allowed the thread stays as it was.
  virtual void tune_current_thread() = 0;
  // Gives the calling thread back what tune_current_thread changed, before the thread ends.
  virtual void untune_current_thread() {}
};

}  // namespace vorn
