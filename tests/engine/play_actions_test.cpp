// Point mapping and the timed actions of single steps (pure).
#include <gtest/gtest.h>

#include "engine/play/actions.h"
#include "engine/play/input.h"

namespace vorn {
namespace {

// Checks the pure half of playback, where a recorded step becomes a list of timed inputs with no
// real injector. The mapping tests turn recorded points into present screen points through a
// PointMapping. The step tests call build_step_actions, which replaces the contents of the vector
// it is given and returns the wait left over after the last input, and they compare the delays
// this function pulls out. The last test feeds inputs into a HeldInputs and reads back what a
// pause or an ending would release and restore.
std::vector<double> delays(const std::vector<TimedInput>& l) {
  std::vector<double> out;
  for (auto& t : l) out.push_back(t.delay);
  return out;
}

TEST(PlayMapping, WindowFormScalesFromTheRecordedOrigin) {
  // Arguments are the scale, the recorded origin and the present origin. For x, 300 + (110 - 100)
  // * 1.5 = 315; for y, 200 + (60 - 50) * 1.5 = 215.
  PointMapping m = PointMapping::window(1.5, 100, 50, 300, 200);
  EXPECT_EQ(map_point(m, 110, 60), (std::pair<std::int32_t, std::int32_t>{315, 215}));
  EXPECT_EQ(map_point(m, 101, 50), (std::pair<std::int32_t, std::int32_t>{302, 200}));  // 1.5 rounds away from 0
  EXPECT_EQ(map_point(m, 99, 50), (std::pair<std::int32_t, std::int32_t>{298, 200}));
  // 5 * 1e12 does not fit 32 bits, so each coordinate saturates at its own end of the range
  // instead of wrapping.
  PointMapping big = PointMapping::window(1e12, 0, 0, 0, 0);
  EXPECT_EQ(map_point(big, 5, -5), (std::pair<std::int32_t, std::int32_t>{INT32_MAX, INT32_MIN}));
  // With a NaN scale the offset counts as 0, which leaves the present origin itself.
  PointMapping nan = PointMapping::window(std::nan(""), 0, 0, 7, 8);
  EXPECT_EQ(map_point(nan, 5, 5), (std::pair<std::int32_t, std::int32_t>{7, 8}));
}

TEST(PlayMapping, FitFormMapsMonitorToMonitor) {
  // The last field marks the main monitor. It is first in one list and second in the other, so
  // pairing by list index would fail. The middle of the recorded main monitor, 960,540, lands at
  // 1000 + 960 / 1920 * 2000 = 2000 and 540 / 1080 * 1000 = 500.
  MonList rec = {Mon{0, 0, 1920, 1080, 96, true}, Mon{1920, 0, 1280, 1024, 96, false},
                 Mon{-1000, 0, 1000, 800, 96, false}};
  MonList now = {Mon{0, 0, 1000, 500, 96, false}, Mon{1000, 0, 2000, 1000, 96, true},
                 Mon{3000, 0, 500, 400, 96, false}};
  PointMapping m = PointMapping::fit(rec, now);
  // main to main, scaled
  EXPECT_EQ(map_point(m, 960, 540), (std::pair<std::int32_t, std::int32_t>{2000, 500}));
  // first non-main to first non-main present
  EXPECT_EQ(map_point(m, 1920 + 640, 512), (std::pair<std::int32_t, std::int32_t>{500, 250}));
  // second non-main to second non-main present
  EXPECT_EQ(map_point(m, -500, 400), (std::pair<std::int32_t, std::int32_t>{3250, 200}));
  // on no recorded monitor: from the recorded main monitor, clamped
  EXPECT_EQ(map_point(m, 5000, 5000), (std::pair<std::int32_t, std::int32_t>{2999, 999}));
  // too few present monitors: the present main one
  PointMapping one = PointMapping::fit(rec, {Mon{0, 0, 800, 600, 96, true}});
  // The point is the top left corner of the third recorded monitor, so it becomes the corner of
  // the only present one.
  EXPECT_EQ(map_point(one, -1000, 0), (std::pair<std::int32_t, std::int32_t>{0, 0}));
  // When either list is empty there is nothing to fit, and points pass through unchanged.
  EXPECT_EQ(map_point(PointMapping::fit({}, now), 5, 6), (std::pair<std::int32_t, std::int32_t>{5, 6}));
  EXPECT_EQ(map_point(PointMapping::fit(rec, {}), 5, 6), (std::pair<std::int32_t, std::int32_t>{5, 6}));
}

TEST(PlayActions, ClickDelaysAtSpeedTwoAndZero) {
  std::vector<TimedInput> out;
  // The click fields after the point are hold, count and gap. At speed 2 the lead is 100 / 2 = 50,
  // the press follows the move by a fixed 2, the hold 16 / 2 = 8 is raised to its minimum of 10,
  // and the gap is 100 / 2 = 50.
  Step s{100, Act::Click{0, 1, 2, 16, 2, 100}};
  EXPECT_EQ(build_step_actions(s, {}, 2, out), 0);
  EXPECT_EQ(delays(out), (std::vector<double>{50, 2, 10, 50, 10}));
  // Here the gap is what hits its minimum: 10 / 2 = 5 becomes 20, while the hold 60 / 2 = 30
  // stands.
  build_step_actions(Step{100, Act::Click{0, 1, 2, 60, 2, 10}}, {}, 2, out);
  EXPECT_EQ(delays(out), (std::vector<double>{50, 2, 30, 20, 30}));
  build_step_actions(s, {}, 0, out);
  EXPECT_EQ(delays(out), (std::vector<double>{0, 2, 10, 20, 10}));
}

TEST(PlayActions, WaitsAndKeys) {
  std::vector<TimedInput> out;
  // A wait has no input to carry its delay, so lead and length come back as the return value: (10
  // + 300) / 2 = 155.
  EXPECT_EQ(build_step_actions(Step{10, Act::Wait{300}}, {}, 2, out), 155);
  EXPECT_EQ(build_step_actions(Step{10, Act::Wait{300}}, {}, 0, out), 0);
  EXPECT_EQ(build_step_actions(Step{10, Act::Pause{}}, {}, 4, out), 2.5);
  Act::Keys k{
      {KeyEvent{0, 65, 30, false, false}, KeyEvent{1, 65, 30, false, true}, KeyEvent{9, 0x25, 0x4B, true, false}},
      std::nullopt};
  build_step_actions(Step{30, k}, {}, 3, out);
  // The first key takes the step's lead, 30 / 3. The second would come after 1 / 3 ms and is
  // raised to 1. At speed 0 the spacing is 3 instead.
  EXPECT_EQ(delays(out), (std::vector<double>{10, 1, 3}));
  // The scan code travels in the bits above the 16-bit key code.
  EXPECT_EQ(out[0].action, InputAction::key(65 | (30 << 16), false, false));
  EXPECT_EQ(out[1].action, InputAction::key(65 | (30 << 16), false, true));
  EXPECT_EQ(out[2].action, InputAction::key(0x25 | (0x4B << 16), true, false));
  build_step_actions(Step{30, k}, {}, 0, out);
  EXPECT_EQ(delays(out), (std::vector<double>{0, 3, 3}));
}

TEST(PlayActions, TextDelays) {
  std::vector<TimedInput> out;
  build_step_actions(Step{40, Act::Text{"a\t\xF0\x9F\x98\x80"}}, {}, 1, out);
  // The tab is a key press and release 2 ms apart, and the two halves of the surrogate pair go out
  // with no delay between them.
  EXPECT_EQ(delays(out), (std::vector<double>{40, 15, 2, 15, 0}));
  build_step_actions(Step{40, Act::Text{"ab"}}, {}, 10, out);
  // 15 / 10 = 1.5 is raised to 2.
  EXPECT_EQ(delays(out), (std::vector<double>{4, 2}));
  EXPECT_EQ(build_step_actions(Step{40, Act::Text{""}}, {}, 1, out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(PlayActions, WheelSpreadAndDelays) {
  std::vector<TimedInput> out;
  build_step_actions(Step{0, Act::Wheel{0, 0, false, 100, 3, 90}}, {}, 1, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(delays(out), (std::vector<double>{0, 2, 30, 30}));
  EXPECT_EQ(out[1].action.a + out[2].action.a + out[3].action.a, 100);
  // A count with the top bit set plays no notches, so only the move remains.
  build_step_actions(Step{0, Act::Wheel{0, 0, false, 100, 0x80000000u, 90}}, {}, 1, out);
  EXPECT_EQ(out.size(), 1u);
}

// Every kind of step played as fast as it goes (speed 0), and the steps that cannot be played.
TEST(PlayActions, EveryKindAsFastAsItGoes) {
  const Path path = {{0, 1, 1}, {10, 5, 5}};
  struct Case {
    const char* what;
    Act act;
    std::vector<double> delays;
  };
  const std::vector<Case> cases = {
      {"move: straight to its end", Act::Move{path}, {0}},
      {"drag", Act::Drag{0, path}, {0, 2, 4, 4}},
      {"down", Act::Down{0, 1, 1}, {0, 2}},
      {"up", Act::Up{0, 1, 1}, {0, 2}},
      {"wheel", Act::Wheel{0, 0, false, 100, 3, 90}, {0, 2, 4, 4}},
      {"text, a character past the surrogates too", Act::Text{"a\xEE\x80\x80"}, {0, 2}},
  };
  std::vector<TimedInput> out;
  for (const Case& c : cases) {
    EXPECT_EQ(build_step_actions(Step{100, c.act}, {}, 0, out), 0) << c.what;
    EXPECT_EQ(delays(out), c.delays) << c.what;
  }
  // Reads what the last case left in the vector, so the text case has to stay last in the table.
  EXPECT_EQ(out.back().action, InputAction::character(0xE000));
  EXPECT_THROW(build_step_actions(Step{0, Act::Move{}}, {}, 1, out), BadStepError);
  EXPECT_THROW(build_step_actions(Step{0, Act::Drag{}}, {}, 1, out), BadStepError);
}

TEST(PlayActions, PathSegmentsAreCapped) {
  std::vector<TimedInput> out;
  // 2000 ms over 1000 px: one move per 8 ms, at most 250
  path_to_moves({{0, 0, 0}, {2000, 1000, 0}, {8, 1001, 0}, {1000, 1001, 3}}, {}, 1, 0, false, out);
  // The third segment lasts 1000 ms, which would allow 125 moves, but it covers only 3 px and so
  // gets 3.
  ASSERT_EQ(out.size(), 250u + 1u + 3u);
  EXPECT_EQ(out[249].action, InputAction::move(1000, 0));
  EXPECT_DOUBLE_EQ(out[0].delay, 8);
  EXPECT_EQ(out[250].action, InputAction::move(1001, 0));
  EXPECT_EQ(out[253].action, InputAction::move(1001, 3));
  std::vector<TimedInput> one;
  // The starting point is never emitted here, so a path of one point adds nothing.
  path_to_moves({{0, 5, 5}}, {}, 1, 0, false, one);
  EXPECT_TRUE(one.empty());
  EXPECT_THROW(build_step_actions(Step{0, Act::Move{}}, {}, 1, out), BadStepError);
}

TEST(PlayHeld, ReleaseOrderAndRestoreOrder) {
  HeldInputs h;
  ASSERT_TRUE(send_input_event(h, nullptr, InputAction::key(16, false, false)).ok());
  ASSERT_TRUE(send_input_event(h, nullptr, InputAction::button(0, true)).ok());
  ASSERT_TRUE(send_input_event(h, nullptr, InputAction::key(17, true, false)).ok());
  ASSERT_TRUE(send_input_event(h, nullptr, InputAction::key(16 | (42 << 16), false, false)).ok());  // same key again
  ASSERT_TRUE(send_input_event(h, nullptr, InputAction::button(1, true)).ok());
  ASSERT_TRUE(send_input_event(h, nullptr, InputAction::move(3, 4)).ok());
  // Keys come back before buttons, each group in press order. Pressing key 16 again moved it
  // behind 17 and kept the newer scan code, so a key is matched by its code alone.
  auto restore = release_held_inputs(h, nullptr);
  EXPECT_TRUE(h.empty());
  EXPECT_TRUE(h.pos_known);
  EXPECT_EQ(restore, (std::vector<InputAction>{InputAction::key(17, true, false),
                                               InputAction::key(16 | (42 << 16), false, false),
                                               InputAction::button(0, true), InputAction::button(1, true)}));
}

}  // namespace
}  // namespace vorn
