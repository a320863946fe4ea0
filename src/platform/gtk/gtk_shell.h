#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: the two web-view windows with the pages served
// from the embedded assets under vorn://app/, the page bridge, the tray, file dialogs, start at
// login and the main loop. Nothing here is used by the engine or the commands; the program's entry builds it and
// hands it to the start-up as the application handle.
#include "platform/gtk/tray.h"
#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn::gtk {

// Opens the X11 display for GTK. Gives the error text when there is none (no $DISPLAY, or it
// cannot be opened); GTK is then unusable.
std::string init_display(int* argc, char*** argv);

struct Options {
  // WebKit automation (WebDriver) allowed and the web views built "controlled by automation".
  bool automation = false;
};

class GtkShell final : public Shell {
 public:
  // Answers one page command: true when a handler took it (it answers through `answer` exactly
  // once, from any thread); false for a name that is no command.
  using Answer = std::function<void(bool ok, std::string body)>;
  using CommandSink =
      std::function<bool(const std::string& cmd, const nlohmann::json& args, const std::string& window, Answer answer)>;
  // A close request of a window; true keeps the window (the close is cancelled).
  using CloseHandler = std::function<bool(const std::string& label)>;

  explicit GtkShell(Options options);
  ~GtkShell() override;

  void set_command_sink(CommandSink sink);
  void set_close_handler(CloseHandler handler);
  // What the tray menu's items do, and their texts; set before build_tray.
  void set_tray_actions(TrayActions actions);
  // The tray menu's texts in order ("" for the separator); empty without a tray.
  std::vector<std::string> tray_menu_texts();

  // Builds the windows whose configuration creates them at start (the main window), invisible.
  std::string create_start_windows();
  // Runs the main loop until request_exit; then gives the exit code (0).
  int run();
  // SIGTERM, SIGINT and SIGHUP are handed to `on_signal` on the main loop (with the signal's
  // number).
  void install_signal_handlers(std::function<void(int signo)> on_signal);
  // Shows, un-minimises and focuses the main window (the single-instance hand-over and the tray
  // call this on the main thread).
  void bring_forward();

  // ---- Shell ----
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void emit_json_text(const std::string& event, const std::string& json_text) override;
  bool has_window(const std::string& label) override;
  bool window_visible(const std::string& label) override;
  bool window_minimized(const std::string& label) override;
  void window_show(const std::string& label) override;
  void window_hide(const std::string& label) override;
  void window_minimize(const std::string& label) override;
  void window_toggle_maximize(const std::string& label) override;
  void window_close(const std::string& label) override;
  void window_start_drag(const std::string& label) override;
  void window_move(const std::string& label, int x, int y) override;
  std::optional<std::pair<int, int>> window_size(const std::string& label) override;
  void window_show_inactive(const std::string& label) override;
  bool window_content_fits(const std::string& label) override;
  void prepare_first_showing() override;
  std::string create_window(const std::string& label) override;
  std::string build_tray() override;
  void fit_main_window() override;
  void refresh_tray_menu() override;
  std::optional<std::string> pick_open_file(const std::string& title, const std::string& filter_name,
                                            const std::string& extension) override;
  std::optional<std::string> pick_save_file(const std::string& title, const std::string& filter_name,
                                            const std::string& extension, const std::string& suggested) override;
  std::string open_uri(const std::string& uri) override;
  Result<bool> autostart_enabled() override;
  Status autostart_enable() override;
  Status autostart_disable() override;
  void request_exit() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::gtk
