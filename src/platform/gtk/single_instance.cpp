#include "platform/gtk/single_instance.h"

#include <glib-unix.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorn::gtk {

namespace {

constexpr std::size_t kMaxMessage = 256 * 1024;

socklen_t make_address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // sun_path[0] stays 0: abstract namespace
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

void set_timeout(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to a line feed (not kept).
bool read_line(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl);
      return true;
    }
    if (out.size() > kMaxMessage) return false;
  }
}

}  // namespace

std::string instance_socket_name(const std::string& identifier, unsigned uid, const std::string& data_dir_override) {
  std::string name = identifier + "." + std::to_string(uid);
  if (!data_dir_override.empty()) {
    // A program on another data folder is another instance.
    gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data_dir_override.c_str(), -1);
    name += ".";
    name.append(hash, 16);
    g_free(hash);
  }
  return name;
}

InstanceClaim claim_instance(const std::string& name, const std::vector<std::string>& args, const std::string& cwd) {
  sockaddr_un addr;
  const socklen_t len = make_address(name, addr);
  for (int attempt = 0; attempt < 40; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return InstanceClaim{true, -1, std::string("socket: ") + std::strerror(errno)};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      if (::listen(fd, 8) == 0) return InstanceClaim{true, fd, {}};
      const int e = errno;
      ::close(fd);
      return InstanceClaim{true, -1, std::string("listen: ") + std::strerror(e)};
    }
    if (errno != EADDRINUSE) {
      const int e = errno;
      ::close(fd);
      return InstanceClaim{true, -1, std::string("bind: ") + std::strerror(e)};
    }
    ::close(fd);
    // Someone holds the name: hand over to it.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return InstanceClaim{true, -1, std::string("socket: ") + std::strerror(errno)};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      if (!peer_is_us(fd)) {
        ::close(fd);
        return InstanceClaim{true, -1, "the instance socket belongs to another user"};
      }
      set_timeout(fd, 5000);
      nlohmann::json msg = {{"args", args}, {"cwd", cwd}};
      std::string reply;
      const bool done = write_all(fd, msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n") &&
                        read_line(fd, reply) && reply == "ok";
      ::close(fd);
      if (done) return InstanceClaim{false, -1, {}};
    } else {
      ::close(fd);
    }
    // The holder is ending or not answering yet: try again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return InstanceClaim{true, -1, "no answer from the running instance"};
}

void watch_instance_socket(int fd, SecondInstance on_second) {
  if (fd < 0) return;
  auto* handler = new SecondInstance(std::move(on_second));
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint listen_fd, GIOCondition, gpointer data) -> gboolean {
        int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return G_SOURCE_CONTINUE;
        if (!peer_is_us(c)) {
          ::close(c);
          return G_SOURCE_CONTINUE;
        }
        set_timeout(c, 1000);
        std::string line;
        const bool got = read_line(c, line);
        nlohmann::json msg = got ? nlohmann::json::parse(line, nullptr, false) : nlohmann::json();
        if (got) (void)write_all(c, "ok\n");
        ::close(c);
        if (!msg.is_object()) return G_SOURCE_CONTINUE;
        std::vector<std::string> args;
        if (auto a = msg.find("args"); a != msg.end() && a->is_array())
          for (const auto& v : *a)
            if (v.is_string()) args.push_back(v.get<std::string>());
        std::string cwd = msg.value("cwd", std::string());
        (*static_cast<SecondInstance*>(data))(args, cwd);
        return G_SOURCE_CONTINUE;
      },
      handler, [](gpointer data) { delete static_cast<SecondInstance*>(data); });
}

}  // namespace vorn::gtk
