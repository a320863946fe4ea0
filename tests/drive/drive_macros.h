#pragma once
// Macros for the driver tests, stored straight into a data folder's database before a driver is
// started on it (an import would ask for a file through a dialog outside the test mode).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "store/db.h"
#include "common/log.h"
#include "support/macros.h"

namespace vorn::test {

// A macro of `steps` on the standard screen with a card's colour and icon.
inline MacroFile card_macro(std::string name, StepList steps) {
  MacroFile f = macro_of(std::move(steps), 1, 1, 0, std::move(name));
  f.color = "c-blue";
  f.icon = "star";
  return f;
}

// Stores the macros, reviewed, in the data folder `dir` (made with its "logs" folder when
// missing); their ids in order (0 for one that could not be stored, which fails the test).
inline std::vector<std::int64_t> store_in_folder(const std::filesystem::path& dir,
                                                 const std::vector<MacroFile>& macros) {
  std::filesystem::create_directories(dir / "logs");
  vorn::testing::override_data_dir(dir);
  open_macro_db(dir / "app.db");
  std::vector<std::int64_t> ids;
  for (const MacroFile& f : macros) ids.push_back(store_macro(f));
  vorn::testing::reset_macro_db();
  vorn::testing::override_data_dir({});
  return ids;
}

}  // namespace vorn::test
