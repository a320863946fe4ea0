// The process-wide settings: loading the file, updates with their side effects, saving, and the
// settings lock.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings_store.h"
#include "settings_fixture.h"

namespace vorn::test {
namespace {

using json = nlohmann::json;

class SettingsStore : public DataDirTest {
 protected:
  // Saves a record as the settings file and loads it.
  void load_file(std::string_view text) {
    write_text(file(kSettingsFile), text);
    load_settings();
  }
  Settings update(const json& patch) {
    auto r = settings_update(shell_, patch);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Settings{};
  }
  // The temporary settings files in the data folder.
  std::vector<std::string> settings_temporaries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const auto name = e.path().filename().string();
      if (name.rfind(kSettingsTempFile, 0) == 0) out.push_back(name);
    }
    return out;
  }
  RecordingShell shell_;
};

TEST_F(SettingsStore, BeforeLoadingTheRecordIsTheDefaults) {
  EXPECT_EQ(settings_snapshot(), default_settings());
  EXPECT_EQ(setting_value_or_null("hotRec"), "Ctrl+Shift+F9");
  EXPECT_FALSE(settings_lookup("nothing").has_value());
  EXPECT_TRUE(setting_value_or_null("nothing").is_null());
}

TEST_F(SettingsStore, MissingFileGivesDefaultsAndWritesNothing) {
  load_file("{\"theme\": \"light\"}");
  fs::remove(file(kSettingsFile));
  load_settings();
  EXPECT_EQ(settings_snapshot(), default_settings());
  EXPECT_FALSE(fs::exists(file(kSettingsFile)));
  EXPECT_FALSE(fs::exists(file(kSettingsBadFile)));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(SettingsStore, ValidFileIsLoadedAndNormalised) {
  load_file(R"({"theme": "light", "font_scale": 2, "app": {"warned": true, "x": 1}})");
  Settings s = settings_snapshot();
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(s.font_scale, 1.3f);
  EXPECT_EQ(s.app["warned"], true);
  EXPECT_EQ(s.app["x"], 1);
  EXPECT_EQ(s.app["recMode"], "screen");
  // A file that reads is never moved aside, not even when a value had to be replaced.
  EXPECT_TRUE(fs::exists(file(kSettingsFile)));
  EXPECT_FALSE(fs::exists(file(kSettingsBadFile)));
}

TEST_F(SettingsStore, ScaleTooLargeForADoubleBecomesTheDefaultAndTheRestIsKept) {
  const std::string text =
      R"({"theme": "light", "accent": "rose", "lang": "en", "font_scale": 1e400, "start_hidden": true,)"
      R"( "app": {"warned": true, "hotRec": "Ctrl+Alt+R"}})";
  load_file(text);
  Settings s = settings_snapshot();
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(s.accent, "rose");
  EXPECT_EQ(s.lang, "en");
  EXPECT_EQ(s.font_scale, 1.0f);
  EXPECT_TRUE(s.start_hidden);
  EXPECT_EQ(s.app["warned"], true);
  EXPECT_EQ(s.app["hotRec"], "Ctrl+Alt+R");
  // Not damaged: not moved aside, nothing logged, and the next save writes the default scale.
  EXPECT_FALSE(fs::exists(file(kSettingsBadFile)));
  EXPECT_EQ(read_text(file(kSettingsFile)), text);
  EXPECT_TRUE(log_lines().empty());
  update(json{{"autostart", false}});
  EXPECT_NE(read_text(file(kSettingsFile)).find("\"font_scale\": 1.0,"), std::string::npos);
  EXPECT_EQ(settings_snapshot().theme, "light");
}

class DamagedSettingsFile : public SettingsStore, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedSettingsFile, IsMovedAsideWithOneLogLineAndSurvivesTheNextSave) {
  const std::string damaged = GetParam();
  load_file(damaged);
  EXPECT_EQ(settings_snapshot(), default_settings());
  EXPECT_FALSE(fs::exists(file(kSettingsFile)));
  EXPECT_EQ(read_text(file(kSettingsBadFile)), damaged);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" [LOI] doc cai dat loi ("), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("da doi ten thanh settings.json.bad"), std::string::npos) << lines[0];

  update(json{{"close_to_tray", false}});
  EXPECT_EQ(read_text(file(kSettingsBadFile)), damaged);
  EXPECT_TRUE(fs::exists(file(kSettingsFile)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedSettingsFile,
                         ::testing::Values("", "{\"theme\": ", "\xEF\xBB\xBF{}", "{\"lang\": \"en\", \"lang\": \"vi\"}",
                                           "{\"font_scale\": \"1.2\"}", "{\"theme\": \"\xFF\"}", "[1,2,3,4,5,6,7,8,9]",
                                           // infinite inside app could never be saved back
                                           "{\"theme\": \"light\", \"app\": {\"x\": [1e400]}}"));

TEST_F(SettingsStore, FileWithAppNestedTooDeeplyIsMovedAsideNotACrash) {
  std::string damaged = "{\"theme\": \"light\", \"app\": {\"x\": ";
  damaged.append(200'000, '[');
  damaged.append(200'000, ']');
  damaged += "}}";
  load_file(damaged);
  EXPECT_EQ(settings_snapshot(), default_settings());
  EXPECT_EQ(read_text(file(kSettingsBadFile)), damaged);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("app long nhau qua sau"), std::string::npos) << lines[0];
}

TEST_F(SettingsStore, UnreadableFileIsMovedAside) {
  fs::create_directory(file(kSettingsFile));  // exists, but cannot be read as a file
  load_settings();
  EXPECT_EQ(settings_snapshot(), default_settings());
  EXPECT_TRUE(fs::is_directory(file(kSettingsBadFile)));
  EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(SettingsStore, UpdateStoresSavesAndEmitsEveryTime) {
  Settings s = update(json{{"theme", "light"}});
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(settings_snapshot(), s);
  EXPECT_EQ(read_text(file(kSettingsFile)), *settings_file_text(s));
  EXPECT_EQ(settings_temporaries(), std::vector<std::string>{});
  ASSERT_EQ(shell_.events.size(), 1u);
  EXPECT_EQ(shell_.events[0].name, "settings-changed");
  EXPECT_EQ(shell_.events[0].payload, settings_to_json(s));
  EXPECT_EQ(shell_.events[0].text, settings_json_text(s));  // the compact form, in record order

  // Nothing changes, yet the record is stored, saved and announced again.
  fs::remove(file(kSettingsFile));
  Settings same = update(json{{"theme", "light"}, {"autostart", "yes"}});
  EXPECT_EQ(same, s);
  EXPECT_TRUE(fs::exists(file(kSettingsFile)));
  ASSERT_EQ(shell_.events.size(), 2u);
  EXPECT_EQ(shell_.events[1].payload, settings_to_json(s));
  EXPECT_TRUE(log_lines().empty());
}

struct PatchCase {
  const char* name;
  json before;  // applied first
  json patch;
  json expect;  // members of the resulting record (its JSON value) that must hold
};

class SettingsPatch : public SettingsStore, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(SettingsPatch, MergesAsDocumented) {
  const PatchCase& c = GetParam();
  update(c.before);
  Settings old = settings_snapshot();
  Settings now = update(c.patch);
  json got = settings_to_json(now);
  json want = settings_to_json(old);
  want.merge_patch(c.expect);  // members not named keep their old values
  EXPECT_EQ(got, want) << got.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPatch,
    ::testing::Values(
        PatchCase{"theme_not_allowed", {{"theme", "light"}}, {{"theme", "blue"}}, {{"theme", "dark"}}},
        PatchCase{"wrong_type_ignores_whole_patch",
                  {{"theme", "dark"}},
                  {{"theme", "light"}, {"autostart", "yes"}},
                  json::object()},
        PatchCase{"app_one_key", {{"app", {{"x", 1}}}}, {{"app", {{"current", 7}}}}, {{"app", {{"current", 7}}}}},
        PatchCase{"app_value_replaced_whole",
                  {{"app", {{"o", {{"a", 1}, {"b", 2}}}}}},
                  {{"app", {{"o", {{"c", 3}}}}}},
                  {{"app", {{"o", {{"a", nullptr}, {"b", nullptr}, {"c", 3}}}}}}},
        PatchCase{"app_not_object", json::object(), {{"app", 5}}, json::object()},
        PatchCase{"unknown_key", json::object(), {{"foo", 1}}, json::object()},
        PatchCase{"not_an_object", json::object(), json::array({1, 2}), json::object()},
        PatchCase{"scale_clamped", json::object(), {{"font_scale", 0.849}}, {{"font_scale", 0.85}}},
        PatchCase{"scale_infinite", {{"font_scale", 1.2}}, {{"font_scale", 1e39}}, {{"font_scale", 1.0}}},
        PatchCase{"lang_unknown", {{"lang", "en"}}, {{"lang", "fr"}}, {{"lang", "vi"}}},
        PatchCase{"null_field_ignored", {{"accent", "teal"}}, {{"accent", nullptr}}, json::object()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStore, AppKeySetToNullIsKeptNotRemoved) {
  Settings s = update(json{{"app", {{"warned", nullptr}}}});
  ASSERT_TRUE(s.app.contains("warned"));
  EXPECT_TRUE(s.app["warned"].is_null());
}

TEST_F(SettingsStore, LanguageChangeSwitchesTheNativeLanguageAndTheTray) {
  update(json{{"lang", "fr"}});  // stays "vi": nothing to switch
  EXPECT_EQ(shell_.tray_refreshes, 0);
  EXPECT_EQ(current_language(), "vi");
  update(json{{"lang", "en"}});
  EXPECT_EQ(current_language(), "en");
  EXPECT_EQ(shell_.tray_refreshes, 1);
  update(json{{"lang", "en"}});
  EXPECT_EQ(shell_.tray_refreshes, 1);
}

TEST_F(SettingsStore, AutostartIsSwitchedOnlyWhenTheSettingChanges) {
  update(json{{"autostart", true}});
  EXPECT_EQ(shell_.enables, 1);
  update(json{{"autostart", true}});
  EXPECT_EQ(shell_.enables, 1);
  update(json{{"autostart", false}});
  EXPECT_EQ(shell_.disables, 1);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(SettingsStore, ApplyAutostartFollowsThePluginsAnswer) {
  // Wanted and the question fails: enable.
  update(json{{"autostart", true}});
  shell_.enables = 0;
  shell_.enabled = err("no answer");
  apply_autostart(shell_);
  EXPECT_EQ(shell_.enables, 1);
  // Wanted and already on: nothing.
  shell_.enabled = true;
  apply_autostart(shell_);
  EXPECT_EQ(shell_.enables, 1);
  // Enabling fails: logged, the setting keeps the wanted value.
  shell_.enabled = false;
  shell_.enable_result = err("kein Zugriff");
  apply_autostart(shell_);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" [LOI] autostart loi: kein Zugriff"), std::string::npos) << lines[0];
  EXPECT_TRUE(settings_snapshot().autostart);
  // Not wanted and the question fails: nothing.
  update(json{{"autostart", false}});
  shell_.enabled = err("no answer");
  shell_.enables = shell_.disables = 0;
  apply_autostart(shell_);
  EXPECT_EQ(shell_.enables + shell_.disables, 0);
}

TEST_F(SettingsStore, FailedSaveIsReportedKeptInMemoryAndLeavesTheOldFile) {
  update(json{{"theme", "light"}});
  const std::string before = read_text(file(kSettingsFile));
  testing::set_settings_save_fault(EACCES);  // the temporary file cannot be created

  auto r = settings_update(shell_, json{{"theme", "system"}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("khong luu duoc cai dat: settings.json.tmp: "), std::string::npos) << r.error();
  EXPECT_EQ(settings_snapshot().theme, "system");
  EXPECT_EQ(read_text(file(kSettingsFile)), before);
  ASSERT_EQ(shell_.events.size(), 2u);
  EXPECT_EQ(shell_.events[1].payload["theme"], "system");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" [LOI] luu cai dat loi: settings.json.tmp: "), std::string::npos) << lines[0];
  EXPECT_EQ(settings_temporaries(), std::vector<std::string>{});

  // Once the folder is writable again the next update saves.
  testing::set_settings_save_fault(0);
  update(json{{"accent", "rose"}});
  auto reread = read_settings_text(read_text(file(kSettingsFile)));
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(reread->theme, "system");
  EXPECT_EQ(reread->accent, "rose");
}

TEST_F(SettingsStore, FailedRenameKeepsTheOldFileInPlace) {
  fs::create_directories(file(kSettingsFile) / "inside");  // a non-empty folder cannot be replaced
  auto r = save_settings(default_settings());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("settings.json: "), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_directory(file(kSettingsFile) / "inside"));
}

TEST_F(SettingsStore, ConcurrentUpdatesNeverUndoEachOther) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  // A large record makes each merge take long enough for unserialised updates to overlap.
  json big = json::object();
  for (int i = 0; i < 800; ++i) big["filler" + std::to_string(i)] = std::string(20, 'x');
  update(json{{"app", big}});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      Shell quiet;
      for (int i = 0; i < kEach; ++i) {
        auto r = settings_update(quiet, json{{"app", {{"k" + std::to_string(t), i}}}});
        EXPECT_TRUE(r.ok()) << r.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  Settings s = settings_snapshot();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(s.app["k" + std::to_string(t)], kEach - 1) << t;
  auto on_disk = read_settings_text(read_text(file(kSettingsFile)));
  ASSERT_TRUE(on_disk.ok()) << on_disk.error();
  EXPECT_EQ(*on_disk, s);
  EXPECT_EQ(settings_temporaries(), std::vector<std::string>{});
}

// While an update's "settings-changed" goes out, the shell has another update made: it is stored
// without waiting for the first event to be out, and the events go out in the order of the
// updates.
TEST_F(SettingsStore, EventsGoOutAfterTheUpdateLockInTheOrderOfTheUpdates) {
  class HandOverShell : public Shell {
   public:
    void emit_json_text(const std::string& event, const std::string& text) override {
      {
        std::lock_guard lock(mu);
        themes.push_back(event + " " + json::parse(text)["theme"].get<std::string>());
        if (themes.size() != 1) return;
      }
      other = std::thread([this] { (void)settings_update(*this, json{{"theme", "light"}}); });
      for (int i = 0; i < 200 && !stored_meanwhile; ++i) {
        stored_meanwhile = settings_snapshot().theme == "light";
        if (!stored_meanwhile) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    std::mutex mu;
    std::vector<std::string> themes;
    std::thread other;
    bool stored_meanwhile = false;
  };
  HandOverShell shell;
  ASSERT_TRUE(settings_update(shell, json{{"theme", "system"}}).ok());
  if (shell.other.joinable()) shell.other.join();
  EXPECT_TRUE(shell.stored_meanwhile);
  EXPECT_EQ(shell.themes, (std::vector<std::string>{"settings-changed system", "settings-changed light"}));
  EXPECT_EQ(settings_snapshot().theme, "light");
}

TEST_F(SettingsStore, ATaskThatFailsInsideTheLockLeavesItPoisonedNotBroken) {
  EXPECT_FALSE(lock_settings().poisoned());
  try {
    auto guard = lock_settings();
    guard->theme = "light";
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock_settings().poisoned());
  EXPECT_EQ(settings_snapshot().theme, "light");
  Settings s = update(json{{"accent", "teal"}});
  EXPECT_EQ(s.accent, "teal");
}

TEST_F(SettingsStore, FirstStartSequenceWritesTheFileWithCloseToTrayOff) {
  load_settings();
  ASSERT_TRUE(settings_snapshot().close_to_tray);
  update(json{{"close_to_tray", false}});
  Settings expect = default_settings();
  expect.close_to_tray = false;
  EXPECT_EQ(read_text(file(kSettingsFile)), *settings_file_text(expect));
  EXPECT_EQ(shell_.events.size(), 1u);
}

}  // namespace
}  // namespace vorn::test
