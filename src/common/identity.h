#pragma once
// The product's identity as the program carries it: its name (also the windows' title), its
// version and its application identifier (the data folder's name, the single-instance socket,
// the autostart entry's file name). Constants only, so that any module may include it.
#include <string_view>

namespace vorn {

inline constexpr std::string_view kProductName = "Vorn Macro";
inline constexpr std::string_view kProductVersion = "0.1.1";
inline constexpr std::string_view kAppIdentifier = "io.vorn.macro";
// The package's name (the program's file name and the icons' name).
inline constexpr std::string_view kPackageName = "vorn-macro";

}  // namespace vorn
