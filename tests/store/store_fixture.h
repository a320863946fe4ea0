#pragma once
// A fresh temporary data folder (with its "logs" folder) published as the data folder, and a
// store opened on "app.db" in it. Everything is undone in TearDown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/db.h"
#include "common/log.h"
#include "store/sqlite.h"

namespace vorn::test {

inline std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-store-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) return {};
  return std::filesystem::path(made);
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Lines of the log that end with `suffix`.
inline int count_log_lines_ending(const std::filesystem::path& log, const std::string& suffix) {
  int n = 0;
  for (const auto& line : read_lines(log)) {
    if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
  }
  return n;
}

class TempDataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    std::filesystem::create_directories(dir_ / "logs");
    vorn::testing::override_data_dir(dir_);
    vorn::testing::reset_macro_db();
  }
  void TearDown() override {
    vorn::testing::reset_macro_db();
    vorn::testing::override_data_dir({});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path log_file() const { return dir_ / "logs" / "app.log"; }
  std::filesystem::path db_file() const { return dir_ / "app.db"; }

  std::filesystem::path dir_;
};

class OpenStore : public TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    open_macro_db(db_file());
    ASSERT_TRUE(macro_db_is_open()) << read_file(log_file());
  }

  // Runs raw SQL on the store's connection (test set-up and inspection only).
  void exec(const std::string& batch) {
    Status s = with_db([&](sql::Connection& c) { return c.exec(batch); });
    ASSERT_TRUE(s.ok()) << s.error();
  }
  std::int64_t scalar(const std::string& query) {
    auto r = with_db([&](sql::Connection& c) -> Result<std::int64_t> {
      auto st = c.prepare(query);
      if (!st) return std::move(st).take_error();
      return query_single_row(*st);
    });
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : -999;
  }
  std::string text(const std::string& query) {
    auto r = with_db([&](sql::Connection& c) -> Result<std::string> {
      auto st = c.prepare(query);
      if (!st) return std::move(st).take_error();
      auto row = st->step();
      if (!row) return std::move(row).take_error();
      if (!*row) return err("no row");
      return st->get_text(0);
    });
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::string();
  }
};

}  // namespace vorn::test
