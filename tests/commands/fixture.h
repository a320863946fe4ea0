/*
 * Gives a command test its own data folder, database and reset engine, and lets it call commands
 * by name and read the answers. SetUp resets the process-wide state and installs the simulated
 * backend before it opens the database. call() hands a CommandCall to the dispatcher and blocks
 * until the responder fills a promise; ok() and fails() put an expectation on top of it. TearDown
 * stops what still runs before it closes the database and removes the folder, because workers
 * share both.
 */
#pragma once
// In-process command tests: the real dispatcher, handlers, engine and store over the simulated
// desktop of the no-input test mode, with a headless shell and a fresh data folder per test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/state.h"
#include "engine/hotkey/hotkeys.h"
#include "store/model/macro_file.h"
#include "store/db.h"
#include "common/log.h"
#include "commands/app/call.h"
#include "settings/settings_store.h"
#include "startup/dispatch.h"
#include "startup/startup.h"
#include "startup/task_pool.h"
#include "platform/sim/headless_shell.h"
#include "platform/sim/test_desk.h"

namespace vorn::test {

using nlohmann::json;

// What a page got back.
struct Answer {
  // Stays false when the dispatcher refuses the call or no answer comes in time, which tells that
  // apart from a command that answered with a failure.
  bool answered = false;
  bool ok = false;
  std::string body;  // JSON text on success, the failure text otherwise
  json value() const { return ok ? json::parse(body) : json(); }
};

// mkdtemp writes the chosen name over the six X's in place, so it needs the writable buffer of
// tmpl. A failure gives an empty path, which SetUp asserts against.
inline std::filesystem::path make_temp_folder(const char* stem) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  char* made = ::mkdtemp(tmpl.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A macro body that every limit accepts: one screen, a click, a wait and a typed text.
inline MacroFile sample_body(std::string name = "Sample") {
  MacroFile f;
  f.name = std::move(name);
  f.color = "c-blue";
  f.icon = "star";
  f.mode = "screen";
  f.speed = 1.5;
  f.reps = 2;
  f.gap = 250;
  f.screen = {Mon{0, 0, 1920, 1080, 96, true}};
  f.steps = {Step{10, Act::Click{.b = 0, .x = 150, .y = 260, .hold = 50, .n = 1, .gap = 0}}, Step{0, Act::Wait{500}},
             Step{20, Act::Text{"hello"}}};
  return f;
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(no_input_mode()) << "VORN_MACRO_NO_INPUT must be 1 before the engine is used";
    dir_ = make_temp_folder("vorn-cmd");
    ASSERT_FALSE(dir_.empty());
    std::filesystem::create_directories(dir_ / "logs");
    vorn::testing::override_data_dir(dir_);
    vorn::testing::reset_macro_db();
    vorn::testing::reset_settings();
    vorn::testing::reset_engine_for_tests();
    vorn::testing::reset_test_desk();
    vorn::testing::reset_hotkeys();
    ASSERT_TRUE(install_backend(Backend::sim).ok());
    open_macro_db(dir_ / "app.db");
    ASSERT_TRUE(macro_db_is_open());
    shell_ = std::make_unique<HeadlessShell>();
  }

  void TearDown() override {
    raise_stop_request();
    for (int i = 0; i < 200 && (is_playing() || record_worker_running()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    command_pool().wait_idle();
    wait_hotkey_workers();
    vorn::testing::reset_macro_db();
    vorn::testing::override_data_dir({});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Calls a command as a page does and waits for its answer.
  Answer call(const std::string& name, json args = json::object(), const std::string& window = "") {
    // Shared with the responder, so an answer that arrives after the 20 second limit still finds a
    // live promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.window = window;
    c.shell = shell_.get();
    c.responder = Responder([promise](CommandAnswer a) { promise->set_value(Answer{true, a.ok, a.body}); });
    if (!invoke_dispatcher(std::move(c))) return Answer{};
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << name << ": no answer";
      return Answer{};
    }
    return future.get();
  }

  // Gives JSON null after a failure, so the test goes on with the failure already recorded.
  json ok(const std::string& name, json args = json::object()) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.answered && a.ok) << name << ": " << a.body;
    return a.ok ? a.value() : json();
  }

  // The "<ok>" text makes a comparison with the expected failure text fail too when the command
  // succeeds.
  std::string fails(const std::string& name, json args = json::object()) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.answered && !a.ok) << name << " answered " << a.body;
    return a.ok ? std::string("<ok>") : a.body;
  }

  std::int64_t add_macro(const MacroFile& body, bool reviewed = true) {
    auto id = insert_macro(body, reviewed);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? id.value() : -1;
  }

  // Polls every 10 ms, so the default of 10000 makes 1000 tries. A state that comes and goes
  // between two polls can be missed, and a limit below 10 never looks at all.
  bool wait_state(const std::string& state, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (engine_snapshot().state == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::filesystem::path dir_;
  // call() passes this as a raw pointer. It is freed with the fixture object, after TearDown has
  // waited for the workers.
  std::unique_ptr<HeadlessShell> shell_;
};

}  // namespace vorn::test
