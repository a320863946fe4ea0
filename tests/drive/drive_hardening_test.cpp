// vorn-drive against signals, a second process on its data folder and long runs (no-input test
// mode; the X11 side of the signals is in drive_signal_x11_test.cpp).
#include "drive_process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace vorn::test {
namespace {

class DriveHardening : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_folder("vorn-drive-hard");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::map<std::string, std::string> env() const {
    return {{"APP_DATA_DIR", dir_.string()}, {"VORN_MACRO_NO_INPUT", "1"}, {"DISPLAY", ""}};
  }
  std::string log_text() const { return read_text(dir_ / "logs" / "app.log"); }
  std::filesystem::path dir_;
};

TEST_F(DriveHardening, ASecondDriverOnTheSameDataFolderIsRefused) {
  // What a save killed halfway left behind goes once the folder is ours.
  std::ofstream(dir_ / "settings.json.tmp-k1ll3d") << "{\"theme\":";
  Drive first(env());
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first.event("macro-hotkeys")) << first.transcript();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json.tmp-k1ll3d"));

  const auto err_file = dir_ / "second.err";
  {
    Drive second(env(), {}, err_file.string());
    ASSERT_TRUE(second.ok());
    second.cmd("settings_set", {{"patch", {{"app", {{"who", "second"}}}}}});
    EXPECT_EQ(second.wait_exit(), 1) << second.transcript();
    EXPECT_FALSE(second.take([](const json& l) { return l.contains("ok"); }, 10)) << second.transcript();
  }
  const std::string err = read_text(err_file);
  EXPECT_NE(err.find("khong chay duoc app: thu muc du lieu dang duoc tien trinh khac dung (pid " +
                     std::to_string(first.pid()) + "): " + dir_.string()),
            std::string::npos)
      << err;

  // The first one goes on, alone on its settings.
  first.call_ok("settings_set", {{"patch", {{"app", {{"who", "first"}}}}}});
  EXPECT_EQ(first.call_ok("settings_get")["app"]["who"], "first");
  first.close_input();
  ASSERT_EQ(first.wait_exit(), 0) << first.transcript();
  EXPECT_EQ(json::parse(read_text(dir_ / "settings.json"), nullptr, false)["app"]["who"], "first");
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find("settings.json.tmp"), std::string::npos) << e.path();

  // Once it has ended, the folder is free again.
  Drive third(env());
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.call_ok("settings_get")["app"]["who"], "first");
  third.close_input();
  EXPECT_EQ(third.wait_exit(), 0) << third.transcript();
}

// The data folder is shown and used as APP_DATA_DIR gives it, and locked in its one spelling:
// another spelling of the same folder is the same program's folder.
TEST_F(DriveHardening, TheDataFolderIsShownAsGivenAndLockedInItsOneSpelling) {
  const auto real = dir_ / "real";
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, dir_ / "link");
  const std::string given = (dir_ / "link").string() + "/./";
  Drive first({{"APP_DATA_DIR", given}, {"VORN_MACRO_NO_INPUT", "1"}, {"DISPLAY", ""}});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.call_ok("core_info")["dataDir"], given);
  EXPECT_EQ(first.call_ok("open_data_dir"), json(nullptr));
  auto uri = first.take([](const json& l) { return l.value("shell", "") == "open_uri"; });
  ASSERT_TRUE(uri) << first.transcript();
  EXPECT_EQ((*uri)["arg"], "file://" + (dir_ / "link").string() + "/");

  const auto err_file = dir_ / "second.err";
  {
    Drive second({{"APP_DATA_DIR", real.string()}, {"VORN_MACRO_NO_INPUT", "1"}, {"DISPLAY", ""}}, {},
                 err_file.string());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.wait_exit(), 1) << second.transcript();
  }
  EXPECT_NE(read_text(err_file).find("dang duoc tien trinh khac dung (pid " + std::to_string(first.pid()) + ")"),
            std::string::npos)
      << read_text(err_file);
  first.close_input();
  EXPECT_EQ(first.wait_exit(), 0) << first.transcript();
  EXPECT_NE(read_text(real / "logs" / "app.log").find("[INFO] khoi dong Vorn Macro"), std::string::npos);
}

// SIGTERM, SIGINT, SIGHUP: the exit of quit_app, also from inside a long "sleep" or "await"; the
// recording in progress is stored.
TEST_F(DriveHardening, ExitSignalsEndTheDriverInOrderAndStoreTheRecording) {
  struct Case {
    int sig;
    const char* name;
    const char* hold;  // the line that holds reading when the signal comes
    bool record;       // a recording is in progress
  };
  const Case cases[] = {
      {SIGTERM, "SIGTERM", R"({"sleep":60000})", true},
      {SIGINT, "SIGINT", R"({"await":"never","ms":60000})", false},
      {SIGHUP, "SIGHUP", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive d(env());
    ASSERT_TRUE(d.ok());
    if (c.record) {
      d.call_ok("settings_set", {{"patch", {{"app", {{"warned", true}}}}}});
      ASSERT_EQ(d.call_ok("macro_record"), json(nullptr)) << d.transcript();
      ASSERT_TRUE(d.event(
          "macro-state", [](const json& p) { return p.value("state", "") == "rec"; }, 8000))
          << d.transcript();
      d.call_ok("macro_test",
                {{"cmd", "feed"}, {"arg", json::parse(R"([[10,"btn",0,true,5,6],[60,"btn",0,false,5,6]])")}});
    } else {
      ASSERT_TRUE(d.event("macro-hotkeys")) << d.transcript();
    }
    if (*c.hold) d.send_raw(std::string(c.hold) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto sent = std::chrono::steady_clock::now();
    d.signal(c.sig);
    EXPECT_EQ(d.wait_exit(15000), 0) << d.transcript();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    if (c.record) {
      EXPECT_TRUE(d.event("macro-recorded", nullptr, 100)) << d.transcript();
    }
    EXPECT_TRUE(d.take([](const json& l) { return l.value("shell", "") == "request_exit"; }, 100)) << d.transcript();
    EXPECT_NE(log_text().find(std::string("[INFO] nhan ") + c.name + ": thoat"), std::string::npos) << log_text();
    EXPECT_FALSE(d.take([](const json& l) { return l.contains("timeout"); }, 10)) << d.transcript();
  }
}

// A memory figure of the process's status ("VmRSS", "VmHWM") in KiB, -1 when there is none.
long status_kib(pid_t pid, const std::string& name) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find(name + ":");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + name.size() + 1);
}
long rss_kib(pid_t pid) { return status_kib(pid, "VmRSS"); }

// Events that no await takes are not kept for ever: many large payloads leave the driver's
// memory where it was; an emission still counts for an await read after it.
TEST_F(DriveHardening, TheDriverKeepsOnlyRecentEvents) {
  auto e = env();
  // Freed memory is reused at once (the sanitizer's quarantine would hold it back).
  const char* asan = std::getenv("ASAN_OPTIONS");
  e["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  Drive d(e);
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d.event("macro-hotkeys")) << d.transcript();
  const std::string blob(128 * 1024, 'b');
  int n = 0;
  auto settle = [&](int count) {
    for (int i = 0; i < count; ++i) {
      std::vector<int> ids;
      for (int j = 0; j < 10; ++j, ++n)
        ids.push_back(d.cmd("settings_set", {{"patch", {{"app", {{"blob", blob + std::to_string(n)}}}}}}));
      for (int id : ids) ASSERT_TRUE(d.answer(id)) << id;
      while (d.event("settings-changed", nullptr, 0)) {
      }
    }
  };
  settle(2);
  const long before = rss_kib(d.pid());
  settle(8);
  const long after = rss_kib(d.pid());
  ASSERT_GT(before, 0);
  std::printf("driver memory: %ld KiB -> %ld KiB\n", before, after);
  // 80 payloads of 128 KiB came in between (10 MiB); at most 2 MiB of them are kept.
  EXPECT_LT(after - before, 5 * 1024) << before << " KiB -> " << after << " KiB";

  // Awaits still see what came before their line (the newest emissions first of all).
  d.send_raw(R"({"await":"settings-changed","ms":2000})"
             "\n");
  d.send_raw(R"({"await":"settings-changed","match":{"theme":"dark"},"ms":2000})"
             "\n");
  d.close_input();
  EXPECT_EQ(d.wait_exit(), 0) << d.transcript().substr(0, 2000);
  EXPECT_FALSE(d.take([](const json& l) { return l.contains("timeout"); }, 10));
}

// Freed memory is reused at once (the sanitizer's quarantine would hold it back).
std::map<std::string, std::string> without_quarantine(std::map<std::string, std::string> e) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  e["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  return e;
}

// A line past the document limit (5 MiB) is refused with its line number and the next one is
// read; a flood of 256 MiB without a line end is read in bounded memory and time.
TEST_F(DriveHardening, ALineLongerThanTheDocumentLimitIsRefusedAndTheNextOneIsRead) {
  Drive d(without_quarantine(env()));
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d.event("macro-hotkeys")) << d.transcript();
  constexpr std::size_t kLimit = 5u << 20;
  const auto call_of = [](int id, std::size_t size) {
    const std::string head = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"core_info\",\"args\":{\"pad\":\"";
    const std::string tail = "\"}}";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail + "\n";
  };
  const long peak_before = status_kib(d.pid(), "VmHWM");
  d.send_raw(call_of(1, kLimit + 1));  // a whole command, one byte too long
  d.send_raw(call_of(2, kLimit));      // as long as a line may be
  // 256 MiB without a line end, then the end and a short command.
  const std::string mib(1u << 20, 'z');
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 256; ++i) d.send_raw(mib);
  d.send_raw("\n");
  const int last = d.cmd("core_info");  // line 4
  auto answer = d.answer(last, 120000);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(answer && answer->contains("ok")) << d.transcript().substr(0, 2000);
  const long peak_after = status_kib(d.pid(), "VmHWM");
  std::printf("256 MiB line: %.1f s, peak memory %ld KiB -> %ld KiB\n", took, peak_before, peak_after);

  for (long line : {1L, 3L}) {
    auto refused = d.take([line](const json& l) { return l.contains("err") && l.value("line", 0L) == line; }, 1000);
    ASSERT_TRUE(refused) << line << "\n" << d.transcript().substr(0, 2000);
    EXPECT_EQ((*refused)["err"], "dong " + std::to_string(line) + ": dong dai qua 5242880 byte, bo qua");
    EXPECT_FALSE(refused->contains("id"));
  }
  EXPECT_FALSE(d.answer(1, 100)) << "the refused line was run";
  EXPECT_TRUE(d.answer(2, 1000)) << "the longest line was not read";
  EXPECT_LT(peak_after - peak_before, 64 * 1024) << "the long line was kept";
  EXPECT_LT(took, 60) << "the long line was searched again and again";
  d.close_input();
  EXPECT_EQ(d.wait_exit(), 0);
}

// A reader that stops reading the driver's output: what waits for it stays within its bound
// (the driver stops reading input while its answers wait), and once it reads again every answer
// comes, with the number of events that were dropped meanwhile.
TEST_F(DriveHardening, AReaderThatStallsHoldsUpTheDriverWithinABoundAndLosesNoAnswer) {
  Drive d(without_quarantine(env()));
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d.event("macro-hotkeys")) << d.transcript();
  const long before = rss_kib(d.pid());
  // 300 settings of 128 KiB: each answered and announced with the whole settings (75 MiB).
  const std::string blob(128 * 1024, 'b');
  constexpr int kCalls = 300;
  std::string input;
  for (int i = 1; i <= kCalls; ++i)
    input += json({{"id", i},
                   {"cmd", "settings_set"},
                   {"args", {{"patch", {{"app", {{"blob", blob + std::to_string(i)}}}}}}}})
                 .dump() +
             "\n";
  std::thread writer([&] { d.send_raw(input); });
  // Nobody reads for a while.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const long stalled = rss_kib(d.pid());
  std::printf("driver memory with its reader stalled: %ld KiB -> %ld KiB\n", before, stalled);
  EXPECT_LT(stalled - before, 40 * 1024) << before << " KiB -> " << stalled << " KiB";
  for (int i = 1; i <= kCalls; ++i) ASSERT_TRUE(d.answer(i, 60000)) << "no answer to " << i;
  writer.join();
  long dropped = 0;
  while (auto l = d.take([](const json& x) { return x.contains("dropped"); }, 0))
    dropped += (*l)["dropped"].get<long>();
  EXPECT_GT(dropped, 0);
  d.close_input();
  EXPECT_EQ(d.wait_exit(), 0);
}

}  // namespace
}  // namespace vorn::test
