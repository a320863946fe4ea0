/*
 * Holds registrations in a map from id to combination and handler, and plays the user's key press
 * by looking a combination up and calling its handler. The mutex guards the map and the list of
 * taken combinations.
 */
#include "platform/sim/sim_hotkey.h"

#include <algorithm>

namespace vorn {

Result<uint32_t> SimHotkeys::register_shortcut(const Shortcut& shortcut, PressHandler on_press) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(taken_.begin(), taken_.end(), shortcut) != taken_.end())
    return err("chuong trinh khac dang giu to hop nay");
  for (const auto& [id, e] : entries_)
    if (e.shortcut == shortcut) return err("da dang ky roi");
  // Ids count up from 1 and are not handed out again after a release; as the map sorts by id,
  // registered() gets its registration order from this.
  uint32_t id = next_id_++;
  entries_[id] = Entry{shortcut, std::move(on_press)};
  return id;
}

void SimHotkeys::unregister_shortcut(uint32_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.erase(id);
}

void SimHotkeys::unregister_all() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

void SimHotkeys::mark_taken(const Shortcut& shortcut) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only later registrations are refused; one already made stays and can still be pressed.
  taken_.push_back(shortcut);
}

std::vector<Shortcut> SimHotkeys::registered() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Shortcut> out;
  for (const auto& [id, e] : entries_) out.push_back(e.shortcut);
  return out;
}

bool SimHotkeys::press(const Shortcut& shortcut) {
  PressHandler handler;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [i, e] : entries_)
      if (e.shortcut == shortcut) {
        handler = e.handler;
        id = i;
        break;
      }
  }
  // The handler is a copy, so it may unregister its own shortcut during the press and still get
  // the release that follows. An empty handler counts as nothing registered.
  if (!handler) return false;
  handler(id, true, 0);
  handler(id, false, 0);
  return true;
}

}  // namespace vorn
