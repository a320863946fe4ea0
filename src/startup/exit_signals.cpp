/*
 * Carries a signal from the handler to the main loop as one byte through a pipe: on_signal writes
 * it, take_exit_signal reads it back, exit_on_signal acts on it. The descriptors and the count are
 * atomics because the handler may interrupt any thread. install_exit_signals has to come first.
 */
#include "startup/exit_signals.h"

#include "common/log.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace vorn {
namespace {

std::atomic<int> g_read_fd{-1};
std::atomic<int> g_write_fd{-1};
std::atomic<int> g_count{0};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Async-signal-safe: a write to a non-blocking pipe, errno kept.
void on_signal(int signo) {
  const int saved = errno;
  // The count spans all three signals and taking one does not lower it: SIGINT, SIGTERM, SIGINT
  // reaches 3.
  if (g_count.fetch_add(1) + 1 >= 3) {
    ::signal(signo, SIG_DFL);
    ::raise(signo);
  }
  const unsigned char b = static_cast<unsigned char>(signo);
  const int fd = g_write_fd.load();
  if (fd >= 0) (void)!::write(fd, &b, 1);
  errno = saved;
}

}  // namespace

int install_exit_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Both ends are stored before any handler is installed, so that the first signal already finds
    // the pipe.
    g_read_fd.store(p[0]);
    g_write_fd.store(p[1]);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &sa, nullptr);
  });
  return g_read_fd.load();
}

int exit_signal_fd() { return g_read_fd.load(); }

int take_exit_signal() {
  const int fd = g_read_fd.load();
  if (fd < 0) return 0;
  unsigned char b = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe ends here too, as the read does not block.
    return 0;
  }
}

const char* exit_signal_name(int signo) {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "tin hieu khac";
  }
}

void exit_on_signal(Shell& shell, int signo) {
  write_log_line("INFO", std::string("nhan ") + exit_signal_name(signo) + ": thoat");
  shell.request_exit();
}

}  // namespace vorn
