#pragma once
// Playback into a private Xvfb: the X11 capture, desktop, injector and hotkeys of the program,
// a fresh data folder and database, and a shell that records every event.
#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/hook.h"
#include "support/macros.h"
#include "engine/platform.h"
#include "engine/play/prepare.h"
#include "engine/state.h"
#include "engine/hotkey/hotkeys.h"
#include "engine/play/player.h"
#include "store/db.h"
#include "common/log.h"
#include "settings/settings_store.h"
#include "play_client.h"
#include "platform/shell.h"
#include "platform/x11/hotkey_x11.h"
#include "platform/x11/inject_x11.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_desktop.h"
#include "support/engine_reset.h"
#include "support/poll_until.h"
#include "support/xvfb.h"

namespace vorn::test {

class X11Shell : public Shell {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      events_.emplace_back(event, payload);
    }
    if (on_idle && event == "macro-state" && payload.is_object() && payload.value("state", "") == "idle") on_idle();
  }
  // Called on the engine's thread at each return to idle (set before anything plays).
  std::function<void()> on_idle;
  std::size_t count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t n = 0;
    for (auto& [e, p] : events_) n += e == event;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

inline bool x_wait_until(const std::function<bool()>& cond, int timeout_ms = 5000) {
  return poll_until(cond, timeout_ms, 3);
}

inline std::string own_exe_name() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
}

class X11PlayFixture : public EngineDataTest {
 protected:
  void SetUp() override {
    ::unsetenv("VORN_MACRO_NO_INPUT");
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    xvfb_.apply_env();
    ASSERT_NO_FATAL_FAILURE(fresh_engine_data("vorn-play-x11-"));
    reset_hotkeys_to("Ctrl+Shift+F9", "Ctrl+Shift+F10");
    std::string display = xvfb_.display();
    Platform p;
    p.new_capture = [display] { return x11::make_x11_capture(display); };
    p.keyboard = std::shared_ptr<CaptureSource>(x11::make_x11_capture(display));
    p.desktop = std::shared_ptr<Desktop>(x11::make_x11_desktop(display));
    p.new_injector = [display]() -> std::unique_ptr<InputInjector> {
      auto inj = x11::make_x11_injector(display);
      if (!inj.ok()) return nullptr;
      return std::move(inj.value());
    };
    install_platform(std::move(p));
    user_ = std::make_unique<FakeUser>(display);
    ASSERT_TRUE(user_->ok());
    // What the server holds at the return to idle, while the player's injector (whose
    // connection would release everything when it closes) is still open.
    shell_.on_idle = [this, display] {
      ServerHeld h = server_held(display);
      std::lock_guard<std::mutex> lock(idle_mu_);
      held_at_idle_.push_back(h);
    };
  }

  void TearDown() override {
    raise_stop_request();
    x_wait_until([] { return engine_snapshot().state == kStateIdle && !is_playing(); });
    x_wait_until([] { return vorn::testing::player_threads_running() == 0; });
    stop_hook_thread();
    wait_hotkey_workers();
    use_hotkey_service(nullptr);
    install_platform(Platform{});
    user_.reset();
    drop_engine_data();
  }

  // Starts the macro as a hotkey would (no countdown).
  bool start(const MacroFile& f, nlohmann::json opts = nlohmann::json::object()) {
    auto r = prepare_playback(shell_, store_macro(f), std::move(opts), false);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return false;
    EXPECT_EQ(*r, (nlohmann::json{{"ok", true}})) << r->dump();
    return r->contains("ok");
  }

  // Also waits for the player thread to have ended: the idle event comes from it just after the
  // state changed.
  std::string wait_idle(int timeout_ms = 10000) {
    bool idle = x_wait_until([] { return engine_snapshot().state == kStateIdle && !is_playing(); }, timeout_ms);
    EXPECT_TRUE(idle) << "still " << engine_snapshot().state;
    EXPECT_TRUE(x_wait_until([] { return vorn::testing::player_threads_running() == 0; }, timeout_ms));
    return engine_snapshot().why;
  }
  bool wait_state(std::string_view s, int timeout_ms = 5000) {
    return x_wait_until([&] { return engine_snapshot().state == s; }, timeout_ms);
  }

  unsigned kc(unsigned long keysym) { return user_->keycode_of(keysym); }

  // After every playback the server holds nothing that the player pressed.
  // `user_keys`: keycodes the test's user may still have held at the return to idle.
  void expect_nothing_held(const std::vector<unsigned>& user_keys = {}) {
    // The idle event (and its check) comes from the player thread just after the state changed.
    x_wait_until([] { return vorn::testing::player_threads_running() == 0; });
    ServerHeld h = server_held(xvfb_.display());
    EXPECT_TRUE(h.empty()) << h.keycodes.size() << " keys, buttons 0x" << std::hex << h.buttons;
    std::lock_guard<std::mutex> lock(idle_mu_);
    EXPECT_FALSE(held_at_idle_.empty());
    for (ServerHeld at : held_at_idle_) {
      std::erase_if(at.keycodes,
                    [&](unsigned k) { return std::find(user_keys.begin(), user_keys.end(), k) != user_keys.end(); });
      EXPECT_TRUE(at.empty()) << "at the return to idle: " << at.keycodes.size() << " keys, buttons 0x" << std::hex
                              << at.buttons;
    }
  }

  // With a session bus: the tests that also record need the accessibility bus it starts.
  Xvfb xvfb_{XvfbOptions::with_dbus()};
  std::unique_ptr<FakeUser> user_;
  std::mutex idle_mu_;
  std::vector<ServerHeld> held_at_idle_;
  X11Shell shell_;
};

}  // namespace vorn::test
