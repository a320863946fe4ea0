#include "platform/gtk/bridge_limits.h"

#include <nlohmann/json.hpp>

namespace vorn::gtk {

std::optional<long long> bridge_call_id(std::string_view text) {
  using json = nlohmann::json;
  // Only the top object and its plain members are kept; every container below it is skipped
  // as it is read (the parser itself keeps no call stack).
  const json::parser_callback_t top_members = [](int depth, json::parse_event_t event, json&) {
    if (depth == 0) return true;
    return depth == 1 && event != json::parse_event_t::object_start && event != json::parse_event_t::array_start;
  };
  const json msg = json::parse(text.begin(), text.end(), top_members, false);
  if (!msg.is_object()) return std::nullopt;
  auto id = msg.find("id");
  if (id == msg.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<long long>();
}

}  // namespace vorn::gtk
