// The engine state record, its requests and transitions, in the no-input test mode.
#include "record_fixture.h"

#include "engine/win/win.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Checks the engine's one shared state record from both sides: through requests, hotkey events and
// workers, and through the events and snapshots that come out. Tests that need a state without a
// real playback write it into the record under lock_engine_state, then call the engine functions
// and read the result with engine_snapshot. Recordings run on a worker thread, so their end is
// polled with eventually. The last tests cover the parts around the record: monitors, clocks, the
// main window, bar placement and the matching of target windows.
class EngineState_ : public EngineFixture {
 protected:
  // The setting has to be the JSON boolean true; without it "rec" only emits macro-warn and stays
  // in idle.
  void warn_accepted() { set_app({{"warned", true}}); }

  std::vector<nlohmann::json> needs() {
    std::vector<nlohmann::json> out;
    for (const auto& e : shell_.events_named("macro-need")) out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }
};

TEST(EngineStateJson, MembersInDeclarationOrder) {
  EngineState s;
  EXPECT_EQ(write_engine_state_json(s),
            R"({"state":"idle","id":0,"name":"","left":0,"t0":0,"run":0,"reps":0,"step":0,"steps":0,"why":""})");
  s.state = "play";
  s.id = -3;
  s.name = "a \"b\"\n";
  s.left = 2;
  s.t0 = 1700000000123;
  s.run = 4;
  s.reps = 5;
  s.step = 6;
  // The largest unsigned 64-bit value: a writer going through a signed integer or a double would
  // not print these digits.
  s.steps = 18446744073709551615ull;
  s.why = "user";
  EXPECT_EQ(write_engine_state_json(s),
            R"({"state":"play","id":-3,"name":"a \"b\"\n","left":2,"t0":1700000000123,"run":4,"reps":5,)"
            R"("step":6,"steps":18446744073709551615,"why":"user"})");
}

TEST_F(EngineState_, BeginLeavesIdleOnceAndClearsTheRequests) {
  // Both requests are raised before the start, as leftovers of an earlier run would be. If
  // engine_begin kept them, the new run would stop or continue at once.
  raise_stop_request();
  raise_continue_request();
  ASSERT_TRUE(engine_begin(shell_, kStateReady, 7, "seven").ok());
  EXPECT_FALSE(stop_requested());
  EXPECT_FALSE(continue_requested());
  EngineState s = engine_snapshot();
  EXPECT_EQ(s.state, "ready");
  EXPECT_EQ(s.id, 7);
  EXPECT_EQ(s.name, "seven");
  // Only idle can be left this way. The refused call must change neither the record nor the event
  // list, so id 7 and a single state event remain.
  auto second = engine_begin(shell_, kStateCount, 0, "");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "busy");
  EXPECT_EQ(engine_snapshot().state, "ready");
  auto st = states();
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0]["state"], "ready");
  EXPECT_EQ(st[0]["name"], "seven");
  // The event's text keeps the record's member order.
  EXPECT_EQ(shell_.events_named("macro-state")[0].payload.rfind(R"({"state":"ready","id":7,)", 0), 0u);
}

TEST_F(EngineState_, ReturnToIdleChangesOnlyStateAndWhy) {
  ASSERT_TRUE(engine_begin(shell_, kStateReady, 9, "nine").ok());
  {
    // The braces release the lock before return_to_idle works on the same record.
    auto g = lock_engine_state();
    g->state = "play";
    g->run = 2;
    g->reps = 3;
    g->step = 4;
    g->steps = 5;
    g->t0 = 42;
  }
  set_playing(true);
  return_to_idle(shell_, "done");
  EngineState s = engine_snapshot();
  EXPECT_EQ(s.state, "idle");
  EXPECT_EQ(s.why, "done");
  EXPECT_EQ(s.id, 9);
  EXPECT_EQ(s.name, "nine");
  EXPECT_EQ(s.run, 2u);
  EXPECT_EQ(s.reps, 3u);
  EXPECT_EQ(s.step, 4u);
  EXPECT_EQ(s.steps, 5u);
  EXPECT_EQ(s.t0, 42);
  EXPECT_FALSE(is_playing());
  // The stamp marks when idle was entered; requests that come too soon after it are ignored.
  EXPECT_NE(idle_stamp(), 0u);
  EXPECT_EQ(states().back()["why"], "done");
}

TEST_F(EngineState_, RecWithoutTheWarningAcceptedAsksForIt) {
  for (nlohmann::json warned : {nlohmann::json(), nlohmann::json(false), nlohmann::json("true")}) {
    shell_.clear_events();
    // The null case leaves the settings untouched, so the first pass runs with no answer stored.
    // The text "true" is not the boolean and must ask as well.
    if (!warned.is_null()) set_app({{"warned", warned}});
    engine_request(shell_, "rec");
    auto warns = shell_.events_named("macro-warn");
    ASSERT_EQ(warns.size(), 1u) << warned.dump();
    EXPECT_EQ(warns[0].payload, "null");
    EXPECT_EQ(engine_snapshot().state, "idle");
  }
}

TEST_F(EngineState_, RecAgainDuringTheCountdownCancelsIt) {
  warn_accepted();
  engine_request(shell_, "rec");
  ASSERT_EQ(engine_snapshot().state, "count");
  ASSERT_TRUE(eventually([] { return engine_snapshot().left == 3; }));
  engine_request(shell_, "rec");
  EXPECT_TRUE(stop_requested());
  ASSERT_TRUE(eventually([] { return engine_snapshot().state == kStateIdle; }, 1000));
  EXPECT_EQ(engine_snapshot().why, "cancel");
  // The state can reach idle while the worker is still finishing, so the macro list is read only
  // after the thread has ended.
  ASSERT_TRUE(eventually([] { return !record_worker_running(); }));
  // Nothing was stored.
  auto list = list_macros();
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
}

TEST_F(EngineState_, ARecordingLeavesIdleWithItsCountdownsFirstSecond) {
  // The pages draw "Recording in {left}" from the first state on.
  warn_accepted();
  engine_request(shell_, "rec");
  // Read with no wait: the request itself must have emitted the first "count" event, with its 3
  // seconds already filled in.
  auto st = states();
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st[0]["state"], "count");
  EXPECT_EQ(st[0]["left"], 3);
  engine_request(shell_, "rec");
  ASSERT_TRUE(eventually([] { return engine_snapshot().state == kStateIdle && !record_worker_running(); }, 1000));
  for (const auto& s : states()) {
    if (s["state"] == "count") {
      EXPECT_EQ(s["left"], 3) << s.dump();
    }
  }
}

TEST_F(EngineState_, RequestsRightAfterAReturnToIdleAreIgnored) {
  warn_accepted();
  // The stamps below lie up to 900 ms back, which needs a clock that has already run longer than
  // that.
  clock_past(1000);
  vorn::testing::set_idle_stamp_ago(500);
  engine_request(shell_, "rec");
  EXPECT_EQ(engine_snapshot().state, "idle");
  vorn::testing::set_idle_stamp_ago(900);
  engine_request(shell_, "rec");
  EXPECT_EQ(engine_snapshot().state, "count");
}

TEST_F(EngineState_, PlayRequestsInIdleParseTheMacroId) {
  // No macros: "play" does nothing.
  engine_request(shell_, "play");
  // The whole text must be a number that fits: "7x" is not read as 7, and the twenty-digit value
  // overflows 64 bits.
  for (const char* text : {"7x", "+", "", "-", "99999999999999999999", " 7"}) engine_request(shell_, text);
  // Needs arrive asynchronously, so their absence means something only after a delay.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(needs().empty());

  // "7" and "+7" ask to play macro 7 (which is missing: the need reports the error).
  engine_request(shell_, "7");
  engine_request(shell_, "+7");
  // The lowest 64-bit id: its digits without the sign exceed INT64_MAX, so the sign has to count
  // while parsing.
  engine_request(shell_, "-9223372036854775808");
  ASSERT_TRUE(eventually([&] { return needs().size() == 3; }));
  std::vector<std::int64_t> ids;
  for (const auto& n : needs()) {
    ids.push_back(n["id"].get<std::int64_t>());
    EXPECT_EQ(n["ask"]["need"], "error");
  }
  // The three needs may arrive in any order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{INT64_MIN, 7, 7}));
}

TEST_F(EngineState_, RequestsWhilePlayingStopOnlyTheirMacro) {
  // Enters `state` for macro 7 with the stop request cleared.
  auto enter = [&](const char* state) {
    {
      // engine_begin answers "busy" unless the state is idle, so each entry resets it first. The
      // begin also clears the stop request left by the previous check.
      auto g = lock_engine_state();
      g->state = "idle";
    }
    ASSERT_TRUE(engine_begin(shell_, kStateReady, 7, "m").ok());
    auto g = lock_engine_state();
    g->state = state;
  };
  for (const char* state : {"ready", "play", "pause"}) {
    enter(state);
    for (const char* other : {"8", "rec", "7x", ""}) engine_request(shell_, other);
    EXPECT_FALSE(stop_requested()) << state;
    engine_request(shell_, "+7");
    EXPECT_TRUE(stop_requested()) << state;
    enter(state);
    // "play" names no macro and stops whichever one is running.
    engine_request(shell_, "play");
    EXPECT_TRUE(stop_requested()) << state;
  }
  {
    // The states were set by hand with no playback behind them, so idle is restored by hand too.
    auto g = lock_engine_state();
    g->state = "idle";
  }
}

TEST_F(EngineState_, WorkerThatCannotStartReturnsToIdleWithError) {
  warn_accepted();
  // The failure applies to one start only, which lets the second spawn below succeed.
  vorn::testing::fail_next_worker_start();
  auto st = spawn_record_worker(shell_);
  ASSERT_FALSE(st.ok());
  EngineState s = engine_snapshot();
  EXPECT_EQ(s.state, "idle");
  EXPECT_EQ(s.why, "error");
  EXPECT_FALSE(record_worker_running());
  EXPECT_TRUE(log_has("[LOI] khong tao duoc luong ghi"));
  // The next start is possible again.
  ASSERT_TRUE(spawn_record_worker(shell_).ok());
  EXPECT_EQ(engine_snapshot().state, "count");
}

TEST_F(EngineState_, HoldingTheRecordHotkeyStartsOnce) {
  warn_accepted();
  engine_hotkey_event(shell_, "rec", true);
  ASSERT_EQ(engine_snapshot().state, "count");
  // Auto-repeat of the held hotkey: presses without a release.
  for (int i = 0; i < 5; ++i) engine_hotkey_event(shell_, "rec", true);
  EXPECT_FALSE(stop_requested());
  engine_hotkey_event(shell_, "rec", false);
  // A release only re-arms the hotkey; it is not a request.
  EXPECT_FALSE(stop_requested());
  // A new press after the release is the user's: it stops the countdown.
  engine_hotkey_event(shell_, "rec", true);
  EXPECT_TRUE(stop_requested());
  ASSERT_TRUE(eventually([] { return engine_snapshot().state == kStateIdle; }));
  EXPECT_EQ(engine_snapshot().why, "cancel");
}

// Presses of the record hotkey that start nothing (during a playback) are noted too; however
// many there were, the newest press is among the noted ones, as the recording it may start
// needs it.
TEST_F(EngineState_, TheNewestRecordHotkeyPressIsNotedAfterManyThatStartedNothing) {
  {
    auto g = lock_engine_state();
    g->state = "play";
  }
  // Forty presses and releases with times 1000 to 1079 make 80 events, more than the 64 entries
  // allowed below, so old ones must give way to the press at 5000.
  for (std::uint32_t i = 0; i < 40; ++i) {
    engine_hotkey_event(shell_, "rec", true, 1000 + 2 * i);
    engine_hotkey_event(shell_, "rec", false, 1001 + 2 * i);
  }
  engine_hotkey_event(shell_, "rec", true, 5000);
  {
    auto g = lock_engine_state();
    g->state = "idle";
  }
  const std::vector<HotkeyPress> noted = take_record_hotkey_presses();
  ASSERT_FALSE(noted.empty());
  EXPECT_EQ(noted.back().server_time, 5000u);
  EXPECT_FALSE(noted.back().up);
  EXPECT_LE(noted.size(), 64u);
}

TEST_F(EngineState_, MonitorsAndLockFromTheSimulatedDesktop) {
  EXPECT_EQ(list_monitors(), (MonList{Mon{0, 0, 1920, 1080, 96, true}}));
  EXPECT_FALSE(input_desktop_locked());
  {
    auto g = lock_test_desk();
    g->locked = true;
    g->screens = {Mon{0, 0, 800, 600, 96, false}, Mon{800, 0, 1024, 768, 120, true}};
  }
  EXPECT_TRUE(input_desktop_locked());
  EXPECT_EQ(list_monitors().size(), 2u);
  EXPECT_EQ(list_monitors()[0].w, 800);
}

TEST_F(EngineState_, ClockAndWallTime) {
  double a = clock_ms();
  std::this_thread::sleep_for(5ms);
  EXPECT_GT(clock_ms(), a);
  // The bound is in milliseconds; a clock counting seconds would give a value about a thousand
  // times smaller and fail.
  EXPECT_GT(unix_now_ms(), 1600000000000);
  // The cast drops the fraction of the earlier reading, as whole milliseconds may be below it
  // within the same tick.
  EXPECT_GE(clock_ms_whole(), static_cast<std::uint64_t>(a));
}

TEST_F(EngineState_, MainWindowStaysAsItIsInTheTestMode) {
  EXPECT_FALSE(hide_main_window(shell_));
  bring_back_main_window(shell_);
  show_bar(shell_, true);
  EXPECT_TRUE(shell_.calls().empty());
}

// ---- windows and bar placement (pure parts) ----

TEST(EngineWin, BarPlacement) {
  // Centred on the flagged monitor: 1920 + (2560 - 400) / 2 = 3000. The top margin grows with the
  // dpi: 12 * 144 / 96 = 18.
  EXPECT_EQ(bar_place({Mon{0, 0, 1920, 1080, 96, false}, Mon{1920, 0, 2560, 1440, 144, true}}, 400).left, 3000);
  EXPECT_EQ(bar_place({Mon{0, 0, 1920, 1080, 96, false}, Mon{1920, 0, 2560, 1440, 144, true}}, 400).top, 18);
  // With no flagged monitor the 1280 width is not used; 760 is (1920 - 400) / 2, a 1920 wide
  // screen at 96 dpi.
  BarPlace none = bar_place({Mon{0, 0, 1280, 1024, 96, false}}, 400);
  EXPECT_EQ(none.left, 760);
  EXPECT_EQ(none.top, 12);
}

TEST(EngineWin, WindowDescriptionMinimums) {
  WindowInfo i;
  i.exe = "gedit";
  i.cls = "Gedit";
  i.w = 0;
  i.h = -5;
  i.dpi = 0;
  // Sizes of 0 and -5 are raised to 1 and a dpi of 0 to 48, while an empty exe gives no
  // description at all.
  auto w = win_from_info(i);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->w, 1);
  EXPECT_EQ(w->h, 1);
  EXPECT_EQ(w->dpi, 48u);
  i.exe.clear();
  EXPECT_FALSE(win_from_info(i));
  EXPECT_TRUE(equal_ascii_nocase("GEDIT", "gedit"));
  // A common prefix is not enough; the lengths must agree.
  EXPECT_FALSE(equal_ascii_nocase("gedit", "gedit2"));
}

TEST_F(EngineState_, FindTargetWindowInTheTestMode) {
  Win rec{"Notepad.EXE", "Edit", 0, 0, 100, 100, 96};
  EXPECT_FALSE(find_target_window(rec));
  {
    auto g = lock_test_desk();
    // Differs from the wanted window in exe case, position, size and dpi, and still matches. The
    // result carries this window's own values, hence x is 10.
    g->found = Win{"notepad.exe", "Edit", 10, 20, 300, 200, 120};
  }
  auto f = find_target_window(rec);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->handle, 1u);
  EXPECT_EQ(f->win.x, 10);
  // Unlike the exe name, the class is compared with case: "edit" does not match "Edit".
  rec.cls = "edit";
  EXPECT_FALSE(find_target_window(rec));
}

}  // namespace
}  // namespace vorn::test
