#pragma once
// UTF-8 checks used wherever text is read, written or counted.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// Length of the well-formed UTF-8 sequence at s (at most `avail` bytes), 0 when there is none
// (no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_sequence_length(const char* s, std::size_t avail);
// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// `s` with every ill-formed byte replaced by U+FFFD (for text that comes from outside).
std::string to_valid_utf8(std::string_view s);
// Number of Unicode scalar values of a valid UTF-8 text (bytes that are not continuation bytes).
std::size_t utf8_length(std::string_view s);
// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

}  // namespace vorn
