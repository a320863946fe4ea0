/*
 * Keeps one shared, read-only Platform that an install replaces whole, under the mutex that also
 * covers each read.
 */
#include "engine/platform.h"

#include <mutex>

namespace vorn {

namespace {
std::mutex g_platform_mu;
// Starts as an empty Platform, so readers never get a null pointer.
std::shared_ptr<const Platform>& platform_slot() {
  static std::shared_ptr<const Platform> p = std::make_shared<const Platform>();
  return p;
}
}  // namespace

void install_platform(Platform p) {
  auto next = std::make_shared<const Platform>(std::move(p));
  std::lock_guard<std::mutex> lk(g_platform_mu);
  platform_slot() = std::move(next);
}

std::shared_ptr<const Platform> current_platform() {
  std::lock_guard<std::mutex> lk(g_platform_mu);
  return platform_slot();
}

}  // namespace vorn
