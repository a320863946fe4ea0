#pragma once
// Waiting for a condition in tests: checks `cond` every step_ms until it holds or timeout_ms has
// passed, then once more. Gives whether it held.
#include <chrono>
#include <functional>
#include <thread>

namespace vorn::test {

inline bool poll_until(const std::function<bool()>& cond, int timeout_ms, int step_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  return cond();
}

}  // namespace vorn::test
