// The hot-key text form, the fixed hotkey settings, and every stop reason of the guard during a
// playback in the no-input test mode.
#include "engine/guard/guard.h"
#include "engine/guard/hotkey_text.h"
#include "play_fixture.h"

namespace vorn::test {
namespace {

struct HotkeyCase {
  const char* text;
  bool valid;
  std::uint8_t mods;
  std::uint16_t key;
};

TEST(HotkeyText, Reads) {
  const HotkeyCase cases[] = {
      {"Ctrl+Alt+F9", true, 3, 120},  {" ctrl + alt + f9 ", true, 3, 120},
      {"Win+A", true, 8, 'A'},        {"Alt+7", true, 2, 55},
      {"Alt+F12", true, 2, 123},      {"Ctrl+F24", true, 1, 135},
      {"Ctrl+F1", true, 1, 112},      {"Ctrl+F09", true, 1, 120},
      {"Ctrl+Ctrl+K", true, 1, 'K'},  {"shift+ctrl+k", true, 5, 'K'},
      {"Ctrl+F", true, 1, 'F'},       {"Shift+A", false, 0, 0},
      {"Ctrl+A+B", false, 0, 0},      {"Ctrl+Esc", false, 0, 0},
      {"Ctrl+F25", false, 0, 0},      {"Ctrl+F0", false, 0, 0},
      {"Ctrl++A", false, 0, 0},       {"Ctrl+", false, 0, 0},
      {"Ctrl", false, 0, 0},          {"", false, 0, 0},
      {"Ctrl+\xC3\xA9", false, 0, 0},
  };
  for (const auto& c : cases) {
    HotkeySpec s = parse_hotkey_text(c.text);
    EXPECT_EQ(s.valid, c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(s.mods, c.mods) << c.text;
      EXPECT_EQ(s.key, c.key) << c.text;
    }
  }
}

TEST(HotkeyText, Writes) {
  EXPECT_EQ(hotkey_text(kModCtrl | kModShift, 120), "Ctrl+Shift+F9");
  EXPECT_EQ(hotkey_text(kModWin | kModAlt | kModShift | kModCtrl, 'K'), "Ctrl+Alt+Shift+Win+K");
  EXPECT_EQ(hotkey_text(kModAlt, '7'), "Alt+7");
  EXPECT_EQ(hotkey_text(kModCtrl, 135), "Ctrl+F24");
  EXPECT_EQ(hotkey_text(0, 'A'), "A");
  EXPECT_EQ(hotkey_text(kModCtrl, 27), "");   // Esc: no hot-key key
  EXPECT_EQ(hotkey_text(kModCtrl, 136), "");  // past F24
  EXPECT_EQ(hotkey_key_name(112), "F1");
  EXPECT_EQ(hotkey_key_name('a'), "");
  // What is written reads back as the same keys.
  for (std::uint16_t key : {std::uint16_t{'A'}, std::uint16_t{'Z'}, std::uint16_t{'0'}, std::uint16_t{'9'},
                            std::uint16_t{112}, std::uint16_t{135}})
    for (std::uint8_t mods = 1; mods < 16; ++mods) {
      if ((mods & (kModCtrl | kModAlt | kModWin)) == 0) continue;
      EXPECT_EQ(parse_hotkey_text(hotkey_text(mods, key)), (HotkeySpec{true, mods, key}));
    }
}

class GuardTest : public PlayFixture {
 protected:
  // A macro that waits long enough for the test to act.
  std::int64_t start_long(MacroFile f = {}) {
    if (f.steps.empty()) f = macro_of({Step{0, Act::Wait{3000}}, Step{0, Act::Click{0, 1, 1, 10, 1, 0}}});
    std::int64_t id = store_macro(f);
    auto r = prepare_playback(shell_, id, nlohmann::json::object(), false);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(wait_state(kStatePlay));
    return id;
  }
};

TEST_F(GuardTest, FixedHotkeySettings) {
  EXPECT_EQ(*fixed_hotkey_setting("rec"), "Ctrl+Alt+F9");
  EXPECT_EQ(*fixed_hotkey_setting("play"), "Ctrl+Alt+F10");
  EXPECT_EQ(*fixed_hotkey_setting("REC"), "Ctrl+Alt+F10");
  EXPECT_EQ(*fixed_hotkey_setting(""), "Ctrl+Alt+F10");
  {
    auto s = lock_settings();
    s->app["hotPlay"] = 5;
    s->app["hotRec"] = "";
  }
  EXPECT_EQ(*fixed_hotkey_setting("play"), "");
  EXPECT_EQ(*fixed_hotkey_setting("rec"), "");
}

TEST_F(GuardTest, StopRequestGivesUserEvenWithTheStopHotkey) {
  start_long();
  on_key_event(17, false);
  on_key_event(18, false);
  raise_stop_request();
  on_key_event(121, false);
  EXPECT_EQ(wait_idle(), "user");
  EXPECT_TRUE(feed().empty());
}

TEST_F(GuardTest, PlayHotkeyStops) {
  start_long();
  on_key_event(17, false);
  on_key_event(18, false);
  on_key_event(121, false);
  EXPECT_EQ(wait_idle(), "hotkey");
}

TEST_F(GuardTest, PlayHotkeyWithAnotherModifierDoesNotStop) {
  start_long(macro_of({Step{0, Act::Wait{500}}}));
  on_key_event(17, false);
  on_key_event(18, false);
  on_key_event(16, false);
  on_key_event(121, false);
  EXPECT_EQ(wait_idle(), "done");
}

TEST_F(GuardTest, EscapeHeldHalfASecondStops) {
  start_long();
  auto begin = std::chrono::steady_clock::now();
  on_key_event(27, false);
  on_key_event(27, false);  // key repeat keeps the first down time
  EXPECT_EQ(wait_idle(), "esc");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
}

TEST_F(GuardTest, ShortEscapeDoesNotStop) {
  start_long(macro_of({Step{0, Act::Wait{800}}}));
  on_key_event(27, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  on_key_event(27, true);
  EXPECT_EQ(wait_idle(), "done");
}

TEST_F(GuardTest, LockedDesktopStops) {
  start_long();
  {
    auto desk = lock_test_desk();
    desk->locked = true;
  }
  EXPECT_EQ(wait_idle(), "lock");
}

TEST_F(GuardTest, ClosedTargetWindowStopsOnlyInWindowMode) {
  Win w{"app.exe", "AppWin", 100, 100, 400, 300, 96};
  {
    auto desk = lock_test_desk();
    desk->found = w;
  }
  MacroFile f = macro_of({Step{0, Act::Wait{3000}}});
  f.mode = "window";
  f.win = w;
  start_long(f);
  {
    auto desk = lock_test_desk();
    desk->found.reset();
  }
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_idle(), "closed");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
  EXPECT_EQ(feed(), (std::vector<std::string>{"focus"}));
}

TEST_F(GuardTest, ScreenModeIgnoresAMissingWindow) {
  start_long(macro_of({Step{0, Act::Wait{700}}}));
  EXPECT_EQ(wait_idle(), "done");
}

}  // namespace
}  // namespace vorn::test
