#pragma once
// The fixed key-to-text table of the simulated desktop (no-input test mode): digits with their
// shifted signs, letters by Shift and Caps Lock, space and four punctuation keys.
#include <cstdint>
#include <optional>

namespace vorn {

inline std::optional<char32_t> sim_key_to_text(std::uint16_t vk, bool shift, bool caps) {
  if (vk >= 0x30 && vk <= 0x39) {
    static constexpr char kShifted[] = ")!@#$%^&*(";
    return shift ? static_cast<char32_t>(kShifted[vk - 0x30]) : static_cast<char32_t>(vk);
  }
  if (vk >= 0x41 && vk <= 0x5A) {
    return shift == caps ? static_cast<char32_t>(vk - 0x41 + 'a') : static_cast<char32_t>(vk);
  }
  switch (vk) {
    case 0x20: return U' ';
    case 0xBC: return shift ? U'<' : U',';
    case 0xBD: return shift ? U'_' : U'-';
    case 0xBE: return shift ? U'>' : U'.';
    case 0xBF: return shift ? U'?' : U'/';
    default: return std::nullopt;
  }
}

}  // namespace vorn
