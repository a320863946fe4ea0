#include "store/model/summary.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using json = nlohmann::json;

KeyEvent press(std::uint16_t vk) { return {0, vk, 0, false, false}; }
KeyEvent release(std::uint16_t vk) { return {0, vk, 0, false, true}; }

json keys_summary(KeyEvents ev) { return step_summary_text({0, Act::Keys{std::move(ev), std::nullopt}}, 0, 0); }

TEST(StepSummary, PositionsAreRelativeToTheOrigin) {
  const Step click{7, Act::Click{1, 150, 260, 80, 2, 90}};
  EXPECT_EQ(step_summary_text(click, 100, 200), json::parse(R"({"k":"click","b":1,"n":2,"x":50,"y":60,"w":7})"));
  EXPECT_EQ(step_summary_text(click, 0, 0), json::parse(R"({"k":"click","b":1,"n":2,"x":150,"y":260,"w":7})"));
  EXPECT_EQ(step_summary_text(click, 0, 0).dump(), R"({"b":1,"k":"click","n":2,"w":7,"x":150,"y":260})");
}

TEST(StepSummary, EveryAlternative) {
  struct Case {
    Step step;
    const char* json_text;
  };
  const Case cases[] = {
      {{5, Act::Wait{500}}, R"({"k":"wait","ms":500,"w":5})"},
      {{300, Act::Move{{{0, 1, 1}, {16, 5, 5}, {16, 10, 20}}}}, R"({"k":"move","x":10,"y":20,"ms":32,"w":300})"},
      {{0, Act::Drag{2, {{0, 1, 2}, {40, 30, 40}}}}, R"({"k":"drag","b":2,"x":1,"y":2,"x2":30,"y2":40,"ms":40,"w":0})"},
      {{1, Act::Down{3, -4, 5}}, R"({"k":"down","b":3,"x":-4,"y":5,"w":1})"},
      {{1, Act::Up{4, 4, -5}}, R"({"k":"up","b":4,"x":4,"y":-5,"w":1})"},
      {{2, Act::Wheel{9, 8, true, -360, 3, 100}}, R"({"k":"wheel","h":true,"d":-360,"n":3,"x":9,"y":8,"w":2})"},
      {{0, Act::Keys{{press(65), release(65)}, "a"}}, R"({"k":"type","s":"a","w":0})"},
      {{0, Act::Text{"xin chào"}}, R"({"k":"text","s":"xin chào","w":0})"},
      {{9, Act::Pause{}}, R"({"k":"pause","w":9})"},
  };
  for (const auto& c : cases) EXPECT_EQ(step_summary_text(c.step, 0, 0), json::parse(c.json_text)) << c.json_text;
}

TEST(StepSummary, WrittenTextIsTheDumpOfTheObject) {
  const Step steps[] = {
      {5, Act::Wait{500}},
      {300, Act::Move{{{0, 1, 1}, {16, 5, 5}, {16, 10, 20}}}},
      {7, Act::Click{1, 150, 260, 80, 2, 90}},
      {0, Act::Drag{2, {{0, 1, 2}, {40, 30, 40}}}},
      {1, Act::Down{3, -4, 5}},
      {1, Act::Up{4, 4, -5}},
      {2, Act::Wheel{9, 8, true, -360, 3, 100}},
      {0, Act::Keys{{press(65), release(65)}, "a"}},
      {0, Act::Keys{{press(17), press(65), release(65)}, std::nullopt}},
      {0, Act::Keys{{release(164)}, std::nullopt}},
      {0, Act::Text{"xin ch\xC3\xA0o \"\\\b\f\r\x1F\x7F"}},
      {9, Act::Pause{}},
  };
  for (const Step& s : steps)
    for (const auto& [ox, oy] : {std::pair{0, 0}, std::pair{-100, 2147483647}}) {
      std::string out = "[";
      ASSERT_TRUE(append_step_summary(out, s, ox, oy));
      std::string dom = step_summary_text(s, ox, oy).dump();
      EXPECT_EQ(out.substr(1), dom);
    }
}

TEST(StepSummary, WrittenTextRefusesIllFormedUtf8AndLeavesTheTextAsItWas) {
  for (const Step& s : {Step{0, Act::Text{"a\xC3"}}, Step{0, Act::Keys{{press(65), release(65)}, "\xFF"}}}) {
    std::string out = "[1,";
    EXPECT_FALSE(append_step_summary(out, s, 0, 0));
    EXPECT_EQ(out, "[1,");
    EXPECT_THROW((void)step_summary_text(s, 0, 0).dump(), json::exception);
  }
}

TEST(StepSummary, KeyCombinations) {
  struct Case {
    KeyEvents ev;
    const char* s;
    std::uint64_t n;
    const char* p;
  };
  KeyEvents fourteen;
  for (std::uint16_t vk = 65; vk < 65 + 14; ++vk) {
    fourteen.push_back(press(vk));
    fourteen.push_back(release(vk));
  }
  const Case cases[] = {
      {{press(17), press(65), release(65), release(17)}, "Ctrl + A", 1, ""},
      {{press(65), release(65), press(65), release(65), press(65), release(65)}, "A", 3, ""},
      {{press(65), release(65), press(66), release(66), press(65), release(65)}, "A + B + A", 1, ""},
      {{press(16)}, "Shift", 1, "down"},
      {{release(18), release(164)}, "Alt", 1, "up"},
      {fourteen, "A + B + C + D + E + F + G + H + I + J + K + L", 1, ""},
      {{press(162), press(160), press(83), release(83), release(160), release(162)}, "Ctrl + Shift + S", 1, ""},
      {{press(65), release(65), press(65)}, "A", 2, "down"},  // a later press of A is left held
      {{press(66), release(65)}, "B", 1, "down"},
  };
  for (const auto& c : cases) {
    const json j = keys_summary(c.ev);
    EXPECT_EQ(j["k"], "keys");
    EXPECT_EQ(j["s"], c.s);
    EXPECT_EQ(j["n"], c.n) << c.s;
    EXPECT_EQ(j["p"], c.p) << c.s;
    EXPECT_EQ(j.size(), 5u);
  }
}

TEST(StepSummary, KeyNames) {
  struct Case {
    std::uint16_t vk;
    const char* name;
  };
  const Case cases[] = {{37, "←"},      {38, "↑"},    {39, "→"},           {40, "↓"},      {12, "#12"},
                        {100, "Num 4"}, {123, "F12"}, {135, "F24"},        {136, "#136"},  {48, "0"},
                        {90, "Z"},      {192, "`"},   {220, "\\"},         {222, "'"},     {8, "Backspace"},
                        {92, "Win"},    {165, "Alt"}, {179, "Play/Pause"}, {109, "Num -"}, {0, "#0"}};
  for (const auto& c : cases) EXPECT_EQ(key_name_of_vk(c.vk), c.name) << c.vk;
}

TEST(StepSummary, RelativeDifferenceWrapsWithoutOverflow) {
  const json j = step_summary_text({0, Act::Down{0, INT32_MIN, 0}}, 1, 0);
  EXPECT_EQ(j["x"].get<std::int64_t>(), INT32_MAX);
}

}  // namespace
}  // namespace vorn
