// vorn-drive in a Wayland session (weston with XWayland, started by the test), without the test
// mode: start-up says the session is Wayland, and a recording and a playback end as when the
// hooks cannot start (why "hook", the reason logged) without typing anything into an X11 program
// of the session. An ordinary X server is X11 even when the environment still names a Wayland
// session: there the playback types as anywhere.
#include "drive_macros.h"
#include "drive_process.h"
#include "support/readers.h"
#include "support/weston.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace vorn::test {
namespace {

// One key typed through core XTest on `display`, as the program's injector would type it.
void type_through_xtest(const std::string& display, KeySym sym) {
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  const KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

enum class Server { weston_headless, weston_nested, xvfb };

struct Case {
  const char* name;
  Server server;
  const char* session_type;               // XDG_SESSION_TYPE given to the program ("": none)
  bool wayland_display;                   // WAYLAND_DISPLAY given to the program (on Xvfb a stale "wayland-0")
  std::vector<std::string> session_line;  // parts of the start-up's session line, in order
  std::string why;                        // how the playback ends
  bool reader;                            // an X11 program that reads typed text holds the keyboard focus
};

const std::string kRefused = "[LOI] ly do khong cai duoc hook: phien Wayland: chuot va ban phim cua desktop ngoai tam";

const Case kCases[] = {
    // Headless weston has no seat: only XWayland's output tells, and its X11 windows never get
    // the keyboard focus. The environment of a test (cleared) names no session either.
    {"weston headless, no session variables",
     Server::weston_headless,
     "",
     false,
     {"[INFO] phien Wayland (XWayland: dau ra XWAYLAND0): chuot va ban phim cua desktop ngoai tam, khong ghi va phat "
      "duoc macro; hay dang nhap phien X11\n"},
     "hook",
     false},
    // Nested in an Xvfb, weston has a seat, as a desktop has: XWayland shows its devices, and the
    // reader's window gets the focus.
    {"weston with a seat, the session's variables",
     Server::weston_nested,
     "wayland",
     true,
     {"[INFO] phien Wayland (XWayland: thiet bi xwayland-pointer:", ", thiet bi xwayland-keyboard:",
      ", dau ra XWAYLAND0; ", "moi truong: XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY=vorn-wl-",
      "): chuot va ban phim cua desktop ngoai tam"},
     "hook",
     true},
    // An X11 session whose environment still names a Wayland one: the X server decides.
    {"Xvfb, left-over session variables",
     Server::xvfb,
     "wayland",
     true,
     {"[INFO] phien X11 (moi truong bao Wayland: XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY=wayland-0, nhung may chu X "
      "khong phai XWayland)\n"},
     "done",
     true},
    {"Xvfb, an X11 session's variables", Server::xvfb, "x11", false, {"[INFO] phien X11\n"}, "done", true},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DriveWayland : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // The test's own X11 programs (the reader) speak X11 whatever the runtime folder holds.
    ::setenv("GDK_BACKEND", "x11", 1);
    dir_ = temp_folder("vorn-drive-wl");
    ASSERT_FALSE(dir_.empty());
    const auto ids = store_in_folder(dir_, {card_macro("Types", {Step{0, Act::Text{"xyz"}}})});
    ASSERT_NE(ids[0], 0);
    id_ = ids[0];
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string log_text() const { return read_text(dir_ / "logs" / "app.log"); }

  std::filesystem::path dir_;
  std::int64_t id_ = 0;
};

TEST_P(DriveWayland, StartUpSaysTheSessionAndWaylandEndsRecordingAndPlaybackWithHook) {
  const Case& c = GetParam();
  std::optional<Weston> weston;
  std::optional<Xvfb> xvfb;
  std::string display;
  std::map<std::string, std::string> env = {
      {"APP_DATA_DIR", dir_.string()}, {"VORN_MACRO_NO_INPUT", ""}, {"XDG_SESSION_TYPE", ""}, {"WAYLAND_DISPLAY", ""}};
  if (c.server == Server::xvfb) {
    xvfb.emplace();
    ASSERT_TRUE(xvfb->ok()) << xvfb->error();
    display = xvfb->display();
    if (c.wayland_display) env["WAYLAND_DISPLAY"] = "wayland-0";
  } else {
    weston.emplace(c.server == Server::weston_nested ? Weston::Backend::nested : Weston::Backend::headless);
    ASSERT_TRUE(weston->ok()) << weston->error();
    display = weston->x_display();
    if (c.wayland_display) {
      env["WAYLAND_DISPLAY"] = weston->wayland_display();
      env["XDG_RUNTIME_DIR"] = weston->runtime_dir();
    }
  }
  env["DISPLAY"] = display;
  env["XDG_SESSION_TYPE"] = c.session_type;

  // The reader, and the proof that typed input reaches it on this server: one key through XTest.
  std::unique_ptr<GtkEntryReader> reader;
  if (c.reader) {
    reader = std::make_unique<GtkEntryReader>(display, VORN_GTK_ENTRY_APP);
    ASSERT_TRUE(reader->ok()) << (weston ? weston->log() : "");
    ASSERT_NO_FATAL_FAILURE(type_through_xtest(display, XK_a));
    ASSERT_TRUE(reader->wait_text("a", 10000)) << reader->text();
  }

  Drive d(env);
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d.event("macro-hotkeys")) << d.transcript();
  {
    const std::string log = log_text();
    std::size_t at = log.find("[INFO] khoi dong ");
    ASSERT_NE(at, std::string::npos) << log;
    for (const auto& part : c.session_line) {
      at = log.find(part, at);
      ASSERT_NE(at, std::string::npos) << "\"" << part << "\" in:\n" << log;
    }
  }

  // Everything but the input works: the macro list.
  const json overview = d.call_ok("macro_overview");
  ASSERT_EQ(overview["list"].size(), 1u) << overview.dump();
  EXPECT_EQ(overview["list"][0]["id"], id_);

  // A recording (on Wayland only: on X11 one would start and wait for the user).
  if (c.why == "hook") {
    d.call_ok("settings_set", {{"patch", {{"app", {{"warned", true}}}}}});
    ASSERT_EQ(d.call_ok("macro_record"), json(nullptr)) << d.transcript();
    const auto ended = d.event(
        "macro-state", [](const json& p) { return p.value("state", "") == "idle"; }, 15000);
    ASSERT_TRUE(ended) << d.transcript();
    EXPECT_EQ((*ended)["why"], "hook") << d.transcript();
  }

  // A playback of a text.
  ASSERT_EQ(d.call_ok("macro_play", play_on_screen(id_)), json({{"ok", true}})) << d.transcript();
  const auto played = d.event(
      "macro-state", [](const json& p) { return p.value("state", "") == "idle"; }, 20000);
  ASSERT_TRUE(played) << d.transcript();
  EXPECT_EQ((*played)["why"], c.why) << d.transcript();
  // One that cannot see the user never says it plays (the guard is not promised).
  const bool said_playing = std::any_of(d.all().begin(), d.all().end(), [](const json& l) {
    return l.value("event", "") == "macro-state" && l["payload"].value("state", "") == "play";
  });
  EXPECT_EQ(said_playing, c.why != "hook") << d.transcript();

  // What the playback typed came before a last key typed now: the reader has exactly both.
  if (reader) {
    ASSERT_NO_FATAL_FAILURE(type_through_xtest(display, XK_b));
    const std::string want = c.why == "hook" ? "ab" : "axyzb";
    EXPECT_TRUE(reader->wait_text(want, 10000)) << reader->text();
  }

  const std::string log = log_text();
  EXPECT_EQ(count_of(log, kRefused), c.why == "hook" ? 2u : 0u) << log;
  d.close_input();
  EXPECT_EQ(d.wait_exit(), 0) << d.transcript();
}

INSTANTIATE_TEST_SUITE_P(Sessions, DriveWayland, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

}  // namespace
}  // namespace vorn::test
