#pragma once
// The desktop shell as the native side sees it: the "application handle" that engine, commands
// and settings are given. The GTK shell implements it for the program; vorn-drive's shell writes
// events and window operations out, and the tests' headless shell keeps them; neither has
// windows.
//
// Every method has a harmless default so that a new operation can be added without breaking
// other implementations.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace vorn {

// The failure with which a shell answers a call of a name that is no command (the dispatcher
// took none of it); every shell answers it in these words.
inline std::string unknown_command_text(std::string_view name) { return "khong co lenh `" + std::string(name) + "`"; }

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event to every page. Never blocks; a failure to emit is dropped.
  virtual void emit(const std::string& event, const nlohmann::json& payload) {
    (void)event;
    (void)payload;
  }

  // Sends an event whose payload is already written as JSON text, so that the members keep the
  // writer's order (the engine state). The default parses the text and hands it to emit.
  virtual void emit_json_text(const std::string& event, const std::string& json_text) {
    emit(event, nlohmann::json::parse(json_text, nullptr, false));
  }

  // Main window ("main") and bar window ("bar").
  virtual bool has_window(const std::string& label) {
    (void)label;
    return false;
  }
  virtual bool window_visible(const std::string& label) {
    (void)label;
    return false;
  }
  virtual bool window_minimized(const std::string& label) {
    (void)label;
    return false;
  }
  virtual void window_show(const std::string& label) { (void)label; }  // show, un-minimise, focus
  virtual void window_hide(const std::string& label) { (void)label; }
  virtual void window_minimize(const std::string& label) { (void)label; }
  virtual void window_toggle_maximize(const std::string& label) { (void)label; }
  virtual void window_close(const std::string& label) { (void)label; }
  virtual void window_start_drag(const std::string& label) { (void)label; }
  // Places the bar window; called with the bar's chosen position.
  virtual void window_move(const std::string& label, int x, int y) {
    (void)label;
    (void)x;
    (void)y;
  }

  // Outer size of a window (width, height) in desktop pixels, or none when unknown.
  virtual std::optional<std::pair<int, int>> window_size(const std::string& label) {
    (void)label;
    return std::nullopt;
  }
  // Shows a window without giving it the focus (the bar: always on top, never activated, not in
  // the task bar). The default shows it the ordinary way.
  virtual void window_show_inactive(const std::string& label) { window_show(label); }

  // Whether the web content of a window fills it (the page has drawn itself). The window watchdog
  // polls it before it shows the main window.
  virtual bool window_content_fits(const std::string& label) {
    (void)label;
    return true;
  }
  // Has the main window's page drawn while the window is still unseen, so that its first showing
  // finds it painted; until then the main window's content does not count as fitting. Set-up
  // calls it unless the start is hidden.
  virtual void prepare_first_showing() {}
  // Builds a window that is not created at start (the bar window) from its configuration; the
  // window stays invisible. Gives an error text, or empty on success.
  virtual std::string create_window(const std::string& label) {
    (void)label;
    return {};
  }

  // Builds the tray icon and its menu in the current language (set-up, once). Gives an error text
  // when the menu or the icon cannot be built; a desktop without a tray host is no error.
  virtual std::string build_tray() { return {}; }
  // Refreshes the tray menu's texts after a language change.
  virtual void refresh_tray_menu() {}

  // Sizes and places the main window for the monitor the user works on (set-up, once, before the
  // window is first shown).
  virtual void fit_main_window() {}

  // Native file dialogs: the chosen path, or none when the user cancels.
  virtual std::optional<std::string> pick_open_file(const std::string& title, const std::string& filter_name,
                                                    const std::string& extension) {
    (void)title;
    (void)filter_name;
    (void)extension;
    return std::nullopt;
  }
  virtual std::optional<std::string> pick_save_file(const std::string& title, const std::string& filter_name,
                                                    const std::string& extension, const std::string& suggested) {
    (void)title;
    (void)filter_name;
    (void)extension;
    (void)suggested;
    return std::nullopt;
  }

  // Hands a file:// URI to the desktop's default handler. Gives an error text or empty.
  virtual std::string open_uri(const std::string& uri) {
    (void)uri;
    return {};
  }

  // Start at login (the desktop's autostart registration): whether it is on, and switching it.
  // The defaults report "off" and switch nothing.
  virtual Result<bool> autostart_enabled() { return false; }
  virtual Status autostart_enable() { return {}; }
  virtual Status autostart_disable() { return {}; }

  // Ends the event loop (the exit handler then runs).
  virtual void request_exit() {}
};

}  // namespace vorn
