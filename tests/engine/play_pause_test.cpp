// Pause and continue in the no-input test mode: what was left of the running wait or hold when
// the pause came is still waited after the continue, and every later deadline moves by the
// length of the pause (nothing after it comes early or late).
#include "play_fixture.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

class PlayPause : public PlayFixture {
 protected:
  // Waits until the feed log holds more than `n` lines; gives the clock when that was seen.
  double line_seen(std::size_t n, int timeout_ms = 8000) {
    bool seen = wait_until([&] { return feed().size() > n; }, timeout_ms);
    EXPECT_TRUE(seen) << "line " << n << " never came; feed has " << feed().size();
    return clock_ms();
  }

  void start(const MacroFile& f) {
    std::int64_t id = store_macro(f);
    ASSERT_TRUE(prepare_playback(shell_, id, nlohmann::json::object(), false).ok());
  }

  // Pauses through the user moving the pointer; gives the clock just before the move.
  double pause_by_mouse() {
    double at = clock_ms();
    on_mouse_event(100, 0);
    on_mouse_event(0, -60);
    EXPECT_TRUE(wait_state(kStatePause));
    EXPECT_EQ(engine_snapshot().why, "mouse");
    return at;
  }

  // Continues; gives the clock just before the request.
  double resume() {
    double at = clock_ms();
    raise_continue_request();
    return at;
  }
};

TEST_F(PlayPause, ContinuingWaitsWhatWasLeftOfTheWaitAndKeepsLaterDeadlines) {
  // click, wait 1200 ms, click, wait 400 ms, click.
  ASSERT_NO_FATAL_FAILURE(
      start(macro_of({Step{0, Act::Click{0, 1, 1, 10, 1, 0}}, Step{0, Act::Wait{1200}},
                      Step{0, Act::Click{0, 2, 2, 10, 1, 0}}, Step{400, Act::Click{0, 3, 3, 10, 1, 0}}})));
  double first = line_seen(2);  // "btn 0 up" of the first click: the wait runs from here
  std::this_thread::sleep_for(300ms);
  double paused = pause_by_mouse();
  double left = 1200 - (paused - first);  // at least this much was left when the pause came
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(feed().size(), 3u) << "nothing is played while paused";
  double resumed = resume();
  double second = line_seen(3);  // "move 2,2"
  double third = line_seen(6);   // "move 3,3"
  EXPECT_EQ(wait_idle(), "done");
  EXPECT_EQ(feed(), (Lines{"move 1,1", "btn 0 down", "btn 0 up", "move 2,2", "btn 0 down", "btn 0 up", "move 3,3",
                           "btn 0 down", "btn 0 up"}));
  // The rest of the wait after the continue: not skipped, not waited in full again.
  EXPECT_GE(second - resumed, left - 60) << "the wait after the pause was cut short";
  EXPECT_LT(second - resumed, left + 400) << "the wait after the pause was too long";
  // The next step keeps its own wait from there.
  EXPECT_GE(third - second, 380);
  EXPECT_LT(third - second, 800);
}

TEST_F(PlayPause, ContinuingInTheMiddleOfAHoldPressesAgainAndHoldsTheRest) {
  // A click held 900 ms, then a click 300 ms later.
  ASSERT_NO_FATAL_FAILURE(
      start(macro_of({Step{0, Act::Click{0, 10, 20, 900, 1, 0}}, Step{300, Act::Click{0, 5, 5, 10, 1, 0}}})));
  double down = line_seen(1);  // "btn 0 down"
  std::this_thread::sleep_for(250ms);
  double paused = pause_by_mouse();
  double left = 900 - (paused - down);
  // The pause lets go of the button.
  EXPECT_EQ(feed(), (Lines{"move 10,20", "btn 0 down", "btn 0 up"}));
  std::this_thread::sleep_for(400ms);
  double resumed = resume();
  line_seen(4);                // pressed again ("move 10,20", "btn 0 down")
  double up = line_seen(5);    // the release after the rest of the hold
  double next = line_seen(6);  // "move 5,5"
  EXPECT_EQ(wait_idle(), "done");
  EXPECT_EQ(feed(), (Lines{"move 10,20", "btn 0 down", "btn 0 up", "move 10,20", "btn 0 down", "btn 0 up", "move 5,5",
                           "btn 0 down", "btn 0 up"}));
  EXPECT_GE(up - resumed, left - 60) << "the hold after the pause was cut short";
  EXPECT_LT(up - resumed, left + 400);
  EXPECT_GE(next - up, 280);
  EXPECT_LT(next - up, 700);
}

TEST_F(PlayPause, PausesDuringTheGapKeepTheRestOfTheGap) {
  // Two runs 1000 ms apart; the pause comes in the gap.
  ASSERT_NO_FATAL_FAILURE(start(macro_of({Step{0, Act::Click{0, 1, 1, 10, 1, 0}}}, 1, 2, 1000)));
  double end_of_run = line_seen(2);
  std::this_thread::sleep_for(300ms);
  double paused = pause_by_mouse();
  double left = 1000 - (paused - end_of_run);
  std::this_thread::sleep_for(300ms);
  double resumed = resume();
  double run2 = line_seen(3);
  EXPECT_EQ(wait_idle(), "done");
  EXPECT_EQ(feed().size(), 6u);
  EXPECT_GE(run2 - resumed, left - 60);
  EXPECT_LT(run2 - resumed, left + 400);
}

TEST_F(PlayPause, AfterAPasswordPauseTheNextStepKeepsItsWait) {
  ASSERT_NO_FATAL_FAILURE(start(macro_of(
      {Step{0, Act::Pause{}}, Step{500, Act::Click{0, 7, 7, 10, 1, 0}}, Step{300, Act::Click{0, 8, 8, 10, 1, 0}}})));
  ASSERT_TRUE(wait_state(kStatePause));
  EXPECT_EQ(engine_snapshot().why, "password");
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(feed().empty());
  double resumed = resume();
  double first = line_seen(0);
  double second = line_seen(3);
  EXPECT_EQ(wait_idle(), "done");
  EXPECT_GE(first - resumed, 480) << "the step after the pause came early";
  EXPECT_LT(first - resumed, 900);
  EXPECT_GE(second - first, 280);
  EXPECT_LT(second - first, 700);
}

TEST_F(PlayPause, AMousePauseInsideTheWaitAfterAPasswordPauseKeepsItsRest) {
  // Both kinds of pause in one playback: the deadlines move by each pause in turn.
  ASSERT_NO_FATAL_FAILURE(
      start(macro_of({Step{0, Act::Pause{}}, Step{0, Act::Wait{1600}}, Step{0, Act::Click{0, 9, 9, 10, 1, 0}}})));
  ASSERT_TRUE(wait_state(kStatePause));
  std::this_thread::sleep_for(200ms);
  double first_resume = resume();
  ASSERT_TRUE(wait_until([] { return engine_snapshot().state == kStatePlay; }));
  // The user's moves right after a continue are ignored for 700 ms.
  std::this_thread::sleep_for(800ms);
  double paused = pause_by_mouse();
  double left = 1600 - (paused - first_resume);
  std::this_thread::sleep_for(300ms);
  double resumed = resume();
  double click = line_seen(0);
  EXPECT_EQ(wait_idle(), "done");
  EXPECT_GE(click - resumed, left - 60);
  EXPECT_LT(click - resumed, left + 400);
}

}  // namespace
}  // namespace vorn::test
