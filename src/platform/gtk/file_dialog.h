#pragma once
// The open and save dialogs of the export and import commands. A dialog is shown on the main
// loop without a main loop of its own (no gtk_native_dialog_run): the loop keeps drawing the
// windows, ending on a signal and handling the main window's close while the user picks a file.
// The asking worker thread waits for the answer. Each pick has a dialog of its own: a second
// export or import while a dialog is open opens a second one, and each answers its own pick.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorn::gtk {

struct FileDialogRequest {
  bool save = false;
  std::string title;        // empty: the system's default title
  std::string filter_name;  // the one file-type filter
  std::string extension;    // without the dot; added to a chosen save name that has none
  std::string suggested;    // save dialog: the proposed file name
};

class FileDialogs {
 public:
  FileDialogs();
  ~FileDialogs();
  FileDialogs(const FileDialogs&) = delete;
  FileDialogs& operator=(const FileDialogs&) = delete;

  // From a worker thread: shows a dialog of its own on the main loop, transient for the window
  // that `parent` gives there (may be none), and waits for the user. The chosen path, or nothing
  // when the user cancels, when asked from the main thread itself, or when the dialogs are
  // closed meanwhile.
  std::optional<std::string> pick(const FileDialogRequest& request, std::function<GtkWindow*()> parent);

  // Main thread: every open dialog goes away as cancelled.
  void cancel_open();
  // Main thread, when the program ends: cancels the open dialogs and every pick still waiting;
  // later picks answer nothing at once.
  void close_all();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Test seam: VORN_TEST_DIALOG answers every file dialog without showing it, with "cancel" as a
// cancelled dialog and any other value as the chosen path. Nothing when it is not set.
std::optional<std::optional<std::string>> test_dialog_answer();

}  // namespace vorn::gtk
