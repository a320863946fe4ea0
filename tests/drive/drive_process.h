#pragma once
// The built vorn-drive program, started with pipes on its standard input and output, driven as a
// script drives it: lines in, JSON lines out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace vorn::test {

using nlohmann::json;

// $VORN_BINARY_DIR/vorn-drive; without the variable, the build folder above this test program
// (<build>/tests/test_drive).
inline std::string drive_binary() {
  if (const char* dir = std::getenv("VORN_BINARY_DIR"); dir && *dir) return std::string(dir) + "/vorn-drive";
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return (self.parent_path().parent_path() / "vorn-drive").string();
  return "./vorn-drive";
}

inline std::filesystem::path temp_folder(const char* stem) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  char* made = ::mkdtemp(tmpl.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Drive {
 public:
  // `env` entries are set in the child (an empty value removes the variable). `stderr_file`: the
  // child's standard error goes to that file (created or emptied). `wrapper`: a program (with its
  // arguments) that runs the driver, e.g. setpriv to run it as another user.
  Drive(const std::map<std::string, std::string>& env, const std::vector<std::string>& args = {},
        const std::string& stderr_file = {}, const std::vector<std::string>& wrapper = {}) {
    // A driver that ended early must fail the test, not kill it.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (!stderr_file.empty()) {
        const int fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::dup2(fd, 2);
      }
      for (const auto& [k, v] : env) {
        if (v.empty())
          ::unsetenv(k.c_str());
        else
          ::setenv(k.c_str(), v.c_str(), 1);
      }
      std::vector<std::string> argv_s = wrapper;
      argv_s.push_back(drive_binary());
      argv_s.insert(argv_s.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : argv_s) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Drive() {
    close_input();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Sends `sig` to the driver.
  void signal(int sig) {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
  }

  void send_raw(const std::string& bytes) {
    std::size_t done = 0;
    while (in_ >= 0 && done < bytes.size()) {
      ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  void send(const json& line) { send_raw(line.dump() + "\n"); }
  // Sends a command; gives its id.
  int cmd(const std::string& name, json args = json::object(), const std::string& window = "") {
    const int id = next_id_++;
    json line = {{"id", id}, {"cmd", name}, {"args", std::move(args)}};
    if (!window.empty()) line["window"] = window;
    send(line);
    return id;
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The first output line (from the start) that satisfies `pred` and was not taken before;
  // waits up to `ms` for it. It is taken.
  std::optional<json> take(const std::function<bool(const json&)>& pred, int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::size_t from = 0;
    for (;;) {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (taken_.count(i) || !pred(lines_[i])) continue;
        taken_.insert(i);
        return lines_[i];
      }
      from = 0;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      read_more(static_cast<int>(std::min<long long>(left, 100)));
      if (out_ < 0 && std::chrono::steady_clock::now() < end) {
        // The output has ended: one last look.
        for (std::size_t i = 0; i < lines_.size(); ++i)
          if (!taken_.count(i) && pred(lines_[i])) {
            taken_.insert(i);
            return lines_[i];
          }
        return std::nullopt;
      }
    }
  }
  // The answer to command `id`.
  std::optional<json> answer(int id, int ms = 15000) {
    return take(
        [id](const json& l) {
          return l.is_object() && l.contains("id") && l["id"] == id && (l.contains("ok") || l.contains("err"));
        },
        ms);
  }
  json ok(int id) {
    auto a = answer(id);
    EXPECT_TRUE(a && a->contains("ok")) << (a ? a->dump() : "no answer to " + std::to_string(id));
    return a && a->contains("ok") ? (*a)["ok"] : json("<failed>");
  }
  std::string err(int id) {
    auto a = answer(id);
    EXPECT_TRUE(a && a->contains("err")) << (a ? a->dump() : "no answer to " + std::to_string(id));
    return a && a->contains("err") && (*a)["err"].is_string() ? (*a)["err"].get<std::string>() : "<no err>";
  }
  json call_ok(const std::string& name, json args = json::object()) { return ok(cmd(name, std::move(args))); }
  std::string call_err(const std::string& name, json args = json::object()) { return err(cmd(name, std::move(args))); }

  // The payload of the oldest emission of `name` (satisfying `pred`) not taken before.
  std::optional<json> event(const std::string& name, const std::function<bool(const json&)>& pred = nullptr,
                            int ms = 15000) {
    auto got = take(
        [&](const json& l) {
          return l.is_object() && l.contains("event") && l["event"] == name && (!pred || pred(l["payload"]));
        },
        ms);
    return got ? std::optional<json>((*got)["payload"]) : std::nullopt;
  }

  // Waits for the process to end; its exit status, or -1 on time-out.
  int wait_exit(int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      read_more(20);
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        while (read_more(50)) {
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
    }
    return -1;
  }

  const std::vector<json>& all() const { return lines_; }
  // The output line as written (member order kept) that holds the answer to `id`.
  std::string raw_answer(int id) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const auto& l = lines_[i];
      if (l.is_object() && l.contains("id") && l["id"] == id && (l.contains("ok") || l.contains("err")))
        return raw_lines_[i];
    }
    return {};
  }
  std::string transcript() const {
    std::string s;
    for (const auto& l : lines_) s += l.dump() + "\n";
    return s + raw_bad_;
  }

 private:
  // Reads what is there within `ms`; false when nothing more came (time-out or end).
  bool read_more(int ms) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      auto v = json::parse(line, nullptr, false);
      if (v.is_discarded()) {
        raw_bad_ += "NOT JSON: " + line + "\n";
        ADD_FAILURE() << "output line is not JSON: " << line;
      } else {
        lines_.push_back(std::move(v));
        raw_lines_.push_back(line);
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool exited_ = false;
  int next_id_ = 1;
  std::string pending_;
  std::string raw_bad_;
  std::vector<json> lines_;
  std::vector<std::string> raw_lines_;
  std::set<std::size_t> taken_;
};

// macro_play's arguments for the macro `id` played on the screen as it is.
inline json play_on_screen(std::int64_t id) {
  return {{"id", id}, {"opts", {{"window", "screen"}, {"screen", "keep"}}}};
}

// Once the driver is ready, starts the macro `id` on the screen as it is.
inline void start_play(Drive& d, std::int64_t id) {
  ASSERT_TRUE(d.event("macro-hotkeys")) << d.transcript();
  ASSERT_EQ(d.call_ok("macro_play", play_on_screen(id)), json({{"ok", true}})) << d.transcript();
}

}  // namespace vorn::test
