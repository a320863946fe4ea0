#include "platform/gtk/file_dialog.h"

#include "platform/gtk/main_thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace vorn::gtk {

namespace {

// One pick waiting for its answer, which comes exactly once.
struct Waiter {
  std::promise<std::optional<std::string>> promise;
  std::atomic<bool> answered{false};
  void answer(std::optional<std::string> value) {
    if (!answered.exchange(true)) promise.set_value(std::move(value));
  }
};

bool has_extension(const std::string& path, const std::string& ext) {
  const std::string dot = "." + ext;
  if (path.size() < dot.size()) return false;
  return g_ascii_strcasecmp(path.c_str() + path.size() - dot.size(), dot.c_str()) == 0;
}

// GTK's own file dialog (what a native dialog is on X11 without a portal), brought forward.
void present_open_dialog() {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w))) gtk_window_present(w);
  }
  g_list_free(all);
}

}  // namespace

struct FileDialogs::State {
  std::mutex mu;
  bool closed = false;                          // under mu
  std::vector<std::shared_ptr<Waiter>> waiting;  // under mu
  // Main thread only: the dialog on the screen and whom it answers.
  GtkFileChooserNative* open = nullptr;
  std::shared_ptr<Waiter> open_waiter;
  FileDialogRequest open_request;

  void show(const FileDialogRequest& request, GtkWindow* parent, std::shared_ptr<Waiter> waiter) {
    if (waiter->answered.load()) return;
    if (open) {
      present_open_dialog();
      waiter->answer(std::nullopt);
      return;
    }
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
    open = dlg;
    open_waiter = std::move(waiter);
    open_request = request;
    g_signal_connect(dlg, "response", G_CALLBACK(&State::on_response), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
  }

  static void on_response(GtkNativeDialog* dlg, gint response, gpointer data) {
    auto* self = static_cast<State*>(data);
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
      if (name) {
        chosen = std::string(name);
        const std::string& ext = self->open_request.extension;
        if (self->open_request.save && !ext.empty() && !has_extension(*chosen, ext)) *chosen += "." + ext;
      }
      g_free(name);
    }
    self->finish(std::move(chosen));
  }

  // The open dialog goes away and answers.
  void finish(std::optional<std::string> chosen) {
    if (!open) return;
    GtkFileChooserNative* dlg = open;
    open = nullptr;
    std::shared_ptr<Waiter> waiter = std::move(open_waiter);
    g_signal_handlers_disconnect_by_data(dlg, this);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dlg));
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dlg));
    g_object_unref(dlg);
    if (waiter) waiter->answer(std::move(chosen));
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
    std::lock_guard<std::mutex> lk(state_->mu);
    if (state_->closed) return std::nullopt;
    state_->waiting.push_back(waiter);
  }
  on_main_later([state = state_, request, parent = std::move(parent), waiter] {
    state->show(request, parent ? parent() : nullptr, waiter);
  });
  std::optional<std::string> chosen = answer.get();
  std::lock_guard<std::mutex> lk(state_->mu);
  auto& w = state_->waiting;
  w.erase(std::remove(w.begin(), w.end(), waiter), w.end());
  return chosen;
}

void FileDialogs::cancel_open() { state_->finish(std::nullopt); }

void FileDialogs::close_all() {
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->closed = true;
    waiting = state_->waiting;
  }
  cancel_open();
  for (auto& w : waiting) w->answer(std::nullopt);
}

std::optional<std::optional<std::string>> test_dialog_answer() {
  const char* v = std::getenv("VORN_TEST_DIALOG");
  if (!v || !*v) return std::nullopt;
  if (std::strcmp(v, "cancel") == 0) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(v)};
}

}  // namespace vorn::gtk
