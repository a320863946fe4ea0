#pragma once
// The socket descriptors this process has open, for the tests that count the connections a
// piece of the program keeps (or leaks).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace vorn::test {

inline std::set<int> open_sockets() {
  std::set<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(e.path().filename().c_str());
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) out.insert(fd);
  }
  return out;
}

}  // namespace vorn::test
