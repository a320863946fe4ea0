#pragma once
// A second user of the system, made for one test with useradd and removed with userdel: the
// hostile peer who shares a folder with the program's user. Needs root (the tests run as root);
// ok() says whether the user could be made.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::test {

class OtherUser {
 public:
  OtherUser() {
    static std::atomic<int> made{0};
    if (::geteuid() != 0) {
      error_ = "needs root";
      return;
    }
    name_ = "vornpeer" + std::to_string(::getpid()) + "x" + std::to_string(made++);
    // Tests of other programs may add users at the same time: useradd waits for nobody and
    // fails while the files are locked, so it is tried again.
    const std::string add =
        "useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "
        "--user-group " +
        name_ + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (std::system(add.c_str()) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const passwd* pw = ::getpwnam(name_.c_str());
    if (!pw) {
      error_ = "useradd could not make " + name_;
      name_.clear();
      return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  }
  ~OtherUser() {
    if (name_.empty()) return;
    const std::string del = "userdel " + name_ + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (std::system(del.c_str()) == 0 || !::getpwnam(name_.c_str())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Runs `body` (giving an exit status) in a child process of this user; gives the child's exit
  // status, 100 when it could not become the user, 150 when `body` threw (which ends a program),
  // 200 when it ended by a signal.
  template <typename F>
  int run(F body) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(100);
      int status = 150;
      try {
        status = body();
      } catch (...) {
      }
      ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
  }

 private:
  std::string name_;
  std::string error_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace vorn::test
