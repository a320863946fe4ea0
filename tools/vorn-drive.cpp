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
//                                              one await only, oldest first.
// and writes standard output, one JSON object per line, as things happen:
//   {"id": N, "ok": VALUE} / {"id": N, "err": TEXT}   the answer, exactly as a page gets it
//   {"event": NAME, "payload": VALUE}                 every event emitted to the pages
//   {"shell": OPERATION, "arg": TEXT}                 a window or desktop operation asked of the
//                                                     shell (it has no windows)
//   {"err": TEXT, "line": L}                          a line that is not JSON or names no command
// At the end of input (or when the application is asked to exit) it waits for pending answers,
// runs the exit handler and exits 0.
#include "app/hotkey/hotkeys.h"
#include "app/model/json_reader.h"
#include "app/store/log.h"
#include "base/commands/app_info.h"
#include "base/commands/call.h"
#include "lib/dispatch.h"
#include "lib/startup.h"
#include "lib/task_pool.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace vorn {
namespace {

std::string dump_lenient(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Lines nested deeper than this are refused before they are read (command arguments are held to
// kMaxArgDepth when they are decoded).
constexpr std::size_t kMaxLineDepth = 64;

// The deepest nesting of brackets and braces outside strings.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Every line goes out whole, in the order the writers take the lock. A writer thread of its own
// does the writing, so that emitting an event never blocks an engine thread on a slow reader.
class Output {
 public:
  Output() : writer_([this] { run(); }) { writer_.detach(); }

  void line(std::string text) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      text += '\n';
      queue_.push_back(std::move(text));
    }
    cv_.notify_all();
  }

  // Waits until every line given so far has been written.
  void flush() {
    std::unique_lock<std::mutex> lk(mu_);
    done_cv_.wait(lk, [this] { return queue_.empty() && !writing_; });
    std::fflush(stdout);
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return !queue_.empty(); });
      std::deque<std::string> batch;
      batch.swap(queue_);
      writing_ = true;
      lk.unlock();
      for (const auto& l : batch) std::fwrite(l.data(), 1, l.size(), stdout);
      std::fflush(stdout);
      lk.lock();
      writing_ = false;
      if (queue_.empty()) done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  std::thread writer_;
};

// Events as they were emitted, for the awaits.
class EventLog {
 public:
  void add(const std::string& name, nlohmann::json payload) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      events_.push_back(Event{name, std::move(payload), false});
    }
    cv_.notify_all();
  }

  // Waits for the oldest emission of `name` not yet taken whose payload holds `match`.
  bool await(const std::string& name, const nlohmann::json& match, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(mu_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto& e : events_) {
        if (e.taken || e.name != name || !holds(e.payload, match)) continue;
        e.taken = true;
        return true;
      }
      if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) {
        // One last look: the event may have come with the time-out.
        for (auto& e : events_) {
          if (e.taken || e.name != name || !holds(e.payload, match)) continue;
          e.taken = true;
          return true;
        }
        return false;
      }
    }
  }

 private:
  struct Event {
    std::string name;
    nlohmann::json payload;
    bool taken;
  };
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
};

class DriveShell final : public Shell {
 public:
  DriveShell(Output& out, EventLog& events) : out_(out), events_(events) {}

  void emit(const std::string& event, const nlohmann::json& payload) override {
    out_.line("{\"event\":" + dump_lenient(event) + ",\"payload\":" + dump_lenient(payload) + "}");
    events_.add(event, payload);
  }
  void emit_json_text(const std::string& event, const std::string& json_text) override {
    out_.line("{\"event\":" + dump_lenient(event) + ",\"payload\":" + json_text + "}");
    events_.add(event, nlohmann::json::parse(json_text, nullptr, false));
  }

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

 private:
  void op(const char* what, const std::string& arg) {
    out_.line("{\"shell\":\"" + std::string(what) + "\",\"arg\":" + dump_lenient(arg) + "}");
  }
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

    if (nesting_depth(text) > kMaxLineDepth) return line_error(number, "dong long nhau qua sau", nullptr);
    auto parsed = parse_json_strict(text);
    if (!parsed.ok()) return line_error(number, "dong khong phai JSON: " + parsed.error(), nullptr);
    const nlohmann::json& msg = parsed.value();
    if (!msg.is_object()) return line_error(number, "dong khong phai doi tuong JSON", nullptr);

    if (auto it = msg.find("sleep"); it != msg.end()) {
      if (!it->is_number() || it->get<double>() < 0) return line_error(number, "\"sleep\" can so ms", nullptr);
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::min(it->get<double>(), 3.6e6)));
      return;
    }
    if (auto it = msg.find("await"); it != msg.end()) {
      if (!it->is_string()) return line_error(number, "\"await\" can ten su kien", nullptr);
      double ms = 10000;
      if (auto m = msg.find("ms"); m != msg.end() && m->is_number()) ms = std::clamp(m->get<double>(), 0.0, 3.6e6);
      nlohmann::json match = msg.value("match", nlohmann::json());
      const std::string name = it->get<std::string>();
      if (!events_.await(name, match, std::chrono::milliseconds(static_cast<long long>(ms))))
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

  void finish() { pending_.wait_none(); }

 private:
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

// Reads standard input line by line until its end or until the application is asked to exit.
void read_loop(Driver& driver, DriveShell& shell) {
  std::string buf;
  long number = 0;
  char chunk[65536];
  bool eof = false;
  while (!eof && !shell.exit_requested()) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) continue;
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) {
      eof = true;
    } else {
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = buf.find('\n', start);
      if (nl == std::string::npos) break;
      driver.handle_line(buf.substr(start, nl - start), ++number);
      start = nl + 1;
      if (shell.exit_requested()) break;
    }
    buf.erase(0, start);
    if (shell.exit_requested()) break;
  }
  if (eof && !buf.empty() && !shell.exit_requested()) driver.handle_line(buf, ++number);
}

// Never destroyed: threads of the engine may still use them while the process ends.
Output* g_out = nullptr;
EventLog* g_events = nullptr;
DriveShell* g_shell = nullptr;
Driver* g_driver = nullptr;

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
  using namespace vorn;
  (void)start_instant();
  std::vector<std::string> args(argv, argv + argc);

  g_out = new Output();
  g_events = new EventLog();
  g_shell = new DriveShell(*g_out, *g_events);
  DriveShell* shell = g_shell;

  if (auto ready = start_native_side(*shell, args); !ready.ok()) {
    g_out->flush();
    std::fprintf(stderr, "khong chay duoc app: %s\n", ready.error().c_str());
    return 1;
  }

  g_driver = new Driver(*g_out, *g_events, *shell);
  Driver* driver = g_driver;
  read_loop(*driver, *shell);
  driver->finish();
  command_pool().wait_idle();
  exit_handler(*shell);
  wait_hotkey_workers();
  g_out->flush();
  return 0;
}
