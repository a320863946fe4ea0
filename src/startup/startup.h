#pragma once
// Start-up, set-up and shut-down of the native side, shared by the desktop program and the
// headless driver: the choice of the platform backend (the only place that names one), the
// set-up sequence, the main window's showing paths, the close handling of the main window and
// the exit handler.
#include "common/result.h"
#include "platform/shell.h"

#include <string>
#include <vector>

namespace vorn {

enum class Backend { x11, sim };

// The no-input test mode: true only when VORN_MACRO_NO_INPUT is exactly "1"; read once. It
// chooses the simulated backend and nothing else asks it.
bool no_input_mode();

// The simulated desktop in the no-input test mode; otherwise X11, which needs a display: with
// $DISPLAY empty or unset the answer is the error text (the program must not run the real
// program on the simulated desktop).
Result<Backend> choose_backend();

// Installs the platform objects of the backend for the engine. Gives the error text when the
// X11 display cannot be used (nothing is installed then).
Status install_backend(Backend backend);

// True when one argument is exactly "--hidden".
bool hidden_switch(const std::vector<std::string>& args);

// The set-up hook, run once before any window is shown: data folder and its "logs" folder, the
// start log line, settings and language, the database, start at login, the start-hidden
// decision, the delayed showing, close_to_tray reset, the engine clock, the hotkey worker. Takes
// the data folder's lock first (folder_lock.h: one process per data folder) and, on X11, lets go
// of what the XTEST devices still hold from a killed earlier run (logged). Fails only when the
// data folder or its "logs" folder cannot be had, or another process holds the folder.
Status setup(Shell& shell, bool hidden);

// The start of the native side for a shell that is built but not yet running its event loop:
// records the process arguments, picks and installs the backend, makes `ui_ready` start the
// window watchdog, and runs the set-up with the "--hidden" switch. A failure means the program
// cannot run ("khong chay duoc app"). The desktop program and vorn-drive both start this way;
// the shell then delivers page commands to `invoke_dispatcher` (startup/dispatch.h), close requests
// to `on_close_requested`, and calls `exit_handler` when the application exits.
Status start_native_side(Shell& shell, const std::vector<std::string>& args);

// The showing paths of the main window (each runs on a thread of its own).
void window_watchdog(Shell& shell);
void delayed_show_task(Shell& shell, bool hidden);
// Starts the creation of the secondary windows on a new thread, at most once per process.
void start_secondary_windows(Shell& shell);

// The close handling of the main window, for a close request of the window `label`. Gives true
// when the close is cancelled (the window was hidden; the program goes on, reachable through the
// tray); false when the close goes ahead (another window, or the application was asked to exit
// with code 0).
bool on_close_requested(Shell& shell, const std::string& label);

// The exit handler, on the application's exit: stops a recording or playback and the hook
// thread.
void exit_handler();

}  // namespace vorn
