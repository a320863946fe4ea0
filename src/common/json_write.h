#pragma once
// Building blocks of the compact JSON writers: everything is appended to one std::string.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// A JSON string: quotation mark and backslash escaped; backspace, tab, line feed, form feed and
// carriage return as \b \t \n \f \r; other characters below U+0020 as \u00xx (lower-case hex);
// everything else (U+007F, the slash, all non-ASCII) copied unchanged. A byte that is not part
// of well-formed UTF-8 is written as U+FFFD, so every written text reads back.
void append_json_string(std::string& out, std::string_view s);
void append_json_uint(std::string& out, std::uint64_t v);
void append_json_int(std::string& out, std::int64_t v);
inline void append_json_bool(std::string& out, bool v) { out += v ? "true" : "false"; }
// The shortest decimal form that reads back as the same double; whole values carry ".0"
// (1 -> 1.0); a value that is not finite is written as null.
void append_json_double(std::string& out, double v);

}  // namespace vorn
