#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "store_fixture.h"

namespace vorn {
namespace {

using test::read_file;
using test::read_lines;

class LogTest : public test::TempDataDir {};

const std::regex kStamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");

TEST_F(LogTest, LineHasTimeLevelAndMessageAndOneLineFeed) {
  write_log_line("INFO", "khoi dong Vorn 0.1");
  write_log_line("XYZ", "muc tu do");
  write_log_line("LOI", "dong 1\ndong 2");
  const std::string text = read_file(log_file());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto lines = read_lines(log_file());
  ASSERT_EQ(lines.size(), 4u) << text;
  for (int i : {0, 1, 2}) EXPECT_TRUE(std::regex_search(lines[i], kStamp)) << lines[i];
  EXPECT_EQ(lines[0].substr(20), "[INFO] khoi dong Vorn 0.1");
  EXPECT_EQ(lines[1].substr(20), "[XYZ] muc tu do");
  EXPECT_EQ(lines[2].substr(20), "[LOI] dong 1");
  EXPECT_EQ(lines[3], "dong 2");  // the message is written unchanged, no stamp on the rest
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(LogTest, MissingLogsFolderDropsTheLineAndCreatesNothing) {
  std::filesystem::remove_all(dir_ / "logs");
  write_log_line("INFO", "mat");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "logs"));
}

TEST_F(LogTest, WithoutDataFolderLinesGoToLogsUnderTheCurrentFolder) {
  vorn::testing::override_data_dir({});
  EXPECT_EQ(data_dir(), std::filesystem::path("."));
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  write_log_line("INFO", "o thu muc hien tai");
  std::filesystem::current_path(old_cwd);
  EXPECT_THAT(read_file(log_file()), ::testing::HasSubstr("[INFO] o thu muc hien tai\n"));
}

TEST_F(LogTest, PublishKeepsTheFirstFolder) {
  vorn::testing::override_data_dir({});
  EXPECT_TRUE(publish_data_dir(dir_));
  EXPECT_FALSE(publish_data_dir(dir_ / "other"));
  EXPECT_EQ(data_dir(), dir_);
  EXPECT_EQ(log_dir(), dir_ / "logs");
}

struct RotationCase {
  std::uintmax_t size;
  bool rotates;
};

class LogRotation : public LogTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(LogRotation, MovesAsideOnlyPastOneMebibyte) {
  const auto [size, rotates] = GetParam();
  { std::ofstream(dir_ / "logs" / "app.log.1") << "old previous\n"; }
  { std::ofstream(log_file(), std::ios::binary) << std::string(size, 'x'); }
  write_log_line("INFO", "moi");
  if (rotates) {
    EXPECT_EQ(std::filesystem::file_size(dir_ / "logs" / "app.log.1"), size);
    const auto lines = read_lines(log_file());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), "[INFO] moi");
  } else {
    EXPECT_EQ(read_file(dir_ / "logs" / "app.log.1"), "old previous\n");
    EXPECT_GT(std::filesystem::file_size(log_file()), size);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogRotation,
                         ::testing::Values(RotationCase{1048575, false}, RotationCase{1048576, false},
                                           RotationCase{1048577, true}, RotationCase{2000000, true}));

TEST_F(LogTest, ExactlyOneMebibyteGrowsThenRotatesAtTheNextLine) {
  { std::ofstream(log_file(), std::ios::binary) << std::string(kLogRotateBytes, 'x'); }
  write_log_line("INFO", "a");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "logs" / "app.log.1"));
  write_log_line("INFO", "b");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "logs" / "app.log.1"));
  const auto lines = read_lines(log_file());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20), "[INFO] b");
}

TEST_F(LogTest, ConcurrentWritersGiveWholeLinesAndOneRotation) {
  // Start just below the limit so that several writers cross it together.
  { std::ofstream(log_file(), std::ios::binary) << std::string(kLogRotateBytes - 10, 'x') << '\n'; }
  constexpr int kThreads = 8, kLines = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        write_log_line("INFO", "luong " + std::to_string(t) + " dong " + std::to_string(i) + std::string(40, 'p'));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto lines = read_lines(log_file());
  auto previous = read_lines(dir_ / "logs" / "app.log.1");
  // The filler line and the lines written before the rotation are in app.log.1.
  ASSERT_FALSE(previous.empty());
  EXPECT_EQ(previous[0].size(), kLogRotateBytes - 10);
  int whole = 0;
  const std::regex line_re(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[INFO\] luong \d dong \d+p{40}$)");
  for (std::size_t i = 1; i < previous.size(); ++i) whole += std::regex_match(previous[i], line_re);
  for (const auto& l : lines) whole += std::regex_match(l, line_re);
  EXPECT_EQ(whole, kThreads * kLines);
  EXPECT_EQ(lines.size() + previous.size() - 1, static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LogTest, TimingLineCountsFromTheStartInstant) {
  const auto start = start_instant();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  log_timing("setup: xong");
  const auto elapsed_after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const auto lines = read_lines(log_file());
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  const std::string rest = lines[0].substr(20);
  ASSERT_TRUE(std::regex_match(rest, m, std::regex(R"(^\[DO\] \[\+(0|[1-9]\d*)ms\] setup: xong$)"))) << rest;
  const long ms = std::stol(m[1]);
  EXPECT_GE(ms, 30);
  EXPECT_LE(ms, elapsed_after);
  EXPECT_EQ(start_instant(), start);  // taken once
}

}  // namespace
}  // namespace vorn
