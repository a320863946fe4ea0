#include "common/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vorn {

Status write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(error_number_text(errno));
    }
    if (n == 0) return err("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

// Replaces `target` through `at` (a folder's descriptor, or AT_FDCWD): `target`, `dir` (the
// target's folder) and the temporary names are taken from there.
std::optional<ReplaceFailure> replace_at(int at, const std::filesystem::path& dir, const std::filesystem::path& target,
                                         std::string_view bytes, const ReplaceOptions& options) {
  namespace fs = std::filesystem;
  constexpr int kNameAttempts = 100;

  int fd = -1;
  fs::path tmp;  // the temporary file's name, while it has one
  auto failed = [&](ReplaceStep step, std::string text) -> std::optional<ReplaceFailure> {
    if (fd >= 0) (void)::close(fd);
    if (!tmp.empty()) ::unlinkat(at, tmp.c_str(), 0);
    return ReplaceFailure{step, std::move(text)};
  };

  // The temporary file: unnamed where the file system has them, else a new name beside the
  // target (never opened through a link).
  bool unnamed = false;
  if (options.unnamed) {
    fd = ::openat(at, dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0)
      unnamed = true;
    else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      return failed(ReplaceStep::temporary, error_number_text(errno));
    else if (errno == ENOENT && ::faccessat(at, dir.c_str(), F_OK, 0) != 0)
      return failed(ReplaceStep::temporary, error_number_text(ENOENT));
  }
  if (!unnamed) {
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
      fs::path name = options.temp_name();
      fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0)
        tmp = std::move(name);
      else if (errno != EEXIST)
        return failed(ReplaceStep::temporary, error_number_text(errno));
    }
    if (fd < 0) return failed(ReplaceStep::temporary, error_number_text(EEXIST));
  }

  // The content, on the disk.
  if (options.mode) (void)::fchmod(fd, *options.mode);
  if (auto written = write_all(fd, bytes); !written.ok()) return failed(ReplaceStep::temporary, written.error());
  if (::fsync(fd) != 0) return failed(ReplaceStep::temporary, error_number_text(errno));

  // An unnamed file is named through /proc (linkat with AT_EMPTY_PATH needs a privilege): the
  // target's own name when there is no target yet, else a name of its own that is renamed over it.
  if (unnamed) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), at, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno != EEXIST) return failed(ReplaceStep::place, error_number_text(errno));
      int e = EEXIST;
      for (int attempt = 0; attempt < kNameAttempts && e == EEXIST; ++attempt) {
        fs::path name = options.temp_name();
        e = ::linkat(AT_FDCWD, proc.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        if (e == 0) tmp = std::move(name);
      }
      if (e != 0) return failed(ReplaceStep::temporary, error_number_text(e));
    }
  }
  const int closed = ::close(fd);
  const int close_error = errno;
  fd = -1;
  if (closed != 0 && close_error != EINTR) return failed(ReplaceStep::temporary, error_number_text(close_error));

  // In place of the target, lasting.
  if (!tmp.empty() && ::renameat(at, tmp.c_str(), at, target.c_str()) != 0)
    return failed(ReplaceStep::place, error_number_text(errno));
  const int dfd = ::openat(at, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                           const ReplaceOptions& options) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  return replace_at(AT_FDCWD, dir, target, bytes, options);
}

std::optional<ReplaceFailure> replace_file_in(int folder, const std::string& name, std::string_view bytes,
                                              const ReplaceOptions& options) {
  return replace_at(folder, ".", name, bytes, options);
}

}  // namespace vorn
