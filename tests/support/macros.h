#pragma once
// Macros as the tests build them: a plain macro of some steps on the standard screen, a sample
// with every member of the document set, and storing one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "store/model/macro_file.h"
#include "store/db.h"

namespace vorn::test {

// Screen mode on one 1920x1080 main screen at 96 dpi, no window, reviewed defaults otherwise.
inline MacroFile macro_of(StepList steps, double speed = 1, std::uint32_t reps = 1, std::uint32_t gap = 0,
                          std::string name = "m") {
  MacroFile f;
  f.name = std::move(name);
  f.mode = "screen";
  f.speed = speed;
  f.reps = reps;
  f.gap = gap;
  f.screen = MonList{Mon{0, 0, 1920, 1080, 96, true}};
  f.steps = std::move(steps);
  return f;
}

// Stores the macro (a failure fails the test); its id, or 0.
inline std::int64_t store_macro(const MacroFile& f, bool reviewed = true) {
  auto id = insert_macro(f, reviewed);
  EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
  return id.ok() ? *id : 0;
}

}  // namespace vorn::test
