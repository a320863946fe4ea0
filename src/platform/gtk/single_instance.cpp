#include "platform/gtk/single_instance.h"

#include "common/error_text.h"
#include "common/json_reader.h"
#include "common/lock_holder.h"
#include "platform/gtk/own_files.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorn::gtk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxClients = 16;
constexpr std::size_t kMaxQueued = 16;
constexpr auto kClientTime = std::chrono::seconds(2);     // to send the line
constexpr auto kDeliveryTime = std::chrono::seconds(10);  // for the main loop to take it

bool make_address(const std::string& path, sockaddr_un& addr, socklen_t& len) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// The server's answer to a hand-over past its limit: "qua dai <limit>".
constexpr std::string_view kTooLong = "qua dai ";

enum class Exchange { answered, refused, timed_out, too_long };

struct Outcome {
  Exchange exchange = Exchange::refused;
  std::size_t limit = 0;  // too_long: the server's limit
};

// The outcome of the server's answer line.
Outcome answer_of(std::string_view line) {
  if (line == "ok") return {Exchange::answered};
  if (line.substr(0, kTooLong.size()) == kTooLong) {
    std::size_t limit = 0;
    for (char c : line.substr(kTooLong.size())) {
      if (c < '0' || c > '9') return {Exchange::refused};
      limit = limit * 10 + static_cast<std::size_t>(c - '0');
    }
    return {Exchange::too_long, limit};
  }
  return {Exchange::refused};
}

// Sends the hand-over and waits for the answer, all before `deadline`. A server that stops
// reading (a hand-over past its limit) may have answered before it hung up.
Outcome hand_over(int fd, const std::string& message, Clock::time_point deadline) {
  std::size_t off = 0;
  while (off < message.size()) {
    ssize_t n = ::send(fd, message.data() + off, message.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) break;
    if (n < 0 && errno != EAGAIN) return {Exchange::refused};
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, milliseconds_until(deadline)) == 0) return {Exchange::timed_out};
  }
  std::string reply;
  char buf[64];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      reply.append(buf, static_cast<std::size_t>(n));
      if (auto nl = reply.find('\n'); nl != std::string::npos) return answer_of(std::string_view(reply).substr(0, nl));
      if (reply.size() > sizeof buf) return {Exchange::refused};
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) return {Exchange::refused};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, milliseconds_until(deadline)) == 0) return {Exchange::timed_out};
  }
}

std::string too_long_text(std::size_t length, std::size_t limit) {
  return "mot ban Vorn Macro khac dang chay nhung cac doi so qua dai de chuyen cho no: " + std::to_string(length) +
         " byte, toi da " + std::to_string(limit) + " byte";
}

std::string not_answering_text(const std::string& pid) {
  const std::string who = pid.empty() ? std::string() : " (pid " + pid + ")";
  const std::string target = pid.empty() ? std::string(" <pid>") : " " + pid;
  return "mot ban Vorn Macro khac dang chay" + who + " nhung khong tra loi; cho no chay tiep (kill -CONT" + target +
         ") hoac ket thuc no (kill" + target + ") roi chay lai";
}

// The first start's socket, with the lock held: a socket file left by an earlier program is
// replaced.
InstanceClaim listen_at(const std::string& path, const sockaddr_un& addr, socklen_t len) {
  (void)::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return InstanceClaim{true, -1, "socket: " + error_number_text(errno), {}};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0) {
    const int e = errno;
    ::close(fd);
    return InstanceClaim{true, -1, "khong mo duoc socket " + path + ": " + error_number_text(e), {}};
  }
  return InstanceClaim{true, fd, {}, {}};
}

}  // namespace

Result<std::string> instance_folder(const char* runtime_dir, const std::string& identifier, unsigned uid,
                                    const std::string& temp) {
  if (runtime_dir && runtime_dir[0] == '/' && open_own_folder(runtime_dir, uid, Privacy::private_, false).ok())
    return std::string(runtime_dir);
  // No usable runtime folder: one of our own in the temporary folder. Whoever made it first
  // decides; one that is not ours and private is not used.
  const std::string own = (temp.empty() ? std::string("/tmp") : temp) + "/" + identifier + "-" + std::to_string(uid);
  auto folder = open_own_folder(own, uid, Privacy::private_, true);
  if (!folder.ok()) return std::move(folder).take_error();
  return own;
}

std::string instance_socket_path(const std::string& folder, const std::string& identifier,
                                 const std::string& data_dir) {
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data_dir.c_str(), -1);
  std::string path = folder + "/" + identifier + "." + std::string(hash, 16);
  g_free(hash);
  return path;
}

InstanceClaim claim_instance(const std::string& socket_path, const std::vector<std::string>& args,
                             const std::string& cwd, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  sockaddr_un addr;
  socklen_t len = 0;
  if (!make_address(socket_path, addr, len))
    return InstanceClaim{true, -1, "duong dan socket qua dai: " + socket_path, {}};
  const std::string lock_path = socket_path + ".lock";
  const int lock = open_lock_file(lock_path, 0600);
  if (lock < 0) return InstanceClaim{true, -1, "khong mo duoc " + lock_path + ": " + error_number_text(errno), {}};

  nlohmann::json msg = {{"args", args}, {"cwd", cwd}};
  const std::string message = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::size_t length = message.size() - 1;
  for (;;) {
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      // Ours for the life of the process: the lock file stays open.
      write_lock_holder(lock);
      InstanceClaim claim = listen_at(socket_path, addr, len);
      if (claim.fd < 0) ::close(lock);
      return claim;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const std::string why = "khong khoa duoc " + lock_path + ": " + error_number_text(errno);
      ::close(lock);
      return InstanceClaim{true, -1, why, {}};
    }
    // A program holds the instance: hand over to it. Its socket may not be there yet (it is
    // starting) or its queue may be full (it does not accept): tried again until the deadline.
    // A hand-over that it would not read is not sent.
    if (length > kMaxHandOver) {
      ::close(lock);
      return InstanceClaim{false, -1, {}, too_long_text(length, kMaxHandOver)};
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      const std::string why = "socket: " + error_number_text(errno);
      ::close(lock);
      return InstanceClaim{true, -1, why, {}};
    }
    Outcome outcome;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && peer_is_us(fd))
      outcome = hand_over(fd, message, deadline);
    ::close(fd);
    if (outcome.exchange == Exchange::answered || outcome.exchange == Exchange::too_long) {
      ::close(lock);
      return InstanceClaim{
          false, -1, {}, outcome.exchange == Exchange::too_long ? too_long_text(length, outcome.limit) : std::string()};
    }
    if (outcome.exchange == Exchange::timed_out || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string pid = read_lock_holder(lock);
  ::close(lock);
  return InstanceClaim{false, -1, {}, not_answering_text(pid)};
}

std::optional<HandOver> read_hand_over(std::string_view line) {
  if (json_text_nesting(line) > kMaxTextNesting) return std::nullopt;
  const nlohmann::json msg = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (!msg.is_object()) return std::nullopt;
  HandOver h;
  if (auto a = msg.find("args"); a != msg.end()) {
    if (!a->is_array()) return std::nullopt;
    for (const auto& v : *a) {
      if (!v.is_string()) return std::nullopt;
      h.args.push_back(v.get<std::string>());
    }
  }
  if (auto c = msg.find("cwd"); c != msg.end()) {
    if (!c->is_string()) return std::nullopt;
    h.cwd = c->get<std::string>();
  }
  return h;
}

// ---- the server -----------------------------------------------------------------------------

struct InstanceServer::State {
  GMainContext* context = nullptr;   // ref held
  int delivered_pipe[2] = {-1, -1};  // a byte each time the main loop has taken hand-overs
  std::mutex mu;
  SecondInstance handler;                                // under mu
  std::deque<std::pair<std::uint64_t, HandOver>> queue;  // under mu, with their numbers
  std::uint64_t next = 0;                                // under mu: the last number given
  std::uint64_t delivered = 0;                           // under mu: the last number taken
  bool posted = false;                                   // under mu: a delivery waits on the main loop

  ~State() {
    g_main_context_unref(context);
    for (int fd : delivered_pipe)
      if (fd >= 0) ::close(fd);
  }

  // Queues a hand-over; gives its number, or 0 when the queue is full.
  std::uint64_t queue_up(HandOver h, const std::shared_ptr<State>& self) {
    std::lock_guard<std::mutex> lk(mu);
    if (queue.size() >= kMaxQueued) return 0;
    queue.emplace_back(++next, std::move(h));
    post_locked(self);
    return next;
  }

  // With mu held.
  void post_locked(const std::shared_ptr<State>& self) {
    if (posted || !handler || queue.empty()) return;
    posted = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto& st = **static_cast<std::shared_ptr<State>*>(data);
          std::deque<std::pair<std::uint64_t, HandOver>> got;
          SecondInstance fn;
          {
            std::lock_guard<std::mutex> lk(st.mu);
            got.swap(st.queue);
            fn = st.handler;
            st.posted = false;
          }
          for (const auto& [n, h] : got) fn(h.args, h.cwd);
          {
            std::lock_guard<std::mutex> lk(st.mu);
            if (!got.empty()) st.delivered = std::max(st.delivered, got.back().first);
          }
          (void)!::write(st.delivered_pipe[1], "d", 1);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<State>(self), [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
  }
};

namespace {

struct Client {
  int fd;
  std::string line;
  Clock::time_point deadline;
  std::uint64_t number = 0;  // its hand-over's, once queued: answered when the main loop took it
};

// The wake pipe, the delivery pipe and the listening socket come first in the poll set; then
// the connections (fds[kFirstClient + i] is clients[i]).
constexpr std::size_t kFirstClient = 3;

// The poll set for the next wait; gives the wait's timeout (-1: none), the nearest deadline.
int watch(int listen_fd, int wake_fd, const InstanceServer::State& state, const std::vector<Client>& clients,
          std::vector<pollfd>& fds) {
  fds.clear();
  fds.push_back({wake_fd, POLLIN, 0});
  fds.push_back({state.delivered_pipe[0], POLLIN, 0});
  fds.push_back({listen_fd, static_cast<short>(clients.size() < kMaxClients ? POLLIN : 0), 0});
  int timeout = -1;
  for (const auto& c : clients) {
    // A queued connection waits for the main loop, not for its peer: what the peer does now
    // (more bytes, hanging up) must not wake the loop again and again.
    fds.push_back({c.number ? -1 : c.fd, POLLIN, 0});
    const int left = milliseconds_until(c.deadline);
    timeout = timeout < 0 ? left : std::min(timeout, left);
  }
  return timeout;
}

// The number of the last hand-over that the main loop took; the delivery pipe is emptied when
// it woke the wait.
std::uint64_t taken_hand_overs(InstanceServer::State& state, bool woken) {
  char buf[64];
  if (woken)
    while (::read(state.delivered_pipe[0], buf, sizeof buf) > 0) {
    }
  std::lock_guard<std::mutex> lk(state.mu);
  return state.delivered;
}

// Reads what the peer sent; a whole line that is a hand-over is queued. Whether the connection
// is done with: the line refused (or no room for it), past the limit (answered as too long) or
// the peer gone.
bool read_line(Client& c, const std::shared_ptr<InstanceServer::State>& state) {
  char buf[4096];
  const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  if (n <= 0) return n == 0 || (errno != EAGAIN && errno != EINTR);
  // Only the new bytes are searched for the line's end.
  const std::size_t from = c.line.size();
  c.line.append(buf, static_cast<std::size_t>(n));
  const std::size_t nl = c.line.find('\n', from);
  if (std::min(nl, c.line.size()) > kMaxHandOver) {
    const std::string answer = std::string(kTooLong) + std::to_string(kMaxHandOver) + "\n";
    (void)::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return true;
  }
  if (nl == std::string::npos) return false;
  c.line.resize(nl);
  auto h = read_hand_over(c.line);
  c.number = h ? state->queue_up(std::move(*h), state) : 0;
  c.deadline = Clock::now() + kDeliveryTime;
  return c.number == 0;  // refused, or no room: closed unanswered
}

// One connection after the wait: a queued one is answered "ok" once the main loop has taken its
// hand-over, another reads what came. Whether it is done with (also once its time is up).
bool serve_client(Client& c, short revents, std::uint64_t delivered,
                  const std::shared_ptr<InstanceServer::State>& state) {
  if (c.number) {
    if (c.number <= delivered) {
      (void)::send(c.fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
      return true;
    }
  } else if (revents && read_line(c, state)) {
    return true;
  }
  return Clock::now() >= c.deadline;
}

// Closes the connections that are done with; the others keep their order.
void close_done(std::vector<Client>& clients, const std::vector<bool>& done) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (done[i]) {
      ::close(clients[i].fd);
      continue;
    }
    // Never moved onto itself: that empties a partly read line.
    if (kept != i) clients[kept] = std::move(clients[i]);
    ++kept;
  }
  clients.resize(kept);
}

// Takes new connections while there is room; other users' are closed unheard.
void accept_new(int listen_fd, std::vector<Client>& clients) {
  while (clients.size() < kMaxClients) {
    const int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) break;
    if (!peer_is_us(c)) {
      ::close(c);
      continue;
    }
    clients.push_back(Client{c, {}, Clock::now() + kClientTime});
  }
}

// Serves until `wake_fd` is readable. A connection sends its line within kClientTime; a valid
// hand-over is then answered "ok" once the main loop has taken it, so that a second start learns
// when the program does not answer (its main loop hangs) as when it is stopped.
void serve(int listen_fd, int wake_fd, std::shared_ptr<InstanceServer::State> state) {
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  for (;;) {
    const int timeout = watch(listen_fd, wake_fd, *state, clients, fds);
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    const std::uint64_t delivered = taken_hand_overs(*state, fds[1].revents != 0);
    std::vector<bool> done(clients.size(), false);
    for (std::size_t i = 0; i < clients.size(); ++i)
      done[i] = serve_client(clients[i], fds[kFirstClient + i].revents, delivered, state);
    close_done(clients, done);
    if (fds[2].revents & POLLIN) accept_new(listen_fd, clients);
  }
}

}  // namespace

InstanceServer::InstanceServer(int listen_fd, GMainContext* context)
    : state_(std::make_shared<State>()), listen_fd_(listen_fd) {
  state_->context = g_main_context_ref(context ? context : g_main_context_default());
  if (listen_fd_ < 0) return;
  ::fcntl(listen_fd_, F_SETFL, ::fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
  auto fail = [this](const std::string& why) {
    failure_ = why;
    for (int* fd : {&wake_[0], &wake_[1], &listen_fd_, &state_->delivered_pipe[0], &state_->delivered_pipe[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  };
  if (::pipe2(state_->delivered_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    state_->delivered_pipe[0] = state_->delivered_pipe[1] = -1;
    fail("pipe: " + error_number_text(errno));
    return;
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    wake_[0] = wake_[1] = -1;
    fail("pipe: " + error_number_text(errno));
    return;
  }
  try {
    thread_ = std::thread(serve, listen_fd_, wake_[0], state_);
  } catch (const std::system_error& e) {
    fail(std::string("khong tao duoc luong cua socket: ") + e.what());
  }
}

InstanceServer::~InstanceServer() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int fd : {wake_[0], wake_[1], listen_fd_})
    if (fd >= 0) ::close(fd);
}

void InstanceServer::on_hand_over(SecondInstance handler) {
  std::lock_guard<std::mutex> lk(state_->mu);
  state_->handler = std::move(handler);
  state_->post_locked(state_);
}

}  // namespace vorn::gtk
