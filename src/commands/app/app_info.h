#pragma once
// What the shell's own commands need to know about the process: the product as configured, the
// process arguments, and what `ui_ready` starts.
#include "common/identity.h"
#include "platform/shell.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The process's command-line arguments, the program path first. Start-up records them; until
// then (and in tests that record none) they are read from /proc/self/cmdline.
void set_process_args(std::vector<std::string> args);
std::vector<std::string> process_args();
// True when one argument is exactly `arg`.
bool has_process_arg(std::string_view arg);
// The rest of the first argument that begins with "--page=", or none.
std::optional<std::string> start_page_arg(const std::vector<std::string>& args);

// What `ui_ready` starts on a new thread with the application handle (the window watchdog).
// Start-up installs it; without one, `ui_ready` only writes its timing line.
void set_ui_ready_action(std::function<void(Shell&)> action);

// The file:// URI of a local folder (made absolute; bytes outside the unreserved set and "/"
// percent-encoded).
std::string file_uri_of(const std::string& path);

}  // namespace vorn
