#pragma once
// One running program per user and data folder. The first start takes an exclusive lock on
// "<socket>.lock" in a folder that only the user can enter and listens on the Unix socket beside
// it; a second start finds the lock held, connects, hands over its arguments and working folder,
// and ends. The lock, not the socket, says whether a program runs: the kernel lets go of it when
// the program ends however it ends, and a socket file left behind is replaced.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"

#include <glib.h>

namespace vorn::gtk {

// The folder of the socket and its lock: `runtime_dir` (XDG_RUNTIME_DIR; may be null) when it is
// an absolute path of a real folder (not a symbolic link) that belongs to `uid` and that nobody
// else may enter; otherwise "<temp>/<identifier>-<uid>", created with mode 0700 when missing and
// checked the same way. The error (for the log) says why there is none.
Result<std::string> instance_folder(const char* runtime_dir, const std::string& identifier, unsigned uid,
                                    const std::string& temp);

// The socket's path in `folder` for the data folder `data_dir` (in its one spelling).
std::string instance_socket_path(const std::string& folder, const std::string& identifier, const std::string& data_dir);

struct InstanceClaim {
  bool first = true;    // false: this start ends (handed over, or `failure`)
  int fd = -1;          // the listening socket of the first start (-1 when it could not be had)
  std::string note;     // first start without single instance: why, for the log
  std::string failure;  // not first and not handed over: the text for the user (exit non-zero)
};

// The longest hand-over that the program reads: its line without the line's end, in bytes.
inline constexpr std::size_t kMaxHandOver = 256 * 1024;

// Claims the instance at `socket_path`, or hands `args` and `cwd` over to the program that holds
// it. A holder that takes no hand-over within `patience` (stopped, hung) gives `failure`,
// naming its pid. A hand-over longer than kMaxHandOver is not sent, and one that the holder
// answers as too long is not tried again: `failure` then gives its length and the limit.
InstanceClaim claim_instance(const std::string& socket_path, const std::vector<std::string>& args,
                             const std::string& cwd,
                             std::chrono::milliseconds patience = std::chrono::milliseconds(6000));

// A second start's hand-over.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// The hand-over in one line of the socket, or nothing when the line is not one: a JSON object
// whose "args" (when present) is an array of texts and whose "cwd" (when present) is a text.
// Lines nested deeper than kMaxTextNesting are refused before they are parsed.
std::optional<HandOver> read_hand_over(std::string_view line);

using SecondInstance = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

// Serves the listening socket on a thread of its own, so that no peer can stall the main loop:
// each connection has 2 s in all to send its line, at most 16 are served at once, and only
// connections of the same user are heard. A valid hand-over is queued; the handler gets the queue
// on the main loop (hand-overs that came before it was set included), and each is answered "ok"
// once it has been taken there. A line past kMaxHandOver is answered "qua dai <limit>";
// anything else is closed unanswered.
class InstanceServer {
 public:
  // Takes the socket; hand-overs go to `context` (null: the default main context). When its
  // thread cannot be had the socket is closed at once (second starts then find nobody to answer)
  // and failure() says why.
  explicit InstanceServer(int listen_fd, GMainContext* context = nullptr);
  ~InstanceServer();  // stops the thread and closes the socket
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  void on_hand_over(SecondInstance handler);
  // Empty while the socket is served; else why it is not (for the log).
  const std::string& failure() const { return failure_; }

  struct State;

 private:
  std::shared_ptr<State> state_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::string failure_;
};

}  // namespace vorn::gtk
