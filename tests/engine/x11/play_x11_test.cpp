// Playback into an X client of the test's own under Xvfb: positions, buttons, wheel, key
// combinations and text arrive as recorded; the user's mouse, Escape and the play hotkey stop
// or pause it; nothing stays held afterwards.
#include "play_x11_fixture.h"

namespace vorn::test {
namespace {

KeyEvent kev(std::uint16_t vk, bool up, std::uint32_t dt = 5) {
  KeyEvent e;
  e.dt = dt;
  e.vk = vk;
  e.up = up;
  return e;
}

using PlayX11 = X11PlayFixture;

TEST_F(PlayX11, ScreenModeMacroArrivesAsRecorded) {
  PlayClient client(xvfb_.display(), 0, 0, 1920, 1080);
  ASSERT_TRUE(client.ok());
  MacroFile f = macro_of({
      Step{0, Act::Click{0, 100, 110, 20, 1, 0}},
      Step{10, Act::Click{1, 200, 150, 20, 1, 0}},
      Step{10, Act::Click{2, 300, 160, 20, 1, 0}},
      Step{10, Act::Click{4, 310, 170, 20, 1, 0}},
      Step{10, Act::Drag{0, {{0, 400, 400}, {40, 440, 420}}}},
      Step{10, Act::Wheel{500, 300, false, -240, 2, 40}},
      Step{10, Act::Wheel{500, 300, false, 140, 3, 30}},  // 46 + 46 + 48: one notch, 20 kept
      Step{10, Act::Wheel{500, 300, true, 120, 1, 0}},
      Step{10, Act::Keys{{kev(0xA2, false, 0), kev('A', false), kev('A', true), kev(0xA2, true)}, std::nullopt}},
      Step{10, Act::Keys{{kev(0x10, false, 0), kev('B', false), kev('B', true), kev(0x10, true)}, std::nullopt}},
      Step{10, Act::Text{"Vi\xE1\xBB\x87t Nam \xE1\xBA\xA5y \xC3\xA9"}},
      // The injector gives its borrowed keys back when the playback ends; a slow client reads
      // the last key's keysym after that, so the macro ends a little after its text.
      Step{0, Act::Wait{400}},
  });
  ASSERT_TRUE(start(f));
  EXPECT_EQ(wait_idle(), "done");
  ASSERT_TRUE(client.wait_for(
      [](const std::vector<ClientEvent>& ev) {
        int presses = 0;
        for (auto& e : ev) presses += e.type == KeyPress && e.ch == U'\u00e9';
        return presses > 0;
      },
      5000))
      << [&] {
           std::string s;
           for (auto& e : client.of_type(KeyPress))
             s += std::to_string(e.keycode) + ":" + std::to_string(e.keysym) + " ";
           return s;
         }();

  auto presses = client.of_type(ButtonPress);
  std::vector<unsigned> buttons;
  for (auto& e : presses) buttons.push_back(e.button);
  EXPECT_EQ(buttons, (std::vector<unsigned>{1, 3, 2, 9, 1, 5, 5, 4, 7}));
  ASSERT_GE(presses.size(), 5u);
  EXPECT_EQ(std::make_pair(presses[0].root_x, presses[0].root_y), std::make_pair(100, 110));
  EXPECT_EQ(std::make_pair(presses[1].root_x, presses[1].root_y), std::make_pair(200, 150));
  EXPECT_EQ(std::make_pair(presses[2].root_x, presses[2].root_y), std::make_pair(300, 160));
  EXPECT_EQ(std::make_pair(presses[4].root_x, presses[4].root_y), std::make_pair(400, 400));
  auto releases = client.of_type(ButtonRelease);
  ASSERT_GE(releases.size(), 5u);
  EXPECT_EQ(std::make_pair(releases[4].root_x, releases[4].root_y), std::make_pair(440, 420));

  // Ctrl+A and Shift+B as combinations
  bool ctrl_a = false, shift_b = false;
  for (auto& e : client.of_type(KeyPress)) {
    if ((e.keysym == XK_a || e.keysym == XK_A) && (e.state & ControlMask)) ctrl_a = true;
    if (e.keysym == XK_B && (e.state & ShiftMask)) shift_b = true;
  }
  EXPECT_TRUE(ctrl_a);
  EXPECT_TRUE(shift_b);

  std::u32string typed = client.typed();
  std::u32string want = U"Vi\u1ec7t Nam \u1ea5y \u00e9";
  ASSERT_GE(typed.size(), want.size());
  EXPECT_TRUE(typed.ends_with(want)) << "typed " << typed.size() << " characters";
  expect_nothing_held();
}

TEST_F(PlayX11, WindowModeFollowsTheMovedWindow) {
  PlayClient client(xvfb_.display(), 100, 100, 400, 300);
  ASSERT_TRUE(client.ok());
  client.move_to(700, 450);
  MacroFile f = macro_of({Step{0, Act::Click{0, 150, 130, 20, 1, 0}}, Step{10, Act::Click{0, 499, 399, 20, 1, 0}}});
  f.mode = "window";
  f.win = Win{own_exe_name(), "VornPlayTarget", 100, 100, 400, 300, 96};
  ASSERT_TRUE(start(f));
  EXPECT_EQ(wait_idle(), "done");
  ASSERT_TRUE(client.wait_for([](const std::vector<ClientEvent>& ev) {
    int n = 0;
    for (auto& e : ev) n += e.type == ButtonRelease;
    return n >= 2;
  }));
  auto presses = client.of_type(ButtonPress);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(std::make_pair(presses[0].x, presses[0].y), std::make_pair(50, 30));
  EXPECT_EQ(std::make_pair(presses[0].root_x, presses[0].root_y), std::make_pair(750, 480));
  EXPECT_EQ(std::make_pair(presses[1].x, presses[1].y), std::make_pair(399, 299));
  expect_nothing_held();
}

TEST_F(PlayX11, UserMovingTheMousePausesPlayback) {
  ASSERT_TRUE(start(macro_of({Step{0, Act::Down{0, 50, 50}}, Step{0, Act::Wait{8000}}})));
  ASSERT_TRUE(wait_state(kStatePlay));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 1; i <= 6; ++i) {
    user_->move(600 + 40 * i, 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(wait_state(kStatePause, 3000));
  EXPECT_EQ(engine_snapshot().why, "mouse");
  // The pause let go of the held button.
  EXPECT_TRUE(x_wait_until([&] { return server_held(xvfb_.display()).buttons == 0; }, 1000));
  raise_stop_request();
  EXPECT_EQ(wait_idle(), "user");
  expect_nothing_held();
}

TEST_F(PlayX11, EscapeHeldHalfASecondStops) {
  ASSERT_TRUE(start(macro_of({Step{0, Act::Keys{{kev(0xA0, false, 0)}, std::nullopt}}, Step{0, Act::Wait{8000}}})));
  ASSERT_TRUE(wait_state(kStatePlay));
  auto begin = std::chrono::steady_clock::now();
  user_->key(kc(XK_Escape), true);
  EXPECT_EQ(wait_idle(), "esc");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(480));
  user_->key(kc(XK_Escape), false);
  expect_nothing_held({kc(XK_Escape)});
}

TEST_F(PlayX11, PlayHotkeyStops) {
  ASSERT_TRUE(start(macro_of({Step{0, Act::Wait{8000}}})));
  ASSERT_TRUE(wait_state(kStatePlay));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  user_->key(kc(XK_Control_L), true);
  user_->key(kc(XK_Shift_L), true);
  user_->key(kc(XK_F10), true);
  EXPECT_EQ(wait_idle(3000), "hotkey");
  user_->key(kc(XK_F10), false);
  user_->key(kc(XK_Shift_L), false);
  user_->key(kc(XK_Control_L), false);
  expect_nothing_held({kc(XK_Control_L), kc(XK_Shift_L), kc(XK_F10)});
}

TEST_F(PlayX11, GrabbedHotkeyReachesTheEngine) {
  auto service = x11::make_x11_hotkeys(xvfb_.display());
  ASSERT_TRUE(service.ok()) << service.error();
  use_hotkey_service(std::shared_ptr<HotkeyService>(std::move(service.value())));
  register_hotkeys(shell_, false);
  ASSERT_EQ(hotkey_status_json()[0]["status"], "ok") << hotkey_status_json().dump();
  auto press_rec = [&] {
    user_->key(kc(XK_Control_L), true);
    user_->key(kc(XK_Shift_L), true);
    user_->tap(kc(XK_F9));
    user_->key(kc(XK_Shift_L), false);
    user_->key(kc(XK_Control_L), false);
  };
  // "rec" before the first-use warning was accepted: the engine asks for it.
  press_rec();
  EXPECT_TRUE(x_wait_until([&] { return shell_.count("macro-warn") == 1; }, 3000));
  // Held hotkeys do nothing; released ones work again.
  register_hotkeys(shell_, true);
  press_rec();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(shell_.count("macro-warn"), 1u);
  register_hotkeys(shell_, false);
  press_rec();
  EXPECT_TRUE(x_wait_until([&] { return shell_.count("macro-warn") == 2; }, 3000));
}

TEST_F(PlayX11, PlayHotkeyPlaysTheCurrentMacroAndStopsIt) {
  auto service = x11::make_x11_hotkeys(xvfb_.display());
  ASSERT_TRUE(service.ok()) << service.error();
  use_hotkey_service(std::shared_ptr<HotkeyService>(std::move(service.value())));
  store_macro(macro_of({Step{0, Act::Wait{8000}}}));
  register_hotkeys(shell_, false);
  auto press_play = [&] {
    user_->key(kc(XK_Control_L), true);
    user_->key(kc(XK_Shift_L), true);
    user_->tap(kc(XK_F10));
    user_->key(kc(XK_Shift_L), false);
    user_->key(kc(XK_Control_L), false);
  };
  press_play();
  ASSERT_TRUE(wait_state(kStatePlay));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  press_play();
  std::string why = wait_idle(3000);
  EXPECT_TRUE(why == "hotkey" || why == "user") << why;
  expect_nothing_held({kc(XK_Control_L), kc(XK_Shift_L), kc(XK_F10)});
}

TEST_F(PlayX11, HeldKeyPlaysAsOnePress) {
  PlayClient client(xvfb_.display(), 0, 0, 800, 600);
  ASSERT_TRUE(client.ok());
  // Held 900 ms: past the server's auto-repeat delay, which playback switches off.
  ASSERT_TRUE(start(macro_of({Step{0, Act::Keys{{kev('A', false, 0), kev('A', true, 900)}, std::nullopt}}})));
  EXPECT_EQ(wait_idle(), "done");
  ASSERT_TRUE(client.wait_for([](const std::vector<ClientEvent>& ev) {
    for (auto& e : ev)
      if (e.type == KeyRelease) return true;
    return false;
  }));
  EXPECT_EQ(client.of_type(KeyPress).size(), 1u);
  expect_nothing_held();
}

TEST_F(PlayX11, InternalFailureStillReleasesEverything) {
  MacroRecord rec;
  rec.body = macro_of({Step{0, Act::Down{0, 40, 40}},
                       Step{0, Act::Keys{{kev(0xA0, false, 0), kev('Q', false)}, std::nullopt}}, Step{0, Act::Move{}}});
  ASSERT_TRUE(engine_begin(shell_, kStateReady, 5, "x").ok());
  PlayJob job{&shell_, rec, nlohmann::json::object(), 5, false};
  play_loop(job);
  EXPECT_EQ(engine_snapshot().why, "error");
  expect_nothing_held();
}

}  // namespace
}  // namespace vorn::test
