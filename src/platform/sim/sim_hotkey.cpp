#include "platform/sim/sim_hotkey.h"

#include <algorithm>

namespace vorn {
namespace {

std::string upper_trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  std::string out = s.substr(b, e - b + 1);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

Result<Shortcut> SimHotkeys::read_shortcut(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    read_texts_.push_back(text);
  }
  Shortcut sc;
  std::size_t start = 0;
  bool have_key = false;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string part = upper_trimmed(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (part == "CTRL" || part == "CONTROL") {
      sc.mods |= kModCtrl;
    } else if (part == "ALT") {
      sc.mods |= kModAlt;
    } else if (part == "SHIFT") {
      sc.mods |= kModShift;
    } else if (part == "SUPER" || part == "WIN" || part == "META") {
      sc.mods |= kModWin;
    } else {
      if (have_key) return err("shortcut has two keys: " + text);
      if (part.size() == 1 && ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= '0' && part[0] <= '9'))) {
        sc.vk = static_cast<uint16_t>(part[0]);
      } else if (part.size() >= 2 && part[0] == 'F' &&
                 std::all_of(part.begin() + 1, part.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                 part.size() <= 4) {
        int n = std::stoi(part.substr(1));
        if (n < 1 || n > 24) return err("unknown key in shortcut: " + text);
        sc.vk = static_cast<uint16_t>(111 + n);
      } else {
        return err("unknown key in shortcut: " + text);
      }
      have_key = true;
    }
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  if (!have_key) return err("shortcut has no key: " + text);
  return sc;
}

Result<uint32_t> SimHotkeys::register_shortcut(const Shortcut& shortcut, PressHandler on_press) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(taken_.begin(), taken_.end(), shortcut) != taken_.end()) return err("held by another program");
  for (const auto& [id, e] : entries_)
    if (e.shortcut == shortcut) return err("already registered");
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
  taken_.push_back(shortcut);
}

std::vector<Shortcut> SimHotkeys::registered() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Shortcut> out;
  for (const auto& [id, e] : entries_) out.push_back(e.shortcut);
  return out;
}

std::vector<std::string> SimHotkeys::read_texts() {
  std::lock_guard<std::mutex> lock(mu_);
  return read_texts_;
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
  if (!handler) return false;
  handler(id, true);
  handler(id, false);
  return true;
}

}  // namespace vorn
