// Hotkey registration outside the no-input mode, against a facility without a desktop: what is
// registered, the keys it is given, refusals, holding, and the order of quick runs.
#include <chrono>
#include <thread>

#include "platform/sim/sim_hotkey.h"
#include "play_x11_fixture.h"

namespace vorn::test {
namespace {

using json = nlohmann::json;

class HotkeyRuns : public EngineDataTest {
 protected:
  void SetUp() override {
    ::unsetenv("VORN_MACRO_NO_INPUT");
    ASSERT_NO_FATAL_FAILURE(fresh_engine_data("vorn-hotkey-", /*db_must_open=*/false));
    reset_hotkeys_to("Ctrl+Shift+F9", "Ctrl+Shift+F10");
    service_ = std::make_shared<SimHotkeys>();
    use_hotkey_service(service_);
  }
  void TearDown() override {
    wait_hotkey_workers();
    use_hotkey_service(nullptr);
    drop_engine_data();
  }
  std::int64_t macro_with_hotkey(const std::string& hotkey) {
    std::int64_t id = store_macro(macro_of({Step{0, Act::Wait{10}}}));
    EXPECT_TRUE(set_macro_column(id, MacroColumn::hotkey, SqlValue{hotkey}).ok());
    return id;
  }

  std::shared_ptr<SimHotkeys> service_;
  X11Shell shell_;
};

TEST_F(HotkeyRuns, RegistersTakenAndWinAsSuper) {
  std::int64_t win = macro_with_hotkey("Win+Shift+K");
  std::int64_t taken = macro_with_hotkey("Ctrl+Alt+J");
  service_->mark_taken(Shortcut{kModCtrl | kModAlt, 'J'});
  register_hotkeys(shell_, false);
  // The keys as the bindings read: Win is the logo key's modifier.
  EXPECT_EQ(
      service_->registered(),
      (std::vector<Shortcut>{{kModCtrl | kModShift, 0x78}, {kModCtrl | kModShift, 0x79}, {kModWin | kModShift, 'K'}}));
  json statuses = hotkey_status_json();
  EXPECT_EQ(statuses[2], (json{{"id", std::to_string(win)}, {"key", "Win+Shift+K"}, {"status", "ok"}}));
  EXPECT_EQ(statuses[3], (json{{"id", std::to_string(taken)}, {"key", "Ctrl+Alt+J"}, {"status", "taken"}}));
  bool logged = false;
  for (auto& l : log_lines())
    logged |= l.find("[INFO] phim tat Ctrl+Alt+J: chuong trinh khac dang giu to hop nay") != std::string::npos;
  EXPECT_TRUE(logged);
  // A press of a registered shortcut reaches the engine: "rec" asks for the first-use warning.
  EXPECT_TRUE(service_->press(Shortcut{kModCtrl | kModShift, 120}));
  EXPECT_EQ(shell_.count("macro-warn"), 1u);
}

TEST_F(HotkeyRuns, HoldRegistersNothingButReportsOk) {
  register_hotkeys(shell_, true);
  EXPECT_TRUE(service_->registered().empty());
  EXPECT_EQ(hotkey_status_json()[0]["status"], "ok");
  EXPECT_FALSE(service_->press(Shortcut{kModCtrl | kModShift, 120}));
}

TEST_F(HotkeyRuns, HoldLetsGoBeforeItsRunStarts) {
  register_hotkeys(shell_, false);
  ASSERT_EQ(service_->registered().size(), 2u);
  // A picker asks for the hold and its run starts late: the shortcuts are gone at once, and the
  // record hotkey pressed meanwhile starts nothing.
  vorn::testing::delay_next_hotkey_worker(300);
  spawn_hotkey_worker(shell_, true);
  EXPECT_TRUE(service_->registered().empty());
  EXPECT_FALSE(service_->press(Shortcut{kModCtrl | kModShift, 120}));
  EXPECT_EQ(shell_.count("macro-warn"), 0u);
  wait_hotkey_workers();
  EXPECT_TRUE(service_->registered().empty());
  // Once the hold is let go, the same press counts again.
  spawn_hotkey_worker(shell_, false);
  wait_hotkey_workers();
  EXPECT_TRUE(service_->press(Shortcut{kModCtrl | kModShift, 120}));
  EXPECT_EQ(shell_.count("macro-warn"), 1u);
}

TEST_F(HotkeyRuns, RunsAskedBeforeAHoldRegisterNothing) {
  // A run asked for just before the hold (a saved key) applies after the hold let go, while the
  // hold's own run has not come yet: it registers nothing.
  const std::size_t seen = shell_.count("macro-hotkeys");
  vorn::testing::delay_next_hotkey_worker(50);
  spawn_hotkey_worker(shell_, false);
  vorn::testing::delay_next_hotkey_worker(1000);
  spawn_hotkey_worker(shell_, true);
  for (int i = 0; i < 190 && shell_.count("macro-hotkeys") == seen; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(shell_.count("macro-hotkeys"), seen + 1);
  EXPECT_TRUE(service_->registered().empty());
  EXPECT_EQ(hotkey_status_json()[0]["status"], "ok");
  wait_hotkey_workers();
  EXPECT_TRUE(service_->registered().empty());
  // The hold's end registers everything again.
  spawn_hotkey_worker(shell_, false);
  wait_hotkey_workers();
  EXPECT_EQ(service_->registered().size(), 2u);
}

TEST_F(HotkeyRuns, HoldOnThenOffInQuickSuccessionEndsRegistered) {
  // The "hold on" run's thread starts late: the "hold off" run still applies after it.
  vorn::testing::delay_next_hotkey_worker(80);
  spawn_hotkey_worker(shell_, true);
  spawn_hotkey_worker(shell_, false);
  wait_hotkey_workers();
  EXPECT_EQ(service_->registered().size(), 2u);
  for (int round = 0; round < 30; ++round) {
    spawn_hotkey_worker(shell_, true);
    spawn_hotkey_worker(shell_, false);
  }
  wait_hotkey_workers();
  EXPECT_EQ(service_->registered().size(), 2u);
  EXPECT_EQ(shell_.count("macro-hotkeys"), 62u);
}

}  // namespace
}  // namespace vorn::test
