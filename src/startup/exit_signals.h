#pragma once
// SIGTERM, SIGINT and SIGHUP end the program in order, as quit_app does: the recording in
// progress is stored, the playback stops and releases every key and button it holds, the hook
// thread ends. Nothing of that may run inside a signal handler, so the handler only writes the
// signal's number into a pipe (the self-pipe); the program's main loop reads it and asks the
// application to exit (exit_on_signal), and the exit handler then runs where it always does.
//
// vorn-drive polls exit_signal_fd() beside its standard input. The desktop program may instead
// hand the three signals to its own loop (g_unix_signal_add) and call exit_on_signal from there.
#include "platform/shell.h"

namespace vorn {

// Installs the handlers of SIGTERM, SIGINT and SIGHUP once per process and gives the read end of
// the pipe (non-blocking, close-on-exec): readable while a signal waits to be taken. -1 when the
// pipe cannot be made; the signals then keep their default action. A third signal that arrives
// before the program has ended ends it at once (the default action), for an exit that hangs.
int install_exit_signals();
// The read end of the pipe, -1 before install_exit_signals.
int exit_signal_fd();
// Takes one waiting signal from the pipe: its number, or 0 when none waits.
int take_exit_signal();

// "SIGTERM", "SIGINT", "SIGHUP", else "tin hieu khac".
const char* exit_signal_name(int signo);

// The orderly exit on signal `signo`, for any shell: logs "INFO" "nhan SIGTERM: thoat" and
// asks the application to exit exactly as quit_app does (Shell::request_exit); the shell runs
// exit_handler when its loop ends. Runs on the main loop, never in a signal handler.
void exit_on_signal(Shell& shell, int signo);

}  // namespace vorn
