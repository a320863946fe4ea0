#pragma once
// The no-input test mode around one playback: a fresh data folder and database, the engine and
// settings reset, the simulated injector installed, and a shell that records every event.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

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
#include "engine/platform.h"
#include "engine/play/prepare.h"
#include "engine/state.h"
#include "engine/hotkey/hotkeys.h"
#include "engine/play/player.h"
#include "store/db.h"
#include "common/log.h"
#include "settings/settings_store.h"
#include "platform/shell.h"
#include "platform/sim/sim_inject.h"
#include "support/engine_reset.h"
#include "support/macros.h"
#include "support/sim_platform.h"
#include "support/poll_until.h"

namespace vorn::test {

class RecordingShell : public Shell {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.emplace_back(event, payload);
  }
  std::vector<nlohmann::json> payloads(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<nlohmann::json> out;
    for (auto& [e, p] : events_)
      if (e == event) out.push_back(p);
    return out;
  }
  std::vector<nlohmann::json> states() {
    std::vector<nlohmann::json> out;
    for (auto& p : payloads("macro-state"))
      out.push_back(nlohmann::json::parse(p.is_string() ? p.get<std::string>() : p.dump()));
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

inline bool wait_until(const std::function<bool()>& cond, int timeout_ms = 5000) {
  return poll_until(cond, timeout_ms, 2);
}

class PlayFixture : public EngineDataTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(fresh_engine_data("vorn-play-"));
    reset_hotkeys_to("Ctrl+Alt+F9", "Ctrl+Alt+F10");
    install_sim_platform();
  }
  void TearDown() override {
    raise_stop_request();
    wait_until([] { return vorn::testing::hotkey_play_threads_running() == 0; });
    wait_until([] { return engine_snapshot().state == kStateIdle && !is_playing(); });
    wait_until([] { return vorn::testing::player_threads_running() == 0; });
    wait_hotkey_workers();
    stop_hook_thread();
    drop_engine_data();
  }

  // Plays a macro from a "hotkey" (no countdown) and waits for the return to idle.
  std::string play_to_end(const MacroFile& f, nlohmann::json opts = nlohmann::json::object(), int timeout_ms = 8000) {
    std::int64_t id = store_macro(f);
    auto r = prepare_playback(shell_, id, std::move(opts), false);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return "<" + r.error() + ">";
    EXPECT_EQ(*r, (nlohmann::json{{"ok", true}})) << r->dump();
    return wait_idle(timeout_ms);
  }

  // Waits for the engine to be back in idle, and for the player thread to have ended: the idle
  // event comes from it just after the state changed. Gives why.
  std::string wait_idle(int timeout_ms = 8000) {
    bool idle = wait_until([] { return engine_snapshot().state == kStateIdle && !is_playing(); }, timeout_ms);
    EXPECT_TRUE(idle) << "still " << engine_snapshot().state;
    EXPECT_TRUE(wait_until([] { return vorn::testing::player_threads_running() == 0; }, timeout_ms));
    return engine_snapshot().why;
  }

  bool wait_state(std::string_view state, int timeout_ms = 5000) {
    return wait_until([&] { return engine_snapshot().state == state; }, timeout_ms);
  }

  static std::vector<std::string> feed() {
    auto desk = lock_test_desk();
    return desk->log;
  }
  static void clear_feed() {
    auto desk = lock_test_desk();
    desk->log.clear();
  }

  RecordingShell shell_;
};

}  // namespace vorn::test
