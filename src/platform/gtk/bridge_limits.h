#pragma once
// What the page bridge refuses of the messages it receives. A message nested deeper than
// kMaxTextNesting (common/json_reader.h) is refused before it is parsed: copying such a
// value overflows the stack.
#include <optional>
#include <string_view>

namespace vorn::gtk {

// The error a call with arguments nested too deep gets.
inline constexpr const char* kTooDeepText = "tham so long nhau qua sau";

// The integer "id" of a bridge message {id, cmd, args}, read without building any value below
// the message's own members; nothing when the text is no object with such an id.
std::optional<long long> bridge_call_id(std::string_view text);

}  // namespace vorn::gtk
