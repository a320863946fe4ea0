#pragma once
// The summary object of one step that the step editor draws a row from.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "vocab/step.h"

namespace vorn {

// The name of a key in key-combination texts ("Ctrl", "A", "F12", "#12", ...).
std::string key_name_of_vk(std::uint16_t vk);

// The summary of `step` with positions relative to (origin_x, origin_y). Expects a step that
// validate_step accepts (a move or drag has at least one point).
nlohmann::json step_summary_text(const Step& step, std::int32_t origin_x, std::int32_t origin_y);

// The same summary appended to `out` as the compact text that step_summary_text(...).dump()
// gives (members in name order), without building the object. False (and `out` as it was) when
// one of its texts is not well-formed UTF-8, which that dump refuses.
bool append_step_summary(std::string& out, const Step& step, std::int32_t origin_x, std::int32_t origin_y);

}  // namespace vorn
