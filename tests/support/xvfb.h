#pragma once
// A private X server for one test: Xvfb started with -noreset on a free display, optionally with
// a private D-Bus session bus (for AT-SPI) and always with its own XDG_RUNTIME_DIR, all stopped
// in the destructor. Plus FakeUser, which plays "the user" through Xvfb's own input devices, so
// that what it does looks like real hardware to the program (not like XTEST input).
//
//   vorn::test::Xvfb x(vorn::test::XvfbOptions::with_dbus());
//   ASSERT_TRUE(x.ok()) << x.error();
//   x.apply_env();                       // DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS
//   vorn::test::FakeUser user(x.display());
//   user.move(100, 200); user.click(1);
//
// No X11 types appear here, so that any test can include it.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

struct XvfbOptions {
  int width = 1920;
  int height = 1080;
  int depth = 24;
  bool dbus = false;                    // start a private session bus (dbus-daemon --session) as well
  std::vector<std::string> extra_args;  // more Xvfb arguments

  // Xvfb with a private session bus: Xvfb x(XvfbOptions::with_dbus());
  static XvfbOptions with_dbus() {
    XvfbOptions o;
    o.dbus = true;
    return o;
  }
};

class Xvfb {
 public:
  explicit Xvfb(XvfbOptions opts = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  const std::string& display() const { return display_; }  // ":N"
  int number() const { return number_; }
  const std::string& runtime_dir() const { return runtime_dir_; }
  const std::string& dbus_address() const { return dbus_address_; }  // empty without dbus

  // Sets DISPLAY, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS in this process's environment
  // (children started afterwards inherit them) and removes AT_SPI_BUS_ADDRESS. Without dbus the
  // session bus address is "disabled:": no session bus, neither the real one nor one started on
  // demand.
  void apply_env() const;

  // Ends the server (and the session bus) now, as a crash would; the destructor then only
  // cleans up.
  void stop();

 private:
  std::string error_;
  std::string display_;
  int number_ = -1;
  pid_t xvfb_pid_ = -1;
  pid_t dbus_pid_ = -1;
  std::string runtime_dir_;
  std::string dbus_address_;
};

// A child program started with the present environment; killed (SIGTERM, then SIGKILL) and
// reaped in the destructor.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();  // false once it has exited
  // Reads one line of the child's standard output (without the newline), waiting up to
  // timeout_ms. Empty when none came; what came of a line by then is kept for the next call.
  std::string read_line(int timeout_ms);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buf_;
  bool exited_ = false;
};

// The user at Xvfb's own devices ("Xvfb mouse", "Xvfb keyboard", looked up by name): device-level
// XTest requests whose events carry those devices as their source. Wheel and side buttons exist
// only on the XTEST pointer: `inject_*` sends core XTest input (the source is then the XTEST
// device: "injected by another program"). Every call waits until the server has processed it.
class FakeUser {
 public:
  explicit FakeUser(const std::string& display);
  ~FakeUser();
  FakeUser(const FakeUser&) = delete;
  FakeUser& operator=(const FakeUser&) = delete;
  bool ok() const { return dpy_ != nullptr && mouse_ != nullptr && keyboard_ != nullptr; }

  void move(int x, int y);                // absolute, desktop pixels
  void button(int x_button, bool press);  // X button numbers 1..3
  void click(int x_button);
  void key(unsigned keycode, bool press);  // X keycode
  void tap(unsigned keycode);
  unsigned keycode_of(unsigned long keysym);  // in the present keymap; 0 when none

  // Core XTest ("another program"):
  void inject_move(int x, int y);
  void inject_button(int x_button, bool press);  // 1..9 (4..7 wheel)
  void inject_key(unsigned keycode, bool press);

  void sync();
  void* xdisplay() const { return dpy_; }  // Display*

 private:
  void* dpy_ = nullptr;       // Display*
  void* mouse_ = nullptr;     // XDevice*
  void* keyboard_ = nullptr;  // XDevice*
};

}  // namespace vorn::test
