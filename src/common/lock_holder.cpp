/*
 * Opens a lock file and stores a pid in it as decimal text at offset 0; taking the lock is left to
 * the caller.
 */
#include "common/lock_holder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {

int open_lock_file(const std::string& path, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void write_lock_holder(int fd) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Without truncation, writing 7 over 12345 would leave "7", a line feed and "345", which
  // read_lock_holder rejects as no number.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
}

std::string read_lock_holder(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return {};
  std::string s(buf, static_cast<std::size_t>(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return {};
  return s;
}

}  // namespace vorn
