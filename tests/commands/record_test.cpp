// macro_record, macro_play and the no-input test mode's macro_test.
#include "fixture.h"

#include "engine/hook.h"

namespace vorn::test {
namespace {

using RecordTest = CommandTest;

class TestModeTest : public CommandTest {
 protected:
  // The "<failed>" text differs from JSON null, so a caller that expects null from a command also
  // fails when the command was refused.
  json test(const std::string& cmd, json arg) {
    Answer a = call("macro_test", json{{"cmd", cmd}, {"arg", std::move(arg)}});
    EXPECT_TRUE(a.ok) << cmd << ": " << a.body;
    return a.ok ? a.value() : json("<failed>");
  }
  // Returns a copy taken under the lock. The lock is released on return, so none is held when the
  // test sends its next command.
  TestDesk desk() {
    auto d = lock_test_desk();
    return *d;
  }
  // Records: warned, start by the hotkey request, wait for rec, feed, stop; gives the new id.
  std::int64_t record(json feed) {
    (void)settings_update(*shell_, json{{"app", {{"warned", true}}}});
    const std::size_t before = shell_->events_named("macro-recorded").size();
    EXPECT_EQ(test("hotkey", "rec"), json(nullptr));
    EXPECT_TRUE(wait_state("rec"));
    EXPECT_EQ(test("feed", std::move(feed)), json(nullptr));
    // Leaves the recorder time to take the fed events before the stop request.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(call("macro_stop").ok);
    // This recording's own event, not one of an earlier recording.
    for (int i = 0; i < 1000 && shell_->events_named("macro-recorded").size() <= before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto events = shell_->events_named("macro-recorded");
    EXPECT_GT(events.size(), before);
    // Callers assert an id above 0, so -1 ends their test instead of parsing an event that belongs
    // to an earlier recording.
    if (events.size() <= before) return -1;
    return json::parse(events.back().payload)["id"].get<std::int64_t>();
  }
};

TEST_F(TestModeTest, EnvKeepsWhatItIsNotGivenAndSetsLockedOnlyOnTrue) {
  // The fields are positional: exe, class, x, y, width, height, dpi. The env command below takes
  // the same window once as an object and once as a seven-element array, and both must equal w.
  const Win w{"gedit", "Gedit", 1, 2, 300, 400, 96};
  test("env",
       json{{"front", {{"exe", "gedit"}, {"cls", "Gedit"}, {"x", 1}, {"y", 2}, {"w", 300}, {"h", 400}, {"dpi", 96}}},
            {"found", json::array({"gedit", "Gedit", 1, 2, 300, 400, 96})},
            {"locked", true}});
  EXPECT_EQ(desk().front, w);
  EXPECT_EQ(desk().found, w);
  EXPECT_TRUE(desk().locked);
  const auto screens = desk().screens;

  // An empty object keeps both windows and the screens but still turns locked off: a missing
  // locked counts as not true.
  test("env", json::object());
  EXPECT_EQ(desk().front, w);
  EXPECT_EQ(desk().found, w);
  EXPECT_EQ(desk().screens, screens);
  EXPECT_FALSE(desk().locked);

  // The number 1 is not JSON true. For the windows, null and an unreadable value both clear the
  // field, unlike the screens further down, which keep their last good list.
  test("env", json{{"locked", 1}, {"front", nullptr}, {"found", "not a window"}});
  EXPECT_FALSE(desk().locked);
  EXPECT_EQ(desk().front, std::nullopt);
  EXPECT_EQ(desk().found, std::nullopt);

  test("env", json{{"screens", json::parse("[[0, 0, 800, 600, 96, true]]")}});
  EXPECT_EQ(desk().screens, (MonList{Mon{0, 0, 800, 600, 96, true}}));
  test("env", json{{"screens", json::parse("[[0, 0, 800]]")}});  // does not read: stays
  EXPECT_EQ(desk().screens, (MonList{Mon{0, 0, 800, 600, 96, true}}));
  test("env", "not an object");
  EXPECT_EQ(desk().screens, (MonList{Mon{0, 0, 800, 600, 96, true}}));
}

TEST_F(TestModeTest, LogIsTakenOnce) {
  {
    // The inner block ends the lock before the log command is sent.
    auto d = lock_test_desk();
    d->log = {"move 1,2", "btn 0 down"};
  }
  EXPECT_EQ(test("log", nullptr), json({"move 1,2", "btn 0 down"}));
  // The first call emptied the log, so the second gives an empty array. The argument, null or 5,
  // makes no difference.
  EXPECT_EQ(test("log", 5), json::array());
}

// Names must match exactly: a capital letter, an empty name, an extra letter and a trailing space
// are all refused.
TEST_F(TestModeTest, UnknownCommandAnswersQuestionMark) {
  for (const char* cmd : {"Env", "", "logs", "feed "}) {
    Answer a = call("macro_test", json{{"cmd", cmd}, {"arg", nullptr}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "?") << cmd;
  }
}

// An element is the time, the kind and then the fields of that kind. Malformed elements are not
// dropped: nine go in and nine events must come out, with zero or false in place of what does not
// read.
TEST_F(TestModeTest, FeedTurnsElementsIntoHookEvents) {
  // Catch what is queued as the recorder's channel would.
  auto pair = make_hook_channel();
  {
    // Puts the test's own sender where the feed looks for the recorder's, so the events land in
    // pair.receiver and no recording has to run.
    auto rs = lock_record_state();
    rs->sender = pair.sender;
  }
  test("feed", json::parse(R"([
      [15, "btn", 0, true, 10, 20],
      [5, "key", 65, false],
      [7, "move", -5, 9],
      [8, "wheel", 3, 4, -120],
      [9, "btn", 258, 1, 1, 2, true],
      [-5, "key", 70000, true],
      [1.5, "move", 2.5, "x"],
      "not an array",
      [18446744073709551615, 7, 1, true]
  ])"));
  {
    // Takes the sender out of the shared record state again, so that no later feed writes to this
    // channel.
    auto rs = lock_record_state();
    rs->sender.reset();
  }
  pair.sender = HookEventSender();
  std::vector<HookEvent> got;
  HookEvent e;
  while (pair.receiver.try_recv(e)) got.push_back(e);
  // Out-of-range numbers wrap by their low bits: button 258 becomes 2, time -5 becomes 4294967291
  // and key 70000 becomes 4464. Fractions and text read as 0, so [1.5, "move", 2.5, "x"] gives a
  // move at time 0 to 0,0. The plain string gives a key event of zeros.
  const std::vector<HookEvent> want = {
      HookEvent::button_at(15, 0, true, 10, 20, false),
      HookEvent::key_at(5, 65, false),
      HookEvent::move_at(7, -5, 9),
      HookEvent::wheel_at(8, 3, 4, -120),
      HookEvent::button_at(9, 2, false, 1, 2, true),  // 258 & 0xFF; 1 is not true
      HookEvent::key_at(static_cast<std::uint32_t>(-5), static_cast<std::uint16_t>(70000 & 0xFFFF), true),
      HookEvent::move_at(0, 0, 0),
      HookEvent::key_at(0, 0, false),
      HookEvent::key_at(0, 1, true),  // ms above the signed range is 0; a non-text kind is a key
  };
  EXPECT_EQ(got, want);
  // Not an array: nothing.
  EXPECT_EQ(test("feed", json{{"a", 1}}), json(nullptr));
}

// The setting has to be JSON true: the text "yes" is refused just like a setting that was never
// written. The refusal leaves the engine idle and sends no macro-warn event.
TEST_F(RecordTest, RecordNeedsTheWarningAccepted) {
  EXPECT_EQ(fails("macro_record"), "warn");
  (void)settings_update(*shell_, json{{"app", {{"warned", "yes"}}}});
  EXPECT_EQ(fails("macro_record"), "warn");
  EXPECT_EQ(engine_snapshot().state, "idle");
  EXPECT_TRUE(shell_->events_named("macro-warn").empty());
}

TEST_F(RecordTest, RecordWhileAPlaybackRunsIsBusy) {
  (void)settings_update(*shell_, json{{"app", {{"warned", true}}}});
  auto body = sample_body();
  // A one-minute wait keeps the playback running while the two refused calls are made; the stop
  // request then ends it early.
  body.steps = {Step{0, Act::Wait{60000}}};
  const auto id = add_macro(body);
  ASSERT_EQ(ok("macro_play", json{{"id", id}, {"opts", nullptr}}), json({{"ok", true}}));
  EXPECT_EQ(fails("macro_record"), "busy");
  EXPECT_EQ(fails("macro_play", json{{"id", id}}), "busy");
  call("macro_stop");
  ASSERT_TRUE(wait_state("idle"));
}

// macro_record answers at once while the countdown still runs. A stop in that phase gives the
// reason "cancel", whereas stopping a playback gives "user".
TEST_F(RecordTest, RecordCountdownIsCancelledByStop) {
  (void)settings_update(*shell_, json{{"app", {{"warned", true}}}});
  EXPECT_EQ(ok("macro_record"), json(nullptr));
  EXPECT_EQ(engine_snapshot().state, "count");
  EXPECT_TRUE(call("macro_stop").ok);
  ASSERT_TRUE(wait_state("idle"));
  EXPECT_EQ(engine_snapshot().why, "cancel");
}

// Walks through the questions macro_play can answer with before it starts: review, window, size
// and screen. One is reported per call, and the next shows up only after the one before it is
// settled, so the order of the calls below matters.
TEST_F(TestModeTest, RecordThroughTheFeedThenPlayWithEveryNeedAnswered) {
  test("env",
       json{{"front",
             {{"exe", "gedit"}, {"cls", "Gedit"}, {"x", 100}, {"y", 200}, {"w", 800}, {"h", 600}, {"dpi", 96}}}});
  const auto id = record(json::parse(R"([[10,"move",150,260],[20,"btn",0,true,150,260],[90,"btn",0,false,150,260]])"));
  ASSERT_GT(id, 0);
  auto got = ok("macro_get", json{{"id", id}});
  // The move, the press at 20 ms and the release at 90 ms share the point 150,260 and fold into a
  // single click step. In a "btn" element true is the press; in a "key" element true is the
  // release.
  ASSERT_EQ(got["steps"].size(), 1u) << got.dump();
  EXPECT_EQ(got["steps"][0]["k"], "click");

  // Window mode on a macro that must first be reviewed.
  ASSERT_TRUE(call("macro_update", json{{"id", id}, {"patch", {{"mode", "window"}}}}).ok);
  ASSERT_TRUE(call("macro_step_add", json{{"id", id}, {"rev", 1}, {"i", 1}, {"kind", "wait"}, {"val", 1}}).ok);
  auto m = load_macro_meta(id);
  ASSERT_TRUE(m.ok());
  // Clears the flag only if it is still set, so the review question comes up whichever state the
  // edits above left it in.
  if (m.value()["reviewed"] == true) {
    ASSERT_TRUE(set_macro_column(id, MacroColumn::reviewed, false).ok());
  }
  EXPECT_EQ(ok("macro_play", json{{"id", id}}), json({{"need", "review"}}));
  ASSERT_TRUE(call("macro_reviewed", json{{"id", id}}).ok);
  // No found window has been set on the simulated desktop yet, so the answer names the program
  // whose window is needed.
  EXPECT_EQ(ok("macro_play", json{{"id", id}}), json({{"need", "window"}, {"exe", "gedit"}}));
  test("env",
       json{{"found",
             {{"exe", "gedit"}, {"cls", "Gedit"}, {"x", 300}, {"y", 100}, {"w", 400}, {"h", 300}, {"dpi", 96}}}});
  // The found window is 400 by 300 but the recording was made in one of 800 by 600, so play asks
  // before it goes on.
  auto size = ok("macro_play", json{{"id", id}});
  EXPECT_EQ(size["need"], "size");
  // The bytes C3 97 are the multiplication sign in UTF-8. The literal is split because a hex
  // escape runs on through the digits that follow it and would swallow the 600.
  EXPECT_EQ(size["rec"],
            "800\xC3\x97"
            "600");
  EXPECT_EQ(size["now"],
            "400\xC3\x97"
            "300");
  // The recording was made on a 1920 by 1080 screen; this change gives the comparison below
  // something to report. A dpi of 96 is shown as 100%.
  test("env", json{{"screens", json::parse("[[0,0,1280,1024,96,true]]")}});
  // In screen coordinates the monitors are compared; in window mode they are not.
  auto screen = ok("macro_play", json{{"id", id}, {"opts", {{"size", true}, {"window", "screen"}}}});
  EXPECT_EQ(screen["need"], "screen");
  EXPECT_EQ(screen["rec"],
            "1920\xC3\x97"
            "1080 (100%)");
  EXPECT_EQ(screen["now"],
            "1280\xC3\x97"
            "1024 (100%)");
  EXPECT_EQ(ok("macro_play", json{{"id", id}, {"opts", {{"size", true}}}}), json({{"ok", true}}));
  ASSERT_TRUE(shell_->wait_for_event(
      "macro-state", [](const std::string& p) { return json::parse(p)["state"] == "idle"; }, std::chrono::seconds(15)));
  ASSERT_TRUE(wait_state("idle"));
  EXPECT_EQ(engine_snapshot().why, "done");
  // The click lands relative to the window where it is now: (150-100)+300, (260-200)+100.
  auto log = test("log", nullptr);
  // The offset 50,60 inside the window is kept as it is and not scaled, although the window is now
  // half as wide and half as high.
  EXPECT_NE(std::find(log.begin(), log.end(), json("move 350,160")), log.end()) << log.dump();
  EXPECT_NE(std::find(log.begin(), log.end(), json("btn 0 down")), log.end()) << log.dump();
}

// The simulated desktop's front window is the window every recording binds to, as it was set:
// also after a playback brought the found window forward, and also when its class is the one of
// the desktop or the taskbar (that exclusion is the real foreground window's).
TEST_F(TestModeTest, RecordingsTakeTheFrontWindowAsItWasSet) {
  const json front = {
      {"exe", "notepad.exe"}, {"cls", "Notepad"}, {"x", 100}, {"y", 100}, {"w", 800}, {"h", 600}, {"dpi", 96}};
  // Position and size differ from the front window, so a recording that bound to this one by
  // mistake would show in the comparison with front_win.
  const json found = {
      {"exe", "notepad.exe"}, {"cls", "Notepad"}, {"x", 7}, {"y", 8}, {"w", 810}, {"h", 610}, {"dpi", 96}};
  (void)settings_update(*shell_, json{{"app", {{"recMode", "window"}}}});
  test("env", json{{"front", front}, {"found", found}});
  // A macro that fails to load gives no window, which never equals the expected one, so the
  // comparison fails without a separate check.
  const auto win_of = [](std::int64_t id) {
    auto m = load_macro(id);
    return m.ok() ? m.value().body.win : std::nullopt;
  };
  const auto why_of_last_recording = [&] {
    auto events = shell_->events_named("macro-recorded");
    return events.empty() ? json() : json::parse(events.back().payload)["why"];
  };
  const Win front_win{"notepad.exe", "Notepad", 100, 100, 800, 600, 96};

  const auto first = record(json::parse(R"([[10,"btn",0,true,150,160],[60,"btn",0,false,150,160]])"));
  ASSERT_GT(first, 0);
  EXPECT_EQ(win_of(first), front_win);
  // A playback of it activates the found window, which the foreground then answers.
  ASSERT_EQ(ok("macro_play", json{{"id", first}, {"opts", {{"size", true}}}}), json({{"ok", true}}));
  ASSERT_TRUE(shell_->wait_for_event(
      "macro-state", [](const std::string& p) { return json::parse(p)["why"] == "done"; }, std::chrono::seconds(15)));
  ASSERT_TRUE(wait_state("idle"));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));  // past the pause after a return to idle

  const auto second = record(json::parse(R"([[10,"key",65,false],[20,"key",65,true]])"));
  ASSERT_GT(second, 0);
  EXPECT_EQ(win_of(second), front_win);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));

  // Only front is given, so the found window stays the Notepad one from above.
  test(
      "env",
      json{{"front",
            {{"exe", "explorer.exe"}, {"cls", "Progman"}, {"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}, {"dpi", 96}}}});
  const auto desktop = record(json::parse(R"([[10,"key",66,false],[20,"key",66,true]])"));
  ASSERT_GT(desktop, 0);
  EXPECT_EQ(why_of_last_recording(), "ok");
  EXPECT_EQ(win_of(desktop), (Win{"explorer.exe", "Progman", 0, 0, 1920, 1080, 96}));
  // record() sends only the warned setting, so the window mode chosen at the start must survive
  // that update for this to hold.
  EXPECT_EQ(ok("macro_get", json{{"id", desktop}})["meta"]["mode"], "window");
}

// macro_test's "hotkey" reports the record hotkey without a server stamp, and the fed key events
// are the user's: none of them is taken out as the hotkey's own, even the ones that spell it.
TEST_F(TestModeTest, FedKeysOfTheRecordHotkeyStayInTheRecording) {
  (void)settings_update(*shell_, json{{"app", {{"warned", true}, {"hotRec", "Ctrl+Shift+F9"}}}});
  // The same request both starts and ends a recording; the second one is sent after the feed.
  EXPECT_EQ(test("hotkey", "rec"), json(nullptr));
  ASSERT_TRUE(wait_state("rec"));
  // Key codes 162, 160 and 120 are left Ctrl, left Shift and F9, pressed in that order and
  // released in reverse. The A key follows 400 ms after the last release.
  EXPECT_EQ(test("feed", json::parse(R"([[100,"key",162,false],[120,"key",160,false],[140,"key",120,false],
      [160,"key",120,true],[180,"key",160,true],[200,"key",162,true],[600,"key",65,false],[620,"key",65,true]])")),
            json(nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(test("hotkey", "rec"), json(nullptr));
  ASSERT_TRUE(shell_->wait_for_event(
      "macro-recorded", [](const std::string&) { return true; }, std::chrono::seconds(10)));
  const auto id = json::parse(shell_->events_named("macro-recorded").back().payload)["id"].get<std::int64_t>();
  const json steps = ok("macro_get", json{{"id", id}})["steps"];
  // The chord becomes one keys step, the gap from 200 to 600 ms a wait, and the A key a typed
  // text. It is a small "a" because Shift was released before it.
  ASSERT_EQ(steps.size(), 3u) << steps.dump();
  EXPECT_EQ(steps[0]["k"], "keys");
  EXPECT_EQ(steps[0]["s"], "Ctrl + Shift + F9");
  EXPECT_EQ(steps[1]["k"], "wait");
  EXPECT_EQ(steps[2], (json{{"k", "type"}, {"s", "a"}, {"w", 0}}));
}

TEST_F(TestModeTest, PlaybackPausesOnMouseAndContinues) {
  (void)settings_update(*shell_, json{{"app", {{"pauseOnMove", true}}}});
  auto body = sample_body();
  // The 3 second wait outlasts the loop's 100 rounds of 20 ms, so the playback is still in its
  // first step when the mouse moves.
  body.steps = {Step{0, Act::Wait{3000}}, Step{0, Act::Click{.b = 0, .x = 5, .y = 6, .hold = 0, .n = 1, .gap = 0}}};
  body.reps = 1;
  const auto id = add_macro(body);
  ASSERT_EQ(ok("macro_play", json{{"id", id}}), json({{"ok", true}}));
  ASSERT_TRUE(wait_state("play"));
  bool paused = false;
  // Repeats the mouse position until the pause shows, because the engine reacts on its own thread
  // and not within the command.
  for (int i = 0; i < 100 && !paused; ++i) {
    test("mouse", json::array({200, 200}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    paused = engine_snapshot().state == "pause";
  }
  ASSERT_TRUE(paused);
  EXPECT_EQ(engine_snapshot().why, "mouse");
  EXPECT_TRUE(call("macro_continue").ok);
  // Continuing must bring the state back to "play" before the stop, so that the final reason
  // "user" belongs to a running playback and not to a paused one.
  ASSERT_TRUE(wait_state("play", 3000));
  EXPECT_TRUE(call("macro_stop").ok);
  ASSERT_TRUE(wait_state("idle"));
  EXPECT_EQ(engine_snapshot().why, "user");
}

}  // namespace
}  // namespace vorn::test
