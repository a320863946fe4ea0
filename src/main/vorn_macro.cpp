// vorn-macro: the desktop program. One process with the GTK main loop on the main thread, the
// main window and the bar window with their pages, the tray, single instance and start at login.
//
//   vorn-macro [--hidden] [--page=NAME] [--automation]
//
// "--hidden" starts without showing the main window; "--automation" lets WebDriver
// (WebKitWebDriver) drive the pages and is off otherwise.
#include "engine/state.h"
#include "engine/hotkey/hotkeys.h"
#include "common/log.h"
#include "commands/app/call.h"
#include "common/identity.h"
#include "settings/i18n/i18n.h"
#include "settings/files.h"
#include "startup/dispatch.h"
#include "startup/exit_signals.h"
#include "startup/startup.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/single_instance.h"

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

bool has_arg(const std::vector<std::string>& args, const char* a) {
  for (const auto& s : args)
    if (s == a) return true;
  return false;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "vorn-macro: %s\n", text.c_str());
  return 1;
}

// One program per user and data folder (the folder in its one spelling, made when missing). A
// start that cannot have single instance runs without it; the note says why in the log.
vorn::gtk::InstanceClaim claim_single_instance(const std::vector<std::string>& args) {
  using namespace vorn;
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  auto dir = make_data_dir();
  // No data folder: set-up ends the program with the reason.
  if (!dir.ok()) return gtk::InstanceClaim{};
  const std::string identifier(kAppIdentifier);
  auto folder = gtk::instance_folder(std::getenv("XDG_RUNTIME_DIR"), identifier, getuid(),
                                     std::filesystem::temp_directory_path(ec).string());
  if (!folder.ok()) return gtk::InstanceClaim{true, -1, folder.error(), {}};
  return gtk::claim_instance(gtk::instance_socket_path(folder.value(), identifier, dir->resolved.string()), args, cwd);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn;
  (void)start_instant();
  const std::vector<std::string> args(argv, argv + argc);

  // No display, no program (the simulated desktop is for the no-input test mode only).
  if (auto backend = choose_backend(); !backend.ok()) return fail(backend.error());

  // A second start hands its arguments over to the running program and ends.
  const gtk::InstanceClaim claim = claim_single_instance(args);
  if (!claim.first) return claim.failure.empty() ? 0 : fail(claim.failure);
  // Hand-overs are taken from here on (the window comes forward once the program runs).
  static gtk::InstanceServer* instance_server = new gtk::InstanceServer(claim.fd);

  g_set_prgname("vorn-macro");
  g_set_application_name("Vorn Macro");
  if (auto failure = gtk::init_display(&argc, &argv); !failure.empty()) return fail(failure);

  gtk::Options options;
  options.automation = has_arg(args, "--automation");
  // Never destroyed: engine threads may still use it while the process ends.
  auto* shell = new gtk::GtkShell(options);

  shell->set_command_sink([shell](const std::string& cmd, const nlohmann::json& cmd_args, const std::string& window,
                                  gtk::GtkShell::Answer answer) {
    CommandCall call;
    call.name = cmd;
    call.args = cmd_args;
    call.window = window;
    call.shell = shell;
    call.responder = Responder([answer](CommandAnswer a) { answer(a.ok, std::move(a.body)); });
    return invoke_dispatcher(std::move(call));
  });
  shell->set_close_handler([shell](const std::string& label) { return on_close_requested(*shell, label); });
  gtk::TrayActions tray;
  tray.open = [shell] { show_main_window(*shell); };
  tray.settings = [shell] {
    show_main_window(*shell);
    shell->emit("nav", nlohmann::json("settings"));
  };
  tray.quit = [shell] { shell->request_exit(); };
  tray.text = [](const char* key) { return translate(key); };
  shell->set_tray_actions(std::move(tray));

  if (auto failure = shell->create_start_windows(); !failure.empty()) return fail("khong chay duoc app: " + failure);
  if (auto ready = start_native_side(*shell, args); !ready.ok()) return fail("khong chay duoc app: " + ready.error());

  instance_server->on_hand_over([shell](const std::vector<std::string>&, const std::string&) {
    // The second start's arguments and folder are not used: it only brings the window forward.
    show_main_window(*shell);
  });
  if (!claim.note.empty()) write_log_line("LOI", "khong co che do mot phien: " + claim.note);
  if (!instance_server->failure().empty())
    write_log_line("LOI", "khong co che do mot phien: " + instance_server->failure());
  shell->install_signal_handlers([shell](int signo) { exit_on_signal(*shell, signo); });

  const int code = shell->run();
  exit_handler();
  wait_hotkey_workers();
  std::fflush(stdout);
  return code;
}
