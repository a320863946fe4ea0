#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace vorn::test {
namespace {

using Clock = std::chrono::steady_clock;

// The present environment with some variables replaced (value nullptr: removed), as the
// "NAME=value" strings that execve takes.
std::vector<std::string> env_with(const std::vector<std::pair<std::string, const char*>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string s = *e;
    bool replaced = false;
    for (auto& [name, value] : changes) {
      if (s.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) out.push_back(std::move(s));
  }
  for (auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + value);
  }
  return out;
}

std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts argv with env; the child's stdout goes to out_fd (or /dev/null when -1), stderr to
// /dev/null; keep_fd stays open in the child. The child gets a process group of its own.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int out_fd, int keep_fd) {
  auto av = cstrs(argv);
  auto ev = cstrs(env);
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  // Ends with the test, even when the test dies without running its destructors (the signal
  // comes when the forking thread ends: fixtures are made on the test's main thread).
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int devnull = open("/dev/null", O_RDWR);
  dup2(devnull, 0);
  dup2(out_fd >= 0 ? out_fd : devnull, 1);
  dup2(devnull, 2);
  if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
  execve(av[0], av.data(), ev.data());
  _exit(127);
}

// Reads until a newline or the deadline; gives the line without the newline. What was read of
// a line that the deadline cut stays in `partial` for the next call.
std::string read_line_fd(int fd, int timeout_ms, std::string& partial) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (auto end = partial.find('\n'); end != std::string::npos) {
      std::string line = partial.substr(0, end);
      partial.erase(0, end + 1);
      return line;
    }
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return {};
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return {};
    partial.append(chunk, static_cast<std::size_t>(n));
  }
}

// The same for a descriptor read once: nothing is kept past the line.
std::string read_line_fd(int fd, int timeout_ms) {
  std::string partial;
  return read_line_fd(fd, timeout_ms, partial);
}

// Ends a process group: SIGTERM, up to 2 s, then SIGKILL; reaps the leader.
void stop_group(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      kill(-pid, SIGKILL);  // whatever the leader left in its group
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int st;
  waitpid(pid, &st, 0);
}

}  // namespace

Xvfb::Xvfb(XvfbOptions opts) {
  char tmpl[] = "/tmp/vorn-xdg-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return;
  }
  runtime_dir_ = tmpl;
  chmod(tmpl, 0700);

  std::string screen =
      std::to_string(opts.width) + "x" + std::to_string(opts.height) + "x" + std::to_string(opts.depth);
  for (int attempt = 0; attempt < 5 && xvfb_pid_ < 0; ++attempt) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    std::vector<std::string> argv = {
        "/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp", "-screen", "0", screen};
    for (auto& a : opts.extra_args) argv.push_back(a);
    pid_t pid = spawn(argv, env_with({}), -1, fds[1]);
    close(fds[1]);
    std::string num = pid > 0 ? read_line_fd(fds[0], 15000) : std::string();
    close(fds[0]);
    if (num.empty()) {
      stop_group(pid);
      error_ = "Xvfb did not start";
      continue;
    }
    int n = std::atoi(num.c_str());
    // The display number is ours only if a lock file, when there is one, names our server
    // (with -displayfd this Xvfb claims its number through the socket and writes none).
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long lock_pid = pid;
    if (lock) lock >> lock_pid;
    if (lock_pid != pid) {
      stop_group(pid);
      error_ = "Xvfb lock file names another server";
      continue;
    }
    error_.clear();
    xvfb_pid_ = pid;
    number_ = n;
    display_ = ":" + std::to_string(n);
  }
  if (xvfb_pid_ < 0) return;

  if (opts.dbus) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    std::vector<std::string> argv = {"/usr/bin/dbus-daemon",
                                     "--session",
                                     "--nofork",
                                     "--nopidfile",
                                     "--address=unix:path=" + runtime_dir_ + "/bus",
                                     "--print-address=" + std::to_string(fds[1])};
    auto env = env_with({{"DISPLAY", display_.c_str()},
                         {"XDG_RUNTIME_DIR", runtime_dir_.c_str()},
                         {"DBUS_SESSION_BUS_ADDRESS", nullptr},
                         {"AT_SPI_BUS_ADDRESS", nullptr}});
    dbus_pid_ = spawn(argv, env, -1, fds[1]);
    close(fds[1]);
    dbus_address_ = dbus_pid_ > 0 ? read_line_fd(fds[0], 10000) : std::string();
    close(fds[0]);
    if (dbus_address_.empty()) error_ = "dbus-daemon did not start";
  }
}

void Xvfb::stop() {
  stop_group(dbus_pid_);
  stop_group(xvfb_pid_);
  dbus_pid_ = xvfb_pid_ = -1;
}

Xvfb::~Xvfb() {
  stop();
  if (!runtime_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(runtime_dir_, ec);
  }
}

void Xvfb::apply_env() const {
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  unsetenv("AT_SPI_BUS_ADDRESS");
  // Without a session bus of its own the desktop has none at all: "disabled:" keeps D-Bus from
  // starting one through the display (X11 autolaunch, where dbus-x11 is installed).
  setenv("DBUS_SESSION_BUS_ADDRESS", dbus_address_.empty() ? "disabled:" : dbus_address_.c_str(), 1);
}

// ---- ChildProcess ------------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = spawn(argv, env_with({}), fds[1], -1);
  close(fds[1]);
  out_fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exited_) stop_group(pid_);
  if (out_fd_ >= 0) close(out_fd_);
}

bool ChildProcess::running() {
  if (pid_ <= 0 || exited_) return false;
  int st;
  if (waitpid(pid_, &st, WNOHANG) == pid_) exited_ = true;
  return !exited_;
}

std::string ChildProcess::read_line(int timeout_ms) {
  if (out_fd_ < 0) return {};
  return read_line_fd(out_fd_, timeout_ms, buf_);
}

// ---- FakeUser ----------------------------------------------------------------------------------

namespace {
Display* D(void* p) { return static_cast<Display*>(p); }
XDevice* Dev(void* p) { return static_cast<XDevice*>(p); }

XDevice* open_device_named(Display* dpy, const char* name) {
  int n = 0;
  XDeviceInfo* list = XListInputDevices(dpy, &n);
  XID id = 0;
  bool found = false;
  for (int i = 0; i < n; ++i) {
    if (list[i].name && std::strcmp(list[i].name, name) == 0) {
      id = list[i].id;
      found = true;
    }
  }
  if (list) XFreeDeviceList(list);
  return found ? XOpenDevice(dpy, id) : nullptr;
}
}  // namespace

FakeUser::FakeUser(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return;
  dpy_ = dpy;
  mouse_ = open_device_named(dpy, "Xvfb mouse");
  keyboard_ = open_device_named(dpy, "Xvfb keyboard");
}

FakeUser::~FakeUser() {
  if (!dpy_) return;
  if (mouse_) XCloseDevice(D(dpy_), Dev(mouse_));
  if (keyboard_) XCloseDevice(D(dpy_), Dev(keyboard_));
  XCloseDisplay(D(dpy_));
}

void FakeUser::sync() {
  if (dpy_) XSync(D(dpy_), False);
}

void FakeUser::move(int x, int y) {
  if (!mouse_) return;
  int axes[2] = {x, y};
  XTestFakeDeviceMotionEvent(D(dpy_), Dev(mouse_), False, 0, axes, 2, CurrentTime);
  sync();
}

void FakeUser::button(int b, bool press) {
  if (!mouse_) return;
  XTestFakeDeviceButtonEvent(D(dpy_), Dev(mouse_), static_cast<unsigned>(b), press, nullptr, 0, CurrentTime);
  sync();
}

void FakeUser::click(int b) {
  button(b, true);
  button(b, false);
}

void FakeUser::key(unsigned keycode, bool press) {
  if (!keyboard_) return;
  XTestFakeDeviceKeyEvent(D(dpy_), Dev(keyboard_), keycode, press, nullptr, 0, CurrentTime);
  sync();
}

void FakeUser::tap(unsigned keycode) {
  key(keycode, true);
  key(keycode, false);
}

unsigned FakeUser::keycode_of(unsigned long keysym) {
  if (!dpy_) return 0;
  return XKeysymToKeycode(D(dpy_), static_cast<KeySym>(keysym));
}

void FakeUser::inject_move(int x, int y) {
  if (!dpy_) return;
  XTestFakeMotionEvent(D(dpy_), -1, x, y, CurrentTime);
  sync();
}

void FakeUser::inject_button(int b, bool press) {
  if (!dpy_) return;
  XTestFakeButtonEvent(D(dpy_), static_cast<unsigned>(b), press, CurrentTime);
  sync();
}

void FakeUser::inject_key(unsigned keycode, bool press) {
  if (!dpy_) return;
  XTestFakeKeyEvent(D(dpy_), keycode, press, CurrentTime);
  sync();
}

}  // namespace vorn::test
