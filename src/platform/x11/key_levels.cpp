#include "platform/x11/key_levels.h"

namespace vorn::x11 {

KeyLevels KeyLevels::of(const XkbKeyTypeRec& type, unsigned level3) {
  KeyLevels out;
  out.mask = type.mods.mask;
  for (int i = 0; i < type.map_count; ++i)
    if (type.map[i].active) out.map.emplace_back(type.map[i].mods.mask, type.map[i].level);
  out.level3 = level3;
  return out;
}

int KeyLevels::level_of(unsigned mods) const {
  const unsigned m = mods & mask;
  for (const auto& [entry, level] : map)
    if (entry == m) return level;
  return 0;
}

std::optional<unsigned> KeyLevels::mods_for(int level, unsigned state) const {
  const unsigned cands[4] = {0, ShiftMask, level3, ShiftMask | level3};
  for (int c = 0; c < (level3 ? 4 : 2); ++c)
    if (level_of(state | cands[c]) == level) return cands[c] & ~state;
  return std::nullopt;
}

}  // namespace vorn::x11
