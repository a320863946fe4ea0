// Playback in the no-input test mode: each kind of step gives exactly its feed-log lines.
#include "play_fixture.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// Plays whole macros through the player thread against the simulated desk and compares the log of
// injected inputs line by line. A table of cases covers single steps, and the tests after it cover
// repetition, pausing, stopping, settings and timing. Most runs go through play_to_end, which
// stores the macro, starts it and returns the reason it ended. Tests that must act in the middle
// of a run call prepare_playback themselves, poll until the engine reaches the wanted state or
// line count, and only then raise a stop or continue request, because the player runs
// concurrently.
struct FeedCase {
  const char* name;
  StepList steps;
  double speed;
  Lines lines;
};

// Takes its arguments in a different order from the KeyEvent fields, which are dt, vk, scan, ext,
// up, so the fields are set by name.
KeyEvent kev(std::uint16_t vk, bool up, std::uint32_t dt = 0, std::uint16_t scan = 0, bool ext = false) {
  KeyEvent e;
  e.dt = dt;
  e.vk = vk;
  e.up = up;
  e.scan = scan;
  e.ext = ext;
  return e;
}

std::vector<FeedCase> feed_cases() {
  // Some lines need working out. The 16 ms path over 4 px gives one move per 8 ms, at x 2 and 4. A
  // wheel total of 100 in 3 notches is 33, 33 and the remainder 34. U+1F600 becomes the surrogates
  // 55357 and 56832. A press that no step releases is released when the run ends, which adds the
  // last line of the "down" and held key cases.
  return {
      {"click", {Step{0, Act::Click{0, 10, 20, 30, 1, 0}}}, 1, {"move 10,20", "btn 0 down", "btn 0 up"}},
      {"double right click",
       {Step{0, Act::Click{1, 5, 6, 20, 2, 50}}},
       1,
       {"move 5,6", "btn 1 down", "btn 1 up", "btn 1 down", "btn 1 up"}},
      {"click n 0 only moves", {Step{0, Act::Click{0, 7, 8, 20, 0, 0}}}, 1, {"move 7,8"}},
      {"move path", {Step{0, Act::Move{{{0, 0, 0}, {16, 4, 0}}}}}, 1, {"move 0,0", "move 2,0", "move 4,0"}},
      {"move at speed 0 jumps to the end", {Step{0, Act::Move{{{0, 0, 0}, {16, 4, 0}, {16, 9, 9}}}}}, 0, {"move 9,9"}},
      {"drag", {Step{0, Act::Drag{0, {{0, 1, 1}, {8, 3, 1}}}}}, 1, {"move 1,1", "btn 0 down", "move 3,1", "btn 0 up"}},
      {"down is released at the end of the run",
       {Step{0, Act::Down{2, 3, 4}}},
       1,
       {"move 3,4", "btn 2 down", "btn 2 up"}},
      {"up", {Step{0, Act::Up{4, 3, 4}}}, 1, {"move 3,4", "btn 4 up"}},
      {"wheel spread",
       {Step{0, Act::Wheel{1, 2, false, 100, 3, 30}}},
       1,
       {"move 1,2", "wheel 33", "wheel 33", "wheel 34"}},
      {"wheel horizontal negative",
       {Step{0, Act::Wheel{1, 2, true, -360, 3, 0}}},
       1,
       {"move 1,2", "wheelH -120", "wheelH -120", "wheelH -120"}},
      {"wheel n 0 only moves", {Step{0, Act::Wheel{1, 2, false, 120, 0, 0}}}, 1, {"move 1,2"}},
      {"keys",
       {Step{0, Act::Keys{{kev(17, false), kev(67, false, 5), kev(67, true, 5), kev(17, true, 5)}, std::nullopt}}},
       1,
       {"key 17 down", "key 67 down", "key 67 up", "key 17 up"}},
      {"keys held to the end are released",
       {Step{0, Act::Keys{{kev(16, false)}, std::nullopt}}},
       1,
       {"key 16 down", "key 16 up"}},
      {"text with tab and line feed",
       {Step{0, Act::Text{"a\tb\n"}}},
       1,
       {"uni 97", "key 9 down", "key 9 up", "uni 98", "key 13 down", "key 13 up"}},
      {"text outside the basic plane", {Step{0, Act::Text{"\xF0\x9F\x98\x80"}}}, 1, {"uni 55357", "uni 56832"}},
      {"Vietnamese text",
       {Step{0, Act::Text{"Vi\xE1\xBB\x87t \xC3\xA9"}}},
       1,
       {"uni 86", "uni 105", "uni 7879", "uni 116", "uni 32", "uni 233"}},
      {"empty text and empty keys", {Step{0, Act::Text{""}}, Step{0, Act::Keys{{}, std::nullopt}}}, 1, {}},
      {"wait",
       {Step{5, Act::Wait{20}}, Step{0, Act::Click{0, 1, 1, 10, 1, 0}}},
       1,
       {"move 1,1", "btn 0 down", "btn 0 up"}},
  };
}

class PlayFeed : public PlayFixture, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(PlayFeed, GivesExactlyTheLines) {
  const FeedCase& c = GetParam();
  // Returns only once the player thread has ended, so the releases sent at the end are already in
  // the log when it is compared.
  EXPECT_EQ(play_to_end(macro_of(c.steps, c.speed)), "done");
  EXPECT_EQ(feed(), c.lines);
}

// Test names may hold only letters, digits and underscores, and must be unique, so two case names
// must still differ after the replacement.
INSTANTIATE_TEST_SUITE_P(Steps, PlayFeed, ::testing::ValuesIn(feed_cases()), [](const auto& info) {
  std::string n;
  // The cast matters because isalnum is undefined for negative char values.
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

using PlayRun = PlayFixture;

TEST_F(PlayRun, RepetitionsWithGapRunEachTimeAndReportProgress) {
  // The arguments after the steps are speed, number of runs and the gap in ms.
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(play_to_end(macro_of({Step{0, Act::Click{0, 1, 2, 10, 1, 0}}}, 1, 3, 150)), "done");
  // two gaps between three runs, none after the last
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
  Lines one = {"move 1,2", "btn 0 down", "btn 0 up"};
  Lines three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), one.begin(), one.end());
  EXPECT_EQ(feed(), three);
  std::vector<std::uint32_t> runs;
  // A run can report the play state more than once, so neighbouring events with the same run
  // number are folded into one entry.
  for (auto& s : shell_.states())
    if (s["state"] == "play" && (runs.empty() || runs.back() != s["run"].get<std::uint32_t>()))
      runs.push_back(s["run"]);
  EXPECT_EQ(runs, (std::vector<std::uint32_t>{1, 2, 3}));
  auto last = shell_.states().back();
  EXPECT_EQ(last["state"], "idle");
  EXPECT_EQ(last["why"], "done");
  EXPECT_EQ(last["reps"], 3);
}

TEST_F(PlayRun, EndlessLoopRunsUntilStopped) {
  // A run count of 0 means no end.
  std::int64_t id = store_macro(macro_of({Step{0, Act::Click{0, 1, 2, 10, 1, 0}}}, 0, 0, 0));
  ASSERT_TRUE(prepare_playback(shell_, id, nlohmann::json::object(), false).ok());
  // Runs are at least 300 ms apart: the second click comes, the loop does not end by itself.
  ASSERT_TRUE(wait_until([] { return feed().size() >= 6; }, 3000));
  EXPECT_EQ(engine_snapshot().state, "play");
  raise_stop_request();
  EXPECT_EQ(wait_idle(), "user");
  // The stop was raised just after the sixth line, in the pause between runs, so no run is cut in
  // half and the count stays a multiple of the three lines per click.
  EXPECT_EQ(feed().size() % 3, 0u);
}

TEST_F(PlayRun, HeldShiftIsReleasedBeforeTheGap) {
  KeyEvent shift{0, 16, 0, false, false};
  EXPECT_EQ(play_to_end(macro_of({Step{0, Act::Keys{{shift}, std::nullopt}}}, 1, 2, 50)), "done");
  // The release comes after each run, not just at the end of the playback; otherwise the second
  // press would follow the first directly.
  EXPECT_EQ(feed(), (Lines{"key 16 down", "key 16 up", "key 16 down", "key 16 up"}));
}

TEST_F(PlayRun, PauseStepWaitsForContinueAndRestoresWhatWasHeld) {
  KeyEvent shift{0, 16, 0, false, false};
  KeyEvent a_down{0, 65, 0, false, false}, a_up{5, 65, 0, false, true};
  MacroFile f = macro_of({Step{0, Act::Click{0, 10, 20, 10, 1, 0}}, Step{0, Act::Keys{{shift}, std::nullopt}},
                          Step{0, Act::Pause{}}, Step{0, Act::Keys{{a_down, a_up}, std::nullopt}}});
  std::int64_t id = store_macro(f);
  ASSERT_TRUE(prepare_playback(shell_, id, nlohmann::json::object(), false).ok());
  ASSERT_TRUE(wait_state(kStatePause));
  EXPECT_EQ(engine_snapshot().why, "password");
  // The last line is the pause letting go of shift, which the macro itself never releases.
  EXPECT_EQ(feed(), (Lines{"move 10,20", "btn 0 down", "btn 0 up", "key 16 down", "key 16 up"}));
  raise_continue_request();
  EXPECT_EQ(wait_idle(), "done");
  // On continuing, the pointer goes back to 10,20 first and shift is pressed again, so the A that
  // follows is still typed with shift held. The final release belongs to the end of the run.
  EXPECT_EQ(feed(), (Lines{"move 10,20", "btn 0 down", "btn 0 up", "key 16 down", "key 16 up", "move 10,20",
                           "key 16 down", "key 65 down", "key 65 up", "key 16 up"}));
  // play again after the continue, with an empty why
  bool replayed = false, paused = false;
  for (auto& s : shell_.states()) {
    if (s["state"] == "pause") paused = true;
    // The flag must already be set, or the play event from the start of the run would count as the
    // one after the continue.
    if (paused && s["state"] == "play" && s["why"] == "") replayed = true;
  }
  EXPECT_TRUE(replayed);
}

TEST_F(PlayRun, StopWhilePausedDropsTheKeptPresses) {
  KeyEvent shift{0, 16, 0, false, false};
  std::int64_t id = store_macro(macro_of({Step{0, Act::Keys{{shift}, std::nullopt}}, Step{0, Act::Pause{}}}));
  ASSERT_TRUE(prepare_playback(shell_, id, nlohmann::json::object(), false).ok());
  ASSERT_TRUE(wait_state(kStatePause));
  raise_stop_request();
  EXPECT_EQ(wait_idle(), "user");
  // A second "key 16 down" here would mean the stop had first restored what the pause released.
  EXPECT_EQ(feed(), (Lines{"key 16 down", "key 16 up"}));
}

TEST_F(PlayRun, PointerMovedByTheUserPausesThenContinues) {
  // The wait keeps the run busy long enough for the moves to arrive before the click.
  MacroFile f = macro_of({Step{0, Act::Wait{400}}, Step{0, Act::Click{0, 1, 1, 10, 1, 0}}});
  std::int64_t id = store_macro(f);
  ASSERT_TRUE(prepare_playback(shell_, id, nlohmann::json::object(), false).ok());
  ASSERT_TRUE(wait_state(kStatePlay));
  on_mouse_event(100, 0);
  on_mouse_event(0, -60);
  ASSERT_TRUE(wait_state(kStatePause));
  EXPECT_EQ(engine_snapshot().why, "mouse");
  raise_continue_request();
  ASSERT_TRUE(wait_state(kStatePlay));
  // Right after the continue the user's own moves are ignored for 700 ms.
  on_mouse_event(200, 0);
  EXPECT_EQ(wait_idle(), "done");
  EXPECT_EQ(feed(), (Lines{"move 1,1", "btn 0 down", "btn 0 up"}));
}

TEST_F(PlayRun, PointerMovesDoNotPauseWithPauseOnMoveOff) {
  (void)settings_update(shell_, nlohmann::json{{"app", {{"pauseOnMove", false}}}});
  // Confirms the change took hold, since the result of the update is dropped.
  ASSERT_EQ(setting_value_or_null(std::string("pauseOnMove")), false);
  MacroFile f = macro_of({Step{0, Act::Wait{250}}, Step{0, Act::Click{0, 1, 1, 10, 1, 0}}});
  std::int64_t id = store_macro(f);
  ASSERT_TRUE(prepare_playback(shell_, id, nlohmann::json::object(), false).ok());
  ASSERT_TRUE(wait_state(kStatePlay));
  on_mouse_event(500, 500);
  EXPECT_EQ(wait_idle(), "done");
  // Looks through every recorded event, because a snapshot taken now could not show a pause that
  // had already ended.
  for (auto& s : shell_.states()) EXPECT_NE(s["state"], "pause");
}

TEST_F(PlayRun, EndingWritesTheLogLine) {
  std::int64_t id = store_macro(macro_of({Step{0, Act::Click{0, 1, 1, 10, 1, 0}}}));
  ASSERT_TRUE(prepare_playback(shell_, id, nlohmann::json::object(), false).ok());
  EXPECT_EQ(wait_idle(), "done");
  std::string want = "[INFO] phat macro #" + std::to_string(id) + ": done";
  bool found = false;
  for (auto& l : log_lines())
    if (l.size() >= want.size() && l.compare(l.size() - want.size(), want.size(), want) == 0) found = true;
  EXPECT_TRUE(found);
}

TEST_F(PlayRun, PlayFromThePageCountsDownAndCanBeCancelled) {
  std::int64_t id = store_macro(macro_of({Step{0, Act::Click{0, 1, 1, 10, 1, 0}}}));
  // The last argument asks for the countdown that hotkey playback skips.
  ASSERT_TRUE(prepare_playback(shell_, id, nlohmann::json::object(), true).ok());
  ASSERT_TRUE(wait_until([] { return engine_snapshot().left == 2; }));
  EXPECT_EQ(engine_snapshot().state, "ready");
  raise_stop_request();
  // A stop during the countdown ends with "cancel"; once playing, the same request gives "user".
  EXPECT_EQ(wait_idle(), "cancel");
  EXPECT_TRUE(feed().empty());
}

TEST_F(PlayRun, SpeedScalesTheSchedule) {
  // 10 waits of 60 ms at speed 2: about 300 ms in all, kept against the start, not summed sleeps.
  StepList steps;
  for (int i = 0; i < 10; ++i) steps.push_back(Step{0, Act::Wait{60}});
  steps.push_back(Step{0, Act::Click{0, 1, 1, 10, 1, 0}});
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(play_to_end(macro_of(steps, 2)), "done");
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  // 10 * 60 / 2 = 300 is a firm lower bound, while the upper one leaves ample room for a busy
  // machine.
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 2000);
}

}  // namespace
}  // namespace vorn::test
