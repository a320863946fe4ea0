/*
 * Keeps one thread's id in an atomic; until it is marked, no running thread matches.
 */
#include "platform/gtk/main_thread.h"

#include <atomic>

namespace vorn::gtk {

namespace {
std::atomic<std::thread::id> g_main_id{};
}

void mark_main_thread() { g_main_id.store(std::this_thread::get_id()); }
bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

}  // namespace vorn::gtk
