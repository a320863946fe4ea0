// One recording from start to storage in the no-input test mode: the recorder alone, and the
// engine worker around it (countdown, return to idle, "macro-recorded", exit).
#include "record_fixture.h"

#include <atomic>

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

class Recorder : public EngineFixture {};

TEST_F(Recorder, NoInputGivesEmpty) {
  RecordOutcome r = record({});
  EXPECT_FALSE(r.stored);
  EXPECT_EQ(r.why, "empty");
  auto st = states();
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.back()["state"], "rec");
  EXPECT_GT(st.back()["t0"].get<std::int64_t>(), 1600000000000);
}

TEST_F(Recorder, OnlyTheHotkeyKeysGiveEmpty) {
  RecordOutcome r = record({kup(10, 0x78), kup(12, 0xA4), kup(14, 0xA2),             // start keys let go
                            kdown(900, 0xA2), kdown(910, 0xA4), kdown(920, 0x78)});  // stop keys
  EXPECT_EQ(r.why, "empty");
  EXPECT_FALSE(r.stored);
}

// The display server's stamp of a captured key event.
HookEvent stamped(HookEvent e, std::uint32_t stamp) {
  e.server_time = stamp;
  return e;
}

TEST_F(Recorder, TheRecordHotkeyThatStopsLeavesNoStepWhateverTheOrder) {
  // The tap's release reaches the capture before the stop does; the user's own Shift use stays.
  std::vector<HookEvent> ev = {kdown(100, 0xA0),
                               kdown(110, 0x41),
                               kup(130, 0x41),
                               kup(140, 0xA0),
                               stamped(kdown(900, 0xA2), 7900),
                               stamped(kdown(910, 0xA0), 7910),
                               stamped(kdown(920, 0x78), 7920),
                               stamped(kup(950, 0x78), 7950)};
  RecordOutcome r = record(ev, false, [&] {
    std::this_thread::sleep_for(150ms);  // the capture has taken the events
    engine_hotkey_event(shell_, "rec", true, 7920);
  });
  ASSERT_TRUE(r.stored) << r.why;
  MacroRecord m = load(r.id);
  ASSERT_EQ(m.body.steps.size(), 1u);
  EXPECT_EQ(m.body.steps[0].a.as<Act::Keys>().txt, std::optional<std::string>("A"));
  EXPECT_EQ(m.body.steps[0].a.as<Act::Keys>().ev.size(), 4u);
}

// Without a desktop nothing can tell a password field, so nothing is recorded.
TEST_F(Recorder, WithoutADesktopNothingIsRecorded) {
  Platform p = make_sim_platform();
  p.desktop = nullptr;
  install_sim_platform(std::move(p));
  {
    auto g = lock_engine_state();
    g->state = std::string(kStateIdle);
  }
  ASSERT_TRUE(engine_begin(shell_, kStateCount, 0, "").ok());
  std::optional<RecordOutcome> out;
  std::atomic<bool> done{false};
  std::thread t([&] {
    out = record_run(shell_);
    done.store(true);
  });
  // A recording that went ahead anyway is stopped, so that the test fails instead of waiting.
  if (!eventually([&] { return done.load(); }, 5000)) raise_stop_request();
  t.join();
  {
    auto g = lock_engine_state();
    g->state = std::string(kStateIdle);
  }
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->stored);
  EXPECT_EQ(out->why, "uia");
}

TEST_F(Recorder, StoresTheMacroAndMakesItCurrent) {
  {
    auto g = lock_test_desk();
    g->screens = {Mon{0, 0, 1280, 1024, 96, true}, Mon{1280, 0, 1920, 1080, 144, false}};
    g->front = Win{"gedit", "Gedit", 100, 80, 800, 600, 96};
  }
  std::vector<HookEvent> ev = {mv(0, 10, 10), mv(50, 200, 150), bdown(100, 200, 150), bup(180, 200, 150)};
  for (const HookEvent& k : type_word("hi", 300)) ev.push_back(k);
  RecordOutcome r = record(ev);
  ASSERT_TRUE(r.stored) << r.why;
  EXPECT_EQ(r.why, "ok");
  MacroRecord m = load(r.id);
  EXPECT_EQ(m.body.name.rfind("Macro ", 0), 0u);
  EXPECT_EQ(m.body.name.size(), std::string("Macro 31/12 01:33").size());
  ASSERT_EQ(m.body.steps.size(), 3u);  // move, click, keys
  EXPECT_TRUE(m.body.steps[0].a.is<Act::Move>());
  EXPECT_EQ(m.body.steps[1].a.as<Act::Click>(), (Act::Click{0, 200, 150, 80, 1, 0}));
  EXPECT_EQ(m.body.steps[2].a.as<Act::Keys>().txt, std::optional<std::string>("hi"));
  EXPECT_EQ(m.body.color, "c-violet");  // 3 steps
  EXPECT_EQ(m.body.icon, "mouse");
  EXPECT_EQ(m.body.mode, "screen");
  EXPECT_EQ(m.body.speed, 1.0);
  EXPECT_EQ(m.body.reps, 1u);
  EXPECT_EQ(m.body.gap, 500u);
  EXPECT_TRUE(m.reviewed);
  EXPECT_EQ(m.body.screen.size(), 2u);
  EXPECT_EQ(m.body.screen[1].dpi, 144u);
  ASSERT_TRUE(m.body.win);
  EXPECT_EQ(m.body.win->exe, "gedit");
  EXPECT_EQ(setting_value_or_null("current"), nlohmann::json(r.id));
  EXPECT_TRUE(log_has("[INFO] da ghi macro #" + std::to_string(r.id) + ": 3 buoc"));
  EXPECT_EQ(shell_.events_named("settings-changed").size(), 1u);
}

TEST_F(Recorder, KeyboardOnlyMacroGetsTheKeyboardIcon) {
  RecordOutcome r = record(type_word("abc", 0));
  ASSERT_TRUE(r.stored);
  MacroRecord m = load(r.id);
  EXPECT_EQ(m.body.icon, "keyboard");
  EXPECT_EQ(m.body.color, "c-blue");  // 1 step
}

TEST_F(Recorder, WindowModeNeedsATargetWindow) {
  set_app({{"recMode", "window"}});
  RecordOutcome none = record({bdown(0, 1, 1), bup(10, 1, 1)});
  ASSERT_TRUE(none.stored);
  EXPECT_EQ(none.why, "nowin");
  EXPECT_EQ(load(none.id).body.mode, "screen");
  EXPECT_FALSE(load(none.id).body.win);

  {
    auto g = lock_test_desk();
    g->front = Win{"gedit", "Gedit", 100, 80, 800, 600, 96};
  }
  RecordOutcome with = record({bdown(0, 1, 1), bup(10, 1, 1)});
  ASSERT_TRUE(with.stored);
  EXPECT_EQ(with.why, "ok");
  EXPECT_EQ(load(with.id).body.mode, "window");
}

TEST_F(Recorder, WithoutPathsOnlyClicksAreKept) {
  set_app({{"recPath", false}});
  RecordOutcome r = record(
      {mv(0, 10, 10), mv(40, 300, 300), mv(80, 500, 300), bdown(100, 500, 300), bup(150, 500, 300), mv(300, 900, 900)});
  ASSERT_TRUE(r.stored);
  MacroRecord m = load(r.id);
  ASSERT_EQ(m.body.steps.size(), 1u);
  EXPECT_TRUE(m.body.steps[0].a.is<Act::Click>());

  // The setting counts as it was when the recording started: turning paths on meanwhile does not
  // bring the moves of this recording back.
  RecordOutcome later = record({mv(0, 10, 10), mv(40, 300, 300), bdown(100, 300, 300), bup(150, 300, 300)}, true, [] {
    set_app({{"recPath", true}});
  });
  ASSERT_TRUE(later.stored);
  EXPECT_EQ(load(later.id).body.steps.size(), 1u);
}

TEST_F(Recorder, LockedDesktopEndsTheCapture) {
  RecordOutcome r = record({bdown(0, 1, 1), bup(10, 1, 1)}, false, [] {
    auto g = lock_test_desk();
    g->locked = true;
  });
  ASSERT_TRUE(r.stored);
  EXPECT_EQ(r.why, "lock");
}

TEST_F(Recorder, LostSenderEndsTheCaptureAsOk) {
  RecordOutcome r = record({bdown(0, 1, 1), bup(10, 1, 1)}, false, [] { stop_hook_thread(); });
  ASSERT_TRUE(r.stored);
  EXPECT_EQ(r.why, "ok");
}

TEST_F(Recorder, ClosedDatabaseGivesDb) {
  RecordOutcome r = record({bdown(0, 1, 1), bup(10, 1, 1)}, true, [] { vorn::testing::reset_macro_db(); });
  EXPECT_FALSE(r.stored);
  EXPECT_EQ(r.why, "db");
  EXPECT_TRUE(log_has("[LOI] khong luu duoc macro: CSDL chua mo"));
}

TEST_F(Recorder, StepLimitStoresTheFirstTwentyThousand) {
  std::vector<HookEvent> ev;
  for (std::uint32_t i = 0; i < 20001; ++i) {
    std::int32_t x = static_cast<std::int32_t>((i % 100) * 10);
    ev.push_back(bdown(i * 20, x, 5));
    ev.push_back(bup(i * 20 + 5, x, 5));
  }
  RecordOutcome r = record(ev);
  ASSERT_TRUE(r.stored);
  EXPECT_EQ(r.why, "limit");
  EXPECT_EQ(load(r.id).body.steps.size(), 20000u);
}

// The capture ends by itself once it holds 400,000 events; the events up to then are kept.
TEST_F(Recorder, EventLimitEndsTheCapture) {
  set_app({{"recPath", false}});  // the moves are counted, but only the click becomes a step
  std::vector<HookEvent> ev = {bdown(0, 7, 8), bup(20, 7, 8)};
  // Moves 6 ms apart: none is thinned away.
  for (std::uint32_t i = 0; ev.size() < kEventLimit - 1; ++i)
    ev.push_back(mv(40 + i * 6, static_cast<std::int32_t>(i % 1000), static_cast<std::int32_t>(i % 500)));
  bool still_recording = false;
  RecordOutcome r = record(ev, false, [&] {
    // 399,999 events: the capture goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    still_recording = engine_snapshot().state == kStateRec;
    queue_hook_event(mv(40 + static_cast<std::uint32_t>(kEventLimit) * 6, 1, 1));
  });
  EXPECT_TRUE(still_recording);
  ASSERT_TRUE(r.stored) << r.why;
  EXPECT_EQ(r.why, "limit");
  StepList steps = load(r.id).body.steps;
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_TRUE(steps[0].a.is<Act::Click>());
}

// The capture ends by itself one hour after its start (the process clock moved forward).
TEST_F(Recorder, OneHourEndsTheCapture) {
  bool still_recording = false;
  RecordOutcome r = record({bdown(0, 3, 4), bup(30, 3, 4)}, false, [&] {
    vorn::testing::advance_clock(3600000.0 - 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    still_recording = engine_snapshot().state == kStateRec;
    vorn::testing::advance_clock(1000);
  });
  EXPECT_TRUE(still_recording) << "ended before the hour";
  ASSERT_TRUE(r.stored) << r.why;
  EXPECT_EQ(r.why, "limit");
  EXPECT_EQ(load(r.id).body.steps.size(), 1u);
}

TEST_F(Recorder, PoisonedRecordingStateIsAFatalError) {
  {
    try {
      auto g = lock_record_state();
      throw std::runtime_error("fail inside");
    } catch (const std::runtime_error&) {
    }
  }
  ASSERT_TRUE(lock_record_state().poisoned());
  EXPECT_THROW(record_run(shell_), std::exception);
}

// ---- the engine worker ----

class Worker : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    set_app({{"warned", true}});
  }
  // Starts a recording by the record hotkey and waits for the capture (after the countdown).
  void start_and_wait_for_rec() {
    engine_request(shell_, "rec");
    ASSERT_EQ(engine_snapshot().state, "count");
    ASSERT_TRUE(eventually([] { return engine_snapshot().state == kStateRec; }, 6000));
    EXPECT_TRUE(is_playing());
  }
};

TEST_F(Worker, HotkeyRecordingRunsFromCountdownToStorage) {
  start_and_wait_for_rec();
  for (const HookEvent& e : type_word("go", 10)) queue_hook_event(e);
  engine_request(shell_, "rec");  // the record hotkey again
  ASSERT_TRUE(eventually([] { return engine_snapshot().state == kStateIdle && !record_worker_running(); }));
  EXPECT_EQ(engine_snapshot().why, "ok");
  EXPECT_FALSE(is_playing());
  auto rec = shell_.events_named("macro-recorded");
  ASSERT_EQ(rec.size(), 1u);
  auto payload = nlohmann::json::parse(rec[0].payload);
  EXPECT_EQ(payload["why"], "ok");
  auto m = load(payload["id"].get<std::int64_t>());
  EXPECT_EQ(m.body.steps.size(), 1u);

  // The countdown counted 3, 2, 1 before rec, one state each, from the first one on.
  std::vector<std::uint32_t> lefts;
  std::vector<std::string> seq;
  for (const auto& s : states()) {
    seq.push_back(s["state"]);
    if (s["state"] == "count") lefts.push_back(s["left"]);
  }
  EXPECT_EQ(lefts, (std::vector<std::uint32_t>{3, 2, 1}));
  EXPECT_EQ(seq.back(), "idle");
  EXPECT_EQ(seq[seq.size() - 2], "rec");
  // Hook thread stopped, recording state cleared.
  EXPECT_EQ(hook_mode(), kHookOff);
  EXPECT_FALSE(lock_record_state()->sender.has_value());
  // A new press within 800 ms of the end is ignored.
  engine_request(shell_, "rec");
  EXPECT_EQ(engine_snapshot().state, "idle");
}

TEST_F(Worker, ExitDuringARecordingStoresIt) {
  start_and_wait_for_rec();
  queue_hook_event(bdown(20, 40, 40));
  queue_hook_event(bup(90, 40, 40));
  engine_shutdown();
  // When engine_shutdown returns, the macro is stored and the engine is idle.
  EXPECT_FALSE(record_worker_running());
  EXPECT_EQ(engine_snapshot().state, "idle");
  EXPECT_EQ(engine_snapshot().why, "ok");
  auto list = list_macros();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["n"], 1);
}

}  // namespace
}  // namespace vorn::test
