#pragma once
// A hung bus daemon for the tests of what the program does when a D-Bus bus never answers: a
// listening socket that takes every connection and reads nothing from it. Anybody may connect
// (the socket is 0777), so that threads of an ordinary user and processes of another user reach
// it too.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

class StalledBus {
 public:
  // Listens at `path` (its folder must exist).
  explicit StalledBus(const std::filesystem::path& path) : path_(path.string()) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0 || path_.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) return;
    ::chmod(path_.c_str(), 0777);
    ok_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) {
          taken_.push_back(c);
          ++*connections_;
        }
      }
    });
  }
  ~StalledBus() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : taken_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  StalledBus(const StalledBus&) = delete;
  StalledBus& operator=(const StalledBus&) = delete;

  bool ok() const { return ok_; }
  std::string address() const { return "unix:path=" + path_; }
  // The connections taken so far.
  int connections() const { return connections_->load(); }
  // The count itself, for threads that may outlive the bus.
  std::shared_ptr<const std::atomic<int>> connection_count() const { return connections_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::shared_ptr<std::atomic<int>> connections_ = std::make_shared<std::atomic<int>>(0);
  std::vector<int> taken_;  // the acceptor's only, until it has ended
  std::thread thread_;
};

}  // namespace vorn::test
