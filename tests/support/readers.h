#pragma once
// Real programs that read typed text, for the tests of what playback types: an xterm running
// `cat` into a file, and the GTK 3 entry program (tests/tools/gtk_entry.cpp) with
// --echo. Each can be stopped (SIGSTOP) and continued, as a busy program that reads its input
// late. Header-only: only the X11 tests include it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/poll_until.h"
#include "support/xvfb.h"

namespace vorn::test {

class TextReader {
 public:
  virtual ~TextReader() = default;
  virtual bool ok() const = 0;
  virtual const char* name() const = 0;
  // What the program has received so far (UTF-8).
  virtual std::string text() = 0;
  virtual pid_t pid() const = 0;
  // Waits until the received text is `want` (or longer than it), up to `ms`.
  bool wait_text(const std::string& want, int ms) {
    return poll_until([&] { return text().size() >= want.size(); }, ms, 20) && text() == want;
  }
  void stop() { ::kill(pid(), SIGSTOP); }
  void cont() { ::kill(pid(), SIGCONT); }
};

// xterm in raw mode: every byte it turns a key into goes to `cat` and into a file.
class XtermReader : public TextReader {
 public:
  explicit XtermReader(const std::string& display) {
    char tmpl[] = "/tmp/vorn-xterm-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    out_ = dir_ / "typed";
    const std::string script = "stty raw -echo; exec cat > '" + out_.string() + "'";
    proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/env", "LC_ALL=C.UTF-8", "xterm",
                                                                    "-display", display, "-u8", "-geometry",
                                                                    "100x20+0+0", "-e", "sh", "-c", script});
    if (!proc_->ok()) return;
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    // Ready once `cat` has its file and the window is there; then it gets the focus.
    if (!poll_until([&] { return std::filesystem::exists(out_) && (win_ = find_xterm()) != 0; }, 20000, 20)) return;
    XSetInputFocus(dpy_, win_, RevertToPointerRoot, CurrentTime);
    XSync(dpy_, False);
    ready_ = true;
  }
  ~XtermReader() override {
    if (proc_) cont();
    proc_.reset();
    if (dpy_) XCloseDisplay(dpy_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const override { return ready_; }
  const char* name() const override { return "xterm"; }
  pid_t pid() const override { return proc_ ? proc_->pid() : -1; }
  std::string text() override {
    std::ifstream in(out_, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  // The top-level window of class XTerm.
  Window find_xterm() {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) {
        XClassHint hint{};
        if (XGetClassHint(dpy_, kids[i], &hint)) {
          XWindowAttributes wa{};
          if (hint.res_class && std::string(hint.res_class) == "XTerm" && XGetWindowAttributes(dpy_, kids[i], &wa) &&
              wa.map_state == IsViewable)
            found = kids[i];
          if (hint.res_name) XFree(hint.res_name);
          if (hint.res_class) XFree(hint.res_class);
        }
      }
      if (kids) XFree(kids);
    }
    return found;
  }

  std::filesystem::path dir_, out_;
  std::unique_ptr<ChildProcess> proc_;
  Display* dpy_ = nullptr;
  Window win_ = 0;
  bool ready_ = false;
};

// The GTK entry program, which writes its text after every change and the shortcuts it gets
// (a key pressed with Control or Alt: "Control+Alt+t").
class GtkEntryReader : public TextReader {
 public:
  GtkEntryReader(const std::string& display, const std::string& program) {
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "DISPLAY=" + display, program, "--echo", "--shortcuts"});
    if (!proc_->ok()) return;
    ready_ = proc_->read_line(20000).rfind("ready ", 0) == 0;
  }
  ~GtkEntryReader() override {
    if (proc_) cont();
  }
  bool ok() const override { return ready_; }
  const char* name() const override { return "GTK entry"; }
  pid_t pid() const override { return proc_ ? proc_->pid() : -1; }
  std::string text() override {
    read_lines();
    return text_;
  }
  // The shortcuts received so far, in their order.
  std::vector<std::string> shortcuts() {
    read_lines();
    return shortcuts_;
  }

 private:
  void read_lines() {
    for (std::string line; !(line = proc_->read_line(5)).empty();) {
      if (line.rfind("text ", 0) == 0) text_ = line.substr(5);
      if (line.rfind("shortcut ", 0) == 0) shortcuts_.push_back(line.substr(9));
    }
  }

  std::unique_ptr<ChildProcess> proc_;
  std::string text_;
  std::vector<std::string> shortcuts_;
  bool ready_ = false;
};

}  // namespace vorn::test
