// Recording for real on a private Xvfb: the test plays the user through Xvfb's own devices, the
// recorder captures through the X11 capture source, and the stored macro holds what was done.
#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/hook.h"
#include "engine/platform.h"
#include "engine/state.h"
#include "engine/hotkey/hotkeys.h"
#include "engine/record/record.h"
#include "store/db.h"
#include "common/log.h"
#include "settings/settings_store.h"
#include "platform/sim/headless_shell.h"
#include "platform/x11/hotkey_x11.h"
#include "platform/x11/inject_x11.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_desktop.h"
#include "support/engine_reset.h"
#include "support/poll_until.h"
#include "support/xvfb.h"

// Last: Xlib defines macros (Status, Bool, ...) that clash with the program's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

bool until(const std::function<bool()>& cond, int timeout_ms) { return poll_until(cond, timeout_ms, 5); }

class RecordX11 : public EngineDataTest {
 protected:
  // A desktop with a session bus by default: recording needs the accessibility bus, which the
  // session bus starts.
  void start(XvfbOptions opts = XvfbOptions::with_dbus()) {
    ::unsetenv("VORN_MACRO_NO_INPUT");
    xvfb_ = std::make_unique<Xvfb>(opts);
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    xvfb_->apply_env();
    ASSERT_NO_FATAL_FAILURE(fresh_engine_data("vorn-recx-"));
    std::string display = xvfb_->display();
    Platform p;
    p.new_capture = [display] { return x11::make_x11_capture(display); };
    p.keyboard = std::shared_ptr<CaptureSource>(x11::make_x11_capture(display));
    desktop_ = std::shared_ptr<Desktop>(x11::make_x11_desktop(display));
    p.desktop = desktop_;
    install_platform(std::move(p));
    user_ = std::make_unique<FakeUser>(display);
    ASSERT_TRUE(user_->ok());
  }

  void TearDown() override {
    raise_stop_request();
    stop_hook_thread();
    vorn::testing::delay_record_stop(0);
    use_hotkey_service(nullptr);
    vorn::testing::reset_hotkeys();
    install_platform(Platform{});
    desktop_.reset();
    user_.reset();
    drop_engine_data();
    xvfb_.reset();
  }

  static void set_app(const nlohmann::json& app) {
    HeadlessShell quiet;
    (void)settings_update(quiet, nlohmann::json{{"app", app}});
  }

  // The X11 global-shortcut service with the record hotkey Ctrl+Shift+F9 registered.
  void use_real_hotkeys() {
    auto hotkeys = x11::make_x11_hotkeys(xvfb_->display());
    ASSERT_TRUE(hotkeys.ok()) << hotkeys.error();
    use_hotkey_service(std::shared_ptr<HotkeyService>(std::move(*hotkeys)));
    set_app({{"hotRec", "Ctrl+Shift+F9"}, {"warned", true}});
    register_hotkeys(shell_, false);
    ASSERT_EQ(hotkey_status_json()[0]["status"], "ok") << hotkey_status_json().dump();
  }

  // One recording on a thread of its own, as the engine worker runs it.
  struct Running {
    std::optional<RecordOutcome> out;  // none when record_run threw
    std::atomic<bool> ended{false};
    std::thread thread;
  };
  // Starts it and waits for the capture; false when it never began capturing.
  bool begin_recording(Running& r) {
    {
      auto g = lock_engine_state();
      g->state = std::string(kStateIdle);
    }
    EXPECT_TRUE(engine_begin(shell_, kStateCount, 0, "").ok());
    r.thread = std::thread([&] {
      try {
        r.out = record_run(shell_);
      } catch (...) {
      }
      r.ended = true;
    });
    until([&] { return engine_snapshot().state == kStateRec || r.ended; }, 10000);
    return engine_snapshot().state == kStateRec && !r.ended;
  }

  // Runs one recording: `act` plays the user once the capture runs; then the stop request ends
  // it. Gives how it ended (none when record_run threw).
  std::optional<RecordOutcome> record_outcome(const std::function<void()>& act) {
    Running r;
    if (begin_recording(r)) {
      std::this_thread::sleep_for(100ms);
      act();
      user_->sync();
      std::this_thread::sleep_for(300ms);  // let the capture take the last events
    }
    raise_stop_request();
    r.thread.join();
    return r.out;
  }

  // The same, for a recording that must be stored with why "ok": gives the stored macro's steps
  // (empty with a failure noted).
  StepList record(const std::function<void()>& act, std::optional<MacroRecord>* stored = nullptr,
                  const std::string& want_why = "ok") {
    std::optional<RecordOutcome> out = record_outcome(act);
    if (!out || !out->stored) {
      ADD_FAILURE() << "not stored: " << (out ? out->why : "<threw>");
      return {};
    }
    EXPECT_EQ(out->why, want_why);
    auto m = load_macro(out->id);
    if (!m.ok()) {
      ADD_FAILURE() << m.error();
      return {};
    }
    if (stored) *stored = *m;
    return m->body.steps;
  }

  // The steps without waits and moves, as short texts.
  static std::vector<std::string> actions(const StepList& steps) {
    std::vector<std::string> out;
    for (const Step& s : steps) {
      if (auto* c = s.a.get_if<Act::Click>()) {
        out.push_back("click " + std::to_string(c->b) + " " + std::to_string(c->x) + "," + std::to_string(c->y) + " n" +
                      std::to_string(c->n));
      } else if (auto* d = s.a.get_if<Act::Drag>()) {
        out.push_back("drag " + std::to_string(d->b) + " " + std::to_string(d->path.front().x) + "," +
                      std::to_string(d->path.front().y) + "->" + std::to_string(d->path.back().x) + "," +
                      std::to_string(d->path.back().y));
      } else if (auto* w = s.a.get_if<Act::Wheel>()) {
        out.push_back(std::string("wheel") + (w->h ? "H " : " ") + std::to_string(w->d) + " at " +
                      std::to_string(w->x) + "," + std::to_string(w->y));
      } else if (auto* k = s.a.get_if<Act::Keys>()) {
        out.push_back("keys " + (k->txt ? "\"" + *k->txt + "\"" : std::string("-")) + " " +
                      std::to_string(k->ev.size()));
      } else if (s.a.is<Act::Pause>()) {
        out.push_back("pause");
      } else if (!s.a.is<Act::Wait>() && !s.a.is<Act::Move>()) {
        out.push_back(std::string(s.a.tag()));
      }
    }
    return out;
  }

  static std::size_t moves(const StepList& steps) {
    std::size_t n = 0;
    for (const Step& s : steps) n += s.a.is<Act::Move>();
    return n;
  }

  void type(const std::string& word) {
    for (char c : word) {
      user_->tap(user_->keycode_of(static_cast<unsigned long>(c)));
      std::this_thread::sleep_for(15ms);
    }
  }

  // Glides the pointer from (x0, y0) to (x1, y1) in `n` steps 10 ms apart.
  void glide(int x0, int y0, int x1, int y1, int n) {
    for (int i = 1; i <= n; ++i) {
      user_->move(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n);
      std::this_thread::sleep_for(10ms);
    }
  }

  std::unique_ptr<Xvfb> xvfb_;
  std::unique_ptr<FakeUser> user_;
  std::shared_ptr<Desktop> desktop_;
  HeadlessShell shell_;
};

TEST_F(RecordX11, ClicksDragAndWheel) {
  start();
  StepList steps = record([&] {
    user_->move(100, 200);
    std::this_thread::sleep_for(20ms);
    user_->click(1);
    std::this_thread::sleep_for(450ms);
    user_->move(300, 400);
    std::this_thread::sleep_for(20ms);
    user_->click(3);
    std::this_thread::sleep_for(450ms);
    user_->move(500, 500);
    std::this_thread::sleep_for(20ms);
    user_->button(1, true);
    glide(500, 500, 700, 600, 10);
    user_->button(1, false);
    std::this_thread::sleep_for(450ms);
    user_->move(800, 300);
    std::this_thread::sleep_for(20ms);
    // The wheel exists only on the XTEST pointer: another program's mouse input, recorded too.
    for (int i = 0; i < 3; ++i) {
      user_->inject_button(5, true);
      user_->inject_button(5, false);
      std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(450ms);
    user_->click(2);
  });
  EXPECT_EQ(actions(steps),
            (std::vector<std::string>{"click 0 100,200 n1", "click 1 300,400 n1", "drag 0 500,500->700,600",
                                      "wheel -360 at 800,300", "click 2 800,300 n1"}));
}

// The record hotkey, pressed on the Xvfb keyboard, stops the recording through the real global
// shortcut; the stop is made slow, so that a quick tap's release is captured before the capture
// ends, and a long press repeats inside the recording. Neither leaves a step of the hotkey, and
// the user's own keys before it (Shift and Ctrl among them) all stay.
TEST_F(RecordX11, TheRecordHotkeyThatStopsTheRecordingLeavesNoStep) {
  start();
  ASSERT_NO_FATAL_FAILURE(use_real_hotkeys());
  unsigned ctrl = user_->keycode_of(XK_Control_L), shift = user_->keycode_of(XK_Shift_L);
  unsigned f9 = user_->keycode_of(XK_F9);

  struct Case {
    int hold_ms;       // how long F9 is held
    int stop_late_ms;  // how long the recorder goes on after the stop
  };
  for (Case c : {Case{30, 400}, Case{20, 0}, Case{1300, 900}}) {
    SCOPED_TRACE("F9 held " + std::to_string(c.hold_ms) + " ms, stop " + std::to_string(c.stop_late_ms) + " ms late");
    vorn::testing::delay_record_stop(static_cast<std::uint64_t>(c.stop_late_ms));
    Running r;
    if (!begin_recording(r)) {
      raise_stop_request();
      r.thread.join();
      FAIL() << "the recording did not start";
    }
    std::this_thread::sleep_for(100ms);
    user_->key(shift, true);  // "A": the same Shift as the hotkey's, used by the user before it
    user_->tap(user_->keycode_of(XK_a));
    user_->key(shift, false);
    std::this_thread::sleep_for(20ms);
    user_->key(ctrl, true);  // Ctrl+C
    user_->tap(user_->keycode_of(XK_c));
    user_->key(ctrl, false);
    std::this_thread::sleep_for(300ms);
    user_->key(ctrl, true);
    std::this_thread::sleep_for(15ms);
    user_->key(shift, true);
    std::this_thread::sleep_for(15ms);
    user_->key(f9, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
    user_->key(f9, false);
    std::this_thread::sleep_for(10ms);
    user_->key(shift, false);
    user_->key(ctrl, false);
    user_->sync();
    bool stopped = until([&] { return r.ended.load(); }, 8000);
    if (!stopped) raise_stop_request();
    r.thread.join();
    ASSERT_TRUE(stopped) << "the hotkey did not stop the recording";
    ASSERT_TRUE(r.out && r.out->stored) << (r.out ? r.out->why : "<threw>");
    auto m = load_macro(r.out->id);
    ASSERT_TRUE(m.ok());
    std::vector<std::string> acts = actions(m->body.steps);
    ASSERT_EQ(acts.size(), 2u) << ::testing::PrintToString(acts);
    EXPECT_EQ(acts[0], "keys \"A\" 4");
    EXPECT_EQ(acts[1], "keys - 4");  // Ctrl+C
    const auto& combo = m->body.steps.back().a.as<Act::Keys>();
    EXPECT_EQ(combo.ev.front().vk, 0xA2);
    EXPECT_EQ(combo.ev[1].vk, 'C');
    {
      auto g = lock_engine_state();
      g->state = std::string(kStateIdle);
    }
    engine_forget_held_hotkeys();
  }
}

// The whole round as a user makes it: the record hotkey starts the recording and is held through
// the countdown (its auto-repeats and release fall into the capture), then a word is typed and a
// tap of the hotkey stops. The macro holds the word alone.
TEST_F(RecordX11, TheRecordHotkeyHeldThroughTheCountdownLeavesNoStep) {
  start();
  ASSERT_NO_FATAL_FAILURE(use_real_hotkeys());
  unsigned ctrl = user_->keycode_of(XK_Control_L), shift = user_->keycode_of(XK_Shift_L);
  unsigned f9 = user_->keycode_of(XK_F9);
  user_->key(ctrl, true);
  user_->key(shift, true);
  user_->key(f9, true);
  user_->sync();
  ASSERT_TRUE(until([] { return engine_snapshot().state == kStateRec; }, 10000)) << engine_snapshot().state;
  std::this_thread::sleep_for(700ms);  // F9 repeats inside the capture
  user_->key(f9, false);
  user_->key(shift, false);
  user_->key(ctrl, false);
  std::this_thread::sleep_for(100ms);
  type("ab");
  std::this_thread::sleep_for(300ms);
  user_->key(ctrl, true);
  user_->key(shift, true);
  user_->tap(f9);
  user_->key(shift, false);
  user_->key(ctrl, false);
  user_->sync();
  ASSERT_TRUE(until([&] { return !shell_.events_named("macro-recorded").empty(); }, 10000)) << "not stopped";
  auto done = nlohmann::json::parse(shell_.events_named("macro-recorded").back().payload);
  ASSERT_TRUE(done["id"].is_number_integer()) << done.dump();
  auto m = load_macro(done["id"].get<std::int64_t>());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(actions(m->body.steps), (std::vector<std::string>{"keys \"ab\" 4"}));
  ASSERT_TRUE(until([] { return engine_snapshot().state == kStateIdle && !record_worker_running(); }, 5000));
}

TEST_F(RecordX11, DoubleClickJoins) {
  start();
  StepList steps = record([&] {
    user_->move(640, 360);
    std::this_thread::sleep_for(20ms);
    user_->click(1);
    std::this_thread::sleep_for(80ms);
    user_->click(1);
  });
  EXPECT_EQ(actions(steps), (std::vector<std::string>{"click 0 640,360 n2"}));
}

TEST_F(RecordX11, TypedTextAndAKeyCombination) {
  start();
  StepList steps = record([&] {
    type("hello");
    std::this_thread::sleep_for(100ms);
    unsigned ctrl = user_->keycode_of(XK_Control_L);
    user_->key(ctrl, true);
    user_->tap(user_->keycode_of(XK_c));
    user_->key(ctrl, false);
  });
  EXPECT_EQ(actions(steps), (std::vector<std::string>{"keys \"hello\" 10", "keys - 4"}));
  ASSERT_EQ(steps.size(), 2u);
  const auto& combo = steps[1].a.as<Act::Keys>();
  EXPECT_EQ(combo.ev[0].vk, 0xA2);  // left Control
  EXPECT_EQ(combo.ev[1].vk, 'C');
  EXPECT_EQ(combo.ev[1].scan, 0x2E);  // set-1 scan code of C
  const auto& hello = steps[0].a.as<Act::Keys>();
  EXPECT_EQ(hello.ev[0].vk, 'H');
  EXPECT_EQ(hello.ev[0].scan, 0x23);
  EXPECT_FALSE(hello.ev[0].up);
  EXPECT_TRUE(hello.ev[1].up);
}

TEST_F(RecordX11, MovePathOrOnlyClicksBySetting) {
  start();
  auto act = [&] {
    user_->move(100, 100);
    std::this_thread::sleep_for(20ms);
    glide(100, 100, 600, 400, 12);
    std::this_thread::sleep_for(20ms);
    user_->click(1);
  };
  StepList with_path = record(act);
  EXPECT_EQ(moves(with_path), 1u);
  EXPECT_EQ(actions(with_path), (std::vector<std::string>{"click 0 600,400 n1"}));
  if (!with_path.empty() && with_path[0].a.is<Act::Move>()) {
    const Path& p = with_path[0].a.as<Act::Move>().path;
    EXPECT_EQ(p.front().x, 100);
    EXPECT_EQ(p.back().x, 600);
    EXPECT_EQ(p.back().y, 400);
  }

  set_app({{"recPath", false}});
  StepList clicks_only = record(act);
  EXPECT_EQ(moves(clicks_only), 0u);
  EXPECT_EQ(actions(clicks_only), (std::vector<std::string>{"click 0 600,400 n1"}));
}

TEST_F(RecordX11, InjectedKeysOfOtherProgramsAndOwnInputAreNotRecorded) {
  start();
  auto injector = x11::make_x11_injector(xvfb_->display());
  ASSERT_TRUE(injector.ok()) << injector.error();
  StepList steps = record([&] {
    // Another program types "x" through core XTest: skipped.
    unsigned x = user_->keycode_of(XK_x);
    user_->inject_key(x, true);
    user_->inject_key(x, false);
    std::this_thread::sleep_for(30ms);
    // The program's own injector clicks and types: skipped.
    (void)(*injector)->move(50, 60);
    (void)(*injector)->button(0, true);
    (void)(*injector)->button(0, false);
    (void)(*injector)->key('Q', 0, false, false);
    (void)(*injector)->key('Q', 0, false, true);
    std::this_thread::sleep_for(30ms);
    // The user types "b".
    type("b");
  });
  EXPECT_EQ(actions(steps), (std::vector<std::string>{"keys \"b\" 2"}));
}

TEST_F(RecordX11, ClickOnAnOwnWindowIsLeftOut) {
  start();
  // A window of this process (like the bar with its stop button) at the top left.
  Display* dpy = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(dpy, nullptr);
  Window own = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, 0, 0);
  XClassHint hint{const_cast<char*>("bar"), const_cast<char*>("VornBar")};
  XSetClassHint(dpy, own, &hint);
  XMapWindow(dpy, own);
  XSync(dpy, False);
  ASSERT_TRUE(
      until([&] { return desktop_->is_own_window(desktop_->top_level_of(desktop_->window_at(50, 50))); }, 3000));
  StepList steps = record([&] {
    user_->move(700, 500);
    std::this_thread::sleep_for(20ms);
    user_->click(1);
    std::this_thread::sleep_for(100ms);
    glide(700, 500, 50, 50, 8);  // to the "stop button"
    user_->click(1);
  });
  EXPECT_EQ(actions(steps), (std::vector<std::string>{"click 0 700,500 n1"}));
  EXPECT_EQ(moves(steps), 0u);
  XDestroyWindow(dpy, own);
  XCloseDisplay(dpy);
}

TEST_F(RecordX11, WithoutAnAccessibilityBusNothingIsRecorded) {
  XvfbOptions no_bus;  // no session bus, nothing announces an accessibility bus
  start(no_bus);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  std::optional<RecordOutcome> out = record_outcome([&] { type("secret"); });
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->stored);
  EXPECT_EQ(out->why, "uia");
  bool logged = false;
  for (const std::string& l : log_lines())
    logged |=
        l.find("[LOI] khong mo duoc UI Automation -> khong ghi (khong nhan ra duoc o mat khau)") != std::string::npos;
  EXPECT_TRUE(logged);
  auto list = list_macros();
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
  // The capture never ran.
  for (const auto& e : shell_.events_named("macro-state")) EXPECT_EQ(e.payload.find("\"rec\""), std::string::npos);
}

// With recMode "window", the window in the foreground is the target unless it is part of the
// desktop shell: the desktop's own window or a panel/dock give a screen macro with why "nowin".
struct TargetCase {
  const char* name;
  const char* type;  // _NET_WM_WINDOW_TYPE_..., or null for none
  bool is_target;
};

class RecordTarget : public RecordX11, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(RecordTarget, DesktopAndDockWindowsAreNeverTheTarget) {
  const TargetCase& c = GetParam();
  start();
  set_app({{"recMode", "window"}});
  Display* dpy = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(dpy, nullptr);
  // Another program's window (a child process, so that it is not this program's own).
  ChildProcess app({"/usr/bin/xmessage", "-geometry", "+100+100", "-name", "vorn-target", "target"});
  ASSERT_TRUE(app.ok());
  Window w = None;
  ASSERT_TRUE(until(
      [&] {
        Window root = DefaultRootWindow(dpy), parent = None, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return false;
        for (unsigned i = 0; i < n && w == None; ++i) {
          XClassHint hint{nullptr, nullptr};
          if (XGetClassHint(dpy, kids[i], &hint)) {
            if (hint.res_name && std::string(hint.res_name) == "vorn-target") w = kids[i];
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
          }
        }
        if (kids) XFree(kids);
        return w != None;
      },
      5000));
  if (c.type) {
    Atom type = XInternAtom(dpy, c.type, False);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
  }
  XWindowAttributes a;
  ASSERT_TRUE(until([&] { return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable; }, 5000));
  XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
  ASSERT_TRUE(until([&] { return desktop_->foreground_window() == w; }, 3000));
  auto info = desktop_->window_info(w);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->shell_part, !c.is_target);

  std::optional<MacroRecord> stored;
  StepList steps = record(
      [&] {
        user_->move(900, 700);
        std::this_thread::sleep_for(20ms);
        user_->click(1);
      },
      &stored, c.is_target ? "ok" : "nowin");
  ASSERT_TRUE(stored.has_value());
  if (c.is_target) {
    EXPECT_EQ(stored->body.mode, "window");
    ASSERT_TRUE(stored->body.win.has_value());
    EXPECT_EQ(stored->body.win->exe, "xmessage");
  } else {
    EXPECT_EQ(stored->body.mode, "screen");
    EXPECT_FALSE(stored->body.win.has_value());
  }
  XCloseDisplay(dpy);
}

INSTANTIATE_TEST_SUITE_P(Types, RecordTarget,
                         ::testing::Values(TargetCase{"untyped", nullptr, true},
                                           TargetCase{"normal", "_NET_WM_WINDOW_TYPE_NORMAL", true},
                                           TargetCase{"desktop", "_NET_WM_WINDOW_TYPE_DESKTOP", false},
                                           TargetCase{"dock", "_NET_WM_WINDOW_TYPE_DOCK", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordX11, NoWindowInTheForegroundRecordsTheScreen) {
  start();
  set_app({{"recMode", "window"}});
  std::optional<MacroRecord> stored;
  StepList steps = record(
      [&] {
        user_->move(300, 300);
        std::this_thread::sleep_for(20ms);
        user_->click(1);
      },
      &stored, "nowin");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->body.mode, "screen");
  EXPECT_FALSE(stored->body.win.has_value());
}

#ifdef VORN_GTK_ENTRY_APP
TEST_F(RecordX11, TypingIntoAPasswordFieldBecomesAPause) {
  start(XvfbOptions::with_dbus());
  ChildProcess app({VORN_GTK_ENTRY_APP, "--password"});
  ASSERT_TRUE(app.ok());
  std::string line = app.read_line(20000);
  ASSERT_EQ(line.rfind("ready ", 0), 0u) << "the GTK program did not get the focus: " << line;
  // Wait until the accessibility bus shows the field, as the recorder's watcher will see it.
  auto probe = desktop_->open_password_probe();
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(until([&] { return probe->focused_is_password(); }, 8000));
  probe.reset();

  std::optional<MacroRecord> stored;
  StepList steps = record(
      [&] {
        type("secret");
        std::this_thread::sleep_for(100ms);
        user_->tap(user_->keycode_of(XK_Tab));
      },
      &stored);
  std::vector<std::string> acts = actions(steps);
  ASSERT_FALSE(acts.empty());
  EXPECT_EQ(acts[0], "pause");
  for (const Step& s : steps) {
    if (auto* k = s.a.get_if<Act::Keys>()) {
      EXPECT_FALSE(k->txt.has_value());
      for (const KeyEvent& e : k->ev) EXPECT_EQ(e.vk, 9) << "a key of the secret was recorded";
    }
  }
  EXPECT_EQ(acts.back(), "keys - 2");  // Tab is kept
  // The target window is the GTK program's.
  ASSERT_TRUE(stored && stored->body.win);
  EXPECT_EQ(stored->body.win->exe, "vorn-test-gtk-entry");
  EXPECT_EQ(stored->body.win->cls, "VornTestGtkEntry");
}
#endif

}  // namespace
}  // namespace vorn::test
