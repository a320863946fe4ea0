// vorn-drive on a real X server, run as an ordinary user (made with useradd) whose player thread
// may not raise its own priority, with a system bus that takes connections and never answers (a
// hung bus daemon): a playback starts and stops at once, and a further playback opens no further
// connection to the bus.
#include "drive_macros.h"
#include "drive_process.h"
#include "support/other_user.h"
#include "support/stalled_bus.h"
#include "support/xvfb.h"

#include <sys/stat.h>

namespace vorn::test {
namespace {

TEST(DriveBusX11, APlaybackStartsAndStopsAtOnceWhileTheSystemBusHangs) {
  OtherUser user;
  ASSERT_TRUE(user.ok()) << user.error();
  Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  const auto dir = temp_folder("vorn-drive-bus");
  ASSERT_FALSE(dir.empty());
  struct Removed {
    std::filesystem::path dir;
    ~Removed() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } removed{dir};
  ::chmod(dir.c_str(), 0755);
  const auto data = dir / "data";
  const std::int64_t id = store_in_folder(data, {card_macro("Waits", {Step{0, Act::Wait{60000}}})}).front();
  ASSERT_NE(id, 0);
  for (const auto& e : std::filesystem::recursive_directory_iterator(data))
    ASSERT_EQ(::lchown(e.path().c_str(), user.uid(), user.gid()), 0);
  ASSERT_EQ(::chown(data.c_str(), user.uid(), user.gid()), 0);
  StalledBus bus(dir / "system_bus");
  ASSERT_TRUE(bus.ok());

  {
    Drive d({{"APP_DATA_DIR", data.string()},
             {"VORN_MACRO_NO_INPUT", ""},
             {"DISPLAY", x.display()},
             {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()},
             {"HOME", data.string()}},
            {}, {},
            {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()), "--regid=" + std::to_string(user.gid()),
             "--clear-groups"});
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE(d.event("macro-hotkeys")) << d.transcript();
    int after_first = 0;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(d.call_ok("macro_play", play_on_screen(id)), json({{"ok", true}})) << d.transcript();
      ASSERT_TRUE(d.event(
          "macro-state", [](const json& p) { return p.value("state", "") == "play"; }, 5000))
          << "the playback does not start\n"
          << d.transcript();
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
      const auto t1 = std::chrono::steady_clock::now();
      d.call_ok("macro_stop");
      ASSERT_TRUE(d.event(
          "macro-state", [](const json& p) { return p.value("state", "") == "idle"; }, 5000))
          << "the playback does not stop\n"
          << d.transcript() << read_text(data / "logs" / "app.log");
      EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(3));
      // The timing's priority request and the guard's lock question: one connection each.
      if (round == 0) after_first = bus.connections();
      EXPECT_LE(bus.connections(), 2);
    }
    EXPECT_EQ(bus.connections(), after_first);
    d.close_input();
    EXPECT_EQ(d.wait_exit(), 0) << d.transcript();
  }
}

}  // namespace
}  // namespace vorn::test
