/*
 * Stands in for input capture and for the desktop. A capture source only stores a callback: run
 * blocks its thread until post_quit, while deliver passes events to the callback from whichever
 * thread calls it. The desktop keeps no state of its own; each query locks the shared test desk
 * and answers from what it holds at that moment, so two queries in a row may see different desks.
 */
#include "platform/sim/sim_capture.h"

#include "platform/sim/sim_keys.h"

namespace vorn {

// ---- capture ------------------------------------------------------------------------------

Status SimCapture::install(Callback on_event) {
  std::lock_guard<std::mutex> lk(mu_);
  cb_ = std::move(on_event);
  // quit_ is not reset here, so a post_quit that comes before run is not lost: run then returns at
  // once.
  installed_ = true;
  return {};
}

void SimCapture::run() {
  std::unique_lock<std::mutex> lk(mu_);
  if (!installed_) return;
  cv_.wait(lk, [this] { return quit_; });
}

void SimCapture::post_quit() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

void SimCapture::uninstall() {
  std::lock_guard<std::mutex> lk(mu_);
  cb_ = nullptr;
  installed_ = false;
  // Clearing the flag lets the object be installed and run again. Call this after run has
  // returned: a waiting thread that has not yet seen quit_ set would go on waiting.
  quit_ = false;
}

void SimCapture::deliver(const RawInputEvent& e) {
  Callback cb;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!installed_) return;
    // The callback is copied under the lock and called outside it, so it may itself call post_quit
    // or uninstall without a deadlock. A call already under way can therefore outlast uninstall.
    cb = cb_;
  }
  if (cb) cb(e);
}

std::optional<char32_t> SimCapture::key_to_text(uint64_t, uint16_t vk, uint16_t, bool shift, bool caps) {
  // Layout and scan code play no part; the text depends on the key code, shift and caps only.
  return sim_key_to_text(vk, shift, caps);
}

std::unique_ptr<CaptureSource> make_sim_capture() { return std::make_unique<SimCapture>(); }

// ---- desktop ------------------------------------------------------------------------------

namespace {

WindowInfo info_of(const Win& w) {
  WindowInfo i;
  i.exe = w.exe;
  i.cls = w.cls;
  i.x = w.x;
  i.y = w.y;
  i.w = w.w;
  i.h = w.h;
  i.dpi = w.dpi;
  i.visible = true;
  return i;
}

bool contains(const Win& w, int32_t x, int32_t y) {
  // The right and bottom edges are outside: with x = 100 and w = 50 the columns 100 to 149 belong
  // to the window, and a width of 0 contains nothing. The sums are made in 64 bits so that a
  // window near the int32 limit does not overflow.
  return x >= w.x && y >= w.y && static_cast<int64_t>(x) < static_cast<int64_t>(w.x) + w.w &&
         static_cast<int64_t>(y) < static_cast<int64_t>(w.y) + w.h;
}

}  // namespace

WindowId SimDesktop::window_at(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> lk(desk_.mu);
  const TestDesk& d = desk_.value;
  // The front window is tested first and so answers where both windows cover the point.
  if (d.front && contains(*d.front, x, y)) return kSimFrontWindow;
  if (d.found && contains(*d.found, x, y)) return kSimFoundWindow;
  return kNoWindow;
}

WindowId SimDesktop::foreground_window() {
  std::lock_guard<std::mutex> lk(desk_.mu);
  const TestDesk& d = desk_.value;
  // The flag counts only while a found window exists; without one the answer falls back to the
  // front window.
  if (d.found_in_front && d.found) return kSimFoundWindow;
  return d.front ? kSimFrontWindow : kNoWindow;
}

bool SimDesktop::activate_window(WindowId w) {
  std::lock_guard<std::mutex> lk(desk_.mu);
  TestDesk& d = desk_.value;
  const bool exists = (w == kSimFrontWindow && d.front) || (w == kSimFoundWindow && d.found);
  if (!exists) return false;
  // Activating the front window clears the flag again, so foreground_window follows the last
  // successful activation. A missing window returns earlier and leaves both flag and log
  // untouched.
  d.found_in_front = w == kSimFoundWindow;
  // A full log drops the entry, but the activation still succeeds.
  if (d.log.size() < kTestDeskLogMax) d.log.emplace_back("focus");
  return true;
}

std::optional<WindowInfo> SimDesktop::recording_target() {
  std::lock_guard<std::mutex> lk(desk_.mu);
  const TestDesk& d = desk_.value;
  if (!d.front) return std::nullopt;
  return info_of(*d.front);
}

// Takes no lock here because window_info locks the desk itself; holding the mutex across that call
// would lock it twice.
bool SimDesktop::window_exists(WindowId w) { return window_info(w).has_value(); }

std::optional<WindowInfo> SimDesktop::window_info(WindowId w) {
  std::lock_guard<std::mutex> lk(desk_.mu);
  const TestDesk& d = desk_.value;
  if (w == kSimFrontWindow && d.front) return info_of(*d.front);
  if (w == kSimFoundWindow && d.found) return info_of(*d.found);
  return std::nullopt;
}

std::vector<WindowId> SimDesktop::top_level_windows() {
  // A search for a program's window finds the found window only: the front window stands for
  // the foreground at the start of a recording.
  std::lock_guard<std::mutex> lk(desk_.mu);
  std::vector<WindowId> out;
  if (desk_.value.found) out.push_back(kSimFoundWindow);
  return out;
}

std::vector<MonitorInfo> SimDesktop::monitors() {
  std::lock_guard<std::mutex> lk(desk_.mu);
  std::vector<MonitorInfo> out;
  for (const Mon& m : desk_.value.screens) {
    MonitorInfo i;
    i.x = m.x;
    i.y = m.y;
    i.w = m.w;
    i.h = m.h;
    i.dpi = m.dpi;
    i.main = m.main;
    i.name = "sim";
    out.push_back(i);
  }
  return out;
}

bool SimDesktop::input_desktop_locked() {
  std::lock_guard<std::mutex> lk(desk_.mu);
  return desk_.value.locked;
}

namespace {
class NoPassword : public PasswordProbe {
 public:
  bool focused_is_password() override { return false; }
};
}  // namespace

std::unique_ptr<PasswordProbe> SimDesktop::open_password_probe() { return std::make_unique<NoPassword>(); }

std::unique_ptr<Desktop> make_sim_desktop(TestDeskCell& desk) { return std::make_unique<SimDesktop>(desk); }

}  // namespace vorn
