#pragma once
// A shell without windows or an event loop, for the tests (vorn-drive has a shell of its own):
// every event is kept (name and payload as compact JSON text); the windows "main" and "bar" exist
// as flags that the window operations change; exit requests are counted.
#include <condition_variable>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace vorn {

class HeadlessShell : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON text
  };
  struct WindowFlags {
    bool visible = false;
    bool minimized = false;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
  };
  // The windows "main" and "bar" exist, hidden; the bar is 400 x 48.
  HeadlessShell();

  void emit(const std::string& event, const nlohmann::json& payload) override;
  void emit_json_text(const std::string& event, const std::string& json_text) override;

  bool has_window(const std::string& label) override;
  bool window_visible(const std::string& label) override;
  bool window_minimized(const std::string& label) override;
  void window_show(const std::string& label) override;
  void window_show_inactive(const std::string& label) override;
  void window_hide(const std::string& label) override;
  void window_minimize(const std::string& label) override;
  void window_toggle_maximize(const std::string& label) override;
  void window_close(const std::string& label) override;
  void window_move(const std::string& label, int x, int y) override;
  std::optional<std::pair<int, int>> window_size(const std::string& label) override;
  void request_exit() override;

  // ---- for tests ----
  std::vector<Event> events();
  // Events of one name, oldest first.
  std::vector<Event> events_named(const std::string& name);
  void clear_events();
  // Waits until an event of the name satisfying `pred` (on its payload text) has been emitted
  // (counting those already kept); false on time-out.
  bool wait_for_event(const std::string& name, const std::function<bool(const std::string&)>& pred,
                      std::chrono::milliseconds timeout);
  std::optional<WindowFlags> window(const std::string& label);
  // Adds or removes a window.
  void set_window(const std::string& label, std::optional<WindowFlags> flags);
  // Names of window operations in call order ("show main", "hide bar", "move bar 760,12", ...).
  std::vector<std::string> calls();
  int exit_requests();

 private:
  void record(Event e);
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::map<std::string, WindowFlags> windows_;
  std::vector<std::string> calls_;
  int exits_ = 0;
};

}  // namespace vorn
