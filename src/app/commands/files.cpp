// Reading a document for import and writing one for export.
#include "app/commands/edit.h"
#include "app/model/json_reader.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

Error os_error(int e) { return err(std::string(std::strerror(e)) + " (" + std::to_string(e) + ")"); }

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

Status write_file_replacing(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  static std::atomic<unsigned> counter{0};
  // A NUL would cut the name short and write another file.
  if (path.find('\0') != std::string::npos) return os_error(EINVAL);
  fs::path target(path);
  // A link is followed: the document it names is replaced, not the link. What exists and is no
  // regular file (a folder, a device, a FIFO) is never replaced.
  struct stat lst {};
  if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    std::error_code ec;
    fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  struct stat tst {};
  if (::stat(target.c_str(), &tst) == 0 && !S_ISREG(tst.st_mode)) return os_error(S_ISDIR(tst.st_mode) ? EISDIR : EINVAL);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string base = target.filename().string();
  if (base.empty()) return os_error(EISDIR);

  // A name of our own beside the target: same folder, so the rename cannot cross file systems.
  int fd_raw = -1;
  fs::path tmp;
  for (int attempt = 0; attempt < 100 && fd_raw < 0; ++attempt) {
    tmp = dir / ("." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fd_raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_raw < 0 && errno != EEXIST) return os_error(errno);
  }
  if (fd_raw < 0) return os_error(EEXIST);
  Fd fd(fd_raw);
  auto fail = [&](int e) -> Status {
    ::close(fd.release());
    ::unlink(tmp.c_str());
    return os_error(e);
  };

  // An existing document keeps its permissions.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd.get(), st.st_mode & 07777);

  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) {
      ::close(fd.release());
      ::unlink(tmp.c_str());
      return err("failed to write whole buffer");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return os_error(e);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return os_error(e);
  }
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) (void)::fsync(dfd.get());
  return {};
}

}  // namespace vorn
