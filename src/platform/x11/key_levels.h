#pragma once
// How an XKB key type turns the modifiers in effect into one of its levels, and which of Shift and
// the level-3 modifier to hold down to reach a level: for the keys of the layout the injector
// types with and for the spare keys it is lent.
#include <X11/XKBlib.h>

#include <optional>
#include <utility>
#include <vector>

namespace vorn::x11 {

// A key type's levels, kept apart from the keymap they were read from.
struct KeyLevels {
  unsigned mask = 0;                          // the real modifiers the type reads
  std::vector<std::pair<unsigned, int>> map;  // real modifiers -> level (the active entries)
  unsigned level3 = 0;                        // the real modifier of the level-3 key (0: none)

  // The levels of `type`, with `level3` as the level-3 modifier.
  static KeyLevels of(const XkbKeyTypeRec& type, unsigned level3);

  // The level under the modifiers `mods` (0 where the type names none).
  int level_of(unsigned mods) const;
  // The modifiers to add to `state` to reach `level`: none, Shift, the level-3 modifier or both,
  // the first of them that does; none when no one does.
  std::optional<unsigned> mods_for(int level, unsigned state) const;
};

}  // namespace vorn::x11
