// Outside the no-input mode: a playback whose input watching cannot start ends with "hook" and
// leaves nothing held; one whose injector refuses the first action ends with "error".

#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_inject.h"
#include "play_x11_fixture.h"

namespace vorn::test {
namespace {

class RefusingCapture : public CaptureSource {
 public:
  vorn::Result<void> install(Callback) override { return err("no display"); }
  void run() override {}
  void post_quit() override {}
  void uninstall() override {}
  uint64_t keyboard_layout() override { return 0; }
  bool caps_lock_on() override { return false; }
  std::optional<char32_t> key_to_text(uint64_t, uint16_t, uint16_t, bool, bool) override { return std::nullopt; }
  std::vector<uint16_t> keys_down_now() override { return {}; }
};

class RefusingInjector : public SimInjector {
 public:
  using SimInjector::SimInjector;
  vorn::Result<void> move(int32_t, int32_t) override { return err("connection lost"); }
};

class PlayNoDisplay : public EngineDataTest {
 protected:
  void SetUp() override {
    ::unsetenv("VORN_MACRO_NO_INPUT");
    ASSERT_NO_FATAL_FAILURE(fresh_engine_data("vorn-play-nodisp-", /*db_must_open=*/false));
  }
  void TearDown() override {
    x_wait_until([] { return vorn::testing::player_threads_running() == 0; });
    stop_hook_thread();
    install_platform(Platform{});
    drop_engine_data();
  }
  std::string play(const StepList& steps) {
    auto r = prepare_playback(shell_, store_macro(macro_of(steps)), nlohmann::json{{"screen", "keep"}}, false);
    EXPECT_TRUE(r.ok()) << (r.ok() ? r->dump() : r.error());
    x_wait_until([] { return engine_snapshot().state == kStateIdle && !is_playing(); });
    x_wait_until([] { return vorn::testing::player_threads_running() == 0; });
    return engine_snapshot().why;
  }
  static std::vector<std::string> feed() {
    auto desk = lock_test_desk();
    return desk->log;
  }

  X11Shell shell_;
};

TEST_F(PlayNoDisplay, HookThatCannotStartEndsWithHook) {
  Platform p;
  p.new_capture = [] { return std::make_unique<RefusingCapture>(); };
  p.new_injector = [] { return make_sim_injector(test_desk_cell()); };
  install_platform(std::move(p));
  EXPECT_EQ(play({Step{0, Act::Click{0, 1, 1, 10, 1, 0}}}), "hook");
  EXPECT_TRUE(feed().empty());
  EXPECT_EQ(hook_mode(), kHookOff);
}

TEST_F(PlayNoDisplay, InjectorThatRefusesEndsWithError) {
  Platform p;
  p.new_capture = [] { return make_sim_capture(); };  // installs, delivers nothing
  p.new_injector = [] { return std::make_unique<RefusingInjector>(test_desk_cell()); };
  install_platform(std::move(p));
  EXPECT_EQ(play({Step{0, Act::Keys{{KeyEvent{0, 16, 0, false, false}}, std::nullopt}},
                  Step{0, Act::Click{0, 1, 1, 10, 1, 0}}}),
            "error");
  EXPECT_EQ(feed(), (std::vector<std::string>{"key 16 down", "key 16 up"}));
}

}  // namespace
}  // namespace vorn::test
