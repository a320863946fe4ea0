/*
 * Keeps in memory what the program asks of its shell, so that a test can read it back or wait for
 * it. Both emit paths end in record, which appends to one event list and wakes the waiters; window
 * operations write a line to a call log and, where there is a flag for them, change the entry
 * under the window's label. One mutex guards the events, windows, calls and exit count, so program
 * threads and a test thread may use the object at once. Readers get copies, so a result stays
 * valid while more is recorded.
 */
#include "platform/sim/headless_shell.h"

namespace vorn {

HeadlessShell::HeadlessShell() {
  windows_["main"] = WindowFlags{false, false, 0, 0, 720, 480};
  windows_["bar"] = WindowFlags{false, false, 0, 0, 400, 48};
}

void HeadlessShell::record(Event e) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The lock ends with this block, before the notification, so that a woken waiter does not run
    // straight into a held mutex.
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

void HeadlessShell::emit(const std::string& event, const nlohmann::json& payload) {
  // Indent -1 writes the payload on one line. The replace handler substitutes invalid UTF-8 in a
  // string; the default handler would throw out of emit.
  record(Event{event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

void HeadlessShell::emit_json_text(const std::string& event, const std::string& json_text) {
  // The text is kept as received, without the parse of the inherited default, so member order and
  // spacing reach the test unchanged.
  record(Event{event, json_text});
}

bool HeadlessShell::has_window(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  return windows_.count(label) != 0;
}

bool HeadlessShell::window_visible(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

bool HeadlessShell::window_minimized(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.minimized;
}

void HeadlessShell::window_show(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  // The call is logged before the look-up, so an operation on an unknown label still shows in
  // calls() although it changes no flag.
  calls_.push_back("show " + label);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.visible = true;
  it->second.minimized = false;
}

void HeadlessShell::window_show_inactive(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  calls_.push_back("show_inactive " + label);
  auto it = windows_.find(label);
  // Unlike window_show this leaves `minimized` alone: a minimised window shown this way reports
  // both flags as true.
  if (it != windows_.end()) it->second.visible = true;
}

void HeadlessShell::window_hide(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  calls_.push_back("hide " + label);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.visible = false;
}

void HeadlessShell::window_minimize(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  calls_.push_back("minimize " + label);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.minimized = true;
}

void HeadlessShell::window_toggle_maximize(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  // There is no flag for the maximised state; the log line is the only trace.
  calls_.push_back("toggle_maximize " + label);
}

void HeadlessShell::window_close(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  calls_.push_back("close " + label);
  // The entry goes away altogether, so has_window turns false and a later window_show only logs.
  // set_window can add the label again.
  windows_.erase(label);
}

void HeadlessShell::window_move(const std::string& label, int x, int y) {
  std::lock_guard<std::mutex> lk(mu_);
  calls_.push_back("move " + label + " " + std::to_string(x) + "," + std::to_string(y));
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.x = x;
  it->second.y = y;
}

std::optional<std::pair<int, int>> HeadlessShell::window_size(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return std::make_pair(it->second.w, it->second.h);
}

void HeadlessShell::request_exit() {
  std::lock_guard<std::mutex> lk(mu_);
  ++exits_;
}

std::vector<HeadlessShell::Event> HeadlessShell::events() {
  std::lock_guard<std::mutex> lk(mu_);
  return events_;
}

std::vector<HeadlessShell::Event> HeadlessShell::events_named(const std::string& name) {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<Event> out;
  for (const Event& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

void HeadlessShell::clear_events() {
  std::lock_guard<std::mutex> lk(mu_);
  events_.clear();
}

bool HeadlessShell::wait_for_event(const std::string& name, const std::function<bool(const std::string&)>& pred,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mu_);
  // The predicate runs once before any waiting, which is why events already kept count; call
  // clear_events first to wait for a fresh one. `pred` runs with mu_ held, so it must not call
  // back into this shell.
  return cv_.wait_for(lk, timeout, [&] {
    for (const Event& e : events_) {
      if (e.name == name && pred(e.payload)) return true;
    }
    return false;
  });
}

std::optional<HeadlessShell::WindowFlags> HeadlessShell::window(const std::string& label) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void HeadlessShell::set_window(const std::string& label, std::optional<WindowFlags> flags) {
  std::lock_guard<std::mutex> lk(mu_);
  // Flags add the window or overwrite the one there; none removes it. Neither is written to the
  // call log, which holds only what came through the shell's window operations.
  if (flags) {
    windows_[label] = *flags;
  } else {
    windows_.erase(label);
  }
}

std::vector<std::string> HeadlessShell::calls() {
  std::lock_guard<std::mutex> lk(mu_);
  return calls_;
}

int HeadlessShell::exit_requests() {
  std::lock_guard<std::mutex> lk(mu_);
  return exits_;
}

}  // namespace vorn
