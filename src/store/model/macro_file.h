#pragma once
// The content of one macro without its place in the database: the body of a .vornmacro
// document and the record in which the store gives and takes a macro's content.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "vocab/step.h"
#include "vocab/winmon.h"

namespace vorn {

inline constexpr std::string_view kMacroFileFormat = "vornmacro";
inline constexpr std::uint32_t kMacroFileVersion = 1;

struct MacroFile {
  std::string format{kMacroFileFormat};
  std::uint32_t v = kMacroFileVersion;
  std::string name;
  std::string color;
  std::string icon;
  std::string mode;        // "screen" or "window"
  double speed = 1.0;      // 0 = as fast as possible, else a multiplier
  std::uint32_t reps = 1;  // 0 = until stopped
  std::uint32_t gap = 0;   // ms between repetitions
  MonList screen;
  std::optional<Win> win;
  StepList steps;
  bool operator==(const MacroFile&) const = default;
};

// The document text: one compact object, members in declaration order, no byte-order mark and
// no line break. Cannot fail.
void write_macro_file_json(const MacroFile& file, std::string& out);
std::string write_macro_file_json(const MacroFile& file);

// Reads a whole document: byte-order marks (U+FEFF) at its very start are skipped, then white
// space; object or array form; only white space may follow. Checks form and types only.
Result<MacroFile> read_macro_file_json(std::string_view text);

}  // namespace vorn
