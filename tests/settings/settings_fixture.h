#pragma once
// Shared by the settings tests: a data folder of the test's own and a shell that records what
// the settings ask of the desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "settings/language.h"
#include "settings/settings_store.h"
#include "platform/shell.h"

namespace vorn::test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

class RecordingShell : public Shell {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::string text;  // the payload as sent, when it came as text
  };
  std::vector<Event> events;
  int tray_refreshes = 0;
  int enables = 0;
  int disables = 0;
  // What the start-at-login plug-in answers.
  Result<bool> enabled = false;
  Status enable_result;

  void emit(const std::string& event, const nlohmann::json& payload) override {
    events.push_back({event, payload, {}});
  }
  void emit_json_text(const std::string& event, const std::string& text) override {
    events.push_back({event, nlohmann::json::parse(text), text});
  }
  void refresh_tray_menu() override { ++tray_refreshes; }
  Result<bool> autostart_enabled() override { return enabled; }
  Status autostart_enable() override {
    ++enables;
    if (enable_result) enabled = true;
    return enable_result;
  }
  Status autostart_disable() override {
    ++disables;
    enabled = false;
    return {};
  }
};

// A fresh data folder (with its "logs" folder) published for the test, default settings and no
// current language.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "logs");
    vorn::testing::override_data_dir(dir_);
    vorn::testing::reset_settings();
    set_language("");
  }
  void TearDown() override {
    vorn::testing::override_data_dir({});
    vorn::testing::reset_settings();
    set_language("");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path file(std::string_view name) const { return dir_ / std::string(name); }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(dir_ / "logs" / "app.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  fs::path dir_;
};

}  // namespace vorn::test
