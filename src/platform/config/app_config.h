#pragma once
// The program's built-in application configuration: its identity, the two windows that host the
// pages, the pages' content security policy and which of the desktop shell's own operations the
// pages may call. Nothing here is read from a file; it is fixed when the program is built and
// read-only afterwards (any thread may read it without a lock).
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/identity.h"

namespace vorn {

// One window template. Sizes are logical pixels.
struct WindowEntry {
  std::string_view label;  // "main", "bar"
  std::string_view page;   // the embedded page, without the leading "/": "index.html"
  std::string_view title;
  double width = 0;  // inner size
  double height = 0;
  std::optional<double> min_width;  // minimum inner size, when the window has one
  std::optional<double> min_height;
  bool created_at_start = false;  // the shell creates it when it starts (else: the secondary-window step)
  bool visible = false;           // visible when created
  bool focus = false;             // takes the keyboard focus when created
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool decorations = false;  // native frame and title bar
  bool always_on_top = false;
  bool skip_taskbar = false;  // left out of the taskbar (and the pager)
  bool shadow = true;
  bool centred = false;  // centred on the screen when created
};

// The window entries in their order: "main", then "bar".
std::span<const WindowEntry> window_entries();
// The entry with this label, or null.
const WindowEntry* window_entry(std::string_view label);

// The content security policy of one page (a key of the asset table, e.g. "/index.html"): one line
// of eight directives separated by "; ", with the page's script digests (asset_digests) added to
// script-src. The pages connect to their own origin only: their commands travel as script
// messages, which no policy governs.
std::string content_security_policy(std::string_view page_key);

// The shell's own operations are the names that start with "shell:"; the program's own commands
// are every other name and are always allowed. Only these are granted to the pages:
//   "shell:listen", "shell:unlisten"             the pages' event subscriptions
//   "shell:start_drag", "shell:toggle_maximize"  the drag region (a press and move, a double click)
bool is_shell_operation(std::string_view name);
// True only for the granted shell operations above; false for every other name.
bool shell_operation_allowed(std::string_view op);
// The error text with which a refused shell operation is rejected:
// "khong duoc phep goi `shell:close`".
std::string shell_operation_denied_text(std::string_view op);

}  // namespace vorn
