// Faults around the end of a playback: whatever was pressed is released for every reason,
// internal failures and refused injections included, and a refused injection ends with "error".
#include "play_fixture.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// The simulated injector, refusing the n-th key press (counting from 1).
class RefusingInjector : public SimInjector {
 public:
  RefusingInjector(TestDeskCell& desk, int refuse_press) : SimInjector(desk), refuse_(refuse_press) {}
  Status key(uint16_t vk, uint16_t scan, bool extended, bool release) override {
    if (!release && ++presses_ == refuse_) return err("no key for it");
    return SimInjector::key(vk, scan, extended, release);
  }

 private:
  int refuse_;
  int presses_ = 0;
};

class PlayFail : public PlayFixture {};

TEST_F(PlayFail, RefusedInjectionEndsWithErrorAndReleasesWhatIsHeld) {
  Platform p = make_sim_platform();
  p.new_injector = [] { return std::make_unique<RefusingInjector>(test_desk_cell(), 2); };
  install_sim_platform(std::move(p));
  KeyEvent shift{0, 16, 0, false, false}, a{5, 65, 0, false, false};
  MacroFile f = macro_of({Step{0, Act::Down{0, 5, 5}}, Step{0, Act::Keys{{shift, a}, std::nullopt}},
                          Step{0, Act::Click{0, 9, 9, 10, 1, 0}}});
  EXPECT_EQ(play_to_end(f), "error");
  // The refused key counts as held too: its release is sent at the end, in case it went down.
  EXPECT_EQ(feed(), (Lines{"move 5,5", "btn 0 down", "key 16 down", "btn 0 up", "key 65 up", "key 16 up"}));
}

TEST_F(PlayFail, StopWhileHoldingReleasesEverything) {
  KeyEvent ctrl{0, 17, 0, false, false};
  MacroFile f =
      macro_of({Step{0, Act::Down{1, 5, 5}}, Step{0, Act::Keys{{ctrl}, std::nullopt}}, Step{0, Act::Wait{3000}}});
  std::int64_t id = store_macro(f);
  ASSERT_TRUE(prepare_playback(shell_, id, nlohmann::json::object(), false).ok());
  ASSERT_TRUE(wait_until([] { return feed().size() == 3; }));
  raise_stop_request();
  EXPECT_EQ(wait_idle(), "user");
  EXPECT_EQ(feed(), (Lines{"move 5,5", "btn 1 down", "key 17 down", "btn 1 up", "key 17 up"}));
}

TEST_F(PlayFail, InternalFailureLogsReleasesAndEndsWithError) {
  MacroRecord rec;
  rec.body = macro_of({Step{0, Act::Down{0, 5, 5}}, Step{0, Act::Move{}}});
  ASSERT_TRUE(engine_begin(shell_, kStateReady, 77, "m").ok());
  PlayJob job{&shell_, rec, nlohmann::json::object(), 77, false};
  play_loop(job);
  EXPECT_EQ(engine_snapshot().state, "idle");
  EXPECT_EQ(engine_snapshot().why, "error");
  EXPECT_FALSE(is_playing());
  EXPECT_EQ(hook_mode(), kHookOff);
  EXPECT_EQ(feed(), (Lines{"move 5,5", "btn 0 down", "btn 0 up"}));
  int bad = 0, end = 0;
  for (auto& l : log_lines()) {
    if (l.find("[LOI] luong phat bi loi") != std::string::npos) ++bad;
    if (l.find("[INFO] phat macro #77: error") != std::string::npos) ++end;
  }
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(end, 1);
}

TEST_F(PlayFail, NoInjectorEndsWithError) {
  Platform p = make_sim_platform();
  p.new_injector = nullptr;
  install_sim_platform(std::move(p));
  EXPECT_EQ(play_to_end(macro_of({Step{0, Act::Click{0, 1, 1, 10, 1, 0}}})), "error");
  EXPECT_TRUE(feed().empty());
}

}  // namespace
}  // namespace vorn::test
