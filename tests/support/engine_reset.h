#pragma once
// The start every engine test makes: a fresh data folder (with logs/) in the temp folder, the
// macro database opened in it, the engine and settings reset; and its end: the database closed,
// the data folder forgotten and removed. Header-only, for the test programs that link the engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform.h"
#include "engine/state.h"
#include "engine/hotkey/hotkeys.h"
#include "store/db.h"
#include "common/log.h"
#include "settings/settings_store.h"
#include "platform/sim/test_desk.h"

namespace vorn::test {

class EngineDataTest : public ::testing::Test {
 protected:
  // Call as ASSERT_NO_FATAL_FAILURE(fresh_engine_data("vorn-play-")). `prefix` names the folder;
  // `db_must_open` asserts that the database opened.
  void fresh_engine_data(const std::string& prefix, bool db_must_open = true) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "logs");
    vorn::testing::override_data_dir(dir_);
    vorn::testing::reset_macro_db();
    open_macro_db(dir_ / "app.db");
    if (db_must_open) {
      ASSERT_TRUE(macro_db_is_open());
    }
    vorn::testing::reset_engine_for_tests();
    vorn::testing::reset_test_desk();
    vorn::testing::reset_settings();
  }

  // Resets the hotkeys and sets the recording and playing shortcuts the tests press, whatever
  // the defaults are.
  static void reset_hotkeys_to(const char* rec, const char* play) {
    vorn::testing::reset_hotkeys();
    auto settings = lock_settings();
    settings->app["hotRec"] = rec;
    settings->app["hotPlay"] = play;
  }

  // Puts `service` in the installed platform as its shortcut service (none: no service).
  static void use_hotkey_service(std::shared_ptr<HotkeyService> service) {
    Platform p = *current_platform();
    p.hotkeys = std::move(service);
    install_platform(std::move(p));
  }

  void drop_engine_data() {
    vorn::testing::reset_macro_db();
    vorn::testing::override_data_dir({});
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "logs" / "app.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::filesystem::path dir_;
};

}  // namespace vorn::test
