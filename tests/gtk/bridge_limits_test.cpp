// The page bridge's refusal of deep messages: the call's id is read without building the value.
#include "platform/gtk/bridge_limits.h"

#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::gtk {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeLimits, DeepMessageGivesItsIdWithoutBuildingTheValue) {
  const std::string deep = nested(200000);  // past where copying it overflowed the stack
  struct Case {
    std::string text;
    std::optional<long long> id;
  } cases[] = {
      {R"({"id":7,"cmd":"core_info","args":{"v":)" + deep + "}}", 7},
      {R"({"cmd":"x","args":)" + deep + R"(,"id":12})", 12},  // the id after the deep part
      {R"({"id":-3,"args":[)" + deep + "]}", -3},
      {R"({"cmd":"x","args":)" + deep + "}", std::nullopt},  // no id
      {R"({"id":"7","args":)" + deep + "}", std::nullopt},  // not an integer
      {R"({"id":1.5})", std::nullopt},
      {deep, std::nullopt},  // no object
      {R"({"id":7,"args":)" + std::string(200000, '['), std::nullopt},  // not JSON
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge_call_id(c.text), c.id) << c.text.substr(0, 40);
}

TEST(BridgeLimits, TheDrivesLimitHolds) {
  EXPECT_EQ(json_text_nesting("{\"id\":1,\"args\":" + nested(63) + "}"), 64u);
  EXPECT_EQ(json_text_nesting("{\"s\":\"[[[[\\\"[[\"}"), 1u);  // brackets inside texts do not count
  EXPECT_GT(json_text_nesting("{\"args\":" + nested(64) + "}"), kMaxTextNesting);
}

}  // namespace
}  // namespace vorn::gtk
