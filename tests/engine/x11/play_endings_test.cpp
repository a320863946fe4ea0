// Outside the no-input mode, with stand-ins for the desktop: a playback that waits in vain for
// the user to let go of a modifier ends with "mods"; one whose target window never comes to the
// foreground ends with "focus". Neither sends any input.
#include <atomic>

#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_inject.h"
#include "play_x11_fixture.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// The user holds Control until `release_at` (clock_ms; 0: never lets go).
class ControlHeldInjector : public SimInjector {
 public:
  ControlHeldInjector(TestDeskCell& desk, double release_at) : SimInjector(desk), release_at_(release_at) {}
  bool key_down_now(uint16_t vk) override {
    if (vk == 17 && (release_at_ == 0 || clock_ms() < release_at_)) return true;
    return SimInjector::key_down_now(vk);
  }

 private:
  double release_at_;
};

// One program window (id 5) that takes every activation request and never becomes the
// foreground window: the focus stays with window 9.
class StubbornDesktop : public Desktop {
 public:
  static constexpr WindowId kTarget = 5;
  WindowId window_at(int32_t, int32_t) override { return kNoWindow; }
  WindowId top_level_of(WindowId w) override { return w; }
  WindowId foreground_window() override { return 9; }
  bool window_exists(WindowId w) override { return w == kTarget; }
  std::optional<WindowInfo> window_info(WindowId w) override {
    if (w != kTarget) return std::nullopt;
    WindowInfo i;
    i.exe = "editor";
    i.cls = "Editor";
    i.x = 100;
    i.y = 80;
    i.w = 640;
    i.h = 480;
    i.dpi = 96;
    i.visible = true;
    return i;
  }
  std::vector<WindowId> top_level_windows() override { return {kTarget}; }
  bool restore_window(WindowId) override { return true; }
  bool activate_window(WindowId w) override {
    activations += w == kTarget;
    return true;
  }
  bool is_own_window(WindowId) override { return false; }
  std::vector<MonitorInfo> monitors() override { return {MonitorInfo{0, 0, 1920, 1080, 96, true, "screen"}}; }
  bool input_desktop_locked() override { return false; }
  std::unique_ptr<PasswordProbe> open_password_probe() override { return nullptr; }

  std::atomic<int> activations{0};
};

class PlayEndings : public EngineDataTest {
 protected:
  void SetUp() override {
    ::unsetenv("VORN_MACRO_NO_INPUT");
    ASSERT_NO_FATAL_FAILURE(fresh_engine_data("vorn-play-end-"));
  }
  void TearDown() override {
    raise_stop_request();
    x_wait_until([] { return engine_snapshot().state == kStateIdle && !is_playing(); });
    x_wait_until([] { return vorn::testing::player_threads_running() == 0; });
    stop_hook_thread();
    install_platform(Platform{});
    drop_engine_data();
  }

  void install(std::function<std::unique_ptr<InputInjector>()> injector, std::shared_ptr<Desktop> desktop = nullptr) {
    Platform p;
    p.new_capture = [] { return make_sim_capture(); };  // installs, delivers nothing
    p.new_injector = std::move(injector);
    p.desktop = std::move(desktop);
    install_platform(std::move(p));
  }

  // Plays and waits for the return to idle; gives why and how long the playback took.
  std::pair<std::string, double> play(const MacroFile& f, nlohmann::json opts) {
    auto id = insert_macro(f, true);
    EXPECT_TRUE(id.ok());
    double begin = clock_ms();
    auto r = prepare_playback(shell_, *id, std::move(opts), false);
    EXPECT_TRUE(r.ok()) << (r.ok() ? r->dump() : r.error());
    EXPECT_EQ(*r, (nlohmann::json{{"ok", true}})) << r->dump();
    x_wait_until([] { return engine_snapshot().state == kStateIdle && !is_playing(); }, 10000);
    double took = clock_ms() - begin;
    x_wait_until([] { return vorn::testing::player_threads_running() == 0; });
    return {engine_snapshot().why, took};
  }

  static MacroFile click_macro() { return macro_of({Step{0, Act::Click{0, 1, 1, 10, 1, 0}}}); }

  static std::vector<std::string> feed() {
    auto desk = lock_test_desk();
    return desk->log;
  }

  X11Shell shell_;
};

TEST_F(PlayEndings, AModifierHeldFourSecondsEndsWithMods) {
  install([] { return std::make_unique<ControlHeldInjector>(test_desk_cell(), 0); });
  auto [why, took] = play(click_macro(), nlohmann::json{{"screen", "keep"}});
  EXPECT_EQ(why, "mods");
  EXPECT_GE(took, 3990);
  EXPECT_LT(took, 7000);
  EXPECT_TRUE(feed().empty());
  EXPECT_EQ(hook_mode(), kHookOff);
}

TEST_F(PlayEndings, AModifierLetGoInTimeLetsThePlaybackGoOn) {
  double release_at = clock_ms() + 400;
  install([release_at] { return std::make_unique<ControlHeldInjector>(test_desk_cell(), release_at); });
  auto [why, took] = play(click_macro(), nlohmann::json{{"screen", "keep"}});
  EXPECT_EQ(why, "done");
  EXPECT_EQ(feed(), (std::vector<std::string>{"move 1,1", "btn 0 down", "btn 0 up"}));
}

TEST_F(PlayEndings, ATargetWindowThatNeverComesForwardEndsWithFocus) {
  auto desktop = std::make_shared<StubbornDesktop>();
  install([] { return make_sim_injector(test_desk_cell()); }, desktop);
  MacroFile f = click_macro();
  f.mode = "window";
  f.win = Win{"editor", "Editor", 100, 80, 640, 480, 96};
  auto [why, took] = play(f, nlohmann::json{{"screen", "keep"}});
  EXPECT_EQ(why, "focus");
  EXPECT_GE(desktop->activations.load(), 1);
  // 20 looks at the foreground, 25 ms apart.
  EXPECT_GE(took, 19 * 25);
  EXPECT_TRUE(feed().empty());
  EXPECT_EQ(hook_mode(), kHookOff);
}

}  // namespace
}  // namespace vorn::test
