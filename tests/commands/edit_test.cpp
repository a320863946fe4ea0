// Editing a macro as a whole, its steps, the fixed hotkeys, and reading it back.
#include "fixture.h"

#include "commands/macro/edit.h"
#include "engine/platform.h"
#include "store/model/summary.h"
#include "platform/sim/sim_capture.h"

#include <cerrno>

namespace vorn::test {
namespace {

using EditTest = CommandTest;

// A failed load is recorded but does not stop the test, and the caller gets a null json. Indexing
// that null yields null again, so the comparison in the caller fails too instead of crashing.
json meta_of(std::int64_t id) {
  auto m = load_macro_meta(id);
  EXPECT_TRUE(m.ok()) << m.error();
  return m.ok() ? m.value() : json();
}

// A patch is not applied as a whole: members are checked and written one after the other in key
// order, and the first bad one ends the call. {"color":"c-rose","name":""} answers "name", yet the
// colour is already c-rose afterwards.
TEST_F(EditTest, UpdateChecksEachMemberAndWritesInKeyOrder) {
  // The column is read after refusals as well. There it shows either the untouched value of the
  // sample body or, in rows with two members, the one written before the refusal.
  struct Case {
    const char* patch;
    const char* code;      // nullptr: accepted
    const char* column;    // a member to look at afterwards
    const char* expected;  // its JSON value afterwards
  };
  const Case cases[] = {
      {R"({"color":"c-violet"})", nullptr, "color", R"("c-violet")"},
      {R"({"color":"C-violet"})", "bad", "color", R"("c-blue")"},
      {R"({"color":"c-rose","name":""})", "name", "color", R"("c-rose")"},
      {R"({"name":"New","reps":100001})", "bad", "name", R"("New")"},
      {R"({"reps":0})", nullptr, "reps", "0"},
      {R"({"reps":100000})", nullptr, "reps", "100000"},
      {R"({"reps":-1})", "bad", "reps", "2"},
      {R"({"reps":5.0})", "bad", "reps", "2"},
      {R"({"gap":3600000})", nullptr, "gap", "3600000"},
      {R"({"gap":3600001})", "bad", "gap", "250"},
      {R"({"speed":0})", nullptr, "speed", "0.0"},
      {R"({"speed":0.5})", nullptr, "speed", "0.5"},
      {R"({"speed":10})", nullptr, "speed", "10.0"},
      {R"({"speed":2})", nullptr, "speed", "2.0"},
      {R"({"speed":0.4})", "bad", "speed", "1.5"},
      {R"({"speed":10.5})", "bad", "speed", "1.5"},
      {R"({"speed":-1})", "bad", "speed", "1.5"},
      {R"({"speed":"2"})", "bad", "speed", "1.5"},
      {R"({"icon":"rocket"})", nullptr, "icon", R"("rocket")"},
      {R"({"icon":"Mouse"})", "bad", "icon", R"("star")"},
      {R"({"mode":"Screen"})", "bad", "mode", R"("screen")"},
      {R"({"mode":"window"})", "nowin", "mode", R"("screen")"},
      {R"({"mode":"screen"})", nullptr, "mode", R"("screen")"},
      {R"({"id":5})", "bad", "name", R"("Sample")"},
      {R"({"rev":9})", "bad", "rev", "1"},
      {R"({"name":"   "})", "name", "name", R"("Sample")"},
      {R"({"name":"\u0007\u202e"})", "name", "name", R"("Sample")"},
      {R"({"name":"  a\u202eb\u0001c  "})", nullptr, "name", R"("abc")"},
      {R"([])", "bad", "name", R"("Sample")"},
      {R"("name")", "bad", "name", R"("Sample")"},
      {R"({})", nullptr, "name", R"("Sample")"},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh macro, so a value accepted by one row cannot show up in the
    // expectation of the next.
    const auto id = add_macro(sample_body());
    Answer a = call("macro_update", json{{"id", id}, {"patch", json::parse(c.patch)}});
    if (c.code) {
      EXPECT_FALSE(a.ok) << c.patch;
      EXPECT_EQ(a.body, c.code) << c.patch;
    } else {
      ASSERT_TRUE(a.ok) << c.patch << ": " << a.body;
      // The answer to an accepted patch is the complete meta as the store now holds it, even for
      // the empty patch.
      EXPECT_EQ(a.value(), meta_of(id)) << c.patch;
    }
    // json compares numbers by value, so a stored 0 and an expected 0.0 count as equal here. The
    // rows fix the value, not whether it is kept as an integer or a float.
    EXPECT_EQ(meta_of(id)[c.column], json::parse(c.expected)) << c.patch;
    // The revision belongs to the steps. Changing a name, speed or mode must leave it at 1, or a
    // page that holds the current steps would have its next step edit refused as stale.
    EXPECT_EQ(meta_of(id)["rev"], 1) << c.patch;
  }
}

TEST_F(EditTest, UpdateNameKeepsEightyCharacters) {
  const auto id = add_macro(sample_body());
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";  // é, two bytes each
  auto meta = ok("macro_update", json{{"id", id}, {"patch", {{"name", long_name}}}});
  // The limit counts characters, not bytes: 100 letters of two bytes make 200 bytes, and the 80
  // that are kept make 160. A cut at 80 bytes would keep only 40 letters.
  EXPECT_EQ(meta["name"].get<std::string>(), long_name.substr(0, 160));
}

// Counterpart of the "nowin" row in the table above, where the sample body has no window. With one
// stored, the same patch is accepted.
TEST_F(EditTest, UpdateModeWindowNeedsAStoredWindow) {
  auto body = sample_body();
  body.win = Win{"gedit", "Gedit", 100, 200, 800, 600, 96};
  const auto id = add_macro(body);
  EXPECT_EQ(ok("macro_update", json{{"id", id}, {"patch", {{"mode", "window"}}}})["mode"], "window");
}

// The commands differ on an unknown id. Update and dup answer "gone", the reviewed mark passes on
// the store's own text, and delete succeeds with null, so deleting twice is no error.
TEST_F(EditTest, UpdateOfAMissingMacroIsGone) {
  EXPECT_EQ(fails("macro_update", json{{"id", 999}, {"patch", json::object()}}), "gone");
  EXPECT_EQ(fails("macro_dup", json{{"id", 999}, {"name", "x"}}), "gone");
  EXPECT_EQ(fails("macro_reviewed", json{{"id", 999}}), std::string(kNoRowText));
  EXPECT_EQ(ok("macro_delete", json{{"id", 999}}), json(nullptr));
}

TEST_F(EditTest, HotkeysConflictByTheirParsedForm) {
  const auto a = add_macro(sample_body("A"));
  const auto b = add_macro(sample_body("B"));
  // get returns the string by value, and binding it to a const reference keeps it alive to the end
  // of the test. It does not follow later changes of the settings.
  const auto& rec = settings_snapshot().app["hotRec"].get<std::string>();

  // The check looks beyond the macros: a key held by a fixed hotkey in the settings is taken as
  // well.
  EXPECT_EQ(fails("macro_update", json{{"id", a}, {"patch", {{"hotkey", rec}}}}), "hotkey_dup");
  EXPECT_EQ(fails("macro_update", json{{"id", a}, {"patch", {{"hotkey", "Shift+K"}}}}), "hotkey_bad");
  // The answer keeps the spelling that was sent. Only the comparison with other hotkeys uses the
  // parsed form.
  EXPECT_EQ(ok("macro_update", json{{"id", a}, {"patch", {{"hotkey", "Ctrl+Alt+K"}}}})["hotkey"], "Ctrl+Alt+K");
  // Its own key again is fine; the same key written differently is another's.
  EXPECT_TRUE(call("macro_update", json{{"id", a}, {"patch", {{"hotkey", "Ctrl+Alt+K"}}}}).ok);
  // Order, case and blanks do not matter: "alt + ctrl + k" parses to the same key as "Ctrl+Alt+K",
  // which macro A holds. The fixed hotkeys below are checked against macros in the same way.
  EXPECT_EQ(fails("macro_update", json{{"id", b}, {"patch", {{"hotkey", "alt + ctrl + k"}}}}), "hotkey_dup");
  EXPECT_EQ(fails("macro_hotkey", json{{"which", "play"}, {"key", "ALT+CTRL+K"}}), "hotkey_dup");
  // null clears.
  EXPECT_EQ(ok("macro_update", json{{"id", a}, {"patch", {{"hotkey", nullptr}}}})["hotkey"], "");

  // Setting the record key to the value it already has is no conflict with itself, while the play
  // key may not take that same value.
  EXPECT_EQ(ok("macro_hotkey", json{{"which", "rec"}, {"key", rec}}), json(nullptr));
  EXPECT_EQ(fails("macro_hotkey", json{{"which", "play"}, {"key", rec}}), "hotkey_dup");
  EXPECT_EQ(fails("macro_hotkey", json{{"which", "Rec"}, {"key", "Ctrl+Alt+J"}}), "bad");
  // An empty key does not clear a fixed hotkey, whereas a macro's hotkey can be cleared with null.
  EXPECT_EQ(fails("macro_hotkey", json{{"which", "rec"}, {"key", ""}}), "hotkey_bad");
  EXPECT_EQ(ok("macro_hotkey", json{{"which", "play"}, {"key", "Ctrl+Alt+J"}}), json(nullptr));
  EXPECT_EQ(settings_snapshot().app["hotPlay"], "Ctrl+Alt+J");

  // The re-registration reaches the pages.
  wait_hotkey_workers();
  // Read after the wait above, so that the list is compared once the workers have dealt with the
  // new play key.
  auto statuses = hotkey_status_json();
  // Stays false when the list has no "play" entry at all, so a missing binding fails the test just
  // as a wrong key does.
  bool found = false;
  for (const auto& s : statuses)
    if (s["id"] == "play") found = s["key"] == "Ctrl+Alt+J";
  EXPECT_TRUE(found) << statuses.dump();
}

TEST_F(EditTest, FixedHotkeyAnswersTheFailureWhenSettingsCannotBeSaved) {
  // The temporary settings file cannot be made: the save fails.
  vorn::testing::set_settings_save_fault(ENOSPC);
  Answer a = call("macro_hotkey", json{{"which", "rec"}, {"key", "Ctrl+Alt+J"}});
  // The fault is cleared before anything is checked, so it covers this one call and does not reach
  // later saves.
  vorn::testing::set_settings_save_fault(0);
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(a.body.empty());
  // "null" is the text of a successful answer to this command. Finding it in a refusal would mean
  // that the error text was lost.
  EXPECT_NE(a.body, "null");
}

TEST_F(EditTest, DupCopiesWithoutHotkeyAndDelete) {
  const auto id = add_macro(sample_body("Source"), false);
  ASSERT_TRUE(call("macro_update", json{{"id", id}, {"patch", {{"hotkey", "Ctrl+Alt+K"}}}}).ok);
  // A name that is blank after trimming falls back to the name of the source. macro_update refuses
  // such a name instead.
  const auto copy = ok("macro_dup", json{{"id", id}, {"name", " \t "}});
  ASSERT_TRUE(copy.is_number_integer());
  auto m = meta_of(copy.get<std::int64_t>());
  EXPECT_EQ(m["name"], "Source");
  // A hotkey may have only one owner, so the copy starts without one. Copying it would create the
  // very conflict that macro_update refuses.
  EXPECT_EQ(m["hotkey"], "");
  // The copy is a macro of its own: its revision starts at 1 and it is not marked reviewed, while
  // its three steps come from the source.
  EXPECT_EQ(m["rev"], 1);
  EXPECT_EQ(m["reviewed"], false);
  EXPECT_EQ(m["n"], 3);
  EXPECT_EQ(meta_of(ok("macro_dup", json{{"id", id}, {"name", "Copy"}}).get<std::int64_t>())["name"], "Copy");

  EXPECT_EQ(ok("macro_reviewed", json{{"id", id}})["reviewed"], true);
  EXPECT_EQ(ok("macro_delete", json{{"id", id}}), json(nullptr));
  EXPECT_EQ(fails("macro_get", json{{"id", id}}), "gone");
}

TEST_F(EditTest, DeleteRefusesTheMacroThatPlays) {
  auto body = sample_body("Long");
  // A single wait of 60000 ms keeps the playback running while the two deletes are tried.
  body.steps = {Step{0, Act::Wait{60000}}};
  const auto playing = add_macro(body);
  const auto other = add_macro(sample_body("Other"));
  ASSERT_EQ(ok("macro_play", json{{"id", playing}}), json({{"ok", true}}));
  // The refusal depends on the engine's state, so the test goes on only once "play" has been
  // reached.
  ASSERT_TRUE(wait_state("play"));
  // "busy" concerns the playing macro alone. The other one can be deleted during the playback.
  EXPECT_EQ(fails("macro_delete", json{{"id", playing}}), "busy");
  EXPECT_EQ(ok("macro_delete", json{{"id", other}}), json(nullptr));
  EXPECT_TRUE(call("macro_stop").ok);
  // Deleting the played macro is tried again only after the engine is idle, since until then the
  // "busy" answer could still apply.
  ASSERT_TRUE(wait_state("idle"));
  EXPECT_EQ(engine_snapshot().why, "user");
  EXPECT_EQ(ok("macro_delete", json{{"id", playing}}), json(nullptr));
}

// A step edit names the revision it was based on, and it is refused as "stale" when the store has
// moved on or the index does not fit. Each accepted edit raises the revision by one, so the calls
// below run from 1 to 4.
TEST_F(EditTest, StepEditsFollowTheRevision) {
  const auto id = add_macro(sample_body());
  auto args = [&](json extra) {
    json a = {{"id", id}, {"rev", 1}};
    // update overwrites keys that are already there, so a row that passes its own "rev" replaces
    // the default 1. That is how the second row below gets revision 2.
    a.update(extra);
    return a;
  };
  // Refusals leave the macro as it was.
  const std::pair<json, const char*> refused[] = {
      {args({{"i", 4}, {"kind", "wait"}, {"val", 1000}}), "stale"},
      {args({{"rev", 2}, {"i", 0}, {"kind", "wait"}, {"val", 1000}}), "stale"},
      {args({{"i", 0}, {"kind", "wait"}, {"val", 0}}), "bad_time"},
      {args({{"i", 0}, {"kind", "wait"}, {"val", 3600001}}), "bad_time"},
      {args({{"i", 0}, {"kind", "wait"}, {"val", 2.5}}), "bad_time"},
      {args({{"i", 0}, {"kind", "wait"}, {"val", "1000"}}), "bad_time"},
      {args({{"i", 0}, {"kind", "Wait"}, {"val", 1000}}), "bad_step"},
      {args({{"i", 0}, {"kind", "text"}, {"val", ""}}), "bad_text"},
      {args({{"i", 0}, {"kind", "text"}, {"val", nullptr}}), "bad_text"},
      {args({{"i", 0}, {"kind", "text"}, {"val", std::string(5001, 'a')}}), "bad_text"},
  };
  // With three steps an add accepts the indexes 0 to 3, where 3 appends, so 4 is stale. A wait
  // must be a whole number from 1 to 3600000, and a text of 5001 letters is too long.
  for (const auto& [a, code] : refused) EXPECT_EQ(fails("macro_step_add", a), code) << a.dump();
  EXPECT_EQ(fails("macro_step_set", args({{"i", 0}, {"val", 5}})), "bad_step");  // a click
  // Set and delete need an existing step, so index 3 is already out of range here although an add
  // accepts it.
  EXPECT_EQ(fails("macro_step_set", args({{"i", 3}, {"val", 5}})), "stale");
  EXPECT_EQ(fails("macro_step_del", args({{"i", 3}})), "stale");
  EXPECT_EQ(fails("macro_step_del", json{{"id", 999}, {"rev", 1}, {"i", 0}}), "gone");
  // After this many refusals the revision and the step count are still those of the new macro.
  EXPECT_EQ(meta_of(id)["rev"], 1);
  EXPECT_EQ(meta_of(id)["n"], 3);

  // Append a wait: rev moves on, the answer carries the new step.
  const auto dur_before = meta_of(id)["dur"].get<std::int64_t>();
  // Index 3 equals the number of steps and therefore appends. The new step has no delay of its own
  // (w is 0), so the duration grows by exactly the 1000 ms of the wait.
  auto added = ok("macro_step_add", args({{"i", 3}, {"kind", "wait"}, {"val", 1000}}));
  EXPECT_EQ(added["meta"]["rev"], 2);
  EXPECT_EQ(added["meta"]["n"], 4);
  EXPECT_EQ(added["meta"]["dur"], dur_before + 1000);
  EXPECT_EQ(added["step"]["k"], "wait");
  EXPECT_EQ(added["step"]["w"], 0);
  // The same base revision again is stale.
  EXPECT_EQ(fails("macro_step_add", args({{"i", 0}, {"kind", "wait"}, {"val", 5}})), "stale");

  // A text with CR LF is stored with LF.
  auto text = ok("macro_step_set", json{{"id", id}, {"rev", 2}, {"i", 2}, {"val", "a\r\nb"}});
  EXPECT_EQ(text["meta"]["rev"], 3);
  auto loaded = load_macro(id);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->body.steps[2].a.as<Act::Text>().s, "a\nb");
  // Only the action of the step is replaced. The 20 ms delay before it survives the edit.
  EXPECT_EQ(loaded->body.steps[2].w, 20u);

  auto del = ok("macro_step_del", json{{"id", id}, {"rev", 3}, {"i", 0}});
  // A delete has no step to show, so the member is null. The meta still carries the new count and
  // revision for the page's next edit.
  EXPECT_EQ(del["step"], json(nullptr));
  EXPECT_EQ(del["meta"]["n"], 3);
  EXPECT_EQ(del["meta"]["rev"], 4);
}

TEST_F(EditTest, TypedKeysBecomeATextStep) {
  auto body = sample_body();
  // This keys step carries the text that was typed, "a", which is what lets it be edited as text.
  // A click, by contrast, answers "bad_step" to the same command.
  body.steps = {Step{40, Act::Keys{{KeyEvent{0, 65, 0, false, false}, KeyEvent{30, 65, 0, false, true}}, "a"}}};
  const auto id = add_macro(body);
  auto set = ok("macro_step_set", json{{"id", id}, {"rev", 1}, {"i", 0}, {"val", "abc"}});
  auto loaded = load_macro(id);
  ASSERT_TRUE(loaded.ok());
  // The key events are gone and a plain text takes their place, with the step's 40 ms delay kept.
  EXPECT_EQ(loaded->body.steps[0], (Step{40, Act::Text{"abc"}}));
  EXPECT_EQ(set["step"]["k"], "text");
}

TEST_F(EditTest, LastStepDeletedLeavesAnEmptyMacro) {
  auto body = sample_body();
  body.steps = {Step{0, Act::Wait{700}}};
  const auto id = add_macro(body);
  auto del = ok("macro_step_del", json{{"id", id}, {"rev", 1}, {"i", 0}});
  // Removing the only step does not remove the macro. The duration falls from 700 to 0, and
  // macro_get then answers an empty array rather than "gone".
  EXPECT_EQ(del["meta"]["n"], 0);
  EXPECT_EQ(del["meta"]["dur"], 0);
  EXPECT_EQ(ok("macro_get", json{{"id", id}})["steps"], json::array());
}

TEST_F(EditTest, TooManyStepsRefusesAnAddButNotADelete) {
  auto body = sample_body();
  // 20000 steps is the largest number accepted, so the next add would make 20001.
  body.steps.assign(20000, Step{0, Act::Wait{1}});
  const auto id = add_macro(body);
  // Index and revision are both valid here, which leaves the step count as the only reason to
  // refuse. A delete must still work, or a full macro could never be shortened.
  EXPECT_EQ(fails("macro_step_add", json{{"id", id}, {"rev", 1}, {"i", 0}, {"kind", "wait"}, {"val", 5}}), "too_many");
  EXPECT_TRUE(call("macro_step_del", json{{"id", id}, {"rev", 1}, {"i", 0}}).ok);
}

// Steps are stored in screen positions and the mode only selects the origin that macro_get
// subtracts. The click stored at 150,260 reads 50,60 against a window at 100,200, and 150,260
// again in screen mode.
TEST_F(EditTest, GetShowsPositionsRelativeToTheWindowInWindowMode) {
  auto body = sample_body();
  body.win = Win{"gedit", "Gedit", 100, 200, 800, 600, 96};
  body.mode = "window";
  const auto id = add_macro(body);
  auto got = ok("macro_get", json{{"id", id}});
  EXPECT_EQ(got["steps"][0]["x"], 50);
  EXPECT_EQ(got["steps"][0]["y"], 60);
  ASSERT_TRUE(call("macro_update", json{{"id", id}, {"patch", {{"mode", "screen"}}}}).ok);
  got = ok("macro_get", json{{"id", id}});
  EXPECT_EQ(got["steps"][0]["x"], 150);
  EXPECT_EQ(got["steps"][0]["y"], 260);
  EXPECT_EQ(got["meta"], meta_of(id));
}

TEST_F(EditTest, GetAnswersTheSameMetaAsTheList) {
  // The meta of macro_get is made from the row it read with the steps; it must say what the
  // store's own summary says, also for monitors far apart and waits at their limit.
  auto wide = sample_body();
  // The monitors reach from -2000000000 to 2000000100, a span of 4000000100 that does not fit a
  // signed 32-bit integer.
  wide.screen = {Mon{-2000000000, 0, 100, 100, 96, true}, Mon{2000000000, 0, 100, 100, 96, false}};
  auto window = sample_body();
  window.mode = "window";
  window.win = Win{"gedit", "Gedit", 100, 200, 800, 600, 96};
  auto empty = sample_body();
  empty.steps.clear();
  auto long_waits = sample_body();
  // Both the delay and the wait of each step are at 3600000, which adds up to 50 * 7200000 =
  // 360000000 ms.
  long_waits.steps.assign(50, Step{3600000, Act::Wait{3600000}});
  for (const auto& body : {sample_body(), wide, window, empty, long_waits}) {
    const auto id = add_macro(body, false);
    auto got = ok("macro_get", json{{"id", id}});
    EXPECT_EQ(got["meta"], meta_of(id)) << got["meta"].dump();
    EXPECT_EQ(got["steps"].size(), body.steps.size());
  }
}

TEST_F(EditTest, GetWritesTheSameTextAsTheObjectItSummarises) {
  // macro_get writes its answer without building it as an object first; the text must be the
  // dump of that object, byte for byte, for every kind of step, in both origins.
  auto every = sample_body();
  // The values are picked for what a hand-written answer could get wrong: negative and largest
  // coordinates, keys with and without text, the largest unsigned 32-bit times, and a text mixing
  // quotes, a backslash, control characters and letters outside ASCII.
  every.steps = {
      Step{5, Act::Wait{500}},
      Step{300, Act::Move{{{0, 1, 1}, {16, 5, 5}, {16, 10, 20}}}},
      Step{1, Act::Click{.b = 2, .x = -7, .y = 2147483647, .hold = 40, .n = 3, .gap = 10}},
      Step{0, Act::Drag{2, {{0, 1, 2}, {40, 30, 40}}}},
      Step{1, Act::Down{3, -4, 5}},
      Step{1, Act::Up{4, 4, -5}},
      Step{2, Act::Wheel{9, 8, true, -360, 3, 100}},
      Step{2, Act::Wheel{9, 8, false, 120, 1, 0}},
      Step{0, Act::Keys{{{0, 65, 0, false, false}, {5, 65, 0, false, true}}, "a"}},
      Step{0, Act::Keys{{{0, 17, 0, false, false}, {5, 65, 0, false, false}, {5, 65, 0, false, true}}, std::nullopt}},
      Step{0, Act::Keys{{{0, 18, 0, false, true}}, std::nullopt}},
      Step{0, Act::Text{"xin ch\xC3\xA0o \"q\" \\ \t\n\x01\x7F / \xE2\x80\xA8"}},
      Step{9, Act::Pause{}},
      Step{4294967295u, Act::Wait{4294967295u}},
  };
  auto window = every;
  window.mode = "window";
  // The negative window top makes the subtraction leave the 32-bit range: the click at y
  // 2147483647 becomes 2147483647 + 200 = 2147483847 relative to the window.
  window.win = Win{"gedit", "Gedit", 100, -200, 800, 600, 96};
  for (const auto& body : {every, window}) {
    const auto id = add_macro(body, false);
    auto loaded = load_macro(id);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    const Origin origin = summary_origin(loaded.value());
    json steps = json::array();
    for (const auto& s : loaded.value().body.steps) steps.push_back(step_summary_text(s, origin.x, origin.y));
    json whole = json::object();
    whole["meta"] = meta_from_record(id, loaded.value());
    whole["steps"] = std::move(steps);
    Answer a = call("macro_get", json{{"id", id}});
    ASSERT_TRUE(a.ok) << a.body;
    // The raw text is compared, not the parsed value, because parsing would hide differences in
    // member order, spacing or escaping.
    EXPECT_EQ(a.body, whole.dump());
  }
}

TEST_F(EditTest, GetNeverGivesARevisionNewerThanItsSteps) {
  const auto id = add_macro(sample_body());
  std::atomic<bool> done{false};
  std::atomic<int> edits{0};
  std::thread editor([&] {
    // Revisions 1 to 119 each serve as the base of one add, which gives 119 edits. This thread is
    // the only editor, so no add should be stale.
    for (std::int64_t rev = 1; rev < 120; ++rev) {
      auto args = json{{"id", id}, {"rev", rev}, {"i", 0}, {"kind", "wait"}, {"val", 5}};
      if (!call("macro_step_add", args).ok) break;
      ++edits;
    }
    // Set after a failed edit too, since the loop above only breaks. Otherwise the reading loop
    // would never end.
    done = true;
  });
  int reads = 0;
  while (!done) {
    auto got = call("macro_get", json{{"id", id}});
    // Failures in this loop must not return from the test: destroying a thread that has not been
    // joined ends the whole process. Hence EXPECT and break, which both lead to the join.
    EXPECT_TRUE(got.ok) << got.body;
    if (!got.ok) break;
    auto v = got.value();
    // Every edit adds one step: revision r has 3 + (r - 1) steps.
    const bool same = v["steps"].size() == v["meta"]["n"].get<std::size_t>() &&
                      v["meta"]["n"].get<std::int64_t>() == 2 + v["meta"]["rev"].get<std::int64_t>();
    EXPECT_TRUE(same) << v["meta"].dump() << " with " << v["steps"].size() << " steps";
    if (!same) break;
    ++reads;
  }
  editor.join();
  EXPECT_EQ(edits.load(), 119);
  // At least one read has to happen while the editor is at work. Without it the loop would have
  // compared nothing.
  EXPECT_GT(reads, 0);
}

TEST_F(EditTest, AnEditAnswersTheRevisionOfTheStepsItSaved) {
  // Another edit lands between this edit's save and its answer: the answer must not give the
  // page a revision that belongs to steps it has never seen.
  const auto id = add_macro(sample_body());
  bool overtaken = false;
  // The hook runs between the save and the answer of macro_step_add. It writes through the store
  // directly, based on the revision just saved, and the flag lets it do so only once.
  vorn::testing::set_after_step_save_hook([&] {
    if (overtaken) return;
    overtaken = true;
    auto row = load_macro(id);
    ASSERT_TRUE(row.ok());
    auto steps = row->body.steps;
    steps.push_back(Step{0, Act::Wait{7}});
    ASSERT_TRUE(update_macro_steps(id, row->rev, steps).ok());
  });
  auto a = call("macro_step_add", json{{"id", id}, {"rev", 1}, {"i", 0}, {"kind", "wait"}, {"val", 5}});
  // Removed before anything else runs, because the hook refers to local variables of this test and
  // must not fire for the later delete.
  vorn::testing::set_after_step_save_hook(nullptr);
  ASSERT_TRUE(a.ok) << a.body;
  // The store is already at revision 3 with five steps. The answer must still describe this edit's
  // own save: revision 2 with the three sample steps plus the added one.
  EXPECT_EQ(a.value()["meta"]["rev"], 2);
  EXPECT_EQ(a.value()["meta"]["n"], 4);
  // The page's next edit, based on that answer, is refused instead of landing on unseen steps.
  EXPECT_EQ(fails("macro_step_del", json{{"id", id}, {"rev", 2}, {"i", 0}}), "stale");
}

TEST_F(EditTest, OverviewListsNewestFirst) {
  auto empty = ok("macro_overview");
  EXPECT_EQ(empty["list"], json::array());
  EXPECT_EQ(empty["current"], json(nullptr));
  EXPECT_EQ(empty["state"]["state"], "idle");
  const auto a = add_macro(sample_body("A"));
  const auto b = add_macro(sample_body("B"));
  auto full = ok("macro_overview");
  ASSERT_EQ(full["list"].size(), 2u);
  EXPECT_EQ(full["list"][0]["id"], b);
  EXPECT_EQ(full["list"][1]["id"], a);
  // The current macro is the one added last, B, and with no macros it is null.
  EXPECT_EQ(full["current"], b);
  EXPECT_TRUE(full["hotkeys"].is_array());
}

TEST_F(EditTest, HotkeyHoldReportsEveryBindingOkThenRegistersAgain) {
  ASSERT_TRUE(call("macro_hotkey_hold", json{{"on", true}}).ok);
  ASSERT_TRUE(call("macro_hotkey_hold", json{{"on", false}}).ok);
  wait_hotkey_workers();
  auto events = shell_->events_named("macro-hotkeys");
  // Holding and releasing should each report, so at least two events are expected. Only the last
  // one is compared, as it must show the bindings after they were registered again.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(json::parse(events.back().payload), hotkey_status_json());
}

TEST_F(EditTest, HotkeyDownIsNullWhileNoKeyIsHeld) { EXPECT_EQ(ok("macro_hotkey_down"), json(nullptr)); }

// The keyboard source of the simulated desktop, holding the keys it is given.
class HeldKeys : public SimCapture {
 public:
  explicit HeldKeys(std::vector<std::uint16_t> keys) : keys_(std::move(keys)) {}
  std::vector<std::uint16_t> keys_down_now() override { return keys_; }

 private:
  std::vector<std::uint16_t> keys_;
};

TEST_F(EditTest, HotkeyDownNamesTheHeldModifiersInOrderAndTheFirstHotkeyKey) {
  // Copies the installed platform, exchanges just the keyboard and installs the copy, so the other
  // simulated parts stay as the fixture set them up.
  const auto hold = [](std::vector<std::uint16_t> keys) {
    Platform p = *current_platform();
    p.keyboard = std::make_shared<HeldKeys>(std::move(keys));
    install_platform(std::move(p));
  };
  // The modifiers come out in the fixed order Ctrl, Shift, Win, whatever order they are held in.
  // For the main key the list order counts: K stands before L, so L is dropped.
  hold({0xA0, 'K', 0xA3, 'L', 0x5B});  // left Shift, K, right Control, L, left Windows
  EXPECT_EQ(ok("macro_hotkey_down"), json("Ctrl+Shift+Win+K"));
  // Esc comes first in the list but is passed over, so F12 becomes the key.
  hold({0x1B, 0xA4, 0x7B});  // Esc, left Alt, F12
  EXPECT_EQ(ok("macro_hotkey_down"), json("Alt+F12"));
  hold({0xA2, 0xA0});  // modifiers only
  EXPECT_EQ(ok("macro_hotkey_down"), json(nullptr));
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// Every macro command that reaches the database, with the store closed and then with its lock
// left poisoned: the store's text reaches the page unchanged.
class StoreFailureTest : public CommandTest {
 protected:
  // The document is written as an ordinary file and is valid, so macro_import gets as far as the
  // store instead of stopping at "bad_file".
  void expect_all(const std::string& text) {
    const auto doc = dir_ / "doc.vornmacro";
    spit(doc, write_macro_file_json(sample_body()));
    const std::pair<const char*, json> cases[] = {
        {"macro_overview", json::object()},
        {"macro_get", json{{"id", 1}}},
        {"macro_update", json{{"id", 1}, {"patch", json::object()}}},
        {"macro_reviewed", json{{"id", 1}}},
        {"macro_dup", json{{"id", 1}, {"name", "x"}}},
        {"macro_delete", json{{"id", 1}}},
        {"macro_step_add", json{{"id", 1}, {"rev", 1}, {"i", 0}, {"kind", "wait"}, {"val", 5}}},
        {"macro_step_del", json{{"id", 1}, {"rev", 1}, {"i", 0}}},
        {"macro_step_set", json{{"id", 1}, {"rev", 1}, {"i", 0}, {"val", 5}}},
        {"macro_export", json{{"id", 1}, {"path", (dir_ / "out.vornmacro").string()}}},
        {"macro_import", json{{"path", doc.string()}}},
        {"macro_play", json{{"id", 1}}},
    };
    // The text must match exactly. A command that turned a store failure into "gone" or another
    // code would tell the page that the macro no longer exists.
    for (const auto& [cmd, args] : cases) EXPECT_EQ(fails(cmd, args), text) << cmd;
    // The state commands do not need the store.
    EXPECT_TRUE(call("macro_state").ok);
    EXPECT_TRUE(call("macro_stop").ok);
  }
};

TEST_F(StoreFailureTest, NoDatabase) {
  add_macro(sample_body());
  vorn::testing::reset_macro_db();
  expect_all(std::string(kDbNotOpen));
}

TEST_F(StoreFailureTest, PoisonedLock) {
  add_macro(sample_body());
  // The exception is thrown while the store's lock is held. with_db turns it into a failed result,
  // and the calls that follow get the poisoned-lock text.
  auto r = with_db([](sql::Connection&) -> Status { throw std::runtime_error("task failed inside"); });
  ASSERT_FALSE(r.ok());
  expect_all(std::string(kPoisonedLock));
}

}  // namespace
}  // namespace vorn::test
