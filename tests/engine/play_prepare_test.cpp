// Playback preparation: the needs, the errors, the options, and play requests of hotkeys.
#include "play_fixture.h"

namespace vorn::test {
namespace {

using json = nlohmann::json;

// The helpers only set up input. Each setter keeps its desk handle in a local that ends with the
// call, so the handle is gone before prepare_playback runs.
class PrepareTest : public PlayFixture {
 protected:
  // The click is fixed at screen point (110, 120), held 10 ms, pressed once. Tests choose the
  // recorded window rectangle around that point, so changing it changes the expected feeds below.
  static MacroFile window_macro(Win w) {
    MacroFile f = macro_of({Step{0, Act::Click{0, 110, 120, 10, 1, 0}}});
    f.mode = "window";
    f.win = w;
    return f;
  }
  static void set_found(std::optional<Win> w) {
    auto desk = lock_test_desk();
    desk->found = std::move(w);
  }
  static void set_screens(MonList l) {
    auto desk = lock_test_desk();
    desk->screens = std::move(l);
  }
};

TEST_F(PrepareTest, EmptyBeforeReviewAndUnknownIdFails) {
  // Passing false stores the macro unreviewed; without the argument it counts as reviewed. This
  // macro is both unreviewed and without steps, so the result shows that "empty" wins over the
  // review request.
  std::int64_t empty = store_macro(macro_of({}), false);
  auto r = prepare_playback(shell_, empty, json::object(), true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "empty");
  auto gone = prepare_playback(shell_, 9999, json::object(), true);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "gone");
}

// The macro also names a window that the desk does not have, which would give the need "window"
// once reviewed. Getting "review" proves the order, and the idle state proves that nothing was
// started.
TEST_F(PrepareTest, UnreviewedAsksReviewBeforeAnyCheck) {
  MacroFile f = window_macro(Win{"a.exe", "A", 0, 0, 100, 100, 96});
  std::int64_t id = store_macro(f, false);
  auto r = prepare_playback(shell_, id, json::object(), true);
  ASSERT_TRUE(r.ok());
  // The extra parentheses are required: the preprocessor would otherwise split the macro arguments
  // at the comma inside the braces.
  EXPECT_EQ(*r, (json{{"need", "review"}}));
  EXPECT_EQ(engine_snapshot().state, "idle");
}

TEST_F(PrepareTest, BusyWhenNotIdle) {
  // The 2000 ms wait keeps the first playback running while the second call is made; a very short
  // macro could finish first and hide the "busy" answer.
  std::int64_t id = store_macro(macro_of({Step{0, Act::Wait{2000}}}));
  ASSERT_TRUE(prepare_playback(shell_, id, json::object(), false).ok());
  auto r = prepare_playback(shell_, id, json::object(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "busy");
}

TEST_F(PrepareTest, WindowNeedsAndOptions) {
  Win rec{"App.exe", "AppWin", 10, 20, 1000, 500, 96};
  std::int64_t id = store_macro(window_macro(rec));
  auto none = prepare_playback(shell_, id, json::object(), true);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, (json{{"need", "window"}, {"exe", "App.exe"}}));

  // Only the width differs, 1031 against 1000, which is outside the tolerance, so the need moves
  // on from "window" to "size".
  Win now = rec;
  now.w = 1031;
  set_found(now);
  auto size = prepare_playback(shell_, id, json::object(), true);
  ASSERT_TRUE(size.ok());
  // The bytes C3 97 are the UTF-8 multiplication sign. The literals are split because a hex escape
  // swallows all hex digits after it, so an unbroken literal would read \x97500 as one escape.
  EXPECT_EQ(*size, (json{{"need", "size"},
                         {"exe", "App.exe"},
                         {"rec",
                          "1000\xC3\x97"
                          "500"},
                         {"now",
                          "1031\xC3\x97"
                          "500"}}));
  // An unknown value, a value of the wrong type and a wrong type for the other option are all
  // ignored: the same question comes back instead of an error or a start.
  for (json bad : {json{{"size", "yes"}}, json{{"size", 1}}, json{{"window", true}}}) {
    auto again = prepare_playback(shell_, id, bad, true);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)["need"], "size") << bad.dump();
  }
  // {"window": "screen"} moves it to the monitor check, which passes here.
  auto screen = prepare_playback(shell_, id, json{{"window", "screen"}}, false);
  ASSERT_TRUE(screen.ok());
  EXPECT_EQ(*screen, (json{{"ok", true}}));
  EXPECT_EQ(wait_idle(), "done");
  // Screen mode feeds the recorded coordinates unchanged and has no "focus" entry, unlike the
  // window mode test below.
  EXPECT_EQ(feed(), (std::vector<std::string>{"move 110,120", "btn 0 down", "btn 0 up"}));
}

// The recorded size is scaled by the dpi ratio before comparing: 1000x500 at 96 expects 1500x750
// at 144, so unchanged pixels at 144 fail. The allowance grows with the size: 20 px passes on a
// side of 1000 but not on one of 500, while a side of 100 still allows 8 and refuses 9. The last
// case covers a recorded dpi of 0.
TEST_F(PrepareTest, SizeCheck) {
  struct Case {
    std::int32_t rw, rh;
    std::uint32_t rdpi;
    std::int32_t nw, nh;
    std::uint32_t ndpi;
    bool ok;
  } cases[] = {
      {1000, 500, 96, 1008, 500, 96, true},  {100, 100, 96, 108, 100, 96, true},
      {100, 100, 96, 109, 100, 96, false},   {1000, 500, 96, 1020, 500, 96, true},
      {1000, 500, 96, 1031, 500, 96, false}, {1000, 500, 96, 1000, 520, 96, false},
      {1000, 500, 96, 1500, 750, 144, true}, {1000, 500, 96, 1000, 500, 144, false},
      {1000, 500, 0, 1000, 500, 1, true},
  };
  for (const Case& c : cases) {
    Win r{"", "", 0, 0, c.rw, c.rh, c.rdpi}, n{"", "", 0, 0, c.nw, c.nh, c.ndpi};
    EXPECT_EQ(window_size_matches(r, n), c.ok)
        << c.rw << "x" << c.rh << "@" << c.rdpi << " vs " << c.nw << "x" << c.nh << "@" << c.ndpi;
  }
}

TEST_F(PrepareTest, WindowModeMapsIntoTheMovedWindow) {
  Win rec{"app.exe", "AppWin", 100, 100, 400, 300, 96};
  // 400x300 at 96 dpi becomes 600x450 at 144, exactly the factor 1.5, so the size check passes and
  // no option is needed.
  Win now{"app.exe", "AppWin", 500, 300, 600, 450, 144};
  set_found(now);
  std::int64_t id = store_macro(window_macro(rec));
  auto r = prepare_playback(shell_, id, json::object(), false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (json{{"ok", true}}));
  EXPECT_EQ(wait_idle(), "done");
  // (110 - 100) * 1.5 + 500, (120 - 100) * 1.5 + 300
  EXPECT_EQ(feed(), (std::vector<std::string>{"focus", "move 515,330", "btn 0 down", "btn 0 up"}));
}

TEST_F(PrepareTest, ScreenNeedAndFitOrKeep) {
  MacroFile f = macro_of({Step{0, Act::Click{0, 960, 540, 10, 1, 0}}});
  f.screen = {Mon{0, 0, 1920, 1080, 96, true}};
  // Position and pixels equal the recording; the dpi alone, 120 instead of 96, is enough to raise
  // the need.
  set_screens({Mon{0, 0, 1920, 1080, 120, true}});
  std::int64_t id = store_macro(f);
  auto need = prepare_playback(shell_, id, json::object(), true);
  ASSERT_TRUE(need.ok());
  EXPECT_EQ(*need, (json{{"need", "screen"},
                         {"rec",
                          "1920\xC3\x97"
                          "1080 (100%)"},
                         {"now",
                          "1920\xC3\x97"
                          "1080 (125%)"}}));

  // "fit" scales by 1280 / 1920 = 2/3, which takes (960, 540) to (640, 360).
  set_screens({Mon{0, 0, 1280, 720, 96, true}});
  ASSERT_TRUE(prepare_playback(shell_, id, json{{"screen", "fit"}}, false).ok());
  EXPECT_EQ(wait_idle(), "done");
  EXPECT_EQ(feed(), (std::vector<std::string>{"move 640,360", "btn 0 down", "btn 0 up"}));
  // The feed accumulates over runs, so it is emptied to compare the second run alone. The idle
  // stamp is then set back so that the first run does not look as if it had just ended.
  clear_feed();
  vorn::testing::set_idle_stamp_ago(5000);
  ASSERT_TRUE(prepare_playback(shell_, id, json{{"screen", "keep"}}, false).ok());
  EXPECT_EQ(wait_idle(), "done");
  // "keep" plays the recorded point as it is, although the screen is now smaller.
  EXPECT_EQ(feed(), (std::vector<std::string>{"move 960,540", "btn 0 down", "btn 0 up"}));
}

TEST_F(PrepareTest, MonitorsMatchInAnyOrderAndMainFlag) {
  // Both lists hold the same two monitors by position, size and dpi, but in reverse order and with
  // the main flag on the other one. A third entry must then break the match.
  MonList a = {Mon{0, 0, 1920, 1080, 96, true}, Mon{1920, 0, 1280, 1024, 120, false}};
  MonList b = {Mon{1920, 0, 1280, 1024, 120, true}, Mon{0, 0, 1920, 1080, 96, false}};
  EXPECT_TRUE(monitors_match(a, b));
  b.push_back(Mon{0, 0, 10, 10, 96, false});
  EXPECT_FALSE(monitors_match(a, b));
  // The text follows the list order, and the percentage is dpi / 96, so 120 gives 125%.
  EXPECT_EQ(monitors_text(a),
            "1920\xC3\x97"
            "1080 (100%) + 1280\xC3\x97"
            "1024 (125%)");
  EXPECT_EQ(monitors_text({}), "");
  EXPECT_EQ(monitors_text({Mon{0, 0, 1920, 1080, 144, true}}),
            "1920\xC3\x97"
            "1080 (150%)");
}

// A hotkey play has no caller to answer, so needs and errors both arrive as "macro-need" payloads.
// An error is wrapped as the need "error" with its code in "err".
TEST_F(PrepareTest, HotkeyPlayAsksThroughMacroNeed) {
  std::int64_t unreviewed = store_macro(macro_of({Step{0, Act::Click{0, 1, 1, 10, 1, 0}}}), false);
  play_from_hotkey(shell_, unreviewed);
  auto needs = shell_.payloads("macro-need");
  ASSERT_EQ(needs.size(), 1u);
  EXPECT_EQ(needs[0], (json{{"id", unreviewed}, {"ask", {{"need", "review"}}}}));

  play_from_hotkey(shell_, 4242);
  needs = shell_.payloads("macro-need");
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[1], (json{{"id", 4242}, {"ask", {{"need", "error"}, {"err", "gone"}}}}));

  std::int64_t ok = store_macro(macro_of({Step{0, Act::Click{0, 1, 1, 10, 1, 0}}}));
  play_from_hotkey(shell_, ok);
  EXPECT_EQ(wait_idle(), "done");
  // Payloads accumulate, so a count still at 2 shows that a successful start asks nothing.
  EXPECT_EQ(shell_.payloads("macro-need").size(), 2u);
}

TEST_F(PrepareTest, PlayerThreadThatCannotStartReturnsToIdleWithError) {
  std::int64_t id = store_macro(macro_of({Step{0, Act::Click{0, 1, 1, 10, 1, 0}}}));
  // The failure applies to the next start only, which is why the later start in this test
  // succeeds.
  vorn::testing::fail_next_player_spawn();
  auto r = prepare_playback(shell_, id, json::object(), true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error");
  // The state must fall back to idle, or later calls would be answered with "busy". The cause
  // stays readable in "why".
  EXPECT_EQ(engine_snapshot().state, "idle");
  EXPECT_EQ(engine_snapshot().why, "error");
  EXPECT_FALSE(is_playing());
  // The engine is usable again.
  vorn::testing::set_idle_stamp_ago(5000);
  ASSERT_TRUE(prepare_playback(shell_, id, json::object(), false).ok());
  EXPECT_EQ(wait_idle(), "done");
}

}  // namespace
}  // namespace vorn::test
