// vorn-drive on a real X server (Xvfb), without the test mode: the test plays the user through
// the server's own devices while the driver records, then the driver plays the macro back into
// a window of the test's own.
#include "drive_process.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace vorn::test {
namespace {

// A plain window that logs the button and key presses it receives (window coordinates).
class TestWindow {
 public:
  TestWindow(const std::string& display, int x, int y, int w, int h) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    XSetWindowAttributes a{};
    a.override_redirect = False;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    a.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                         CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &a);
    XClassHint hint{const_cast<char*>("vorn-target"), const_cast<char*>("VornTarget")};
    XSetClassHint(dpy_, win_, &hint);
    XMapWindow(dpy_, win_);
    XFlush(dpy_);
    for (;;) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == MapNotify) break;
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~TestWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  std::vector<std::string> presses() {
    std::lock_guard<std::mutex> lk(mu_);
    return log_;
  }
  void clear() {
    std::lock_guard<std::mutex> lk(mu_);
    log_.clear();
  }

 private:
  void loop() {
    while (!stop_) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        std::lock_guard<std::mutex> lk(mu_);
        if (e.type == ButtonPress)
          log_.push_back("button " + std::to_string(e.xbutton.button) + " at " + std::to_string(e.xbutton.x) + "," +
                         std::to_string(e.xbutton.y));
        else if (e.type == KeyPress) {
          char buf[8] = {};
          KeySym sym = 0;
          int n = XLookupString(&e.xkey, buf, sizeof buf - 1, &sym, nullptr);
          log_.push_back("key " + std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> log_;
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(DriveX11, TestCommandsNeedTheTestMode) {
  Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  const auto dir = temp_folder("vorn-drive-x11");
  ASSERT_FALSE(dir.empty());
  Drive d({{"APP_DATA_DIR", dir.string()}, {"VORN_MACRO_NO_INPUT", ""}, {"DISPLAY", x.display()}});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.call_err("macro_test", {{"cmd", "log"}, {"arg", nullptr}}), "chi dung khi test");
  // Outside the test mode the driver's dialogs answer as cancelled: nothing chosen.
  EXPECT_EQ(d.call_ok("macro_import", {{"path", (dir / "x.vornmacro").string()}}), json(nullptr));
  d.close_input();
  EXPECT_EQ(d.wait_exit(), 0);
}

TEST(DriveX11, RecordsTheUserAndPlaysItBackIntoAWindow) {
  Xvfb x(XvfbOptions::with_dbus());  // recording needs the accessibility bus of a session
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  const auto dir = temp_folder("vorn-drive-x11");
  ASSERT_FALSE(dir.empty());

  TestWindow target(x.display(), 100, 100, 400, 300);
  ASSERT_TRUE(target.ok());
  FakeUser user(x.display());
  ASSERT_TRUE(user.ok());
  user.move(10, 10);

  Drive d({{"APP_DATA_DIR", dir.string()}, {"VORN_MACRO_NO_INPUT", ""}, {"DISPLAY", x.display()}});
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d.event("macro-hotkeys")) << d.transcript();
  d.call_ok("settings_set", {{"patch", {{"app", {{"warned", true}, {"recPath", false}}}}}});
  ASSERT_EQ(d.call_ok("macro_record"), json(nullptr)) << d.transcript();
  ASSERT_TRUE(d.event(
      "macro-state", [](const json& p) { return p["state"] == "rec"; }, 8000))
      << d.transcript();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The user: a click inside the window, then types "ab" into it (the focus follows the pointer).
  user.move(150, 160);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  user.click(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  user.tap(user.keycode_of(XK_a));
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  user.tap(user.keycode_of(XK_b));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  d.call_ok("macro_stop");
  auto recorded = d.event("macro-recorded", nullptr, 10000);
  ASSERT_TRUE(recorded) << d.transcript();
  const auto id = (*recorded)["id"];

  auto got = d.call_ok("macro_get", {{"id", id}});
  bool click = false, typed = false;
  for (const auto& s : got["steps"]) {
    if (s["k"] == "click" && s["x"] == 150 && s["y"] == 160 && s["b"] == 0) click = true;
    if ((s["k"] == "type" || s["k"] == "text") && s["s"] == "ab") typed = true;
  }
  EXPECT_TRUE(click) << got.dump();
  EXPECT_TRUE(typed) << got.dump();
  EXPECT_TRUE(contains(target.presses(), "button 1 at 50,60"));

  // Play it back into the window.
  target.clear();
  user.move(5, 5);
  d.call_ok("macro_reviewed", {{"id", id}});
  auto started = d.call_ok("macro_play", {{"id", id}});
  ASSERT_EQ(started, json({{"ok", true}})) << d.transcript();
  auto end = d.event(
      "macro-state", [&](const json& p) { return p["state"] == "idle" && p["id"] == id; }, 20000);
  ASSERT_TRUE(end) << d.transcript();
  EXPECT_EQ((*end)["why"], "done") << d.transcript();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto presses = target.presses();
  EXPECT_TRUE(contains(presses, "button 1 at 50,60")) << ::testing::PrintToString(presses);
  EXPECT_TRUE(contains(presses, "key a")) << ::testing::PrintToString(presses);
  EXPECT_TRUE(contains(presses, "key b")) << ::testing::PrintToString(presses);

  d.close_input();
  EXPECT_EQ(d.wait_exit(), 0) << d.transcript();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vorn::test
