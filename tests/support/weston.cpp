#include "support/weston.h"

#include <X11/Xlib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/poll_until.h"

namespace vorn::test {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Weston::Weston(Backend backend) {
  char tmpl[] = "/tmp/vorn-wl-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return;
  }
  runtime_dir_ = tmpl;
  ::chmod(tmpl, 0700);
  if (backend == Backend::nested) {
    host_ = std::make_unique<Xvfb>();
    if (!host_->ok()) {
      error_ = "the host Xvfb: " + host_->error();
      return;
    }
  }
  // XWayland takes the first display number without a lock file and a socket; one that another
  // server takes at the same moment is given up and tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start("vorn-wl-" + std::to_string(attempt))) return;
    stop();
  }
}

Weston::~Weston() {
  stop();
  host_.reset();
  std::error_code ec;
  if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ec);
}

std::string Weston::log() const { return read_file(runtime_dir_ + "/weston.log"); }

bool Weston::start(const std::string& socket) {
  socket_ = socket;
  x_display_.clear();
  const std::string log_path = runtime_dir_ + "/weston.log";
  std::filesystem::remove(log_path);
  // The compositor sees none of the test's own session: the Wayland variables are its own, and
  // only the nested one has an X display (its host's).
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "WAYLAND_DISPLAY", "-u", "WAYLAND_SOCKET"};
  if (host_)
    argv.push_back("DISPLAY=" + host_->display());
  else
    argv.insert(argv.end(), {"-u", "DISPLAY"});
  argv.insert(argv.end(), {"XDG_RUNTIME_DIR=" + runtime_dir_, "/usr/bin/weston",
                           host_ ? "--backend=x11-backend.so" : "--backend=headless-backend.so", "--xwayland",
                           "--socket=" + socket, "--no-config", "--log=" + log_path, "--width=1280", "--height=800"});
  if (host_) argv.push_back("--use-pixman");
  weston_ = std::make_unique<ChildProcess>(argv);
  if (!weston_->ok()) {
    error_ = "weston did not start";
    return false;
  }
  // Its log names XWayland's display once the X sockets listen.
  const std::string mark = "xserver listening on display :";
  int number = -1;
  const bool listening = poll_until(
      [&] {
        const std::string text = read_file(log_path);
        const auto at = text.find(mark);
        if (at == std::string::npos) return !weston_->running();
        number = std::atoi(text.c_str() + at + mark.size());
        return true;
      },
      20000, 20);
  if (!listening || number < 0) {
    error_ = "weston gave no X display:\n" + log();
    return false;
  }
  // The number is ours when its lock file names this weston.
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  long lock_pid = -1;
  lock >> lock_pid;
  if (lock_pid != weston_->pid()) {
    error_ = "the lock file of display :" + std::to_string(number) + " names another server";
    return false;
  }
  x_display_ = ":" + std::to_string(number);
  // The first client starts XWayland; it answers once it runs.
  Display* dpy = XOpenDisplay(x_display_.c_str());
  if (!dpy) {
    error_ = "XWayland did not answer on " + x_display_ + ":\n" + log();
    return false;
  }
  XCloseDisplay(dpy);
  error_.clear();
  return true;
}

void Weston::stop() { weston_.reset(); }

}  // namespace vorn::test
