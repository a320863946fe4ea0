#include "settings/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/error_text.h"
#include "common/file_write.h"
#include "common/log.h"

namespace vorn {
namespace {

Error errno_error(int e) { return err(error_number_text(e)); }

Status write_file(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error(errno);
  Status st = write_all(fd, bytes);
  if (st && sync && ::fsync(fd) != 0) st = errno_error(errno);
  if (::close(fd) != 0 && st && errno != EINTR) st = errno_error(errno);
  return st;
}

std::optional<std::string> home_dir(const EnvLookup& env) {
  if (auto h = env("HOME"); h && !h->empty()) return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> process_env(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

}  // namespace

Status write_whole_file(const std::filesystem::path& path, std::string bytes) {
  const std::string owned = std::move(bytes);
  return write_file(path, owned, false);
}

Status write_whole_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  return write_file(path, bytes, true);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error(errno);
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return errno_error(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::filesystem::path> resolve_data_dir(const EnvLookup& env) {
  if (auto d = env("APP_DATA_DIR"); d && !d->empty()) return std::filesystem::path(*d);
  std::filesystem::path base;
  if (auto x = env("XDG_DATA_HOME"); x && !x->empty() && (*x)[0] == '/') {
    base = *x;
  } else {
    auto home = home_dir(env);
    if (!home) return err("khong tim thay thu muc nha cua nguoi dung");
    base = std::filesystem::path(*home) / ".local" / "share";
  }
  return base / std::string(kAppIdentifier);
}

Result<std::filesystem::path> resolve_data_dir() { return resolve_data_dir(process_env); }

Result<DataFolder> make_data_dir(const EnvLookup& env) {
  auto dir = resolve_data_dir(env);
  if (!dir) return std::move(dir).take_error();
  std::error_code ec;
  std::filesystem::create_directories(*dir / "logs", ec);
  if (ec) return err(error_code_text(ec));
  auto real = std::filesystem::canonical(*dir, ec);
  if (ec) return err(error_code_text(ec));
  return DataFolder{std::move(*dir), std::move(real)};
}

Result<DataFolder> make_data_dir() { return make_data_dir(process_env); }

Result<std::filesystem::path> prepare_data_dir(const EnvLookup& env) {
  auto dir = make_data_dir(env);
  if (!dir) return std::move(dir).take_error();
  publish_data_dir(dir->given);
  return data_dir();
}

std::filesystem::path data_file_path(std::string_view name) { return data_dir() / std::string(name); }

}  // namespace vorn
