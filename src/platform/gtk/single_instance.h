#pragma once
// One running program per user (and per data folder when APP_DATA_DIR names one): the first start
// binds an abstract Unix socket named from the identifier and the uid; a second start connects,
// hands over its arguments and working folder, and ends.
#include <functional>
#include <string>
#include <vector>

namespace vorn::gtk {

// The socket's name (without the leading NUL of the abstract namespace).
std::string instance_socket_name(const std::string& identifier, unsigned uid, const std::string& data_dir_override);

struct InstanceClaim {
  bool first = true;  // false: a running program took the hand-over; this start ends with 0
  int fd = -1;        // the listening socket of the first start (-1 when it could not be had)
  std::string note;   // why there is no socket, for the log
};

InstanceClaim claim_instance(const std::string& name, const std::vector<std::string>& args, const std::string& cwd);

// Accepts hand-overs on the main loop; `on_second` runs on the main thread with the second
// start's arguments and working folder. Only connections of the same user are heard.
using SecondInstance = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;
void watch_instance_socket(int fd, SecondInstance on_second);

}  // namespace vorn::gtk
