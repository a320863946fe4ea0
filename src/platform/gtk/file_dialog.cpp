/*
 * Shows file dialogs on the main loop while worker threads wait for the answers. pick registers a
 * Waiter, queues State::show and blocks on the waiter's future; the user's response runs
 * on_response and then finish, which takes the dialog down and fulfils the promise. The list of
 * open dialogs belongs to the main thread and has no lock, while the closed flag and the waiting
 * picks are shared under mu. close_all reaches a pick in either stage, with its dialog shown or
 * still queued.
 */
#include "platform/gtk/file_dialog.h"

#include "platform/gtk/main_thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn::gtk {

namespace {

// One pick waiting for its answer, which comes exactly once.
struct Waiter {
  std::promise<std::optional<std::string>> promise;
  std::atomic<bool> answered{false};
  void answer(std::optional<std::string> value) {
    // The first answer wins; without the exchange a second one, such as close_all's after finish,
    // would make set_value throw.
    if (!answered.exchange(true)) promise.set_value(std::move(value));
  }
};

bool has_extension(const std::string& path, const std::string& ext) {
  const std::string dot = "." + ext;
  if (path.size() < dot.size()) return false;
  return g_ascii_strcasecmp(path.c_str() + path.size() - dot.size(), dot.c_str()) == 0;
}

// One dialog on the screen and the pick it answers.
struct OpenDialog {
  FileDialogs::State* state = nullptr;
  GtkFileChooserNative* dlg = nullptr;
  std::shared_ptr<Waiter> waiter;
  FileDialogRequest request;
};

}  // namespace

struct FileDialogs::State {
  std::mutex mu;
  bool closed = false;                           // under mu
  std::vector<std::shared_ptr<Waiter>> waiting;  // under mu
  // Main thread only: the dialogs on the screen, each answering its own pick, oldest first.
  std::list<std::unique_ptr<OpenDialog>> open;

  void show(const FileDialogRequest& request, GtkWindow* parent, std::shared_ptr<Waiter> waiter) {
    // close_all may have answered this pick while the call was still queued; a dialog would then
    // open with nobody waiting for it.
    if (waiter->answered.load()) return;
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
        request.title.c_str(), parent, request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    const std::string pattern = "*." + request.extension;
    gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    if (request.save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!request.suggested.empty()) gtk_file_chooser_set_current_name(chooser, request.suggested.c_str());
    }
    auto o = std::make_unique<OpenDialog>();
    o->state = this;
    o->dlg = dlg;
    o->waiter = std::move(waiter);
    o->request = request;
    // The handler gets a bare pointer, which stays valid because the list owns the object on the
    // heap until finish takes it out.
    g_signal_connect(dlg, "response", G_CALLBACK(&State::on_response), o.get());
    open.push_back(std::move(o));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
  }

  static void on_response(GtkNativeDialog* dlg, gint response, gpointer data) {
    auto* o = static_cast<OpenDialog*>(data);
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
      if (name) {
        chosen = std::string(name);
        const std::string& ext = o->request.extension;
        // For json, report becomes report.json and report.txt becomes report.txt.json.
        if (o->request.save && !ext.empty() && !has_extension(*chosen, ext)) *chosen += "." + ext;
      }
      g_free(name);
    }
    o->state->finish(o, std::move(chosen));
  }

  // The dialog goes away and answers its pick.
  void finish(OpenDialog* which, std::optional<std::string> chosen) {
    auto it = std::find_if(open.begin(), open.end(), [which](const auto& o) { return o.get() == which; });
    if (it == open.end()) return;
    std::unique_ptr<OpenDialog> o = std::move(*it);
    // Taken out of the list before the dialog goes down, so a nested finish for the same dialog
    // finds nothing and returns.
    open.erase(it);
    g_signal_handlers_disconnect_by_data(o->dlg, o.get());
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(o->dlg));
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(o->dlg));
    // A native dialog is no widget: the reference from its creation belongs to the caller, and
    // destroying the dialog does not release it.
    g_object_unref(o->dlg);
    if (o->waiter) o->waiter->answer(std::move(chosen));
  }

  // Every dialog goes away as cancelled.
  void finish_all() {
    while (!open.empty()) finish(open.front().get(), std::nullopt);
  }
};

FileDialogs::FileDialogs() : state_(std::make_shared<State>()) {}
FileDialogs::~FileDialogs() = default;

std::optional<std::string> FileDialogs::pick(const FileDialogRequest& request, std::function<GtkWindow*()> parent) {
  // The main loop would have to run the dialog while it waits for it.
  if (on_main_thread()) return std::nullopt;
  auto waiter = std::make_shared<Waiter>();
  auto answer = waiter->promise.get_future();
  {
    // The check and the registration share one lock, so a pick either sees the closed flag or is
    // in the list that close_all copies. Under separate locks a pick could slip in between and
    // wait forever.
    std::lock_guard<std::mutex> lk(state_->mu);
    if (state_->closed) return std::nullopt;
    state_->waiting.push_back(waiter);
  }
  // The queued call shares ownership of the state and the waiter, so both outlast the FileDialogs
  // object if that goes first.
  on_main_later([state = state_, request, parent = std::move(parent), waiter] {
    state->show(request, parent ? parent() : nullptr, waiter);
  });
  // Waits without holding mu, which close_all needs to reach the waiters.
  std::optional<std::string> chosen = answer.get();
  std::lock_guard<std::mutex> lk(state_->mu);
  auto& w = state_->waiting;
  w.erase(std::remove(w.begin(), w.end(), waiter), w.end());
  return chosen;
}

void FileDialogs::cancel_open() { state_->finish_all(); }

void FileDialogs::close_all() {
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->closed = true;
    waiting = state_->waiting;
  }
  cancel_open();
  // Reaches the picks whose dialog was not built yet; for those that cancel_open has just answered
  // it does nothing.
  for (auto& w : waiting) w->answer(std::nullopt);
}

// The two levels differ: the outer one is empty when the variable is unset or empty, the inner one
// when the answer is a cancelled dialog.
std::optional<std::optional<std::string>> test_dialog_answer() {
  const char* v = std::getenv("VORN_TEST_DIALOG");
  if (!v || !*v) return std::nullopt;
  if (std::strcmp(v, "cancel") == 0) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(v)};
}

}  // namespace vorn::gtk
