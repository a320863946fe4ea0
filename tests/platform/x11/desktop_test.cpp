// Windows, monitors, the lock state and password fields of a private Xvfb desktop.
// (gtest and the portable headers first: X11 headers define None and Status as macros.)
#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_util.h"
#include "support/stalled_bus.h"
#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Plain Xlib windows of this process (no _NET_WM_PID: the owner is found through X-Resource).
class TestWindows {
 public:
  explicit TestWindows(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~TestWindows() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  Display* dpy() { return dpy_; }

  Window make(int x, int y, int w, int h, const char* cls, bool map = true, Window parent = 0) {
    XSetWindowAttributes a{};
    Window p = parent ? parent : DefaultRootWindow(dpy_);
    Window win = XCreateWindow(dpy_, p, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                               InputOutput, CopyFromParent, 0, &a);
    if (cls) {
      std::string name = "res-name";
      std::string klass = cls;
      XClassHint hint{name.data(), klass.data()};
      XSetClassHint(dpy_, win, &hint);
    }
    if (map) XMapWindow(dpy_, win);
    XSync(dpy_, False);
    return win;
  }

 private:
  Display* dpy_;
};

std::string own_exe_name() { return x11::exe_name_of_pid(static_cast<uint32_t>(getpid())); }

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    wins_ = std::make_unique<TestWindows>(xvfb_.display());
    ASSERT_TRUE(wins_->ok());
    desk_ = x11::make_x11_desktop(xvfb_.display());
  }
  test::Xvfb xvfb_;
  std::unique_ptr<TestWindows> wins_;
  std::unique_ptr<Desktop> desk_;
};

TEST_F(DesktopTest, WindowInfoWithoutWindowManager) {
  Window w = wins_->make(50, 60, 300, 200, "VornTest");
  auto info = desk_->window_info(w);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->cls, "VornTest");
  EXPECT_EQ(info->exe, own_exe_name());
  EXPECT_FALSE(info->exe.empty());
  EXPECT_EQ(info->pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(info->x, 50);
  EXPECT_EQ(info->y, 60);
  EXPECT_EQ(info->w, 300);
  EXPECT_EQ(info->h, 200);
  EXPECT_EQ(info->dpi, 96u);
  EXPECT_TRUE(info->visible);
  EXPECT_FALSE(info->minimized);
  EXPECT_TRUE(desk_->is_own_window(w));
  EXPECT_TRUE(desk_->window_exists(w));

  Window hidden = wins_->make(0, 0, 10, 10, "VornHidden", false);
  auto hi = desk_->window_info(hidden);
  ASSERT_TRUE(hi.has_value());
  EXPECT_FALSE(hi->visible);

  XDestroyWindow(wins_->dpy(), w);
  XSync(wins_->dpy(), False);
  EXPECT_FALSE(desk_->window_exists(w));
  EXPECT_FALSE(desk_->window_info(w).has_value());
  EXPECT_FALSE(desk_->is_own_window(w));
  EXPECT_FALSE(desk_->window_exists(kNoWindow));
}

TEST_F(DesktopTest, DesktopAndDockWindowsArePartsOfTheShell) {
  struct Case {
    const char* type;  // null: no _NET_WM_WINDOW_TYPE
    bool shell;
  };
  const Case cases[] = {{nullptr, false},
                        {"_NET_WM_WINDOW_TYPE_NORMAL", false},
                        {"_NET_WM_WINDOW_TYPE_DIALOG", false},
                        {"_NET_WM_WINDOW_TYPE_DESKTOP", true},
                        {"_NET_WM_WINDOW_TYPE_DOCK", true}};
  Display* dpy = wins_->dpy();
  for (const Case& c : cases) {
    Window w = wins_->make(10, 10, 100, 50, "VornTyped");
    if (c.type) {
      // A list of types, the known one after one this program does not know.
      Atom types[2] = {XInternAtom(dpy, "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", False), XInternAtom(dpy, c.type, False)};
      XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(types), 2);
      XSync(dpy, False);
    }
    auto info = desk_->window_info(w);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->shell_part, c.shell) << (c.type ? c.type : "untyped");
    XDestroyWindow(dpy, w);
  }
  auto root = desk_->window_info(DefaultRootWindow(dpy));
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(root->shell_part);
}

TEST_F(DesktopTest, WindowUnderPointAndItsTopLevel) {
  Window top = wins_->make(100, 100, 400, 300, "VornTop");
  Window child = wins_->make(20, 20, 50, 50, nullptr, true, top);
  EXPECT_EQ(desk_->window_at(130, 130), child);
  EXPECT_EQ(desk_->top_level_of(child), top);
  EXPECT_EQ(desk_->top_level_of(top), top);
  EXPECT_EQ(desk_->window_at(300, 300), top);
  EXPECT_EQ(desk_->top_level_of(desk_->window_at(300, 300)), top);
  EXPECT_EQ(desk_->window_at(5, 5), kNoWindow);  // the bare desktop
  EXPECT_EQ(desk_->top_level_of(DefaultRootWindow(wins_->dpy())), kNoWindow);
}

TEST_F(DesktopTest, StackingOrderFocusAndActivation) {
  Window a = wins_->make(10, 10, 100, 100, "VornA");
  Window b = wins_->make(20, 20, 100, 100, "VornB");
  Window c = wins_->make(30, 30, 100, 100, "VornC", false);
  auto list = desk_->top_level_windows();
  auto pos = [&](Window w) { return std::find(list.begin(), list.end(), w) - list.begin(); };
  ASSERT_EQ(list.size(), 3u);
  EXPECT_LT(pos(b), pos(a));                          // b was mapped above a
  EXPECT_LT(pos(c), static_cast<long>(list.size()));  // unmapped windows are listed too
  XRaiseWindow(wins_->dpy(), a);
  XSync(wins_->dpy(), False);
  list = desk_->top_level_windows();
  EXPECT_LT(pos(a), pos(b));

  EXPECT_EQ(desk_->foreground_window(), kNoWindow);  // PointerRoot: nothing in front
  EXPECT_TRUE(desk_->activate_window(b));
  EXPECT_EQ(desk_->foreground_window(), b);
  EXPECT_FALSE(desk_->activate_window(c));  // an unmapped window cannot take the focus
  EXPECT_TRUE(desk_->restore_window(c));
  auto ci = desk_->window_info(c);
  ASSERT_TRUE(ci.has_value());
  EXPECT_TRUE(ci->visible);
}

void set_wm_state(Display* d, Window w, long state) {
  Atom a = XInternAtom(d, "WM_STATE", False);
  long data[2] = {state, 0};
  XChangeProperty(d, w, a, a, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
  XSync(d, False);
}

void set_windows(Display* d, Window on, const char* prop, Atom type, std::vector<unsigned long> v) {
  XChangeProperty(d, on, XInternAtom(d, prop, False), type, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(v.data()), static_cast<int>(v.size()));
  XSync(d, False);
}

// A reparenting window manager puts the application's window (with WM_STATE) into a frame.
TEST_F(DesktopTest, FramedWindowIsTheApplicationsWindow) {
  Display* d = wins_->dpy();
  Window frame = wins_->make(100, 100, 300, 200, nullptr);
  Window client = wins_->make(0, 20, 300, 180, "VornFramed", true, frame);
  Window inner = wins_->make(10, 10, 20, 20, nullptr, true, client);
  set_wm_state(d, client, NormalState);
  EXPECT_EQ(desk_->window_at(115, 135), inner);
  EXPECT_EQ(desk_->top_level_of(inner), client);
  EXPECT_EQ(desk_->top_level_of(frame), client);
  auto list = desk_->top_level_windows();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], client);
  auto info = desk_->window_info(client);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->x, 100);
  EXPECT_EQ(info->y, 120);
  EXPECT_EQ(info->h, 180);
  EXPECT_FALSE(info->minimized);

  // Iconified: unmapped, yet visible (as a minimised window is on Windows) and minimised.
  XUnmapWindow(d, frame);
  set_wm_state(d, client, IconicState);
  info = desk_->window_info(client);
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->minimized);
  EXPECT_TRUE(info->visible);
}

// With an EWMH window manager its lists and its active window are used; the test plays the
// window manager.
TEST_F(DesktopTest, EwmhWindowManagerIsFollowed) {
  Display* d = wins_->dpy();
  Window root = DefaultRootWindow(d);
  Window check = wins_->make(0, 0, 1, 1, nullptr, false);
  set_windows(d, check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {check});
  set_windows(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {check});
  set_windows(d, root, "_NET_SUPPORTED", XA_ATOM,
              {XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False)});
  Window a = wins_->make(10, 10, 100, 100, "VornA");
  Window b = wins_->make(20, 20, 100, 100, "VornB");
  set_windows(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {b, a});  // bottom to top
  set_windows(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {b});
  EXPECT_EQ(desk_->top_level_windows(), (std::vector<WindowId>{a, b}));
  EXPECT_EQ(desk_->foreground_window(), b);  // the X focus is still PointerRoot

  // Activation is a request to the window manager.
  XSelectInput(d, root, SubstructureRedirectMask);
  XSync(d, False);
  EXPECT_TRUE(desk_->activate_window(a));
  XEvent ev{};
  bool got = false;
  for (int i = 0; i < 100 && !got; ++i) {
    while (XPending(d) && !got) {
      XNextEvent(d, &ev);
      got = ev.type == ClientMessage && ev.xclient.message_type == XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    }
    if (!got) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(ev.xclient.window, a);
  EXPECT_EQ(ev.xclient.data.l[0], 2);

  // A window manager that has gone leaves a stale check window: back to the core protocol.
  XDestroyWindow(d, check);
  XSync(d, False);
  EXPECT_EQ(desk_->foreground_window(), kNoWindow);
  EXPECT_EQ(desk_->top_level_windows().size(), 2u);
}

TEST_F(DesktopTest, ClassNamesAreValidUtf8) {
  Window w = wins_->make(0, 0, 10, 10, "Bad\xff\xfeName");
  auto info = desk_->window_info(w);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->cls, "Bad\xEF\xBF\xBD\xEF\xBF\xBDName");
}

TEST(DesktopUtf8, InvalidSequencesAreReplaced) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xC3", "\xEF\xBF\xBD"},                                                  // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                                  // four bytes
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (auto& c : cases) EXPECT_EQ(x11::valid_utf8(c.in), c.out);
}

TEST_F(DesktopTest, MonitorsFromRandR) {
  auto mons = desk_->monitors();
  ASSERT_EQ(mons.size(), 1u);
  EXPECT_EQ(mons[0].x, 0);
  EXPECT_EQ(mons[0].w, 1920);
  EXPECT_EQ(mons[0].h, 1080);
  EXPECT_EQ(mons[0].dpi, 96u);
  EXPECT_TRUE(mons[0].main);  // no primary set: the first monitor is the main one

  // A second, primary monitor at 144 dpi on the right half.
  Display* d = wins_->dpy();
  XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
  m->name = XInternAtom(d, "RIGHT", False);
  m->primary = True;
  m->automatic = False;
  m->x = 960;
  m->y = 0;
  m->width = 960;
  m->height = 1080;
  m->mwidth = 169;  // 960 px in 169 mm: 144 dpi
  m->mheight = 190;
  XRRSetMonitor(d, DefaultRootWindow(d), m);
  XRRFreeMonitors(m);
  XSync(d, False);
  mons = desk_->monitors();
  ASSERT_EQ(mons.size(), 2u);
  auto right = std::find_if(mons.begin(), mons.end(), [](const MonitorInfo& mi) { return mi.name == "RIGHT"; });
  ASSERT_NE(right, mons.end());
  EXPECT_TRUE(right->main);
  EXPECT_EQ(right->x, 960);
  EXPECT_EQ(right->dpi, 144u);
  EXPECT_EQ(std::count_if(mons.begin(), mons.end(), [](const MonitorInfo& mi) { return mi.main; }), 1);

  // A window on the right monitor takes its DPI (the whole-screen monitor holds it too: the
  // smaller monitor counts).
  Window w = wins_->make(1000, 100, 400, 100, "VornRight");
  auto info = desk_->window_info(w);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->dpi, 144u);
}

TEST_F(DesktopTest, LostServerAnswersNone) {
  Window w = wins_->make(50, 60, 300, 200, "VornTest");
  ASSERT_TRUE(desk_->window_exists(w));
  wins_.reset();
  xvfb_.stop();
  EXPECT_FALSE(desk_->window_exists(w));
  EXPECT_FALSE(desk_->window_info(w).has_value());
  EXPECT_TRUE(desk_->monitors().empty());
  EXPECT_EQ(desk_->foreground_window(), kNoWindow);
}

TEST(DesktopNoServer, EverythingAnswersNone) {
  auto desk = x11::make_x11_desktop(":987655");
  EXPECT_EQ(desk->window_at(1, 1), kNoWindow);
  EXPECT_EQ(desk->foreground_window(), kNoWindow);
  EXPECT_FALSE(desk->window_info(1234).has_value());
  EXPECT_TRUE(desk->monitors().empty());
  EXPECT_TRUE(desk->top_level_windows().empty());
}

// ---- Session: lock state and password fields (private D-Bus session) -----------------------

// A stand-in for a screen saver on the private session bus, answering GetActive (after
// `delay_ms`, as a busy one does).
class FakeScreenSaver {
 public:
  explicit FakeScreenSaver(bool active, int delay_ms = 0) : active_(active), delay_ms_(delay_ms) {
    ctx_ = g_main_context_new();
    thread_ = std::thread([this] { loop(); });
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 5s, [&] { return owned_ != 0; });
  }
  ~FakeScreenSaver() {
    g_main_context_invoke(
        ctx_,
        [](gpointer p) -> gboolean {
          g_main_loop_quit(static_cast<FakeScreenSaver*>(p)->loop_);
          return G_SOURCE_REMOVE;
        },
        this);
    thread_.join();
    g_main_context_unref(ctx_);
  }
  bool owned() const { return owned_ == 1; }

 private:
  void loop() {
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    static const char* xml =
        "<node><interface name='org.freedesktop.ScreenSaver'>"
        "<method name='GetActive'><arg type='b' direction='out'/></method></interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* inv, gpointer self) {
          auto* saver = static_cast<FakeScreenSaver*>(self);
          if (saver->delay_ms_ <= 0) {
            g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", saver->active_));
            return;
          }
          struct Later {
            GDBusMethodInvocation* inv;
            gboolean active;
          };
          GSource* later = g_timeout_source_new(static_cast<guint>(saver->delay_ms_));
          g_source_set_callback(
              later,
              [](gpointer p) {
                auto* l = static_cast<Later*>(p);
                g_dbus_method_invocation_return_value(l->inv, g_variant_new("(b)", l->active));
                delete l;
                return G_SOURCE_REMOVE;
              },
              new Later{inv, saver->active_}, nullptr);
          g_source_attach(later, saver->ctx_);
          g_source_unref(later);
        },
        nullptr,
        nullptr,
        {}};
    guint reg = 0, own = 0;
    if (c) {
      reg = g_dbus_connection_register_object(c, "/org/freedesktop/ScreenSaver", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
      own = g_bus_own_name_on_connection(
          c, "org.freedesktop.ScreenSaver", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeScreenSaver*>(self)->set_owned(1); },
          [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeScreenSaver*>(self)->set_owned(2); },
          this, nullptr);
    } else {
      set_owned(2);
    }
    g_main_loop_run(loop_);
    if (own) g_bus_unown_name(own);
    if (reg) g_dbus_connection_unregister_object(c, reg);
    if (c) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
  }
  void set_owned(int v) {
    std::lock_guard lk(mu_);
    owned_ = v;
    cv_.notify_all();
  }

  gboolean active_;
  int delay_ms_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int owned_ = 0;
};

TEST(DesktopSession, LockStateFromTheScreenSaver) {
  test::Xvfb x(test::XvfbOptions::with_dbus());
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  auto desk = x11::make_x11_desktop(x.display());
  EXPECT_FALSE(desk->input_desktop_locked());  // nobody answers: not locked
  {
    FakeScreenSaver saver(true);
    ASSERT_TRUE(saver.owned());
    std::this_thread::sleep_for(300ms);  // past the reuse time of the last answer
    // The new answer is asked for off the caller's thread: it comes within a few calls.
    bool locked = false;
    for (int i = 0; i < 100 && !locked; ++i) {
      locked = desk->input_desktop_locked();
      if (!locked) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(locked);
  }
}

// The guard asks the lock state about three times a second while a macro plays. With a screen
// saver that takes 30 ms to answer, none of those questions waits for it once there is a first
// answer: while the answers are in use, the next one is asked for before the last grows old.
TEST(DesktopSession, TheLockQuestionAtTheGuardsPaceWaitsForNoBus) {
  test::Xvfb x(test::XvfbOptions::with_dbus());
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  FakeScreenSaver saver(false, 30);
  ASSERT_TRUE(saver.owned());
  auto desk = x11::make_x11_desktop(x.display());
  EXPECT_FALSE(desk->input_desktop_locked());  // the first answer is waited for
  std::vector<double> took;
  for (int i = 0; i < 9; ++i) {
    std::this_thread::sleep_for(300ms);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(desk->input_desktop_locked());
    took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::string all;
  for (double t : took) all += std::to_string(t) + " ms ";
  std::sort(took.begin(), took.end());
  EXPECT_LT(took[took.size() / 2], 10.0) << all;
}

#ifdef VORN_GTK_ENTRY_APP
// Starts the GTK program and waits until its entry has the focus; gives its window.
Window start_entry_app(std::unique_ptr<test::ChildProcess>& app, bool password) {
  std::vector<std::string> argv = {VORN_GTK_ENTRY_APP};
  if (password) argv.push_back("--password");
  app = std::make_unique<test::ChildProcess>(argv);
  if (!app->ok()) return 0;
  std::string line = app->read_line(20000);
  if (line.rfind("ready ", 0) != 0) return 0;
  return static_cast<Window>(std::stoul(line.substr(6)));
}

TEST(DesktopSession, PasswordFieldOfAnotherProgram) {
  test::Xvfb x(test::XvfbOptions::with_dbus());
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  auto desk = x11::make_x11_desktop(x.display());
  std::unique_ptr<test::ChildProcess> app;
  Window w = start_entry_app(app, true);
  ASSERT_NE(w, 0u) << "the GTK program did not get the focus";

  // The GTK program's window as the desktop describes it.
  EXPECT_EQ(desk->foreground_window(), w);
  auto info = desk->window_info(w);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->cls, "VornTestGtkEntry");
  EXPECT_EQ(info->exe, "vorn-test-gtk-entry");
  EXPECT_EQ(info->pid, static_cast<uint32_t>(app->pid()));
  EXPECT_FALSE(desk->is_own_window(w));

  auto probe = desk->open_password_probe();
  ASSERT_NE(probe, nullptr);
  bool seen = false;
  for (int i = 0; i < 40 && !seen; ++i) {  // the program registers with AT-SPI shortly after start
    seen = probe->focused_is_password();
    if (!seen) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(seen);
}

TEST(DesktopSession, VisibleEntryIsNoPasswordField) {
  test::Xvfb x(test::XvfbOptions::with_dbus());
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  auto desk = x11::make_x11_desktop(x.display());
  std::unique_ptr<test::ChildProcess> app;
  ASSERT_NE(start_entry_app(app, false), 0u);
  auto probe = desk->open_password_probe();
  ASSERT_NE(probe, nullptr);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(probe->focused_is_password());
}
#endif

// Without any accessibility bus no probe can be had: the recorder then refuses to record
// instead of storing typed passwords.
TEST(DesktopSession, NoAccessibilityBusMeansNoProbe) {
  test::Xvfb x;  // no session bus at all
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  auto desk = x11::make_x11_desktop(x.display());
  EXPECT_EQ(desk->open_password_probe(), nullptr);
  EXPECT_FALSE(desk->input_desktop_locked());
}

// A session bus starts the accessibility bus on demand (through its launcher), as the desktop's
// own programs get it.
TEST(DesktopSession, TheSessionBusStartsTheAccessibilityBus) {
  test::Xvfb x(test::XvfbOptions::with_dbus());
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  auto desk = x11::make_x11_desktop(x.display());
  auto probe = desk->open_password_probe();
  ASSERT_NE(probe, nullptr);
  EXPECT_FALSE(probe->focused_is_password());  // no program, no focus
}

// An accessibility bus of its own (as its launcher runs it), announced without a session bus.
// `args`: more dbus-daemon arguments (such as a fixed --address).
class A11yBus {
 public:
  explicit A11yBus(std::vector<std::string> args = {}) : daemon_(argv(std::move(args))) {
    if (daemon_.ok()) address_ = daemon_.read_line(10000);
  }
  const std::string& address() const { return address_; }

 private:
  static std::vector<std::string> argv(std::vector<std::string> more) {
    std::vector<std::string> v = {"/usr/bin/dbus-daemon",
                                  "--config-file=/usr/share/defaults/at-spi2/accessibility.conf", "--nofork",
                                  "--nopidfile", "--print-address=1"};
    v.insert(v.end(), more.begin(), more.end());
    return v;
  }
  test::ChildProcess daemon_;
  std::string address_;
};

TEST(DesktopSession, AccessibilityBusPublishedOnTheDisplay) {
  test::Xvfb x;  // no session bus
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  auto desk = x11::make_x11_desktop(x.display());
  EXPECT_EQ(desk->open_password_probe(), nullptr);
  A11yBus bus;
  ASSERT_FALSE(bus.address().empty());
  TestWindows wins(x.display());
  ASSERT_TRUE(wins.ok());
  XChangeProperty(wins.dpy(), DefaultRootWindow(wins.dpy()), XInternAtom(wins.dpy(), "AT_SPI_BUS", False), XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(bus.address().data()),
                  static_cast<int>(bus.address().size()));
  XSync(wins.dpy(), False);
  auto probe = desk->open_password_probe();
  ASSERT_NE(probe, nullptr);
  EXPECT_FALSE(probe->focused_is_password());
}

TEST(DesktopSession, AccessibilityBusNamedInTheEnvironment) {
  test::Xvfb x;  // no session bus
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  // Named before the bus starts, so that the registry it starts finds the bus the same way.
  std::string address = "unix:path=" + x.runtime_dir() + "/a11y-bus";
  ::setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
  A11yBus bus({"--address=" + address});
  ASSERT_FALSE(bus.address().empty());
  auto desk = x11::make_x11_desktop(x.display());
  auto probe = desk->open_password_probe();
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  EXPECT_NE(probe, nullptr);
  // A named bus that does not answer is not taken.
  ::setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/vorn-a11y", 1);
  EXPECT_EQ(desk->open_password_probe(), nullptr);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
}

// A named accessibility bus (or a session bus) whose daemon takes the connection and never
// answers: the probe is given up within a few seconds, so that a recording that asked for it can
// still end (the recorder waits for its password watcher, which opens the probe).
TEST(DesktopSession, AHungAccessibilityBusIsGivenUp) {
  test::Xvfb x;  // no session bus
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  const char* had = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string session = had ? had : "";
  for (const char* which : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
    SCOPED_TRACE(which);
    test::StalledBus bus(x.runtime_dir() + "/hung-" + which);
    ASSERT_TRUE(bus.ok());
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::setenv(which, bus.address().c_str(), 1);
    std::shared_ptr<Desktop> desk(x11::make_x11_desktop(x.display()));
    // On a thread of its own, which a probe that waits for ever would keep.
    auto opened = std::make_shared<std::promise<bool>>();
    auto got = opened->get_future();
    std::thread([desk, opened] { opened->set_value(desk->open_password_probe() != nullptr); }).detach();
    const bool answered = got.wait_for(10s) == std::future_status::ready;
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    if (had)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_TRUE(answered) << "the probe waits on the bus";  // when the bus goes, it ends
    EXPECT_GE(bus.connections(), 1);
    if (answered) {
      EXPECT_FALSE(got.get());
    }
  }
}

}  // namespace
}  // namespace vorn
