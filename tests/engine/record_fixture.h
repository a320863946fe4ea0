#pragma once
// The no-input test mode around the engine state and recordings: a fresh data folder and
// database, engine and settings reset, the simulated desktop's platform objects installed, and
// a headless shell that keeps every event.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/hook.h"
#include "engine/platform.h"
#include "engine/state.h"
#include "engine/record/convert.h"
#include "engine/record/record.h"
#include "store/db.h"
#include "common/log.h"
#include "settings/settings_store.h"
#include "platform/sim/headless_shell.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_inject.h"
#include "support/engine_reset.h"
#include "support/sim_platform.h"
#include "support/poll_until.h"

namespace vorn::test {

inline bool eventually(const std::function<bool()>& cond, int timeout_ms = 5000) {
  return poll_until(cond, timeout_ms, 2);
}

// The process clock starts at its first use; tests that put stamps into the past need it to have
// run for a while.
inline void clock_past(std::uint64_t ms) {
  while (clock_ms_whole() < ms) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class EngineFixture : public EngineDataTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(fresh_engine_data("vorn-rec-"));
    install_sim_platform();
  }

  void TearDown() override {
    raise_stop_request();
    eventually([] { return engine_snapshot().state == kStateIdle && !record_worker_running() && !is_playing(); });
    stop_hook_thread();
    drop_engine_data();
  }

  static void set_app(const nlohmann::json& app) {
    HeadlessShell quiet;
    (void)settings_update(quiet, nlohmann::json{{"app", app}});
  }

  // Runs record_run on a thread of its own; `feed` runs once the capture is in state rec, then
  // the stop request ends the capture (unless `stop` is false: feed must end it).
  RecordOutcome record(const std::vector<HookEvent>& events, bool stop = true,
                       const std::function<void()>& during = {}) {
    // As the engine worker would: leave idle (which clears the stop request), then record.
    {
      auto g = lock_engine_state();
      g->state = std::string(kStateIdle);
    }
    EXPECT_TRUE(engine_begin(shell_, kStateCount, 0, "").ok());
    std::optional<RecordOutcome> out;
    std::string failure;
    std::thread t([&] {
      try {
        out = record_run(shell_);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    bool rec = eventually([] { return engine_snapshot().state == kStateRec; });
    EXPECT_TRUE(rec);
    for (const HookEvent& e : events) queue_hook_event(e);
    if (during) during();
    if (stop) raise_stop_request();
    t.join();
    // Back to idle, as the engine worker would be (without its event), so that the end of the
    // test need not wait for it.
    {
      auto g = lock_engine_state();
      g->state = std::string(kStateIdle);
    }
    EXPECT_TRUE(failure.empty()) << failure;
    return out.value_or(RecordOutcome::failed("<threw>"));
  }

  static MacroRecord load(std::int64_t id) {
    auto m = load_macro(id);
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
    return m.ok() ? *m : MacroRecord{};
  }

  bool log_has(const std::string& part) {
    for (const std::string& l : log_lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<nlohmann::json> states() {
    std::vector<nlohmann::json> out;
    for (const auto& e : shell_.events_named("macro-state")) out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }

  HeadlessShell shell_;
};

// Short forms of captured events.
inline HookEvent mv(std::uint32_t ms, std::int32_t x, std::int32_t y) { return HookEvent::move_at(ms, x, y); }
inline HookEvent bdown(std::uint32_t ms, std::int32_t x, std::int32_t y, std::uint8_t b = 0, bool own = false) {
  return HookEvent::button_at(ms, b, true, x, y, own);
}
inline HookEvent bup(std::uint32_t ms, std::int32_t x, std::int32_t y, std::uint8_t b = 0) {
  return HookEvent::button_at(ms, b, false, x, y);
}
inline HookEvent kdown(std::uint32_t ms, std::uint16_t vk) { return HookEvent::key_at(ms, vk, false); }
inline HookEvent kup(std::uint32_t ms, std::uint16_t vk) { return HookEvent::key_at(ms, vk, true); }
inline HookEvent whl(std::uint32_t ms, std::int32_t x, std::int32_t y, std::int32_t d) {
  return HookEvent::wheel_at(ms, x, y, d);
}

// Taps of the letters of `word` (lower-case ASCII letters and digits), starting at ms, each key
// held 30 ms, 60 ms from press to press.
inline std::vector<HookEvent> type_word(const std::string& word, std::uint32_t ms) {
  std::vector<HookEvent> out;
  for (char c : word) {
    std::uint16_t vk = static_cast<std::uint16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    out.push_back(kdown(ms, vk));
    out.push_back(kup(ms + 30, vk));
    ms += 60;
  }
  return out;
}

}  // namespace vorn::test
