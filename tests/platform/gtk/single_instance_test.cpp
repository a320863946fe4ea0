// Single instance: the private folder of the socket, the claim and the hand-over, what the
// socket refuses, and that neither another user nor a silent holder can take or stall a start.
#include "platform/gtk/single_instance.h"
#include "support/other_user.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::chmod(tmpl, 0700);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string socket_path() const { return instance_socket_path(dir_.string(), "io.vorn.macro", "/data"); }

  fs::path dir_;
};

// A main context of the test's own (the default one may hold other tests' sources), run on a
// thread of its own while `body` runs.
struct Loop {
  GMainContext* context = g_main_context_new();
  ~Loop() { g_main_context_unref(context); }

  template <typename F>
  void run_while(F body) {
    std::atomic<bool> done{false};
    std::thread loop([&] {
      while (!done) {
        g_main_context_iteration(context, FALSE);
        std::this_thread::sleep_for(2ms);
      }
    });
    body();
    done = true;
    loop.join();
  }
};

// A process of the user `nobody` (tests run as root); `body` gives the child's exit status.
template <typename F>
int as_nobody(F body) {
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) return -1;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// A stream socket connected to the socket file at `path`; -1, with errno of the connect, when
// that fails.
int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

TEST_F(SingleInstance, FolderIsTheRuntimeFolderOnlyWhenItIsPrivate) {
  const unsigned uid = ::getuid();
  const fs::path temp = dir_ / "temp";
  fs::create_directory(temp);
  const std::string fallback = (temp / ("io.vorn.macro-" + std::to_string(uid))).string();
  const fs::path priv = dir_ / "private";
  const fs::path open = dir_ / "open";
  const fs::path link = dir_ / "link";
  fs::create_directory(priv);
  fs::create_directory(open);
  ::chmod(priv.c_str(), 0700);
  ::chmod(open.c_str(), 0755);
  fs::create_directory_symlink(priv, link);
  struct Case {
    const char* what;
    std::optional<std::string> runtime;
    std::string expect;
  } cases[] = {
      {"private", priv.string(), priv.string()},
      {"unset", std::nullopt, fallback},
      {"empty", std::string(), fallback},
      {"relative", std::string("private"), fallback},
      {"others may enter", open.string(), fallback},
      {"symbolic link", link.string(), fallback},
      {"missing", (dir_ / "none").string(), fallback},
  };
  for (const auto& c : cases) {
    auto got = instance_folder(c.runtime ? c.runtime->c_str() : nullptr, "io.vorn.macro", uid, temp.string());
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    EXPECT_EQ(got.value(), c.expect) << c.what;
  }
  struct stat st {};
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A fallback folder that someone else made, or a link in its place, is not used.
  fs::remove(fallback);
  fs::create_directory_symlink(priv, fallback);
  auto linked = instance_folder(nullptr, "io.vorn.macro", uid, temp.string());
  EXPECT_FALSE(linked.ok());
  fs::remove(fallback);
  fs::create_directory(fallback);
  ::chmod(fallback.c_str(), 0700);
  ASSERT_EQ(::chown(fallback.c_str(), uid + 1, static_cast<gid_t>(-1)), 0);
  auto foreign = instance_folder(nullptr, "io.vorn.macro", uid, temp.string());
  ASSERT_FALSE(foreign.ok());
  EXPECT_NE(foreign.error().find("nguoi dung khac"), std::string::npos) << foreign.error();
}

TEST_F(SingleInstance, SocketPathDiffersByDataFolderOnly) {
  const std::string a = instance_socket_path("/run/user/1000", "io.vorn.macro", "/data/a");
  EXPECT_EQ(a.rfind("/run/user/1000/io.vorn.macro.", 0), 0u) << a;
  EXPECT_EQ(a, instance_socket_path("/run/user/1000", "io.vorn.macro", "/data/a"));
  EXPECT_NE(a, instance_socket_path("/run/user/1000", "io.vorn.macro", "/data/b"));
  EXPECT_LT(a.size(), sizeof(sockaddr_un::sun_path));
}

TEST(SingleInstanceMessage, OnlyAnObjectOfTextsIsAHandOver) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_args = "{\"args\":" + std::string(70, '[') + std::string(70, ']') + "}";
  for (const std::string& bad :
       {std::string("{\"cwd\":5}"), std::string("null"), std::string("[]"), std::string("5"),
        std::string("{\"args\":\"x\"}"), std::string("{\"args\":[1]}"), std::string("{\"args\":[\"a\",null]}"),
        std::string("{\"cwd\":null}"), std::string("{\"args\":{}}"), std::string("{"), std::string(""),
        std::string("\xff"), deep, deep_args})
    EXPECT_FALSE(read_hand_over(bad).has_value()) << bad.substr(0, 40);
  auto full = read_hand_over(R"({"args":["vorn-macro","--hidden"],"cwd":"/home/x","more":[1,{"a":2}]})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->args, (std::vector<std::string>{"vorn-macro", "--hidden"}));
  EXPECT_EQ(full->cwd, "/home/x");
  auto empty = read_hand_over("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->args.empty());
  EXPECT_EQ(empty->cwd, "");
}

TEST_F(SingleInstance, SecondStartHandsOverEvenBeforeTheHandlerIsSet) {
  auto first = claim_instance(socket_path(), {"vorn-macro"}, "/");
  ASSERT_TRUE(first.first);
  ASSERT_GE(first.fd, 0) << first.note;
  Loop loop;
  InstanceServer server(first.fd, loop.context);

  std::vector<std::string> got_args;
  std::string got_cwd;
  std::atomic<int> calls{0};
  loop.run_while([&] {
    // The second start connects while the program is still starting (nobody takes hand-overs
    // yet): it is answered once the handler is set and has taken it.
    InstanceClaim second;
    std::thread start([&] {
      second = claim_instance(socket_path(), {"vorn-macro", "--hidden", "ü"}, "/home/someone");
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 0);
    server.on_hand_over([&](const std::vector<std::string>& a, const std::string& cwd) {
      got_args = a;
      got_cwd = cwd;
      ++calls;
    });
    start.join();
    EXPECT_FALSE(second.first);
    EXPECT_EQ(second.failure, "");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got_args, (std::vector<std::string>{"vorn-macro", "--hidden", "ü"}));
  EXPECT_EQ(got_cwd, "/home/someone");
}

TEST_F(SingleInstance, HolderThatDoesNotAnswerEndsTheSecondStartWithItsPid) {
  auto first = claim_instance(socket_path(), {"vorn-macro"}, "/");
  ASSERT_GE(first.fd, 0) << first.note;
  // Nobody serves the socket (a stopped program): the second start ends after its patience.
  const auto t0 = std::chrono::steady_clock::now();
  auto second = claim_instance(socket_path(), {"vorn-macro"}, "/", 800ms);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(second.first);
  EXPECT_NE(second.failure.find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos) << second.failure;
  EXPECT_NE(second.failure.find("khong tra loi"), std::string::npos) << second.failure;
  EXPECT_LT(took, 3s);
  // Also once its queue of connections is full (connect() would wait for room).
  for (int i = 0; i < 40; ++i) (void)claim_instance(socket_path(), {"x"}, "/", 1ms);
  const auto t1 = std::chrono::steady_clock::now();
  auto third = claim_instance(socket_path(), {"vorn-macro"}, "/", 800ms);
  EXPECT_FALSE(third.first);
  EXPECT_NE(third.failure.find("khong tra loi"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 3s);
  ::close(first.fd);
}

TEST_F(SingleInstance, HolderWhoseMainLoopHangsIsNotAnswering) {
  auto first = claim_instance(socket_path(), {"vorn-macro"}, "/");
  ASSERT_GE(first.fd, 0) << first.note;
  Loop never_run;  // the main loop that does not come round
  InstanceServer server(first.fd, never_run.context);
  server.on_hand_over([](const std::vector<std::string>&, const std::string&) {});
  const auto t0 = std::chrono::steady_clock::now();
  auto second = claim_instance(socket_path(), {"vorn-macro"}, "/", 800ms);
  EXPECT_FALSE(second.first);
  EXPECT_NE(second.failure.find("khong tra loi"), std::string::npos) << second.failure;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  // The second start has hung up on its queued hand-over: the server waits for the main loop
  // without spinning on that connection.
  const auto cpu = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  const auto cpu0 = cpu();
  std::this_thread::sleep_for(600ms);
  EXPECT_LT(cpu() - cpu0, 300ms);
}

TEST_F(SingleInstance, SocketOfAnEndedProgramIsReplaced) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto c = claim_instance(socket_path(), {"vorn-macro"}, "/");
    ::_exit(c.first && c.fd >= 0 ? 0 : 1);  // ends holding the lock and leaves its socket file
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(socket_path()));
  auto next = claim_instance(socket_path(), {"vorn-macro"}, "/", 1s);
  EXPECT_TRUE(next.first);
  EXPECT_GE(next.fd, 0) << next.note;
  ::close(next.fd);
}

TEST_F(SingleInstance, AnotherUserCanNeitherTakeNorReachTheInstance) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string path = socket_path();
  // The other user cannot make the socket or its lock first ...
  EXPECT_EQ(as_nobody([&] { return claim_instance(path, {"vorn-macro"}, "/", 200ms).fd < 0 ? 0 : 1; }), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".lock"));
  auto first = claim_instance(path, {"vorn-macro"}, "/");
  ASSERT_GE(first.fd, 0) << first.note;
  InstanceServer server(first.fd);
  // ... nor connect to the running program's.
  EXPECT_EQ(as_nobody([&] { return connect_to(path) < 0 && errno == EACCES ? 0 : 1; }), 0);
  // The socket is a file in the private folder, not a name in the abstract namespace.
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST_F(SingleInstance, SlowAndBrokenPeersDoNotHoldUpAHandOver) {
  auto first = claim_instance(socket_path(), {"vorn-macro"}, "/");
  ASSERT_GE(first.fd, 0) << first.note;
  Loop loop;
  InstanceServer server(first.fd, loop.context);
  std::atomic<int> calls{0};
  server.on_hand_over([&](const std::vector<std::string>&, const std::string&) { ++calls; });
  const std::string path = socket_path();
  auto connect_raw = [&] {
    const int fd = connect_to(path);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    return fd;
  };
  loop.run_while([&] {
    // Idle connections, a slow one and messages of the wrong shape ...
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) idle.push_back(connect_raw());
    std::atomic<bool> stop{false};
    std::thread slow([&] {
      int fd = connect_raw();
      const std::string text = R"({"args":["slow"],"cwd":"/"})";
      for (std::size_t i = 0; i < text.size() && !stop; ++i) {
        (void)::send(fd, &text[i], 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(100ms);
      }
      ::close(fd);
    });
    for (const char* bad : {"{\"cwd\":5}\n", "null\n", "[[[[[[\n"}) {
      int fd = connect_raw();
      (void)::send(fd, bad, std::strlen(bad), MSG_NOSIGNAL);
      char c;
      EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << bad;  // closed unanswered
      ::close(fd);
    }
    // ... and a real second start is still answered at once.
    const auto t0 = std::chrono::steady_clock::now();
    auto second = claim_instance(path, {"vorn-macro"}, "/", 5s);
    EXPECT_FALSE(second.first);
    EXPECT_EQ(second.failure, "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    for (int i = 0; i < 500 && calls == 0; ++i) std::this_thread::sleep_for(5ms);
    stop = true;
    slow.join();
    for (int fd : idle) ::close(fd);
  });
  EXPECT_EQ(calls, 1);
}

// A hand-over of any length up to the limit, sent in any number of writes, is read whole: a line
// that took more than one read was emptied when the server moved its connection onto itself.
TEST_F(SingleInstance, AHandOverUpToTheLimitIsReadWholeInAnyNumberOfWrites) {
  auto first = claim_instance(socket_path(), {"vorn-macro"}, "/");
  ASSERT_GE(first.fd, 0) << first.note;
  Loop loop;
  InstanceServer server(first.fd, loop.context);
  ASSERT_EQ(server.failure(), "");
  std::mutex mu;
  std::vector<HandOver> got;
  server.on_hand_over([&](const std::vector<std::string>& a, const std::string& cwd) {
    std::lock_guard<std::mutex> lk(mu);
    got.push_back(HandOver{a, cwd});
  });
  const std::string path = socket_path();
  // Sends `line` in pieces of `piece` bytes, `pause` apart; gives the reply.
  auto send_in_pieces = [&](const std::string& line, std::size_t piece, std::chrono::milliseconds pause) {
    const int fd = connect_to(path);
    if (fd < 0) return std::string("no connection");
    for (std::size_t at = 0; at < line.size(); at += piece) {
      (void)::send(fd, line.data() + at, std::min(piece, line.size() - at), MSG_NOSIGNAL);
      std::this_thread::sleep_for(pause);
    }
    std::string reply;
    char buf[16];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
  };
  const std::string long_cwd = "/" + std::string(4000, 'd') + "/" + std::string(1000, 'e');
  std::vector<std::string> many_args;
  for (int i = 0; i < 2000; ++i) many_args.push_back("--argument-" + std::to_string(i) + std::string(100, 'a'));
  const std::string short_line = R"({"args":["vorn-macro","--hidden"],"cwd":")" + std::string(76, 'c') + "\"}\n";
  ASSERT_EQ(short_line.size(), 120u);

  loop.run_while([&] {
    // Second starts, as the program makes them: a long working folder, many arguments.
    auto cwd_start = claim_instance(path, {"vorn-macro"}, long_cwd, 5s);
    EXPECT_FALSE(cwd_start.first);
    EXPECT_EQ(cwd_start.failure, "");
    auto args_start = claim_instance(path, many_args, "/", 5s);
    EXPECT_FALSE(args_start.first);
    EXPECT_EQ(args_start.failure, "");
    // A short line in two writes and in many, as a peer may send it.
    EXPECT_EQ(send_in_pieces(short_line, 60, 50ms), "ok\n");
    EXPECT_EQ(send_in_pieces(short_line, 3, 2ms), "ok\n");
    // Past the limit: answered as too long, then closed.
    const std::string too_long = R"({"args":[")" + std::string(300 * 1024, 'x') + "\"]}\n";
    EXPECT_EQ(send_in_pieces(too_long, 64 * 1024, 1ms), "qua dai " + std::to_string(kMaxHandOver) + "\n");
  });
  std::lock_guard<std::mutex> lk(mu);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].cwd, long_cwd);
  EXPECT_EQ(got[1].args, many_args);
  for (int i : {2, 3}) {
    EXPECT_EQ(got[i].args, (std::vector<std::string>{"vorn-macro", "--hidden"}));
    EXPECT_EQ(got[i].cwd, std::string(76, 'c'));
  }
}

// A second start whose hand-over is past the limit (8,000 arguments, about 330 KB) is told so,
// with its length and the limit, at once; the running program is not blamed and still answers.
TEST_F(SingleInstance, AHandOverPastTheLimitIsRefusedAsTooLong) {
  auto first = claim_instance(socket_path(), {"vorn-macro"}, "/");
  ASSERT_GE(first.fd, 0) << first.note;
  Loop loop;
  InstanceServer server(first.fd, loop.context);
  std::atomic<int> calls{0};
  server.on_hand_over([&](const std::vector<std::string>&, const std::string&) { ++calls; });
  std::vector<std::string> args{"vorn-macro"};
  for (int i = 0; i < 8000; ++i) args.push_back("/home/someone/Documents/macro-" + std::to_string(i) + ".vornmacro");
  const std::string line = nlohmann::json{{"args", args}, {"cwd", "/"}}.dump();
  ASSERT_GT(line.size(), kMaxHandOver);
  loop.run_while([&] {
    auto second = claim_instance(socket_path(), args, "/", 20s);
    EXPECT_FALSE(second.first);
    EXPECT_NE(second.failure.find("qua dai"), std::string::npos) << second.failure;
    EXPECT_NE(second.failure.find(std::to_string(line.size()) + " byte"), std::string::npos) << second.failure;
    EXPECT_NE(second.failure.find(std::to_string(kMaxHandOver) + " byte"), std::string::npos) << second.failure;
    EXPECT_EQ(second.failure.find("khong tra loi"), std::string::npos) << second.failure;
    auto third = claim_instance(socket_path(), {"vorn-macro"}, "/", 5s);
    EXPECT_FALSE(third.first);
    EXPECT_EQ(third.failure, "");
  });
  EXPECT_EQ(calls, 1);
}

// The server's thread cannot be started (the user may run no more processes): the program goes
// on without single instance and says why, instead of ending.
TEST_F(SingleInstance, AServerWhoseThreadCannotStartFailsCleanly) {
  test::OtherUser user;
  ASSERT_TRUE(user.ok()) << user.error();
  auto first = claim_instance(socket_path(), {"vorn-macro"}, "/");
  ASSERT_GE(first.fd, 0) << first.note;
  const int status = user.run([&] {
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) return 1;
    {
      InstanceServer server(first.fd);
      if (server.failure().find("khong tao duoc luong") == std::string::npos) return 2;
      // The socket is closed: nobody is left listening.
      if (::fcntl(first.fd, F_GETFD) != -1) return 3;
    }
    return 0;
  });
  EXPECT_EQ(status, 0)
      << "1: no limit, 2: no failure said, 3: socket left open, 150: the constructor threw (which ends the program)";
  ::close(first.fd);
}

}  // namespace
}  // namespace vorn::gtk
