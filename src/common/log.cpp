/*
 * Appends timestamped lines to a log under a process-wide data folder and measures time from an
 * instant fixed at first use. Each line asks for the folder anew, so lines written after
 * publishing go to the published place. The log lock is held while the folder lock is briefly
 * taken, never the other way round, so the two cannot deadlock.
 */
#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/file_write.h"

namespace vorn {
namespace {

std::mutex& data_dir_mutex() {
  // A function-local static is built at first use, so even code running during static
  // initialisation finds a ready mutex.
  static std::mutex m;
  return m;
}

std::optional<std::filesystem::path>& data_dir_cell() {
  static std::optional<std::filesystem::path> cell;
  return cell;
}

// Guards one line's whole writing, rotation included.
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

std::string local_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) return "0000-00-00 00:00:00";
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

}  // namespace

std::filesystem::path data_dir() {
  std::lock_guard lock(data_dir_mutex());
  const auto& cell = data_dir_cell();
  // The copy is made before the lock is released, so callers never hold a reference into the
  // guarded cell.
  return cell ? *cell : std::filesystem::path(".");
}

bool publish_data_dir(std::filesystem::path dir) {
  std::lock_guard lock(data_dir_mutex());
  auto& cell = data_dir_cell();
  // An empty path counts as published too, since only the optional's state is tested.
  if (cell) return false;
  cell = std::move(dir);
  return true;
}

void testing::override_data_dir(std::filesystem::path dir) {
  std::lock_guard lock(data_dir_mutex());
  auto& cell = data_dir_cell();
  if (dir.empty()) {
    cell.reset();
  } else {
    cell = std::move(dir);
  }
}

std::filesystem::path log_dir() { return data_dir() / "logs"; }

void write_log_line(std::string_view level, std::string_view message) {
  try {
    std::lock_guard lock(log_mutex());
    const std::filesystem::path folder = log_dir();
    const std::filesystem::path file = folder / "app.log";

    std::error_code ec;
    // A missing file sets ec, which skips rotation.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size > kLogRotateBytes) {
      // The rename replaces an existing app.log.1, so one older log is kept.
      std::filesystem::rename(file, folder / "app.log.1", ec);  // a failure leaves app.log
    }

    std::string line = local_time_text();
    // The 5 covers the two brackets, two spaces and the line feed.
    line.reserve(line.size() + level.size() + message.size() + 5);
    line += " [";
    line += level;
    line += "] ";
    line += message;
    line += '\n';

    int fd;
    do {
      // Opening per line makes the first line after a rotation create a new app.log.
      fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    (void)write_all(fd, line);  // a line that cannot be written is lost
    ::close(fd);
  } catch (...) {
    // The line is lost; logging never fails for its caller.
  }
}

std::chrono::steady_clock::time_point start_instant() {
  static const std::chrono::steady_clock::time_point instant = std::chrono::steady_clock::now();
  return instant;
}

std::int64_t elapsed_since_start_ms() {
  // Start is read before now; on a first call the reverse order could give a negative span.
  const auto start = start_instant();
  const auto now = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

void log_timing(std::string_view text) {
  try {
    const std::int64_t ms = elapsed_since_start_ms();  // before the log lock
    std::string message = "[+";
    message += std::to_string(ms);
    message += "ms] ";
    message += text;
    write_log_line("DO", message);
  } catch (...) {
  }
}

}  // namespace vorn
