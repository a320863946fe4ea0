#include "store/model/validate.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

struct Case {
  const char* what;
  Step step;
  std::string_view code;  // empty: valid
  std::uint64_t weight;
};

Act click(std::uint8_t b, std::uint8_t n, std::uint32_t hold, std::uint32_t gap, std::int32_t x = 0,
          std::int32_t y = 0) {
  return Act::Click{b, x, y, hold, n, gap};
}

Act wheel(std::int32_t d, std::uint32_t n, std::uint32_t ms = 0, std::int32_t x = 0) {
  return Act::Wheel{x, 0, false, d, n, ms};
}

Act keys(std::vector<KeyEvent> ev, std::optional<std::string> txt = std::nullopt) {
  return Act::Keys{std::move(ev), std::move(txt)};
}

KeyEvent press(std::uint16_t vk, std::uint32_t dt = 0, std::uint16_t scan = 0) { return {dt, vk, scan, false, false}; }
KeyEvent release(std::uint16_t vk, std::uint32_t dt = 0) { return {dt, vk, 0, false, true}; }

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(ValidateStep, LimitsTable) {
  const Case cases[] = {
      {"w at limit", {3'600'000, Act::Wait{0}}, "", 0},
      {"w over", {3'600'001, Act::Wait{0}}, kBadTime, 0},
      {"w over beats other faults", {3'600'001, click(7, 1, 0, 0)}, kBadTime, 0},
      {"wait ms over", {0, Act::Wait{3'600'001}}, kBadTime, 0},
      {"click n 0", {0, click(0, 0, 0, 0)}, kBadStep, 0},
      {"click n 4", {0, click(0, 4, 0, 0)}, kBadStep, 0},
      {"click n 3", {0, click(0, 3, 0, 0)}, "", 1},
      {"hold 60000 gap 5000", {0, click(4, 1, 60'000, 5'000)}, "", 1},
      {"hold over", {0, click(0, 1, 60'001, 0)}, kBadTime, 0},
      {"gap over", {0, click(0, 1, 0, 5'001)}, kBadTime, 0},
      {"b tested before hold", {0, click(5, 1, 70'000, 0)}, kBadStep, 0},
      {"x 100000", {0, click(0, 1, 0, 0, 100'000, -100'000)}, "", 1},
      {"x 100001", {0, click(0, 1, 0, 0, 100'001, 0)}, kBadPoint, 0},
      {"y -100001", {0, click(0, 1, 0, 0, 0, -100'001)}, kBadPoint, 0},
      {"down b 5", {0, Act::Down{5, 0, 0}}, kBadStep, 0},
      {"up far", {0, Act::Up{0, 0, 200'000}}, kBadPoint, 0},
      {"down ok", {0, Act::Down{2, 0, 0}}, "", 1},
      {"empty move", {0, Act::Move{}}, kBadStep, 0},
      {"move time over despite bad point",
       {0, Act::Move{{{0, 0, 0}, {3'600'000, 500'000, 0}, {1, 0, 0}}}},
       kBadTime,
       0},
      {"move of 3", {0, Act::Move{{{0, 1, 1}, {10, 2, 2}, {10, 3, 3}}}}, "", 3},
      {"move bad point", {0, Act::Move{{{0, 1, 1}, {10, 2, 100'001}}}}, kBadPoint, 0},
      {"move dt sums past 32 bits", {0, Act::Move{{{4'294'967'295u, 0, 0}, {2, 0, 0}}}}, kBadTime, 0},
      {"drag b 9", {0, Act::Drag{9, {}}}, kBadStep, 0},
      {"drag empty", {0, Act::Drag{0, {}}}, kBadStep, 0},
      {"drag ok", {0, Act::Drag{1, {{0, 0, 0}, {5, 9, 9}}}}, "", 2},
      {"wheel -240000 n 2000", {0, wheel(-240'000, 2'000)}, "", 2'000},
      {"wheel d over", {0, wheel(240'001, 1)}, kBadStep, 0},
      {"wheel d int min", {0, wheel(INT32_MIN, 1)}, kBadStep, 0},
      {"wheel n 0", {0, wheel(0, 0)}, kBadStep, 0},
      {"wheel n 2001", {0, wheel(0, 2'001)}, kBadStep, 0},
      {"wheel ms over", {0, wheel(120, 1, 3'600'001)}, kBadTime, 0},
      {"wheel far", {0, wheel(120, 1, 0, -100'001)}, kBadPoint, 0},
      {"keys empty", {0, keys({})}, kBadStep, 0},
      {"vk 0", {0, keys({press(0)})}, kBadStep, 0},
      {"vk 255", {0, keys({press(255)})}, kBadStep, 0},
      {"scan 512", {0, keys({press(65, 0, 512)})}, kBadStep, 0},
      {"scan 511", {0, keys({press(65, 0, 511)})}, "", 1},
      {"txt longer than ev", {0, keys({press(65), release(65)}, "abc")}, kBadStep, 0},
      {"txt as long as ev", {0, keys({press(65), release(65), press(66)}, "abc")}, "", 3},
      {"txt counts characters", {0, keys({press(65), release(65)}, "\xC3\xA9\xC3\xA9")}, "", 2},
      {"keys time over", {0, keys({press(65, 3'000'000), release(65, 600'001)})}, kBadTime, 0},
      {"keys time sums past 32 bits", {0, keys({press(65, 4'294'967'295u), release(65, 2)})}, kBadTime, 0},
      {"text empty", {0, Act::Text{""}}, kBadText, 0},
      {"text 5000", {0, Act::Text{std::string(5'000, 'a')}}, "", 5'000},
      {"text 5001", {0, Act::Text{std::string(5'001, 'a')}}, kBadText, 0},
      {"text 5000 two-byte", {0, Act::Text{repeat("\xC3\xA9", 5'000)}}, "", 5'000},
      {"text crlf", {0, Act::Text{"a\r\nb"}}, kBadText, 0},
      {"text tabs and lf", {0, Act::Text{"a\tb\nc"}}, "", 5},
      {"text C1 control", {0, Act::Text{"a\xC2\x85"}}, kBadText, 0},
      {"text invalid UTF-8", {0, Act::Text{"a\xFF"}}, kBadText, 0},
      {"pause", {12, Act::Pause{}}, "", 0},
  };
  for (const auto& c : cases) {
    const StepCheck r = validate_step(c.step);
    EXPECT_EQ(r.code, c.code) << c.what;
    if (c.code.empty()) {
      EXPECT_EQ(r.weight, c.weight) << c.what;
    }
    EXPECT_EQ(r.ok(), c.code.empty()) << c.what;
  }
}

TEST(SanitizeText, Rules) {
  struct T {
    std::string in, out;
  };
  const T cases[] = {
      {"a\r\nb", "a\nb"},
      {"a\rb", "ab"},
      {"\r\r\n", "\n"},
      {"x\xC2\x85y", "xy"},          // U+0085 dropped
      {"x\x7Fy", "xy"},              // U+007F dropped
      {"x\xC2\xA0y", "x\xC2\xA0y"},  // U+00A0 kept
      {"\t\n", "\t\n"},
      {std::string("a\0b\x1b", 4), "ab"},
      {"\xE2\x86\x90 \xF0\x9F\x98\x80", "\xE2\x86\x90 \xF0\x9F\x98\x80"},
      {"a\xFF", "a\xEF\xBF\xBD"},  // ill-formed bytes become U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_text(c.in), c.out) << c.in;
}

TEST(StepDuration, ByAlternative) {
  EXPECT_EQ(step_duration_ms({10, Act::Click{0, 0, 0, 50, 2, 100}}), 210u);
  EXPECT_EQ(step_duration_ms({0, Act::Text{"abcd\xC3\xA9"}}), 75u);
  EXPECT_EQ(step_duration_ms({42, Act::Pause{}}), 42u);
  EXPECT_EQ(step_duration_ms({1, Act::Wait{2}}), 3u);
  EXPECT_EQ(step_duration_ms({1, Act::Move{{{0, 0, 0}, {16, 0, 0}, {16, 0, 0}}}}), 33u);
  EXPECT_EQ(step_duration_ms({0, Act::Drag{0, {{5, 0, 0}}}}), 5u);
  EXPECT_EQ(step_duration_ms({0, Act::Wheel{0, 0, false, 120, 1, 7}}), 7u);
  EXPECT_EQ(step_duration_ms({0, Act::Down{}}), 0u);
  EXPECT_EQ(step_duration_ms({0, Act::Click{0, 0, 0, 50, 0, 100}}), 0u);
  // Sums are 64-bit.
  EXPECT_EQ(step_duration_ms({4'294'967'295u,
                              Act::Keys{{{4'294'967'295u, 65, 0, false, false}, {4'294'967'295u, 65, 0, false, true}},
                                        std::nullopt}}),
            3ull * 4'294'967'295u);
  EXPECT_EQ(step_duration_ms({0, Act::Click{0, 0, 0, 4'294'967'295u, 255, 4'294'967'295u}}),
            255ull * 4'294'967'295u + 254ull * 4'294'967'295u);
}

TEST(UnixNowSecs, IsPlausible) {
  const std::int64_t t = unix_now_secs();
  EXPECT_GT(t, 1'600'000'000);  // after September 2020
  EXPECT_LT(t, 4'102'444'800);  // before 2100
}

TEST(PlainKeyRun, Cases) {
  const KeyEvents backspaces{press(8), release(8), press(8), release(8), press(8), release(8)};
  EXPECT_EQ(is_plain_key_run(backspaces, backspaces.size()), std::optional<std::uint16_t>(8));
  const KeyEvents from_release{release(8), press(8), release(8)};
  EXPECT_FALSE(is_plain_key_run(from_release, from_release.size()));
  const KeyEvents shift{press(16), release(16)};
  EXPECT_FALSE(is_plain_key_run(shift, 2));
  const KeyEvents lshift{press(160), release(160)};
  EXPECT_FALSE(is_plain_key_run(lshift, 2));
  const KeyEvents mixed{press(8), release(8), press(65)};
  EXPECT_FALSE(is_plain_key_run(mixed, 3));
  EXPECT_EQ(is_plain_key_run(mixed, 2), std::optional<std::uint16_t>(8));  // only n entries looked at
  EXPECT_FALSE(is_plain_key_run(backspaces, 0));
  // A count beyond the list never reads past it.
  EXPECT_FALSE(is_plain_key_run(KeyEvents{}, 1));
  EXPECT_FALSE(is_plain_key_run(backspaces, backspaces.size() + 5));
}

}  // namespace
}  // namespace vorn
