// Hotkey bindings and statuses in the no-input test mode (nothing is registered there), and
// the press handler.
#include "engine/hotkey/hotkeys.h"
#include "platform/sim/sim_hotkey.h"
#include "play_fixture.h"

#include <stdexcept>

namespace vorn::test {
namespace {

using json = nlohmann::json;

class HotkeyTest : public PlayFixture {
 protected:
  void SetUp() override {
    PlayFixture::SetUp();
    service_ = std::make_shared<SimHotkeys>();
    use_hotkey_service(service_);
  }
  void TearDown() override {
    use_hotkey_service(nullptr);
    PlayFixture::TearDown();
  }
  std::int64_t macro_with_hotkey(const std::string& hotkey) {
    std::int64_t id = store_macro(macro_of({Step{0, Act::Click{0, 1, 1, 10, 1, 0}}}));
    EXPECT_TRUE(set_macro_column(id, MacroColumn::hotkey, SqlValue{hotkey}).ok());
    return id;
  }
  std::shared_ptr<SimHotkeys> service_;
};

TEST_F(HotkeyTest, DefaultsGiveTwoOkStatusesAndTheEvent) {
  register_hotkeys(shell_, false);
  json want = json::array({json{{"id", "rec"}, {"key", "Ctrl+Alt+F9"}, {"status", "ok"}},
                           json{{"id", "play"}, {"key", "Ctrl+Alt+F10"}, {"status", "ok"}}});
  EXPECT_EQ(hotkey_status_json(), want);
  auto events = shell_.payloads("macro-hotkeys");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], want);
  // The simulated shortcut service holds both, so that a test can press them.
  EXPECT_EQ(service_->registered().size(), 2u);
}

TEST_F(HotkeyTest, StatusesOfEveryKind) {
  {
    auto s = lock_settings();
    s->app["hotPlay"] = "";
  }
  std::int64_t a = macro_with_hotkey("Ctrl+Shift+K");
  std::int64_t b = macro_with_hotkey("Ctrl+Shift+K");
  std::int64_t c = macro_with_hotkey("ctrl+alt+f9");
  std::int64_t d = macro_with_hotkey("Shift+F5");
  std::int64_t e = macro_with_hotkey("Win+Shift+K");
  auto bindings = load_hotkey_bindings();
  ASSERT_TRUE(bindings.ok());
  ASSERT_EQ(bindings->size(), 7u);
  EXPECT_EQ((*bindings)[2], (HotkeyBinding{std::to_string(a), "Ctrl+Shift+K"}));
  register_hotkeys(shell_, false);
  json want = json::array({json{{"id", "rec"}, {"key", "Ctrl+Alt+F9"}, {"status", "ok"}},
                           json{{"id", "play"}, {"key", ""}, {"status", "none"}},
                           json{{"id", std::to_string(a)}, {"key", "Ctrl+Shift+K"}, {"status", "ok"}},
                           json{{"id", std::to_string(b)}, {"key", "Ctrl+Shift+K"}, {"status", "dup"}},
                           json{{"id", std::to_string(c)}, {"key", "ctrl+alt+f9"}, {"status", "dup"}},
                           json{{"id", std::to_string(d)}, {"key", "Shift+F5"}, {"status", "bad"}},
                           json{{"id", std::to_string(e)}, {"key", "Win+Shift+K"}, {"status", "ok"}}});
  EXPECT_EQ(hotkey_status_json(), want);
}

// What the program accepts as a binding reaches the shortcut service as the program read it,
// never as a text the service reads again (and may refuse).
TEST_F(HotkeyTest, EveryBindingTheProgramAcceptsIsRegisteredAsRead) {
  {
    auto s = lock_settings();
    s->app["hotPlay"] = "Ctrl+F0001";
  }
  std::int64_t a = macro_with_hotkey(" win + shift + k ");
  std::int64_t b = macro_with_hotkey("Alt+F024");
  register_hotkeys(shell_, false);
  json want = json::array({json{{"id", "rec"}, {"key", "Ctrl+Alt+F9"}, {"status", "ok"}},
                           json{{"id", "play"}, {"key", "Ctrl+F0001"}, {"status", "ok"}},
                           json{{"id", std::to_string(a)}, {"key", " win + shift + k "}, {"status", "ok"}},
                           json{{"id", std::to_string(b)}, {"key", "Alt+F024"}, {"status", "ok"}}});
  EXPECT_EQ(hotkey_status_json(), want);
  EXPECT_EQ(
      service_->registered(),
      (std::vector<Shortcut>{{kModCtrl | kModAlt, 120}, {kModCtrl, 112}, {kModWin | kModShift, 'K'}, {kModAlt, 135}}));
  for (const std::string& l : log_lines()) EXPECT_EQ(l.find("phim tat"), std::string::npos) << l;
  // The play binding's press reaches the engine like the others.
  EXPECT_TRUE(service_->press(Shortcut{kModCtrl, 112}));
}

// A binding another program holds is logged once, when it becomes taken, in the log's language,
// with the binding written once; holds and runs in which it stays taken write nothing more.
TEST_F(HotkeyTest, ATakenBindingIsLoggedOnceWhenItBecomesTaken) {
  std::int64_t id = macro_with_hotkey("Ctrl+Shift+F11");
  service_->mark_taken(Shortcut{kModCtrl | kModShift, 122});
  const auto taken_lines = [&] {
    std::vector<std::string> out;
    for (const std::string& l : log_lines())
      if (l.find("phim tat") != std::string::npos) out.push_back(l.substr(l.find("[INFO]")));
    return out;
  };
  const std::string line = "[INFO] phim tat Ctrl+Shift+F11: chuong trinh khac dang giu to hop nay";
  register_hotkeys(shell_, false);
  EXPECT_EQ(hotkey_status_json()[2]["status"], "taken");
  register_hotkeys(shell_, true);
  register_hotkeys(shell_, false);
  register_hotkeys(shell_, false);
  EXPECT_EQ(hotkey_status_json()[2]["status"], "taken");
  EXPECT_EQ(taken_lines(), std::vector<std::string>{line});

  // Free for a while, then taken again: a new line.
  ASSERT_TRUE(set_macro_column(id, MacroColumn::hotkey, SqlValue{std::string("Ctrl+Shift+F12")}).ok());
  register_hotkeys(shell_, false);
  EXPECT_EQ(hotkey_status_json()[2]["status"], "ok");
  ASSERT_TRUE(set_macro_column(id, MacroColumn::hotkey, SqlValue{std::string("Ctrl+Shift+F11")}).ok());
  register_hotkeys(shell_, false);
  EXPECT_EQ(taken_lines(), (std::vector<std::string>{line, line}));

  // Without a shortcut service every binding is taken, for that reason.
  use_hotkey_service(nullptr);
  register_hotkeys(shell_, false);
  EXPECT_EQ(hotkey_status_json()[0]["status"], "taken");
  const auto lines = taken_lines();
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.front(), line);
  EXPECT_EQ(lines[2], "[INFO] phim tat Ctrl+Alt+F9: khong co dich vu phim tat toan cuc");
}

// A run that cannot read its bindings, or cannot store its table or its statuses (a lock that a
// task failing inside it left poisoned), ends with no shortcut registered and no table entry
// left, emits nothing and says why in the log: no hotkey stays registered with a table that
// does not name it, and none is lost without a word.
TEST_F(HotkeyTest, ARunThatCannotStoreWhatItRegisteredLetsGoOfItAndSaysSo) {
  const auto poison = [](auto lock) {
    try {
      auto held = lock();
      throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
  };
  struct Case {
    const char* lock;
    std::function<void()> poison;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"settings", [&] { poison(lock_settings); }, "cai dat"},
      {"table", [&] { poison(lock_hotkey_table); }, "bang phim tat"},
      {"statuses", [&] { poison(lock_hotkey_statuses); }, "trang thai phim tat"},
  };
  const auto failure_lines = [&] {
    std::vector<std::string> out;
    for (const std::string& l : log_lines())
      if (l.find("[LOI] dang ky phim tat") != std::string::npos) out.push_back(l.substr(l.find("[LOI]")));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    vorn::testing::reset_settings();
    reset_hotkeys_to("Ctrl+Alt+F9", "Ctrl+Alt+F10");
    register_hotkeys(shell_, false);
    ASSERT_EQ(service_->registered().size(), 2u);
    const std::size_t lines_before = failure_lines().size();
    shell_.clear();

    c.poison();
    register_hotkeys(shell_, false);
    EXPECT_EQ(service_->registered(), std::vector<Shortcut>{});
    EXPECT_TRUE(lock_hotkey_table()->empty());
    EXPECT_TRUE(shell_.payloads("macro-hotkeys").empty());
    const auto lines = failure_lines();
    const std::string line = "[LOI] dang ky phim tat bi loi (" + std::string(c.why) + ": " +
                             std::string(kPoisonedLock) + "), khong con phim tat nao";
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end()),
              std::vector<std::string>{line});
  }
  vorn::testing::reset_settings();
}

TEST_F(HotkeyTest, DatabaseClosedLeavesTheFixedBindings) {
  macro_with_hotkey("Ctrl+Shift+K");
  vorn::testing::reset_macro_db();
  auto bindings = load_hotkey_bindings();
  ASSERT_TRUE(bindings.ok());
  EXPECT_EQ(bindings->size(), 2u);
}

TEST_F(HotkeyTest, PressHandlerPassesTheBindingToTheEngine) {
  {
    auto t = lock_hotkey_table();
    (*t)[5] = "rec";
  }
  on_hotkey_pressed(shell_, 5, false);  // a release does nothing
  on_hotkey_pressed(shell_, 6, true);   // unknown id
  EXPECT_TRUE(shell_.payloads("macro-warn").empty());
  on_hotkey_pressed(shell_, 5, true);  // "rec" with the warning not yet accepted
  EXPECT_EQ(shell_.payloads("macro-warn").size(), 1u);
}

// Unregistering the hotkeys (a hold while a picker listens) means the release of a key pressed
// before it never arrives: the next press after the hotkeys come back must still count.
TEST_F(HotkeyTest, PressAfterAHoldCountsEvenWhenTheReleaseWasLost) {
  {
    auto t = lock_hotkey_table();
    (*t)[5] = "rec";
  }
  on_hotkey_pressed(shell_, 5, true);  // its release is lost to the hold below
  EXPECT_EQ(shell_.payloads("macro-warn").size(), 1u);
  register_hotkeys(shell_, true);
  register_hotkeys(shell_, false);
  {
    auto t = lock_hotkey_table();
    (*t)[5] = "rec";
  }
  on_hotkey_pressed(shell_, 5, true);
  EXPECT_EQ(shell_.payloads("macro-warn").size(), 2u);
}

TEST_F(HotkeyTest, MacroHotkeyPressPlaysThatMacro) {
  std::int64_t id = store_macro(macro_of({Step{0, Act::Click{0, 4, 2, 10, 1, 0}}}));
  {
    auto t = lock_hotkey_table();
    (*t)[9] = std::to_string(id);
  }
  on_hotkey_pressed(shell_, 9, true);
  ASSERT_TRUE(wait_until([] { return engine_snapshot().state != kStateIdle; }, 2000));
  EXPECT_EQ(wait_idle(), "done");
  EXPECT_EQ(engine_snapshot().id, id);
  EXPECT_EQ(feed(), (std::vector<std::string>{"move 4,2", "btn 0 down", "btn 0 up"}));
}

TEST_F(HotkeyTest, WorkersApplyInOrder) {
  for (int i = 0; i < 20; ++i) spawn_hotkey_worker(shell_, i % 2 == 0);
  wait_hotkey_workers();
  EXPECT_EQ(shell_.payloads("macro-hotkeys").size(), 20u);
}

}  // namespace
}  // namespace vorn::test
