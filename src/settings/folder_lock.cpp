#include "settings/folder_lock.h"

#include "common/error_text.h"
#include "common/lock_holder.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace vorn {
namespace {

struct Held {
  std::mutex mu;
  std::map<std::string, int> fds;  // folder -> the open lock file; never closed
};

Held& held() {
  static Held* h = new Held;  // never destroyed: the locks last until the process ends
  return *h;
}

}  // namespace

Status lock_data_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(dir, ec);
  const std::string key = (ec ? dir : abs.lexically_normal()).string();
  auto& h = held();
  std::lock_guard<std::mutex> lk(h.mu);
  if (h.fds.count(key)) return {};
  const auto path = dir / kFolderLockFile;
  const int fd = open_lock_file(path.string(), 0644);
  if (fd < 0) return err(error_number_text(errno) + ": " + path.string());
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    if (e == EWOULDBLOCK) {
      const std::string pid = read_lock_holder(fd);
      ::close(fd);
      return err("thu muc du lieu dang duoc tien trinh khac dung" +
                 (pid.empty() ? std::string() : " (pid " + pid + ")") + ": " + dir.string());
    }
    ::close(fd);
    return err(error_number_text(e) + ": " + path.string());
  }
  write_lock_holder(fd);
  h.fds[key] = fd;
  return {};
}

}  // namespace vorn
