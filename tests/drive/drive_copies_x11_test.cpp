// Two copies of the driver on one X server (Xvfb), each with its own data folder, and a copy
// killed with SIGKILL during a playback: the copies never take each other's spare keycodes, so
// texts they type at the same time into a program that reads its input late arrive exactly;
// auto-repeat, which a playback switches off, comes back after a killed run at the next start
// and after overlapping playbacks as it was before the first; what the user set meanwhile with
// `xset` stays.
#include "drive_macros.h"
#include "drive_process.h"
#include "support/xvfb.h"

#include "common/utf8.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include "support/readers.h"
#include "support/x11_keymap.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// `n` letters drawn from `alphabet` (a fixed draw: the same text every run).
std::string letters(const std::u32string& alphabet, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) append_utf8(out, alphabet[rng() % alphabet.size()]);
  return out;
}

const std::u32string kGreek = U"αβγδεζηθικλμνξοπρστυφχψωΑΒΓΔΕΖ";
const std::u32string kCyrillic = U"абвгдежзийклмнопрстуфхцчшщъыьэ";

// The letters of `text` that belong to `alphabet`, in order.
std::string only(const std::string& text, const std::u32string& alphabet) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_sequence_length(text.data() + i, text.size() - i);
    if (len == 0) break;
    std::string one = text.substr(i, len);
    for (char32_t c : alphabet) {
      std::string a;
      append_utf8(a, c);
      if (a == one) {
        out += one;
        break;
      }
    }
    i += len;
  }
  return out;
}

// The auto-repeat state of every keyboard device of the server, by device id.
std::map<int, bool> repeat_states(Display* d) {
  std::map<int, bool> out;
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
  for (int i = 0; info && i < n; ++i) {
    if (info[i].use != XIMasterKeyboard && info[i].use != XISlaveKeyboard) continue;
    XkbDescPtr x = XkbAllocKeyboard();
    x->device_spec = static_cast<unsigned short>(info[i].deviceid);
    if (XkbGetControls(d, XkbControlsEnabledMask, x) == Success && x->ctrls)
      out[info[i].deviceid] = (x->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
    XkbFreeKeyboard(x, 0, True);
  }
  if (info) XIFreeDeviceInfo(info);
  return out;
}

class DriveCopiesX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << x_.error();
    x_.apply_env();
    dpy_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(dpy_, nullptr);
    greek_ = letters(kGreek, 200, 1);
    cyrillic_ = letters(kCyrillic, 200, 2);
    for (int i = 0; i < 2; ++i) {
      dirs_[i] = temp_folder("vorn-drive-copies");
      ASSERT_FALSE(dirs_[i].empty());
      const auto ids = store_in_folder(
          dirs_[i], {card_macro("Types", {Step{0, Act::Text{i == 0 ? greek_ : cyrillic_}}}),
                     card_macro("Waits", {Step{0, Act::Wait{60000}}}),
                     card_macro("Types, then waits", {Step{0, Act::Text{"held"}}, Step{0, Act::Wait{60000}}})});
      ASSERT_TRUE(ids[0] != 0 && ids[1] != 0 && ids[2] != 0);
      text_id_[i] = ids[0];
      wait_id_[i] = ids[1];
      type_wait_id_[i] = ids[2];
    }
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
    for (auto& dir : dirs_) {
      std::error_code ec;
      if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
  }
  std::map<std::string, std::string> env(int i) const {
    return {{"APP_DATA_DIR", dirs_[i].string()}, {"VORN_MACRO_NO_INPUT", ""}, {"DISPLAY", x_.display()}};
  }
  bool wait_idle(Drive& d, int ms = 30000) {
    return d
        .event(
            "macro-state", [](const json& p) { return p.value("state", "") == "idle"; }, ms)
        .has_value();
  }
  bool xtest_repeat() { return repeat_states(dpy_)[xtest_keyboard(dpy_)]; }
  // Runs xset with `args` on the test's display; its exit status.
  int xset(const std::string& args) const {
    return std::system(("xset -display " + x_.display() + " " + args).c_str());
  }
  // What `xset q` says of auto-repeat ("on" or "off").
  std::string xset_repeat() const {
    std::string out;
    if (FILE* p = ::popen(("xset -display " + x_.display() + " q").c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    const std::string head = "auto repeat:  ";
    const std::size_t at = out.find(head);
    return at == std::string::npos ? ""
                                   : out.substr(at + head.size(), out.find(' ', at + head.size()) - at - head.size());
  }
  std::string log_text(int i) const { return read_text(dirs_[i] / "logs" / "app.log"); }

  Xvfb x_;
  Display* dpy_ = nullptr;
  std::filesystem::path dirs_[2];
  std::int64_t text_id_[2] = {0, 0}, wait_id_[2] = {0, 0}, type_wait_id_[2] = {0, 0};
  std::string greek_, cyrillic_;
};

// Greek from one copy, Cyrillic from the other, typed at the same time into one program that
// reads its input only after both playbacks and 1.5 s more (the display has one keyboard focus:
// both texts go to the program that has it). Sixty different letters in all.
TEST_F(DriveCopiesX11, TwoCopiesTypingAtOnceNeverTakeEachOthersSpareKeys) {
  const std::string before = xkb_text(x_.display());
  for (int kind : {0, 1}) {
    std::unique_ptr<TextReader> r;
    if (kind == 0)
      r = std::make_unique<XtermReader>(x_.display());
    else
      r = std::make_unique<GtkEntryReader>(x_.display(), VORN_GTK_ENTRY_APP);
    SCOPED_TRACE(r->name());
    ASSERT_TRUE(r->ok());
    Drive a(env(0)), b(env(1));
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(a.event("macro-hotkeys") && b.event("macro-hotkeys"));
    r->stop();
    const int ia = a.cmd("macro_play", play_on_screen(text_id_[0]));
    const int ib = b.cmd("macro_play", play_on_screen(text_id_[1]));
    EXPECT_EQ(a.ok(ia), json({{"ok", true}})) << a.transcript();
    EXPECT_EQ(b.ok(ib), json({{"ok", true}})) << b.transcript();
    EXPECT_TRUE(a.event(
        "macro-state", [](const json& p) { return p.value("why", "") == "done"; }, 30000))
        << a.transcript();
    EXPECT_TRUE(b.event(
        "macro-state", [](const json& p) { return p.value("why", "") == "done"; }, 30000))
        << b.transcript();
    std::this_thread::sleep_for(1500ms);
    r->cont();
    ASSERT_TRUE(poll_until([&] { return r->text().size() >= greek_.size() + cyrillic_.size(); }, 20000, 50))
        << r->text().size() << " bytes: " << r->text();
    const std::string got = r->text();
    EXPECT_EQ(only(got, kGreek), greek_);
    EXPECT_EQ(only(got, kCyrillic), cyrillic_);
    EXPECT_EQ(got.size(), greek_.size() + cyrillic_.size()) << got;
    a.close_input();
    b.close_input();
    EXPECT_EQ(a.wait_exit(), 0);
    EXPECT_EQ(b.wait_exit(), 0);
  }
  EXPECT_EQ(xkb_text(x_.display()), before);
}

// A run killed while its playback has auto-repeat off: the next start puts it back.
TEST_F(DriveCopiesX11, AfterAKillTheNextStartGivesAutoRepeatBack) {
  const std::map<int, bool> before = repeat_states(dpy_);
  ASSERT_TRUE(xtest_repeat());
  {
    Drive d(env(0));
    ASSERT_TRUE(d.ok());
    ASSERT_NO_FATAL_FAILURE(start_play(d, wait_id_[0]));
    ASSERT_TRUE(poll_until([&] { return !xtest_repeat(); }, 5000, 20)) << "a playback switches it off";
    d.signal(SIGKILL);
    EXPECT_EQ(d.wait_exit(5000), 128 + SIGKILL);
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(xtest_repeat()) << "the killed run could not give it back";
  Drive next(env(0));
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(next.event("macro-hotkeys")) << next.transcript();
  EXPECT_EQ(repeat_states(dpy_), before);
  EXPECT_NE(log_text(0).find("tra lai che do lap phim"), std::string::npos) << log_text(0);
  next.close_input();
  EXPECT_EQ(next.wait_exit(), 0);
}

// Two copies whose playbacks overlap: the second finds auto-repeat off and must not take that
// for the state to give back. After both, in either order of their ends, it is as before.
TEST_F(DriveCopiesX11, OverlappingPlaybacksOfTwoCopiesGiveBackTheStateFromBefore) {
  const std::map<int, bool> before = repeat_states(dpy_);
  for (int first_end : {0, 1}) {
    SCOPED_TRACE(first_end == 0 ? "the first to start ends first" : "the second to start ends first");
    Drive a(env(0)), b(env(1));
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_NO_FATAL_FAILURE(start_play(a, wait_id_[0]));
    ASSERT_TRUE(poll_until([&] { return !xtest_repeat(); }, 5000, 20));
    ASSERT_NO_FATAL_FAILURE(start_play(b, wait_id_[1]));
    ASSERT_TRUE(b.event(
        "macro-state", [](const json& p) { return p.value("state", "") == "play"; }, 10000));
    Drive& one = first_end == 0 ? a : b;
    Drive& other = first_end == 0 ? b : a;
    one.call_ok("macro_stop");
    ASSERT_TRUE(wait_idle(one));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(xtest_repeat()) << "the other copy still plays";
    other.call_ok("macro_stop");
    ASSERT_TRUE(wait_idle(other));
    EXPECT_TRUE(poll_until([&] { return repeat_states(dpy_) == before; }, 3000, 20));
    EXPECT_EQ(repeat_states(dpy_), before);
    a.close_input();
    b.close_input();
    EXPECT_EQ(a.wait_exit(), 0);
    EXPECT_EQ(b.wait_exit(), 0);
  }
}

// A playback switches auto-repeat off for the XTEST keyboard alone, and its keys through it
// leave the master keyboard off too (a master has the state of the keyboard that typed last).
// What it gives back, at its end or at the next start after a kill, is those two; `xset r off`
// during the playback, which reaches every keyboard, is still off after it, the physical
// keyboard's included.
TEST_F(DriveCopiesX11, APlaybackGivesBackOnlyTheAutoRepeatItChanged) {
  ASSERT_EQ(xset("r on"), 0);
  const std::map<int, bool> before = repeat_states(dpy_);
  ASSERT_GE(before.size(), 3u);
  ASSERT_TRUE(std::all_of(before.begin(), before.end(), [](const auto& kb) { return kb.second; }));
  const int xtest = xtest_keyboard(dpy_);
  FakeUser user(x_.display());
  ASSERT_TRUE(user.ok());
  struct Case {
    bool user_off;  // the user runs `xset r off` during the playback
    bool killed;    // the copy is killed and another one starts
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.user_off ? "xset r off meanwhile" : "no setting meanwhile") +
                 (c.killed ? ", killed, then a start" : ", stopped"));
    // The user's keyboard typed last: the master has its state until the playback types.
    user.tap(user.keycode_of(XK_Shift_L));
    {
      Drive d(env(0));
      ASSERT_TRUE(d.ok());
      ASSERT_NO_FATAL_FAILURE(start_play(d, type_wait_id_[0]));
      ASSERT_TRUE(poll_until(
          [&] {
            const auto now = repeat_states(dpy_);
            return std::count_if(now.begin(), now.end(), [](const auto& kb) { return !kb.second; }) == 2 &&
                   !now.at(xtest);
          },
          10000, 20))
          << "the XTEST keyboard and its master are off once the playback typed";
      if (c.user_off) {
        ASSERT_EQ(xset("r off"), 0);
      }
      if (c.killed) {
        d.signal(SIGKILL);
        EXPECT_EQ(d.wait_exit(5000), 128 + SIGKILL);
      } else {
        d.call_ok("macro_stop");
        ASSERT_TRUE(wait_idle(d));
        d.close_input();
        EXPECT_EQ(d.wait_exit(), 0);
      }
    }
    if (c.killed) {
      Drive next(env(0));
      ASSERT_TRUE(next.ok());
      ASSERT_TRUE(next.event("macro-hotkeys")) << next.transcript();
      next.close_input();
      EXPECT_EQ(next.wait_exit(), 0);
    }
    if (c.user_off) {
      for (const auto& [dev, on] : repeat_states(dpy_)) EXPECT_FALSE(on) << "keyboard " << dev;
      EXPECT_EQ(xset_repeat(), "off");
    } else {
      EXPECT_EQ(repeat_states(dpy_), before);
      EXPECT_EQ(xset_repeat(), "on");
    }
    ASSERT_EQ(xset("r on"), 0);
    ASSERT_EQ(repeat_states(dpy_), before);
  }
}

}  // namespace
}  // namespace vorn::test
