// vorn-drive: the native side without a window, driven by JSON lines.
//
// It starts as the program does (data folder, log, settings, database, hotkeys; APP_DATA_DIR and
// VORN_MACRO_NO_INPUT as usual) and then reads standard input, one JSON object per line:
//   {"id": N, "cmd": NAME, "args": {...}}      calls a command through the page dispatcher
//                                              ("window": LABEL makes it come from that window)
//   {"sleep": MS}                              pauses reading
//   {"await": EVENT, "ms": T}                  pauses reading until EVENT has been emitted, or
//                                              writes {"timeout": EVENT} after T ms (default
//                                              10000); "match": {...} waits for a payload that
//                                              holds those members. Each emission is taken by
//                                              one await only, oldest first. An emission that
//                                              came before its await line was read still counts:
//                                              the driver keeps the latest emissions not yet
//                                              taken (at most 1024 of them and 2 MiB of payload;
//                                              older ones are dropped first), so an await for an
//                                              event further back than that times out.
// and writes standard output, one JSON object per line, as things happen:
//   {"id": N, "ok": VALUE} / {"id": N, "err": TEXT}   the answer, exactly as a page gets it
//   {"event": NAME, "payload": VALUE}                 every event emitted to the pages
//   {"shell": OPERATION, "arg": TEXT}                 a window or desktop operation asked of the
//                                                     shell (it has no windows)
//   {"err": TEXT, "line": L}                          a line that is not JSON or names no command,
//                                                     or is longer than 5 MiB (it is skipped)
//   {"dropped": N}                                    N events or shell operations were dropped:
//                                                     at most 8 MiB wait for the reader; answers
//                                                     wait for room (and the reading of input
//                                                     with them), events are dropped
// Lines go out in the order they were queued; an answer that waits for room is queued once it
// fits, after the events that found room meanwhile.
// At the end of input (or when the application is asked to exit, also by SIGTERM, SIGINT or
// SIGHUP, which interrupt a pending "sleep" or "await") it waits for pending answers, runs the
// exit handler (a playback stops and releases what it holds, a recording is stored) and exits 0.
// A second vorn-drive on the same data folder is refused (status 1).
#include "engine/hotkey/hotkeys.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "commands/app/app_info.h"
#include "commands/app/call.h"
#include "startup/dispatch.h"
#include "startup/exit_signals.h"
#include "startup/startup.h"
#include "startup/task_pool.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace vorn {
namespace {

// The longest input line read: the largest document (an import's 5 MiB).
constexpr std::size_t kMaxLine = 5u << 20;

std::string dump_lenient(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Every line goes out whole, in the order it was queued. A writer thread of its own does the
// writing, so that emitting an event never blocks an engine thread on a slow reader. What waits
// for the reader is bounded (kMaxQueued bytes, one line always fits): an answer or a line of the
// driver's own waits for room, so that a reader that stalls stops the reading of input; an event
// or a shell operation, which engine threads send, is dropped instead, and the number dropped is
// written once there is room again. A line that waits for room is queued only when it fits: the
// events, shell operations and other waiting lines that fit before it go out first, so an answer
// can come after events emitted later than it was given (readers match answers by id).
class Output {
 public:
  static constexpr std::size_t kMaxQueued = 8u << 20;

  Output() : writer_([this] { run(); }) {}
  ~Output() {
    flush();
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    writer_.join();
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // A line that must not be lost: waits until there is room for it (lines that fit meanwhile go
  // first).
  void line(std::string text) {
    std::unique_lock<std::mutex> lk(mu_);
    room_cv_.wait(lk, [&] { return fits(text.size() + 1); });
    push(std::move(text));
  }

  // A line that may be lost: dropped (and counted) when there is no room for it.
  void droppable(std::string text) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!fits(text.size() + 1)) {
      ++dropped_;
      return;
    }
    push(std::move(text));
  }

  // Waits until every line given so far has been written.
  void flush() {
    std::unique_lock<std::mutex> lk(mu_);
    done_cv_.wait(lk, [this] { return queue_.empty() && !writing_; });
    std::fflush(stdout);
  }

 private:
  bool fits(std::size_t bytes) const { return queued_bytes_ == 0 || queued_bytes_ + bytes <= kMaxQueued; }

  // With mu_ held.
  void push(std::string text) {
    if (dropped_ != 0) {
      std::string note = "{\"dropped\":" + std::to_string(dropped_) + "}\n";
      dropped_ = 0;
      queued_bytes_ += note.size();
      queue_.push_back(std::move(note));
    }
    text += '\n';
    queued_bytes_ += text.size();
    queue_.push_back(std::move(text));
    cv_.notify_all();
  }

  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return !queue_.empty() || stop_; });
      if (queue_.empty()) return;
      std::deque<std::string> batch;
      batch.swap(queue_);
      writing_ = true;
      lk.unlock();
      for (auto& l : batch) {
        std::fwrite(l.data(), 1, l.size(), stdout);
        const std::size_t size = l.size();
        std::string().swap(l);
        lk.lock();
        queued_bytes_ -= size;
        lk.unlock();
        room_cv_.notify_all();
      }
      std::fflush(stdout);
      lk.lock();
      writing_ = false;
      if (queue_.empty()) done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable room_cv_;
  std::condition_variable done_cv_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;  // of the lines not yet written, the batch being written included
  std::size_t dropped_ = 0;       // lines dropped since the last one queued
  bool writing_ = false;
  bool stop_ = false;
  std::thread writer_;
};

// The emissions not yet taken by an await, for the awaits: the latest ones only, so that a long
// run does not keep every payload. An await that is pending takes its emission as it comes.
class EventLog {
 public:
  static constexpr std::size_t kMaxEvents = 1024;
  static constexpr std::size_t kMaxBytes = 2u << 20;

  void add(const std::string& name, std::string payload_text) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      bytes_ += name.size() + payload_text.size();
      events_.push_back(Event{name, std::move(payload_text)});
      while (!events_.empty() && (events_.size() > kMaxEvents || bytes_ > kMaxBytes)) drop_oldest();
    }
    cv_.notify_all();
  }

  // Waits for the oldest emission of `name` not yet taken whose payload holds `match`, up to
  // `limit`; `interrupted` is asked every few milliseconds and ends the wait when it says so.
  bool await(const std::string& name, const nlohmann::json& match, std::chrono::milliseconds limit,
             const std::function<bool()>& interrupted) {
    std::unique_lock<std::mutex> lk(mu_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (take(name, match)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      lk.unlock();
      const bool stop = interrupted && interrupted();
      lk.lock();
      if (stop) return take(name, match);
      const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
      cv_.wait_until(lk, slice);
    }
  }

 private:
  struct Event {
    std::string name;
    std::string payload;  // as emitted (JSON text)
  };
  void drop_oldest() {
    bytes_ -= events_.front().name.size() + events_.front().payload.size();
    events_.pop_front();
  }
  // Takes the oldest matching emission (the lock is held).
  bool take(const std::string& name, const nlohmann::json& match) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->name != name) continue;
      if (match.is_object() && !holds(nlohmann::json::parse(it->payload, nullptr, false), match)) continue;
      bytes_ -= it->name.size() + it->payload.size();
      events_.erase(it);
      return true;
    }
    return false;
  }
  static bool holds(const nlohmann::json& payload, const nlohmann::json& match) {
    if (!match.is_object()) return true;
    if (!payload.is_object()) return match.empty();
    for (auto it = match.begin(); it != match.end(); ++it) {
      auto p = payload.find(it.key());
      if (p == payload.end() || *p != it.value()) return false;
    }
    return true;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  std::size_t bytes_ = 0;
};

class DriveShell final : public Shell {
 public:
  DriveShell(Output& out, EventLog& events) : out_(out), events_(events) {}

  void emit(const std::string& event, const nlohmann::json& payload) override {
    emit_text(event, dump_lenient(payload));
  }
  void emit_json_text(const std::string& event, const std::string& json_text) override { emit_text(event, json_text); }

  // No windows: every window operation is written out and changes nothing.
  void window_show(const std::string& label) override { op("window_show", label); }
  void window_show_inactive(const std::string& label) override { op("window_show_inactive", label); }
  void window_hide(const std::string& label) override { op("window_hide", label); }
  void window_minimize(const std::string& label) override { op("window_minimize", label); }
  void window_toggle_maximize(const std::string& label) override { op("window_toggle_maximize", label); }
  void window_close(const std::string& label) override {
    op("window_close", label);
    // The close request reaches the main window's close handling as on the desktop.
    (void)on_close_requested(*this, label);
  }
  std::string create_window(const std::string& label) override {
    op("create_window", label);
    return {};
  }
  std::string open_uri(const std::string& uri) override {
    op("open_uri", uri);
    return {};
  }
  void request_exit() override {
    op("request_exit", "0");
    exit_requested_.store(true);
  }
  // File dialogs answer as cancelled (the defaults).

  bool exit_requested() const { return exit_requested_.load(); }

  // From here on nothing is written or kept: the output and the event log are about to go.
  // Threads of the engine that outlive the driver may still call the shell.
  void close() {
    std::lock_guard<std::mutex> lk(use_mu_);
    closed_ = true;
  }

 private:
  void emit_text(const std::string& event, std::string payload_text) {
    std::lock_guard<std::mutex> lk(use_mu_);
    if (closed_) return;
    out_.droppable("{\"event\":" + dump_lenient(event) + ",\"payload\":" + payload_text + "}");
    events_.add(event, std::move(payload_text));
  }
  void op(const char* what, const std::string& arg) {
    std::lock_guard<std::mutex> lk(use_mu_);
    if (closed_) return;
    out_.droppable("{\"shell\":\"" + std::string(what) + "\",\"arg\":" + dump_lenient(arg) + "}");
  }
  std::mutex use_mu_;
  bool closed_ = false;
  Output& out_;
  EventLog& events_;
  std::atomic<bool> exit_requested_{false};
};

class Pending {
 public:
  void begin() {
    std::lock_guard<std::mutex> lk(mu_);
    ++n_;
  }
  void end() {
    std::lock_guard<std::mutex> lk(mu_);
    if (--n_ == 0) cv_.notify_all();
  }
  void wait_none() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long n_ = 0;
};

class Driver {
 public:
  Driver(Output& out, EventLog& events, DriveShell& shell) : out_(out), events_(events), shell_(shell) {}

  void handle_line(const std::string& raw, long number) {
    std::string_view text(raw);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::size_t lead = 0;
    while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t')) ++lead;
    text.remove_prefix(lead);
    if (text.empty()) return;

    if (json_text_nesting(text) > kMaxTextNesting) return line_error(number, "dong long nhau qua sau", nullptr);
    auto parsed = parse_json_strict(text);
    if (!parsed.ok()) return line_error(number, "dong khong phai JSON: " + parsed.error(), nullptr);
    const nlohmann::json& msg = parsed.value();
    if (!msg.is_object()) return line_error(number, "dong khong phai doi tuong JSON", nullptr);

    if (auto it = msg.find("sleep"); it != msg.end()) {
      if (!it->is_number() || it->get<double>() < 0) return line_error(number, "\"sleep\" can so ms", nullptr);
      pause_for(std::chrono::duration<double, std::milli>(std::min(it->get<double>(), 3.6e6)));
      return;
    }
    if (auto it = msg.find("await"); it != msg.end()) {
      if (!it->is_string()) return line_error(number, "\"await\" can ten su kien", nullptr);
      double ms = 10000;
      if (auto m = msg.find("ms"); m != msg.end() && m->is_number()) ms = std::clamp(m->get<double>(), 0.0, 3.6e6);
      nlohmann::json match = msg.value("match", nlohmann::json());
      const std::string name = it->get<std::string>();
      if (!events_.await(name, match, std::chrono::milliseconds(static_cast<long long>(ms)),
                         [this] { return shell_.exit_requested() || signalled(0); }) &&
          !shell_.exit_requested())
        out_.line("{\"timeout\":" + dump_lenient(name) + "}");
      return;
    }

    const nlohmann::json id = msg.value("id", nlohmann::json());
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return line_error(number, "dong khong co lenh (\"cmd\")", &id);

    CommandCall call;
    call.name = cmd->get<std::string>();
    call.args = msg.value("args", nlohmann::json::object());
    if (auto w = msg.find("window"); w != msg.end() && w->is_string()) call.window = w->get<std::string>();
    call.shell = &shell_;
    const std::string id_text = dump_lenient(id);
    pending_.begin();
    call.responder = Responder([this, id_text](CommandAnswer a) {
      if (a.ok)
        out_.line("{\"id\":" + id_text + ",\"ok\":" + a.body + "}");
      else
        out_.line("{\"id\":" + id_text + ",\"err\":" + dump_lenient(a.body) + "}");
      pending_.end();
    });
    const std::string name = call.name;
    if (!invoke_dispatcher(std::move(call))) {
      // The shell's own answer for a name that is no command.
      out_.line("{\"id\":" + id_text + ",\"err\":" + dump_lenient(unknown_command_text(name)) +
                ",\"line\":" + std::to_string(number) + "}");
      pending_.end();
    }
  }

  // A line longer than kMaxLine, refused unread.
  void line_too_long(long number) {
    line_error(number, "dong dai qua " + std::to_string(kMaxLine) + " byte, bo qua", nullptr);
  }

  void finish() { pending_.wait_none(); }

  // Waits up to `ms` for an exit signal; when one came, the application is asked to exit and
  // the answer is true.
  bool signalled(int ms) {
    const int fd = exit_signal_fd();
    if (fd < 0) {
      if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    const int signo = take_exit_signal();
    if (signo == 0) return false;
    exit_on_signal(shell_, signo);
    return true;
  }

 private:
  // A "sleep" line: ends early when the application is asked to exit.
  void pause_for(std::chrono::duration<double, std::milli> length) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(length);
    while (!shell_.exit_requested()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return;
      if (signalled(static_cast<int>(std::min<long long>(left, 50)))) return;
    }
  }

  void line_error(long number, const std::string& text, const nlohmann::json* id) {
    std::string s = "{";
    if (id && !id->is_null()) s += "\"id\":" + dump_lenient(*id) + ",";
    s += "\"err\":" + dump_lenient("dong " + std::to_string(number) + ": " + text) +
         ",\"line\":" + std::to_string(number) + "}";
    out_.line(s);
  }

  Output& out_;
  EventLog& events_;
  DriveShell& shell_;
  Pending pending_;
};

// Reads standard input line by line until its end or until the application is asked to exit
// (by a command or by an exit signal, which is read here from its pipe). Each read's new bytes
// are searched once for line ends; a line that grows past kMaxLine is refused as soon as it does,
// and the rest of it, up to its end, is read and dropped.
void read_loop(Driver& driver, DriveShell& shell) {
  std::string line;       // the start of the line being read
  bool skipping = false;  // the line being read is past the limit
  long number = 0;
  char chunk[65536];
  bool eof = false;
  while (!eof && !shell.exit_requested()) {
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {exit_signal_fd(), POLLIN, 0}};
    int r = ::poll(p, p[1].fd >= 0 ? 2 : 1, 50);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].fd >= 0 && (p[1].revents & POLLIN)) {
      if (driver.signalled(0)) break;
    }
    if (r == 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) eof = true;
    std::string_view data(chunk, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    while (!data.empty() && !shell.exit_requested()) {
      const std::size_t nl = data.find('\n');
      const std::size_t piece = nl == std::string_view::npos ? data.size() : nl;
      if (!skipping && line.size() + piece > kMaxLine) {
        skipping = true;
        std::string().swap(line);
        driver.line_too_long(++number);
      }
      if (!skipping) line.append(data.substr(0, piece));
      if (nl == std::string_view::npos) break;
      data.remove_prefix(nl + 1);
      if (skipping) {
        skipping = false;
        continue;
      }
      driver.handle_line(line, ++number);
      line.clear();
    }
    if (shell.exit_requested()) break;
  }
  if (eof && !skipping && !line.empty() && !shell.exit_requested()) driver.handle_line(line, ++number);
}

// The shell is never destroyed: threads of the engine that outlive the driver (the delayed
// showing, for one) may still call it; it writes nothing once closed.
DriveShell* g_shell = nullptr;

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
  using namespace vorn;
  (void)start_instant();
  // First, so that a signal during the start-up is kept and ends the program once it runs.
  (void)install_exit_signals();
  std::vector<std::string> args(argv, argv + argc);

  auto out = std::make_unique<Output>();
  auto events = std::make_unique<EventLog>();
  g_shell = new DriveShell(*out, *events);
  DriveShell* shell = g_shell;

  if (auto ready = start_native_side(*shell, args); !ready.ok()) {
    shell->close();
    out->flush();
    std::fprintf(stderr, "khong chay duoc app: %s\n", ready.error().c_str());
    return 1;
  }

  auto driver = std::make_unique<Driver>(*out, *events, *shell);
  read_loop(*driver, *shell);
  driver->finish();
  command_pool().wait_idle();
  exit_handler();
  wait_hotkey_workers();
  shell->close();
  driver.reset();
  events.reset();
  out.reset();  // writes what is left
  return 0;
}
