#pragma once
// Work from other threads reaches GTK only through the main loop.
#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace vorn::gtk {

// Records the calling thread as the one that runs GTK (the shell's constructor calls it).
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the main loop soon (never inline).
inline void on_main_later(std::function<void()> fn) {
  auto* owned = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `fn` at once on the main thread, or posts it there from another thread.
inline void on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  on_main_later(std::move(fn));
}

// Runs `fn` on the main thread and waits for its result.
template <typename T>
T on_main_wait(std::function<T()> fn) {
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  on_main_later([promise, fn = std::move(fn)] {
    try {
      promise->set_value(fn());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future.get();
}

}  // namespace vorn::gtk
