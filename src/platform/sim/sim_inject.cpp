/*
 * Turns each injected input into a line of text in the desk's log and remembers which buttons and
 * keys are down, so that the end of a playback can release them. The held state has its own mutex,
 * apart from the desk's; the two are taken one after the other, never nested.
 */
#include "platform/sim/sim_inject.h"

#include <algorithm>

namespace vorn {

void SimInjector::line(std::string text) {
  std::lock_guard<std::mutex> lock(desk_.mu);
  // Once the log is full further lines are dropped without an error; the held state is still kept
  // up to date.
  if (desk_.value.log.size() >= kTestDeskLogMax) return;
  desk_.value.log.push_back(std::move(text));
}

Status SimInjector::begin_playback() { return {}; }

Status SimInjector::end_playback() { return release_all(); }

Status SimInjector::move(int32_t x, int32_t y) {
  line("move " + std::to_string(x) + "," + std::to_string(y));
  return {};
}

Status SimInjector::button(uint8_t index, bool press) {
  // Each index from 0 to 4 has one bit in held_.buttons: index 2 sets or clears the value 4.
  if (index > 4) return err("button index out of range");
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (press)
      held_.buttons = static_cast<uint8_t>(held_.buttons | (1u << index));
    else
      held_.buttons = static_cast<uint8_t>(held_.buttons & ~(1u << index));
  }
  line("btn " + std::to_string(index) + (press ? " down" : " up"));
  return {};
}

Status SimInjector::wheel(int32_t delta, bool horizontal) {
  line(std::string(horizontal ? "wheelH " : "wheel ") + std::to_string(delta));
  return {};
}

Status SimInjector::key(uint16_t vk, uint16_t scan, bool extended, bool release) {
  (void)scan;
  (void)extended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Erasing first keeps one entry per key: a repeated press moves the key to the end instead of
    // adding it twice.
    std::erase(held_.keys, vk);
    if (!release) held_.keys.push_back(vk);
  }
  line("key " + std::to_string(vk) + (release ? " up" : " down"));
  return {};
}

Status SimInjector::unicode(uint16_t unit) {
  line("uni " + std::to_string(unit));
  return {};
}

Status SimInjector::release_all() {
  HeldInput held;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Works from a copy because button and key lock mu_ themselves and change held_ during the
    // loops.
    held = held_;
  }
  for (int i = 4; i >= 0; --i)
    if (held.buttons & (1u << i)) (void)button(static_cast<uint8_t>(i), false);
  // Keys go up in reverse order of pressing: 17 then 67 held gives "key 67 up", then "key 17 up".
  for (auto it = held.keys.rbegin(); it != held.keys.rend(); ++it) (void)key(*it, 0, false, true);
  return {};
}

bool SimInjector::key_down_now(uint16_t vk) {
  std::lock_guard<std::mutex> lock(mu_);
  if (vk >= 1 && vk <= 6) {
    // Virtual-key codes 1 to 6 are the mouse buttons except 3 (Cancel), which answers false. Code
    // 4, the middle button, maps to bit 2.
    static constexpr int kBit[7] = {-1, 0, 1, -1, 2, 3, 4};
    int bit = kBit[vk];
    return bit >= 0 && (held_.buttons & (1u << bit));
  }
  return std::find(held_.keys.begin(), held_.keys.end(), vk) != held_.keys.end();
}

HeldInput SimInjector::held_now() {
  std::lock_guard<std::mutex> lock(mu_);
  HeldInput h = held_;
  // Only the copy is sorted; held_ must keep the press order for release_all.
  std::sort(h.keys.begin(), h.keys.end());
  return h;
}

std::unique_ptr<InputInjector> make_sim_injector(TestDeskCell& desk) { return std::make_unique<SimInjector>(desk); }

}  // namespace vorn
