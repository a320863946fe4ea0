// vorn-drive end to end in the no-input test mode: the protocol, and the pages' ways through the
// commands.
#include "drive_process.h"

namespace vorn::test {
namespace {

// Gives each test its own temporary data folder, so the settings, database and log of one test
// never reach another. Drivers started one after the other inside one test do share the folder,
// and several tests below count on that.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_folder("vorn-drive");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // The error_code form keeps a failed clean-up from throwing. When the folder could not be made
    // dir_ is empty, and remove_all on an empty path removes nothing.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Drive removes a variable whose value is empty, so DISPLAY is unset in the child, and
  // env(false) also unsets the test mode variable even if the shell that runs the tests has it
  // set.
  std::map<std::string, std::string> env(bool test_mode = true) const {
    return {{"APP_DATA_DIR", dir_.string()}, {"VORN_MACRO_NO_INPUT", test_mode ? "1" : ""}, {"DISPLAY", ""}};
  }
  std::filesystem::path dir_;
};

// value() throws on anything but an object, hence the check first. A payload without a state
// counts as "", which matches none of the states asked for here.
bool state_is(const json& p, const char* s) { return p.is_object() && p.value("state", "") == s; }

TEST_F(DriveTest, ProtocolErrorsAreAnsweredWithTheirLineAndTheDriverGoesOn) {
  Drive d(env());
  ASSERT_TRUE(d.ok());
  d.send_raw("not json\n");                                      // line 1
  // Ids written by hand do not advance the counter behind cmd(), which starts at 1. This test
  // therefore sends raw lines throughout, as mixing both would give two commands the same id.
  d.send_raw("{\"id\":1,\"cmd\":\"core_info\",\"args\":{}}\n");  // line 2
  d.send_raw("[1,2]\n");                                         // line 3
  d.send_raw("{\"id\":2}\n");                                    // line 4
  d.send_raw("{\"id\":3,\"cmd\":\"macro_Get\",\"args\":{}}\n");  // line 5
  d.send_raw("{\"id\":4,\"cmd\":\"core\xFF\",\"args\":{}}\n");   // line 6: not UTF-8
  d.send_raw("{\"id\":5,\"id\":6,\"cmd\":\"core_info\"}\n");     // line 7: duplicate member
  d.send_raw("\n   \n");                                         // blank lines are skipped (8, 9)
  d.send_raw("{\"id\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"cmd\":\"x\"}\n");  // 10
  // Forty levels are few enough for the line to be read as a command. The refusal is then expected
  // under id 9 and about the argument `id`, not as a line error.
  d.send_raw("{\"id\":9,\"cmd\":\"macro_get\",\"args\":{\"id\":" + std::string(40, '[') + std::string(40, ']') +
             "}}\n");
  // No event has this name, so the wait runs out after 50 ms. The driver reports the time-out as
  // an output line and reads on.
  d.send_raw("{\"await\":\"never\",\"ms\":50}\n");
  d.send_raw("{\"sleep\":20}\n");
  d.send_raw("{\"id\":7,\"cmd\":\"macro_state\"}");  // no final line feed
  d.close_input();
  // wait_exit also collects the output up to its end, so the checks below search lines already
  // stored and can use short time limits.
  ASSERT_EQ(d.wait_exit(), 0) << d.transcript();

  // Finds an error by the input line it names, since a line that could not be parsed has no id to
  // look up. The contains() checks come first because [] on a const json must not be given a
  // missing key.
  auto line_err = [&](int line) {
    return d.take([line](const json& l) { return l.contains("line") && l["line"] == line && l.contains("err"); }, 100);
  };
  EXPECT_TRUE(line_err(1)) << d.transcript();
  EXPECT_TRUE(line_err(3));
  auto no_cmd = line_err(4);
  ASSERT_TRUE(no_cmd);
  // This line parsed and lacked just its command, so the error still carries the id it was sent
  // with.
  EXPECT_EQ((*no_cmd)["id"], 2);
  auto unknown = line_err(5);
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["id"], 3);
  EXPECT_NE((*unknown)["err"].get<std::string>().find("macro_Get"), std::string::npos);
  EXPECT_TRUE(line_err(6));
  EXPECT_TRUE(line_err(7));
  EXPECT_TRUE(line_err(10));
  EXPECT_NE(d.err(9).find("`id`"), std::string::npos);
  EXPECT_EQ(d.ok(1)["name"], "Vorn Macro");
  EXPECT_TRUE(d.take([](const json& l) { return l.contains("timeout") && l["timeout"] == "never"; }, 100));
  // The last line is answered although the input ended right after it; the state keeps its
  // writer's member order.
  auto state = d.answer(7, 100);
  ASSERT_TRUE(state);
  // Parsing sorts an object's members by name, so the order can be checked only on the text as it
  // was written. A find() result of 0 means that the line starts with this text.
  EXPECT_EQ(d.raw_answer(7).find("{\"id\":7,\"ok\":{\"state\":\"idle\",\"id\":0,\"name\":\"\",\"left\":0"), 0u)
      << d.raw_answer(7);
}

// Sends 31 commands without reading an answer and closes the input at once, so answers are still
// owed when the driver sees the end.
TEST_F(DriveTest, EndOfInputWaitsForEveryPendingAnswer) {
  Drive d(env());
  ASSERT_TRUE(d.ok());
  std::vector<int> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(d.cmd("macro_get", {{"id", i}}));
  ids.push_back(d.cmd("macro_overview"));
  d.close_input();
  ASSERT_EQ(d.wait_exit(), 0);
  for (int id : ids) {
    auto a = d.answer(id, 100);
    ASSERT_TRUE(a) << id;
    // One answer is looked at more closely: ids[3] asked for macro 3, which a fresh folder does
    // not hold, so the error is "gone".
    if (id == ids[3]) {
      EXPECT_EQ((*a)["err"], "gone");
    }
  }
}

TEST_F(DriveTest, WithoutTheTestModeItNeedsADisplay) {
  // No X11 display and no test mode: the driver ends at once with an error, before any set-up
  // (it never runs on the simulated desktop instead).
  Drive d(env(false));
  ASSERT_TRUE(d.ok());
  EXPECT_NE(d.wait_exit(), 0);
  // Set-up writes this log, as the start-up test below shows, so its absence tells that the driver
  // ended before set-up.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "logs" / "app.log"));
}

TEST_F(DriveTest, QuitEndsTheDriverWhileInputIsStillOpen) {
  Drive d(env());
  ASSERT_TRUE(d.ok());
  // The answer is not waited for; what counts is the exit and the request to the shell. The input
  // stays open, so the exit cannot come from its end.
  d.cmd("quit_app");
  EXPECT_EQ(d.wait_exit(), 0) << d.transcript();
  EXPECT_TRUE(d.take([](const json& l) { return l.value("shell", "") == "request_exit"; }, 100));
}

TEST_F(DriveTest, ClosingTheMainWindowHidesItOnlyWithCloseToTray) {
  {
    // The block ends this driver before the next one starts on the same folder.
    Drive d(env());
    ASSERT_TRUE(d.ok());
    // Set-up turned close_to_tray off: closing the main window exits.
    EXPECT_EQ(d.call_ok("settings_get")["close_to_tray"], false);
    // call_ok has no window parameter, so commands that depend on the calling window go through
    // cmd() and ok().
    d.ok(d.cmd("win_action", {{"action", "close"}}, "main"));
    EXPECT_EQ(d.wait_exit(), 0) << d.transcript();
  }
  {
    Drive d(env());
    ASSERT_TRUE(d.ok());
    d.call_ok("settings_set", {{"patch", {{"close_to_tray", true}}}});
    d.ok(d.cmd("win_action", {{"action", "close"}}, "main"));
    EXPECT_TRUE(d.take([](const json& l) { return l.value("shell", "") == "window_hide" && l["arg"] == "main"; }));
    d.ok(d.cmd("win_action", {{"action", "close"}}, "bar"));  // the bar window only closes
    // An answer after both closings shows that the driver is still running.
    EXPECT_EQ(d.call_ok("macro_state")["state"], "idle");
    d.close_input();
    EXPECT_EQ(d.wait_exit(), 0);
    // This exit came from the end of input, so no request to exit may be among the output lines.
    EXPECT_FALSE(d.take([](const json& l) { return l.value("shell", "") == "request_exit"; }, 100)) << d.transcript();
  }
  {
    // With this argument, closing the main window ends the driver even though close_to_tray is on.
    Drive d(env(), {"--from-ondrel"});
    ASSERT_TRUE(d.ok());
    d.call_ok("settings_set", {{"patch", {{"close_to_tray", true}}}});
    d.ok(d.cmd("win_action", {{"action", "close"}}, "main"));
    EXPECT_EQ(d.wait_exit(), 0) << d.transcript();
  }
}

TEST_F(DriveTest, StartUpWritesItsLogAndOpensTheDataFolderThroughTheShell) {
  Drive d(env(), {"--page=edit"});
  ASSERT_TRUE(d.ok());
  // Must stay the first command sent: the last log text expected below names core_info as the
  // first call.
  EXPECT_EQ(d.call_ok("core_info")["startPage"], "edit");
  EXPECT_EQ(d.call_ok("open_data_dir"), json(nullptr));
  auto uri = d.take([](const json& l) { return l.value("shell", "") == "open_uri"; });
  ASSERT_TRUE(uri);
  EXPECT_EQ((*uri)["arg"], "file://" + dir_.string());
  d.close_input();
  ASSERT_EQ(d.wait_exit(), 0);
  // Read after the exit, when the driver can no longer add to it.
  const auto log = read_text(dir_ / "logs" / "app.log");
  // The texts with a time start at "ms]", which leaves out the figure before it, as that differs
  // from run to run. Their order in the log is not checked.
  for (const char* line :
       {"[INFO] khoi dong Vorn Macro 0.1.1", "[INFO] CSDL: da chay buoc 1", "ms] nen xong (CSDL da mo)",
        "ms] setup: xong", "ms] giao dien: goi lenh dau tien (core_info)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "settings.json"));
}

TEST_F(DriveTest, SetUpCreatesAMissingDataFolderAndGoesOnWithoutADatabase) {
  {
    // Two levels are missing, so creating just the last folder would not be enough.
    const auto deep = dir_ / "new" / "deeper";
    Drive d({{"APP_DATA_DIR", deep.string()}, {"VORN_MACRO_NO_INPUT", "1"}, {"DISPLAY", ""}});
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.call_ok("core_info")["dataDir"], deep.string());
    d.close_input();
    EXPECT_EQ(d.wait_exit(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(deep / "logs"));
  }
  {
    // "app.db" is a folder: the log says why, and every macro command answers "CSDL chua mo".
    const auto data = dir_ / "nodb";
    std::filesystem::create_directories(data / "app.db");
    Drive d({{"APP_DATA_DIR", data.string()}, {"VORN_MACRO_NO_INPUT", "1"}, {"DISPLAY", ""}});
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.call_err("macro_overview"), "CSDL chua mo");
    EXPECT_EQ(d.call_err("macro_get", {{"id", 1}}), "CSDL chua mo");
    EXPECT_EQ(d.call_err("macro_delete", {{"id", 1}}), "CSDL chua mo");
    // The playback state does not come from the database, so this command still works.
    EXPECT_EQ(d.call_ok("macro_state")["state"], "idle");
    d.close_input();
    EXPECT_EQ(d.wait_exit(), 0);
    const auto log = read_text(data / "logs" / "app.log");
    EXPECT_NE(log.find("[LOI] CSDL loi: "), std::string::npos) << log;
    EXPECT_NE(log.find("ms] setup: xong"), std::string::npos) << log;
  }
  {
    // The data folder cannot be made: the program does not start.
    const auto file = dir_ / "a-file";
    // The temporary stream is closed at the end of the statement, so the file is in place before
    // the driver starts.
    std::ofstream(file) << "x";
    Drive d({{"APP_DATA_DIR", file.string()}, {"VORN_MACRO_NO_INPUT", "1"}, {"DISPLAY", ""}});
    // Tells only that the fork worked; whether the program could start shows in its exit status.
    ASSERT_TRUE(d.ok());
    EXPECT_NE(d.wait_exit(), 0);
  }
}

// The pages' ways, one after the other, through one driver.
TEST_F(DriveTest, RecordEditExportImportAndPlayAsThePagesDo) {
  Drive d(env());
  ASSERT_TRUE(d.ok());
  // Waits until the driver is ready, and takes this first event so that the hotkey check further
  // down sees a later one.
  ASSERT_TRUE(d.event("macro-hotkeys"));

  // First use: the warning, then warned is stored and the recording starts.
  EXPECT_EQ(d.call_err("macro_record"), "warn");
  d.call_ok("settings_set", {{"patch", {{"app", {{"warned", true}}}}}});
  // Puts a simulated window in front, with its corner at 100,200 and a size of 800 by 600. The
  // click fed below at 150,260 falls inside it, and the macro later asks for this window by
  // "gedit".
  d.call_ok("macro_test",
            {{"cmd", "env"},
             {"arg",
              {{"front",
                {{"exe", "gedit"}, {"cls", "Gedit"}, {"x", 100}, {"y", 200}, {"w", 800}, {"h", 600}, {"dpi", 96}}}}}});
  EXPECT_EQ(d.call_ok("macro_record"), json(nullptr));
  ASSERT_TRUE(d.event(
      "macro-state", [](const json& p) { return state_is(p, "rec"); }, 8000))
      << d.transcript();
  // Rows start with a time. The flag runs opposite ways: button 0 goes true at 20 and false at 90
  // for a click, while key 72 goes false at 300 and true at 340. Keys 72 and 73 come back as the
  // text "hi".
  d.call_ok("macro_test",
            {{"cmd", "feed"},
             {"arg", json::parse(R"([[10,"move",150,260],[20,"btn",0,true,150,260],[90,"btn",0,false,150,260],
                                                  [300,"key",72,false],[340,"key",72,true],[400,"key",73,false],[430,"key",73,true]])")}});
  // Gives the fed input 100 ms to be recorded before the stop.
  d.send({{"sleep", 100}});
  d.call_ok("macro_stop");
  auto recorded = d.event("macro-recorded");
  ASSERT_TRUE(recorded) << d.transcript();
  const auto id = (*recorded)["id"].get<std::int64_t>();
  EXPECT_EQ((*recorded)["why"], "ok");

  // The editor loads it.
  auto got = d.call_ok("macro_get", {{"id", id}});
  // Seven rows become three steps: the move and the button make one click, the pause before the
  // first key a wait, and both keys one typing step.
  ASSERT_EQ(got["steps"].size(), 3u) << d.transcript();
  EXPECT_EQ(got["steps"][0]["k"], "click");
  EXPECT_EQ(got["steps"][1]["k"], "wait");
  EXPECT_EQ(got["steps"][2]["k"], "type");
  EXPECT_EQ(got["steps"][2]["s"], "hi");
  const auto rev = got["meta"]["rev"].get<std::int64_t>();

  // Step edits under the revision check: the second edit on the same revision is refused.
  auto added = d.call_ok("macro_step_add", {{"id", id}, {"rev", rev}, {"i", 3}, {"kind", "wait"}, {"val", 250}});
  // Each accepted edit raises the revision by one: the add gives rev + 1, the set rev + 2 and the
  // delete rev + 3. The refused edit between them raises nothing.
  EXPECT_EQ(added["meta"]["rev"], rev + 1);
  EXPECT_EQ(added["meta"]["n"], 4);
  EXPECT_EQ(d.call_err("macro_step_add", {{"id", id}, {"rev", rev}, {"i", 0}, {"kind", "text"}, {"val", "x"}}),
            "stale");
  // Step 2 held recorded typing; giving it a new text changes its kind from "type" to "text".
  auto typed = d.call_ok("macro_step_set", {{"id", id}, {"rev", rev + 1}, {"i", 2}, {"val", "hi there"}});
  EXPECT_EQ(typed["step"]["k"], "text");
  // Index 3 is the wait added above, so the count goes from 4 back to 3.
  EXPECT_EQ(d.call_ok("macro_step_del", {{"id", id}, {"rev", rev + 2}, {"i", 3}})["meta"]["n"], 3);
  EXPECT_EQ(d.call_ok("macro_get", {{"id", id}})["meta"]["rev"], rev + 3);

  // Fields and hotkeys.
  auto meta = d.call_ok(
      "macro_update",
      {{"id", id}, {"patch", {{"name", "Greeting"}, {"speed", 2}, {"reps", 3}, {"gap", 0}, {"color", "c-green"}}}});
  EXPECT_EQ(meta["name"], "Greeting");
  EXPECT_EQ(meta["reps"], 3);
  EXPECT_EQ(d.call_ok("macro_update", {{"id", id}, {"patch", {{"hotkey", "Ctrl+Alt+G"}}}})["hotkey"], "Ctrl+Alt+G");
  ASSERT_TRUE(d.event("macro-hotkeys", [](const json& p) { return p.dump().find("Ctrl+Alt+G") != std::string::npos; }));
  // The macro already holds Ctrl+Alt+G, and the clash is found although the letters here are in
  // lower case.
  EXPECT_EQ(d.call_err("macro_hotkey", {{"which", "play"}, {"key", "ctrl+alt+g"}}), "hotkey_dup");
  EXPECT_EQ(d.call_ok("macro_hotkey", {{"which", "play"}, {"key", "Ctrl+Alt+P"}}), json(nullptr));
  ASSERT_TRUE(d.event("settings-changed", [](const json& p) { return p["app"]["hotPlay"] == "Ctrl+Alt+P"; }));

  // Export, import again.
  const auto file = dir_ / "greeting.vornmacro";
  EXPECT_EQ(d.call_ok("macro_export", {{"id", id}, {"path", file.string()}}), json(true));
  auto imported = d.call_ok("macro_import", {{"path", file.string()}});
  ASSERT_TRUE(imported.is_number_integer());
  auto copy = d.call_ok("macro_get", {{"id", imported}});
  auto orig = d.call_ok("macro_get", {{"id", id}});
  EXPECT_EQ(copy["steps"], orig["steps"]);
  EXPECT_EQ(copy["meta"]["name"], "Greeting");
  // The original keeps its hotkey, so the copy comes without one. It also comes unreviewed, which
  // the first attempt to play it runs into.
  EXPECT_EQ(copy["meta"]["hotkey"], "");
  EXPECT_EQ(copy["meta"]["reviewed"], false);

  // Play the copy: it needs a review first, then plays to the end; the feed log shows the input.
  EXPECT_EQ(d.call_ok("macro_play", {{"id", imported}}), json({{"need", "review"}}));
  d.call_ok("macro_reviewed", {{"id", imported}});
  // Against its window: the window is missing, then has another size, then the screens differ;
  // each need is answered as the page does, by asking again with the answer in the options.
  d.call_ok("macro_update", {{"id", imported}, {"patch", {{"mode", "window"}, {"reps", 1}, {"speed", 0}}}});
  EXPECT_EQ(d.call_ok("macro_play", {{"id", imported}}), json({{"need", "window"}, {"exe", "gedit"}}));
  // The window now exists, but at 400 by 300 instead of the recorded 800 by 600, so the next need
  // is "size".
  d.call_ok("macro_test",
            {{"cmd", "env"},
             {"arg",
              {{"found",
                {{"exe", "gedit"}, {"cls", "Gedit"}, {"x", 300}, {"y", 100}, {"w", 400}, {"h", 300}, {"dpi", 96}}}}}});
  auto size = d.call_ok("macro_play", {{"id", imported}, {"opts", json::object()}});
  EXPECT_EQ(size["need"], "size") << size.dump();
  // The literal is split because a hex escape takes in all hex digits that follow: in one piece,
  // \x97 would swallow the 300.
  EXPECT_EQ(size["now"],
            "400\xC3\x97"
            "300");
  // One screen of 1280 by 1024 at 96 dpi, which the answer below shows as 100%.
  d.call_ok("macro_test", {{"cmd", "env"}, {"arg", {{"screens", json::parse("[[0,0,1280,1024,96,true]]")}}}});
  auto screen = d.call_ok("macro_play", {{"id", imported}, {"opts", {{"size", true}, {"window", "screen"}}}});
  EXPECT_EQ(screen["need"], "screen") << screen.dump();
  EXPECT_EQ(screen["now"],
            "1280\xC3\x97"
            "1024 (100%)");
  const json answered = {{"window", "screen"}, {"screen", "keep"}};
  EXPECT_EQ(d.call_ok("macro_play", {{"id", imported}, {"opts", answered}}), json({{"ok", true}}));
  // The id is compared because an idle state from the end of the recording may still be waiting
  // untaken.
  auto done = d.event(
      "macro-state", [&](const json& p) { return state_is(p, "idle") && p["id"] == imported; }, 15000);
  ASSERT_TRUE(done) << d.transcript();
  EXPECT_EQ((*done)["why"], "done");
  auto log = d.call_ok("macro_test", {{"cmd", "log"}, {"arg", nullptr}});
  // The click lands on its recorded point, not one shifted to the window now at 300,100, because
  // the options chose the screen.
  EXPECT_NE(std::find(log.begin(), log.end(), json("move 150,260")), log.end()) << log.dump();
  EXPECT_NE(std::find(log.begin(), log.end(), json("btn 0 down")), log.end()) << log.dump();
  // Reading the log empties it, so a second read gives an empty list.
  EXPECT_EQ(d.call_ok("macro_test", {{"cmd", "log"}, {"arg", nullptr}}), json::array());

  // A long playback: paused by the user's mouse, continued, stopped.
  d.call_ok("macro_step_add", {{"id", imported}, {"rev", 1}, {"i", 0}, {"kind", "wait"}, {"val", 4000}});
  // The added step was accepted at revision 1, although the copy had been reviewed and its fields
  // updated: the revision counts step edits, not those. Speed goes back from 0 to 1 so that the
  // 4000 ms wait lasts.
  d.call_ok("macro_update", {{"id", imported}, {"patch", {{"speed", 1}}}});
  EXPECT_EQ(d.call_ok("macro_play", {{"id", imported}, {"opts", answered}}), json({{"ok", true}}));
  ASSERT_TRUE(d.event("macro-state", [](const json& p) { return state_is(p, "play"); }));
  // Earlier playback states are of no interest from here on.
  while (d.event("macro-state", nullptr, 10)) {
  }
  // Reports the mouse again until the pause shows. Sixty tries of 50 ms make about 3 s of waiting,
  // less than the 4 s step that keeps the playback going.
  std::optional<json> paused;
  for (int i = 0; i < 60 && !paused; ++i) {
    d.call_ok("macro_test", {{"cmd", "mouse"}, {"arg", {300, 300}}});
    paused = d.event(
        "macro-state", [](const json& p) { return state_is(p, "pause"); }, 50);
  }
  ASSERT_TRUE(paused) << d.transcript();
  EXPECT_EQ((*paused)["why"], "mouse");
  d.call_ok("macro_continue");
  ASSERT_TRUE(d.event("macro-state", [](const json& p) { return state_is(p, "play") && p["why"] == ""; }));
  // A macro that is being played cannot be deleted.
  EXPECT_EQ(d.call_err("macro_delete", {{"id", imported}}), "busy");
  d.call_ok("macro_stop");
  auto stopped = d.event("macro-state", [](const json& p) { return state_is(p, "idle"); });
  ASSERT_TRUE(stopped);
  // A stop on request says "user", where the playback that ran to its end said "done".
  EXPECT_EQ((*stopped)["why"], "user");

  auto overview = d.call_ok("macro_overview");
  EXPECT_EQ(overview["list"].size(), 2u);
  EXPECT_EQ(overview["list"][0]["id"], imported);
  d.close_input();
  EXPECT_EQ(d.wait_exit(), 0);
}

TEST_F(DriveTest, EndOfInputDuringARecordingStoresItBeforeExiting) {
  Drive d(env());
  ASSERT_TRUE(d.ok());
  d.send_raw(R"({"id":1,"cmd":"settings_set","args":{"patch":{"app":{"warned":true}}}})"
             "\n");
  d.send_raw(R"({"id":2,"cmd":"macro_record"})"
             "\n");
  // Keeps the driver from reading the feed line until the recording has begun, as the script does
  // not wait for answers itself.
  d.send_raw(R"({"await":"macro-state","match":{"state":"rec"},"ms":8000})"
             "\n");
  d.send_raw(R"({"id":3,"cmd":"macro_test","args":{"cmd":"feed","arg":[[10,"btn",0,true,5,6],[60,"btn",0,false,5,6]]}})"
             "\n");
  d.send_raw(R"({"sleep":100})"
             "\n");
  // No stop was sent: the end of input alone has to finish the recording and store it.
  d.close_input();
  ASSERT_EQ(d.wait_exit(), 0) << d.transcript();
  auto recorded = d.event("macro-recorded", nullptr, 100);
  ASSERT_TRUE(recorded) << d.transcript();
  // A second start finds it in the database.
  Drive again(env());
  ASSERT_TRUE(again.ok());
  auto got = again.call_ok("macro_get", {{"id", (*recorded)["id"]}});
  EXPECT_EQ(got["steps"][0]["k"], "click") << got.dump();
  again.close_input();
  EXPECT_EQ(again.wait_exit(), 0);
}

TEST_F(DriveTest, TheAwaitLineHoldsReadingUntilTheEvent) {
  Drive d(env());
  ASSERT_TRUE(d.ok());
  d.send_raw(R"({"id":1,"cmd":"settings_set","args":{"patch":{"app":{"warned":true}}}})"
             "\n");
  // Starts the recording by its hotkey, not by macro_record. The warning was marked as seen in the
  // line before, since a first recording is otherwise refused.
  d.send_raw(R"({"id":2,"cmd":"macro_test","args":{"cmd":"hotkey","arg":"rec"}})"
             "\n");
  d.send_raw(R"({"await":"macro-state","match":{"state":"rec"},"ms":8000})"
             "\n");
  // Has to be read during the recording: the answer "rec" checked below shows that the await held
  // this line back.
  d.send_raw(R"({"id":3,"cmd":"macro_state"})"
             "\n");
  d.send_raw(R"({"id":4,"cmd":"macro_stop"})"
             "\n");
  d.send_raw(R"({"await":"macro-state","match":{"state":"idle"},"ms":8000})"
             "\n");
  d.close_input();
  ASSERT_EQ(d.wait_exit(), 0);
  EXPECT_EQ(d.ok(3)["state"], "rec") << d.transcript();
  // A time-out line would mean that one of the two awaits ended without its event.
  EXPECT_FALSE(d.take([](const json& l) { return l.contains("timeout"); }, 10)) << d.transcript();
}

}  // namespace
}  // namespace vorn::test
