#pragma once
// Small helpers of the X11 desktop, shared with its tests.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::x11 {

// The text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view in);

// The last path component of /proc/PID/exe (valid UTF-8, without a " (deleted)" mark); empty
// when it cannot be read.
std::string exe_name_of_pid(uint32_t pid);

}  // namespace vorn::x11
