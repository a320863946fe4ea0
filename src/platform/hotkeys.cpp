/*
 * Turns a shortcut text into modifier bits and one virtual-key code. The text is cut at each "+",
 * and every part is trimmed and upper-cased before it is compared. Modifiers may come in any
 * order, before or after the key, and a repeated one changes nothing. For example, "ctrl + Alt+F9"
 * gives mods 1 | 2 = 3 and vk 0x78.
 */
#include "platform/hotkeys.h"

namespace vorn {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The part trimmed of ASCII white space and upper-cased (ASCII only).
std::string upper_trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  std::string out = s.substr(a, b - a);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// False when no character is left from `from` on, so "no digits" does not pass as a number.
bool all_digits(const std::string& s, std::size_t from) {
  if (from >= s.size()) return false;
  for (std::size_t i = from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

Result<Shortcut> parse_shortcut_text(const std::string& text) {
  if (upper_trimmed(text).empty()) return err("empty shortcut");
  Shortcut sc;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string part =
        upper_trimmed(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    // Refuses "Ctrl++K" and also "Ctrl+": there `start` equals the text's length, for which substr
    // gives an empty string.
    if (part.empty()) return err("empty part in shortcut \"" + text + "\"");
    if (part == "CTRL" || part == "CONTROL") {
      sc.mods |= kModCtrl;
    } else if (part == "ALT") {
      sc.mods |= kModAlt;
    } else if (part == "SHIFT") {
      sc.mods |= kModShift;
    } else if (part == "SUPER" || part == "WIN" || part == "META") {
      sc.mods |= kModWin;
    } else {
      if (have_key) return err("more than one key in shortcut \"" + text + "\"");
      have_key = true;
      const char c = part[0];
      if (part.size() == 1 && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
        sc.vk = static_cast<uint16_t>(c);  // letters and digits are their own virtual-key codes
      } else if (part.size() <= 4 && c == 'F' && all_digits(part, 1)) {
        // At most three digits get here, so stoi can neither throw nor overflow; "F05" reads as
        // F5.
        const int n = std::stoi(part.substr(1));
        if (n < 1 || n > 24) return err("no such key: " + part);
        sc.vk = static_cast<uint16_t>(0x70 + n - 1);  // VK_F1 ... VK_F24
      } else {
        return err("no such key: " + part);
      }
    }
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  // Reached by texts of modifiers alone, such as "Ctrl+Alt".
  if (!have_key) return err("no key in shortcut \"" + text + "\"");
  return sc;
}

}  // namespace vorn
