/*
 * Converts between hot-key texts and modifier bits with a virtual key. Parsing splits at plus
 * signs, normalizes each part and takes a part that is no modifier as the key. Naming writes the
 * modifiers in a fixed order, so " f9 + CTRL" parsed and named again reads "Ctrl+F9".
 */
#include "engine/guard/hotkey_text.h"

#include <string>

namespace vorn {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed_upper(std::string_view part) {
  std::size_t b = 0, e = part.size();
  while (b < e && is_space(part[b])) ++b;
  while (e > b && is_space(part[e - 1])) --e;
  std::string out(part.substr(b, e - b));
  // Only ASCII letters change, independent of the locale.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The virtual key of a key part, or 0 when the part is no key.
std::uint16_t key_of_part(const std::string& p) {
  if (p.size() == 1) {
    char c = p[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint16_t>(c);
    return 0;
  }
  if (p.size() >= 2 && p[0] == 'F') {
    unsigned n = 0;
    for (std::size_t i = 1; i < p.size(); ++i) {
      char c = p[i];
      if (c < '0' || c > '9') return 0;
      n = n * 10 + static_cast<unsigned>(c - '0');
      // Leaving as soon as n passes 24 keeps a long run of digits from overflowing. Leading zeros
      // are accepted: "F09" gives n = 9 and key 120.
      if (n > 24) return 0;
    }
    if (n >= 1 && n <= 24) return static_cast<std::uint16_t>(111 + n);
  }
  return 0;
}

}  // namespace

std::string hotkey_key_name(std::uint16_t vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, static_cast<char>(vk));
  if (vk >= 112 && vk <= 135) return "F" + std::to_string(vk - 111);
  return {};
}

std::string hotkey_text(std::uint8_t mods, std::uint16_t key) {
  std::string name = hotkey_key_name(key);
  if (name.empty()) return {};
  std::string text;
  if (mods & kModCtrl) text += "Ctrl+";
  if (mods & kModAlt) text += "Alt+";
  if (mods & kModShift) text += "Shift+";
  if (mods & kModWin) text += "Win+";
  return text + name;
}

HotkeySpec parse_hotkey_text(std::string_view text) {
  // Filled in only after the whole text has passed, so an early return gives the default, invalid
  // value.
  HotkeySpec spec;
  std::uint8_t mods = 0;
  std::uint16_t key = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string part =
        trimmed_upper(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (part == "CTRL") {
      mods |= kModCtrl;
    } else if (part == "ALT") {
      mods |= kModAlt;
    } else if (part == "SHIFT") {
      mods |= kModShift;
    } else if (part == "WIN") {
      mods |= kModWin;
    } else {
      // A second key ends the parse, even the same one again. An empty part, as in "Ctrl++A" or
      // after a trailing plus, is no key and ends it too. A repeated modifier merely sets its bit
      // again.
      if (key != 0) return spec;
      key = key_of_part(part);
      if (key == 0) return spec;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (key == 0 || (mods & (kModCtrl | kModAlt | kModWin)) == 0) return spec;
  spec.valid = true;
  spec.mods = mods;
  spec.key = key;
  return spec;
}

}  // namespace vorn
