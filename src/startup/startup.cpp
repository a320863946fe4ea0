#include "startup/startup.h"

#include "engine/platform.h"
#include "engine/state.h"
#include "engine/hotkey/hotkeys.h"
#include "store/db.h"
#include "common/log.h"
#include "commands/app/app_info.h"
#include "settings/files.h"
#include "settings/folder_lock.h"
#include "settings/language.h"
#include "settings/settings_store.h"
#include "platform/sim/sim_backend.h"
#include "platform/x11/hotkey_x11.h"
#include "platform/x11/inject_x11.h"
#include "platform/x11/spare_keys.h"
#include "platform/x11/stale_input.h"
#include "platform/x11/thread_timing_linux.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/xwayland.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace vorn {

namespace {

std::atomic<bool> g_secondary_started{false};
std::atomic<bool> g_x11_installed{false};
// On X11: the log line of the session found when the backend was installed, and its level.
std::string g_session_line;
const char* g_session_level = "INFO";

// What a killed earlier run left held through XTest is let go (and logged) before anything here
// can play.
void release_stale_input() {
  if (!g_x11_installed.load()) return;
  // Spare keys that a killed earlier run left mapped to its characters get their empty mapping,
  // and keyboards whose auto-repeat it left off get their state from before.
  if (auto stale = x11::restore_stale_spare_keys(); stale.ok()) {
    if (stale.value().keys > 0)
      write_log_line("INFO", "tra lai " + std::to_string(stale.value().keys) + " phim du phong tu lan chay truoc");
    if (stale.value().repeats > 0)
      write_log_line("INFO", "tra lai che do lap phim cua " + std::to_string(stale.value().repeats) +
                                 " ban phim tu lan chay truoc");
  } else {
    write_log_line("LOI", "khong tra lai duoc phim du phong/che do lap phim tu lan chay truoc: " + stale.error());
  }
  auto released = x11::release_stale_xtest_input();
  if (!released.ok()) {
    write_log_line("LOI", "khong kiem tra duoc phim/nut con giu: " + released.error());
    return;
  }
  if (released.value().empty()) return;
  std::string what;
  for (unsigned k : released.value().keys) what += (what.empty() ? "" : " ") + ("phim " + std::to_string(k));
  for (unsigned b : released.value().buttons) what += (what.empty() ? "" : " ") + ("nut " + std::to_string(b));
  write_log_line("INFO", "tha phim/nut con giu tu lan chay truoc: " + what);
}

// Starts a detached thread; a thread that cannot be started is logged.
void spawn_detached(const char* what, std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    write_log_line("LOI", std::string("khong tao duoc luong ") + what + ": " + e.what());
  }
}

void create_secondary_windows(Shell& shell) {
  // The bar window is the one window that is not created at start.
  const std::string label = "bar";
  if (shell.has_window(label)) return;
  const std::string failure = shell.create_window(label);
  if (failure.empty())
    log_timing("tao cua so phu: " + label);
  else
    write_log_line("LOI", "khong tao duoc cua so " + label + ": " + failure);
}

}  // namespace

bool no_input_mode() {
  static const bool on = [] {
    const char* v = std::getenv("VORN_MACRO_NO_INPUT");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return on;
}

Result<Backend> choose_backend() {
  if (no_input_mode()) return Backend::sim;
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return Backend::x11;
  return err("khong co man hinh X11 (DISPLAY trong); chuong trinh can mot phien X11");
}

Status install_backend(Backend backend) {
  Platform p;
  if (backend == Backend::sim) {
    p = make_sim_platform();
  } else {
    auto hotkeys = x11::make_x11_hotkeys();
    if (!hotkeys.ok()) return std::move(hotkeys).take_error();
    // Under XWayland the capture sources refuse to install; start-up says which session it is.
    auto session = x11::read_session_kind();
    g_session_line = session.ok() ? x11::session_log_line(session.value()) : "khong doc duoc phien: " + session.error();
    g_session_level = session.ok() ? "INFO" : "LOI";
    p.new_capture = [] { return x11::make_x11_capture(); };
    p.keyboard = std::shared_ptr<CaptureSource>(x11::make_x11_capture());
    p.desktop = std::shared_ptr<Desktop>(x11::make_x11_desktop());
    p.new_injector = []() -> std::unique_ptr<InputInjector> {
      auto injector = x11::make_x11_injector();
      if (!injector.ok()) {
        write_log_line("LOI", "khong mo duoc bo phat phim chuot: " + injector.error());
        return nullptr;
      }
      return std::move(injector.value());
    };
    p.hotkeys = std::shared_ptr<HotkeyService>(std::move(hotkeys.value()));
    p.files = std::make_shared<FileChoice>();
    p.timing = x11::make_linux_thread_timing();
  }
  g_x11_installed.store(backend == Backend::x11);
  install_platform(std::move(p));
  return {};
}

bool hidden_switch(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--hidden") return true;
  return false;
}

Status setup(Shell& shell, bool hidden) {
  // The data folder and its log folder.
  auto dir = make_data_dir();
  if (!dir.ok()) return std::move(dir).take_error();
  // One process per data folder (in its one spelling), for the life of the process; the folder
  // is used and shown as it was given.
  if (auto locked = lock_data_folder(dir->resolved); !locked.ok()) return locked;
  publish_data_dir(dir->given);
  remove_stale_settings_temporaries();

  // The start line of the log and, on X11, the session's; then what a killed earlier run left held
  // or lent is given back.
  write_log_line("INFO", "khoi dong " + std::string(kProductName) + " " + std::string(kProductVersion));
  if (g_x11_installed.load() && !g_session_line.empty()) write_log_line(g_session_level, g_session_line);
  release_stale_input();

  // The settings (defaults on any failure) and the current language.
  load_settings();
  set_language(settings_snapshot().lang);

  // The database; a failure is logged there and the program goes on without it.
  open_macro_db(data_file_path("app.db"));

  // Start at login as the settings want it.
  apply_autostart(shell);

  // The tray icon; a menu or icon that cannot be built ends set-up.
  if (auto tray = shell.build_tray(); !tray.empty()) return err(tray);

  // The start-hidden decision.
  const bool hide = hidden || settings_snapshot().start_hidden;
  set_start_hidden(hide);

  // The main window's size and place for the monitor the user works on; a window to be shown
  // has its page drawn before it appears.
  if (shell.has_window("main")) {
    shell.fit_main_window();
    if (!hide) shell.prepare_first_showing();
  }

  // The delayed showing: 4 s from now the main window is shown unless the start is hidden or it
  // is shown already, and the bar window is made.
  spawn_detached("hien cua so", [&shell, hide] { delayed_show_task(shell, hide); });

  // The timing line of the finished ground work.
  log_timing("nen xong (CSDL da mo)");

  // close_to_tray is off after every start.
  if (settings_snapshot().close_to_tray) (void)settings_update(shell, nlohmann::json{{"close_to_tray", false}});

  // The engine's clock counts from here.
  (void)clock_ms();

  // The global hotkeys, registered on a worker of their own.
  spawn_hotkey_worker(shell, false);

  // The timing line of the end of set-up.
  log_timing("setup: xong");
  return {};
}

Status start_native_side(Shell& shell, const std::vector<std::string>& args) {
  (void)start_instant();
  set_process_args(args);
  auto backend = choose_backend();
  if (!backend.ok()) return std::move(backend).take_error();
  if (auto installed = install_backend(backend.value()); !installed.ok()) return installed;
  set_ui_ready_action([](Shell& s) { window_watchdog(s); });
  return setup(shell, hidden_switch(args));
}

void delayed_show_task(Shell& shell, bool hidden) {
  std::this_thread::sleep_for(std::chrono::seconds(4));
  if (!hidden && !main_window_shown()) show_main_window(shell);
  start_secondary_windows(shell);
}

void window_watchdog(Shell& shell) {
  if (!start_hidden() && !main_window_shown()) {
    if (shell.has_window("main")) {
      bool fitted = false;
      for (int i = 0; i < 75; ++i) {
        if (shell.window_content_fits("main")) {
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
          fitted = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!fitted) write_log_line("LOI", "cua so: noi dung chua khop co sau 1,5 giay, van hien");
    }
    if (!main_window_shown()) show_main_window(shell);
  }
  start_secondary_windows(shell);
}

void start_secondary_windows(Shell& shell) {
  if (g_secondary_started.exchange(true)) return;
  spawn_detached("tao cua so phu", [&shell] { create_secondary_windows(shell); });
}

bool on_close_requested(Shell& shell, const std::string& label) {
  if (label != "main") return false;
  if (!settings_snapshot().close_to_tray || has_process_arg("--from-ondrel")) {
    shell.request_exit();
    return false;
  }
  shell.window_hide("main");
  return true;
}

void exit_handler() {
  engine_shutdown();
  // No playback runs any more: the spare keys' mappings are given back before the program ends.
  if (g_x11_installed.load()) x11::restore_all_spare_keys();
}

}  // namespace vorn
