// The shell's own commands, the close handling of the main window and the set-up.
#include "fixture.h"
#include "support/poll_until.h"

#include "commands/app/app_info.h"
#include "settings/i18n/i18n.h"

namespace vorn::test {
namespace {

using AppTest = CommandTest;

int log_lines_with(const std::filesystem::path& log, const std::string& text) {
  std::istringstream in(slurp(log));
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

TEST(StartPage, FirstArgumentThatBeginsWithThePrefix) {
  EXPECT_EQ(start_page_arg({"prog", "--page=settings", "--page=x"}), "settings");
  EXPECT_EQ(start_page_arg({"prog", "--page="}), "");
  EXPECT_EQ(start_page_arg({"prog", "--pages=x", "--page"}), std::nullopt);
  EXPECT_EQ(start_page_arg({}), std::nullopt);
}

TEST(FileUri, PercentEncodesAndIsAbsolute) {
  EXPECT_EQ(file_uri_of("/tmp/a b/Việt"), "file:///tmp/a%20b/Vi%E1%BB%87t");
  EXPECT_EQ(file_uri_of("/x/./y/../z"), "file:///x/z");
  EXPECT_EQ(file_uri_of(".").rfind("file:///", 0), 0u);
}

TEST_F(AppTest, CoreInfoAnswersTheProductAndWritesATimingLineEachCall) {
  set_process_args({"vorn", "--page=settings"});
  auto info = ok("core_info");
  set_process_args({"vorn"});
  EXPECT_EQ(info["name"], "Vorn Macro");
  EXPECT_EQ(info["version"], "0.1.1");
  EXPECT_EQ(info["dataDir"], dir_.string());
  EXPECT_EQ(info["startPage"], "settings");
  EXPECT_EQ(info["accents"].size(), 9u);
  EXPECT_EQ(info["themes"], json({"dark", "light", "system"}));
  EXPECT_EQ(ok("core_info")["startPage"], json(nullptr));
  EXPECT_EQ(log_lines_with(dir_ / "logs" / "app.log", "[DO] [+"), 2);
  EXPECT_EQ(log_lines_with(dir_ / "logs" / "app.log", "ms] giao dien: goi lenh dau tien (core_info)"), 2);
}

TEST_F(AppTest, SettingsKeepTheirWriterOrder) {
  Answer got = call("settings_get");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.body.rfind("{\"theme\":", 0), 0u) << got.body;
  EXPECT_LT(got.body.find("\"close_to_tray\""), got.body.find("\"app\""));
  Answer set = call("settings_set", json{{"patch", {{"theme", "light"}, {"app", {{"warned", true}}}}}});
  ASSERT_TRUE(set.ok) << set.body;
  auto v = json::parse(set.body);
  EXPECT_EQ(v["theme"], "light");
  EXPECT_EQ(v["app"]["warned"], true);
  EXPECT_EQ(v["app"]["hotRec"], settings_snapshot().app["hotRec"]);
  EXPECT_EQ(shell_->events_named("settings-changed").size(), 1u);
}

TEST_F(AppTest, I18nChoosesTheLanguage) {
  auto en = ok("i18n_get", json{{"lang", "en"}});
  EXPECT_EQ(en["lang"], "en");
  EXPECT_EQ(en["dict"], language_dictionary("en"));
  EXPECT_EQ(en["fallback"], language_dictionary("vi"));
  EXPECT_EQ(en["languages"], json::parse(R"([{"code":"vi","name":"Tiếng Việt"},{"code":"en","name":"English"}])"));
  EXPECT_EQ(ok("i18n_get", json{{"lang", "fr"}})["lang"], "vi");
  EXPECT_EQ(ok("i18n_get")["lang"], "vi");
}

TEST_F(AppTest, WindowActionsWorkOnTheCallingWindow) {
  Answer no_window = call("win_action", json{{"action", "min"}});  // from no window
  EXPECT_FALSE(no_window.ok);
  EXPECT_NE(no_window.body.find("`win_action`"), std::string::npos);
  Answer bad_action = call("win_action", json{{"action", 5}}, "main");
  EXPECT_FALSE(bad_action.ok);
  EXPECT_NE(bad_action.body.find("`action`"), std::string::npos) << bad_action.body;
  EXPECT_TRUE(call("win_action", json{{"action", "max"}}, "main").ok);
  EXPECT_TRUE(call("win_action", json{{"action", "max"}}, "main").ok);
  EXPECT_TRUE(call("win_action", json{{"action", "maximize"}}, "main").ok);
  EXPECT_TRUE(call("win_action", json{{"action", "min"}}, "bar").ok);
  EXPECT_TRUE(call("win_action", json{{"action", "hide"}}, "bar").ok);
  auto calls = shell_->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_NE(calls[0].find("main"), std::string::npos);
  EXPECT_NE(calls[2].find("bar"), std::string::npos);
}

class UriShell : public HeadlessShell {
 public:
  std::string open_uri(const std::string& uri) override {
    uris.push_back(uri);
    return "no handler";
  }
  void request_exit() override { ++exits; }
  std::vector<std::string> uris;
  int exits = 0;
};

TEST_F(AppTest, OpenDataDirHandsTheFolderUriToTheShell) {
  auto shell = std::make_unique<UriShell>();
  auto* s = shell.get();
  shell_ = std::move(shell);
  EXPECT_EQ(ok("open_data_dir"), json(nullptr));  // the handler's failure is ignored
  ASSERT_EQ(s->uris.size(), 1u);
  EXPECT_EQ(s->uris[0], file_uri_of(dir_.string()));
  EXPECT_EQ(ok("quit_app"), json(nullptr));
  EXPECT_EQ(s->exits, 1);
}

TEST_F(AppTest, ClosingTheMainWindowHidesOrExits) {
  auto shell = std::make_unique<UriShell>();
  auto* s = shell.get();
  shell_ = std::move(shell);
  set_process_args({"vorn"});
  ASSERT_TRUE(settings_update(*s, json{{"close_to_tray", false}}).ok());
  EXPECT_FALSE(on_close_requested(*s, "main"));
  EXPECT_EQ(s->exits, 1);
  EXPECT_FALSE(on_close_requested(*s, "bar"));
  EXPECT_EQ(s->exits, 1);

  ASSERT_TRUE(settings_update(*s, json{{"close_to_tray", true}}).ok());
  s->window_show("main");
  EXPECT_TRUE(on_close_requested(*s, "main"));
  EXPECT_EQ(s->exits, 1);
  EXPECT_FALSE(s->window("main")->visible);

  set_process_args({"vorn", "--from-ondrel"});
  EXPECT_FALSE(on_close_requested(*s, "main"));
  EXPECT_EQ(s->exits, 2);
  set_process_args({"vorn", "--from-ondrel=1"});
  EXPECT_TRUE(on_close_requested(*s, "main"));
  set_process_args({"vorn"});
}

TEST_F(AppTest, UiReadyStartsTheWatchdogThatShowsTheMainWindow) {
  shell_->set_window("bar", std::nullopt);  // built by the watchdog, as at start
  set_ui_ready_action([](Shell& s) { window_watchdog(s); });
  EXPECT_EQ(ok("ui_ready"), json(nullptr));
  bool shown = false;
  for (int i = 0; i < 300 && !shown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    shown = shell_->window("main")->visible;
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(log_lines_with(dir_ / "logs" / "app.log", "ms] giao dien: ui_ready (hien cua so)"), 1);
  // The watchdog then builds the bar on a thread of its own, which uses the shell: the shell
  // (the fixture's) must outlive it. Its last act is the bar's log line.
  EXPECT_TRUE(
      poll_until([&] { return log_lines_with(dir_ / "logs" / "app.log", "tao cua so phu: bar") == 1; }, 30000, 10));
  set_ui_ready_action(nullptr);
}

TEST(HiddenSwitch, OnlyTheExactArgument) {
  EXPECT_TRUE(hidden_switch({"vorn", "--x", "--hidden"}));
  EXPECT_FALSE(hidden_switch({"vorn", "--HIDDEN", "--hidden=1"}));
}

}  // namespace
}  // namespace vorn::test
