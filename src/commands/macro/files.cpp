// Reading a document for import and writing one for export.
#include "commands/macro/edit.h"
#include "common/error_text.h"
#include "common/file_write.h"
#include "common/json_reader.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

Error os_error(int e) { return err(error_number_text(e)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_import_file(const std::string& path) {
  // A NUL would cut the name short and name another file.
  if (path.find('\0') != std::string::npos) return err(std::string(kErrBadFile));
  // O_NONBLOCK: opening a FIFO that has no writer must not wait; the file is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return err(std::string(kErrBadFile));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return err(std::string(kErrBadFile));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImportBytes) return err(std::string(kErrTooBig));

  // At most one byte past the limit: a file that grew after the size test is refused from what
  // was read.
  std::string text;
  const std::size_t cap = kMaxImportBytes + 1;
  text.resize(std::min<std::size_t>(cap, static_cast<std::size_t>(st.st_size) + 1));
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() >= cap) break;
      text.resize(std::min<std::size_t>(cap, text.size() * 2 + 4096));
    }
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::string(kErrBadFile));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (got > kMaxImportBytes) return err(std::string(kErrTooBig));
  if (!is_valid_utf8(text)) return err(std::string(kErrBadFile));
  return text;
}

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel allows for one path

// Follows `path` while it is a symbolic link and gives what the last link names (which may not
// exist: a dangling link names the file to create). A chain longer than the kernel would follow
// is a loop (ELOOP).
Result<std::filesystem::path> follow_links(std::filesystem::path path) {
  for (int hops = 0;; ++hops) {
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) != 0) {
      if (errno == ENOENT) return path;
      return os_error(errno);
    }
    if (!S_ISLNK(lst.st_mode)) return path;
    if (hops >= kMaxLinkHops) return os_error(ELOOP);
    std::string to(static_cast<std::size_t>(lst.st_size > 0 ? lst.st_size : 255) + 1, '\0');
    ssize_t n;
    for (;;) {
      n = ::readlink(path.c_str(), to.data(), to.size());
      if (n < 0) return os_error(errno);
      if (static_cast<std::size_t>(n) < to.size()) break;
      to.resize(to.size() * 2);
    }
    to.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(to);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

// The temporary names of this program beside a target: ".NAME.tmp-PID-N".
bool temp_name_pid(const std::string& name, long& pid) {
  if (name.size() < 2 || name[0] != '.') return false;
  const auto mark = name.rfind(".tmp-");
  if (mark == std::string::npos || mark < 1) return false;
  std::size_t i = mark + 5, digits = 0;
  long value = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i, ++digits) {
    if (value > 100'000'000) return false;
    value = value * 10 + (name[i] - '0');
  }
  if (digits == 0 || i >= name.size() || name[i] != '-') return false;
  std::size_t rest = 0;
  for (++i; i < name.size(); ++i, ++rest)
    if (name[i] < '0' || name[i] > '9') return false;
  if (rest == 0) return false;
  pid = value;
  return true;
}

// Removes what an earlier export of this program left in `dir` when it was killed between
// naming its temporary file and renaming it: our names, regular files of this user, of a
// process that no longer runs.
void remove_stale_temporaries(const std::filesystem::path& dir) {
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return;
  DIR* d = ::fdopendir(dfd.get());
  if (!d) return;
  (void)dfd.release();
  const long self = static_cast<long>(::getpid());
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    long pid = 0;
    if (!temp_name_pid(name, pid) || pid == self || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    (void)::unlinkat(::dirfd(d), name.c_str(), 0);
  }
  ::closedir(d);
}

std::atomic<bool> g_use_unnamed_temp{true};

}  // namespace

namespace testing {
void set_export_unnamed_temp(bool allowed) { g_use_unnamed_temp.store(allowed); }
}  // namespace testing

Status write_file_replacing(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  static std::atomic<unsigned> counter{0};
  // A NUL would cut the name short and write another file.
  if (path.find('\0') != std::string::npos) return os_error(EINVAL);
  // A link is followed: the document it names is replaced (or, when it names nothing yet,
  // created), never the link itself. What exists and is no regular file (a folder, a device, a
  // FIFO) is never replaced.
  auto followed = follow_links(fs::path(path));
  if (!followed.ok()) return std::move(followed).take_error();
  const fs::path target = followed.value();
  struct stat tst {};
  const bool exists = ::stat(target.c_str(), &tst) == 0;
  if (exists && !S_ISREG(tst.st_mode)) return os_error(S_ISDIR(tst.st_mode) ? EISDIR : EINVAL);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string base = target.filename().string();
  if (base.empty()) return os_error(EISDIR);

  remove_stale_temporaries(dir);

  // The document is written into an unnamed file of the target's folder, which gets a name only
  // once it is complete: a process killed while writing leaves nothing in the folder. Where the
  // file system has no unnamed files, a name of our own beside the target (same folder, so the
  // rename cannot cross file systems); a kill leaves that behind until the next export into the
  // folder removes it. An existing document keeps its permissions.
  ReplaceOptions options;
  options.temp_name = [&] {
    return dir / ("." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  };
  options.unnamed = g_use_unnamed_temp.load();
  if (exists) options.mode = tst.st_mode & 07777;
  if (auto failed = replace_file(target, text, options)) return err(std::move(failed->text));
  return {};
}

}  // namespace vorn
