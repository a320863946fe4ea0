// vorn-drive on a real X server ended in the middle of a playback that holds keys and buttons:
// by SIGTERM, SIGINT or SIGHUP (the playback stops and lets go of everything), and by SIGKILL
// (nothing can run; the server keeps what XTest pressed, and the next start lets go of it).
#include "drive_macros.h"
#include "drive_process.h"
#include "support/xvfb.h"

#include "common/utf8.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "support/event_client.h"
#include "support/x11_keymap.h"

#include <csignal>
#include <string_view>
#include <thread>

namespace vorn::test {
namespace {

// What the server has down, as any client sees it.
struct Held {
  std::vector<unsigned> keys;
  unsigned buttons = 0;  // core button mask bits (Button1Mask ...)
  bool has_key(unsigned kc) const { return std::find(keys.begin(), keys.end(), kc) != keys.end(); }
};

class Observer {
 public:
  explicit Observer(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~Observer() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  Held held() {
    Held h;
    char keys[32] = {};
    XQueryKeymap(dpy_, keys);
    for (unsigned kc = 8; kc < 256; ++kc)
      if (keys[kc / 8] & (1 << (kc % 8))) h.keys.push_back(kc);
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    h.buttons = mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    return h;
  }
  unsigned keycode(KeySym sym) { return XKeysymToKeycode(dpy_, sym); }

 private:
  Display* dpy_;
};

// A macro that presses left Ctrl, left Shift and A, the left and the right button, then waits.
MacroFile holding_macro() {
  Act::Keys keys;
  keys.ev = {KeyEvent{0, 0xA2, 0x1D, false, false}, KeyEvent{10, 0xA0, 0x2A, false, false},
             KeyEvent{10, 0x41, 0x1E, false, false}};
  return card_macro("Holds", {Step{0, Act::Move{{PathPoint{0, 400, 300}}}}, Step{0, std::move(keys)},
                              Step{0, Act::Down{.b = kButtonLeft, .x = 400, .y = 300}},
                              Step{0, Act::Down{.b = kButtonRight, .x = 400, .y = 300}}, Step{0, Act::Wait{60000}},
                              Step{0, Act::Up{.b = kButtonLeft, .x = 400, .y = 300}}});
}

// A macro that types a text with characters on no key of the layout, and ends with one of them.
constexpr std::u32string_view kOffLayoutText = U"xin chào € ñ, ß 日本語";
MacroFile typing_macro() {
  std::string text;
  for (char32_t c : kOffLayoutText) append_utf8(text, c);
  return card_macro("Types", {Step{0, Act::Text{text}}});
}

class DriveSignalX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << x_.error();
    x_.apply_env();
    dir_ = temp_folder("vorn-drive-sig");
    ASSERT_FALSE(dir_.empty());
    const auto ids = store_in_folder(dir_, {holding_macro(), typing_macro()});
    ASSERT_TRUE(ids[0] != 0 && ids[1] != 0);
    id_ = ids[0];
    typing_id_ = ids[1];
    ASSERT_TRUE(obs_.ok());
    held_keys_ = {obs_.keycode(XK_Control_L), obs_.keycode(XK_Shift_L), obs_.keycode(XK_a)};
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::map<std::string, std::string> env() const {
    return {{"APP_DATA_DIR", dir_.string()}, {"VORN_MACRO_NO_INPUT", ""}, {"DISPLAY", x_.display()}};
  }
  // Starts the macro and waits until the server holds all of it.
  void play_until_held(Drive& d) {
    ASSERT_NO_FATAL_FAILURE(start_play(d, id_));
    for (int i = 0; i < 250 && !all_held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(all_held()) << ::testing::PrintToString(obs_.held().keys) << " buttons " << obs_.held().buttons;
  }
  bool all_held() {
    const Held h = obs_.held();
    for (unsigned kc : held_keys_)
      if (!h.has_key(kc)) return false;
    return (h.buttons & (Button1Mask | Button3Mask)) == (Button1Mask | Button3Mask);
  }
  void expect_nothing_held() {
    const Held h = obs_.held();
    EXPECT_EQ(h.keys, std::vector<unsigned>{});
    EXPECT_EQ(h.buttons, 0u);
  }
  std::string log_text() const { return read_text(dir_ / "logs" / "app.log"); }
  // Plays the macro and waits until the playback has ended.
  void play_to_the_end(Drive& d, std::int64_t id) {
    ASSERT_NO_FATAL_FAILURE(start_play(d, id));
    ASSERT_TRUE(d.event(
        "macro-state", [](const json& p) { return p.value("state", "") == "idle"; }, 20000))
        << d.transcript();
  }

  Xvfb x_;
  Observer obs_{x_.display()};
  std::filesystem::path dir_;
  std::vector<unsigned> held_keys_;
  std::int64_t id_ = 0;
  std::int64_t typing_id_ = 0;
};

TEST_F(DriveSignalX11, ExitSignalsDuringAPlaybackLeaveNothingHeld) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Drive d(env());
    ASSERT_TRUE(d.ok());
    play_until_held(d);
    if (HasFatalFailure()) return;
    d.signal(sig);
    EXPECT_EQ(d.wait_exit(15000), 0) << d.transcript();
    EXPECT_TRUE(d.event(
        "macro-state", [](const json& p) { return p.value("state", "") == "idle"; }, 100))
        << d.transcript();
    expect_nothing_held();
  }
}

// A text whose characters are on no key is typed into a program that reads its input 2 s late:
// every character arrives, the last one too, because the spare keys keep their mappings after the
// playback. The program's end, by its input closing or by SIGTERM, gives the keymap back.
TEST_F(DriveSignalX11, ALateReaderGetsTheWholeTextAndTheEndGivesTheKeymapBack) {
  const std::vector<KeySym> before = keymap_of(x_.display());
  ASSERT_FALSE(before.empty());
  const std::u32string want(kOffLayoutText);
  for (int sig : {0, SIGTERM}) {
    SCOPED_TRACE(sig == 0 ? "end of input" : "SIGTERM");
    EventClient late(x_.display(), EventClientOptions{.load_keymap_first = true, .read_late_ms = 2000});
    ASSERT_TRUE(late.ok());
    Drive d(env());
    ASSERT_TRUE(d.ok());
    ASSERT_NO_FATAL_FAILURE(play_to_the_end(d, typing_id_));
    ASSERT_TRUE(late.wait_for([&](auto&) { return late.typed().size() >= want.size(); }, 15000))
        << late.typed().size() << " of " << want.size();
    EXPECT_EQ(late.typed(), want);
    EXPECT_NE(keymap_of(x_.display()), before) << "the spare keys were emptied at once";
    if (sig == 0)
      d.close_input();
    else
      d.signal(sig);
    EXPECT_EQ(d.wait_exit(15000), 0) << d.transcript();
    EXPECT_EQ(keymap_of(x_.display()), before);
  }
}

// A run killed while its spare keys still lent their mappings: the next start gives them back.
TEST_F(DriveSignalX11, AfterAKillTheNextStartGivesBackTheSpareKeys) {
  const std::vector<KeySym> before = keymap_of(x_.display());
  {
    Drive d(env());
    ASSERT_TRUE(d.ok());
    ASSERT_NO_FATAL_FAILURE(play_to_the_end(d, typing_id_));
    d.signal(SIGKILL);
    EXPECT_EQ(d.wait_exit(5000), 128 + SIGKILL);
  }
  ASSERT_NE(keymap_of(x_.display()), before) << "nothing was left lent";
  Drive next(env());
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(next.event("macro-hotkeys")) << next.transcript();
  EXPECT_EQ(keymap_of(x_.display()), before);
  EXPECT_NE(log_text().find("phim du phong tu lan chay truoc"), std::string::npos) << log_text();
  next.close_input();
  EXPECT_EQ(next.wait_exit(), 0) << next.transcript();
}

TEST_F(DriveSignalX11, AfterAKillTheNextStartLetsGoOfWhatWasHeld) {
  {
    Drive d(env());
    ASSERT_TRUE(d.ok());
    play_until_held(d);
    if (HasFatalFailure()) return;
    d.signal(SIGKILL);
    EXPECT_EQ(d.wait_exit(5000), 128 + SIGKILL);
  }
  // The server keeps what the killed client pressed through XTest.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(all_held());

  Drive next(env());
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(next.event("macro-hotkeys")) << next.transcript();
  expect_nothing_held();
  const std::string log = log_text();
  const auto at = log.find("[INFO] tha phim/nut con giu tu lan chay truoc: ");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  for (unsigned kc : held_keys_) EXPECT_NE(line.find("phim " + std::to_string(kc)), std::string::npos) << line;
  EXPECT_NE(line.find("nut 1"), std::string::npos) << line;
  EXPECT_NE(line.find("nut 3"), std::string::npos) << line;
  next.close_input();
  EXPECT_EQ(next.wait_exit(), 0) << next.transcript();
}

}  // namespace
}  // namespace vorn::test
