// Files written outside the data folder against a second user (made with useradd) who shares a
// world-writable folder with the program's user and plants links there to the user's own files:
// the tray icon and the autostart entry are written only into folders of the user's own, never
// through a link, and the user's file stays as it was.
#include "platform/gtk/autostart.h"
#include "platform/gtk/own_files.h"
#include "platform/gtk/tray.h"
#include "support/other_user.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace vorn::gtk {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The folders of one test: a world-writable one shared with the other user, the user's own
// temporary folder, and a private one with the user's secret file (mode 0600).
class OwnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok()) << peer_.error();
    char tmpl[] = "/tmp/vorn-own-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::chmod(tmpl, 0755);
    shared_ = root_ / "shared";
    fs::create_directory(shared_);
    ::chmod(shared_.c_str(), 0777);
    temp_ = root_ / "temp";
    fs::create_directory(temp_);
    ::chmod(temp_.c_str(), 0700);
    const fs::path secrets = root_ / "secrets";
    fs::create_directory(secrets);
    ::chmod(secrets.c_str(), 0700);
    secret_ = secrets / "secret";
    std::ofstream(secret_) << kSecret;
    ::chmod(secret_.c_str(), 0600);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Makes, as the other user, the folders `folders` (mode 0777) below the shared folder and in
  // the last one links named `links` to the secret file.
  void plant(const std::vector<std::string>& folders, const std::vector<std::string>& links) {
    const int status = peer_.run([&] {
      fs::path at = shared_;
      for (const auto& f : folders) {
        at /= f;
        if (::mkdir(at.c_str(), 0777) != 0 || ::chmod(at.c_str(), 0777) != 0) return 1;
      }
      for (const auto& l : links)
        if (::symlink(secret_.c_str(), (at / l).c_str()) != 0) return 2;
      return 0;
    });
    ASSERT_EQ(status, 0);
  }

  static constexpr const char* kSecret = "the user's own secret\n";
  test::OtherUser peer_;
  fs::path root_, shared_, temp_, secret_;
};

TEST_F(OwnFiles, TheTrayIconIsNeverWrittenThroughAnotherUsersLink) {
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // The icon's place in a world-writable runtime folder, taken first by the other user.
  plant({"io.vorn.macro", "icons"}, {"io.vorn.macro.png"});
  ::setenv("XDG_RUNTIME_DIR", shared_.c_str(), 1);
  ::setenv("TMPDIR", temp_.c_str(), 1);
  Tray tray(TrayActions{});
  EXPECT_EQ(tray.build(), "");
  EXPECT_EQ(read_all(secret_), kSecret);
  // The icon went to the user's own folder in the temporary folder instead.
  const fs::path own =
      temp_ / ("io.vorn.macro-" + std::to_string(::getuid())) / "io.vorn.macro" / "icons" / "io.vorn.macro.png";
  EXPECT_EQ(read_all(own).substr(0, 4), "\x89PNG");
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(OwnFiles, TheAutostartEntryIsNeverWrittenThroughAnotherUsersLink) {
  const std::string entry = "io.vorn.macro.desktop";
  const std::string pid = std::to_string(::getpid());
  // Its folder taken first, with links at the entry's name and at the names of the temporary
  // file (this program's pid is known to everyone).
  plant({"autostart"}, {entry, entry + ".tmp." + pid, "." + entry + ".tmp-" + pid});
  ::setenv("XDG_CONFIG_HOME", shared_.c_str(), 1);
  auto written = write_autostart_entry();
  EXPECT_FALSE(written.ok());
  EXPECT_NE(written.ok() ? std::string::npos : written.error().find("nguoi khac ghi duoc"), std::string::npos);
  EXPECT_EQ(read_all(secret_), kSecret);
  EXPECT_FALSE(remove_autostart_entry().ok());
  EXPECT_EQ(read_all(secret_), kSecret);

  // A configuration folder that is a link the other user made to a folder of theirs.
  plant({"theirs"}, {});
  ASSERT_EQ(
      peer_.run([&] { return ::symlink((shared_ / "theirs").c_str(), (shared_ / "config").c_str()) == 0 ? 0 : 1; }), 0);
  ::setenv("XDG_CONFIG_HOME", (shared_ / "config").c_str(), 1);
  written = write_autostart_entry();
  EXPECT_FALSE(written.ok());
  EXPECT_NE(written.ok() ? std::string::npos : written.error().find("lien ket"), std::string::npos);
  EXPECT_FALSE(fs::exists(shared_ / "theirs" / "autostart"));

  // The user's own folder: the entry is written as a file of its own, and removed.
  const fs::path mine = temp_ / "config";
  ::setenv("XDG_CONFIG_HOME", mine.c_str(), 1);
  ASSERT_TRUE(write_autostart_entry().ok());
  struct stat st {};
  ASSERT_EQ(::lstat((mine / "autostart" / entry).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(autostart_entry_present().value());
  EXPECT_TRUE(remove_autostart_entry().ok());
  EXPECT_FALSE(autostart_entry_present().value());
  ::unsetenv("XDG_CONFIG_HOME");
}

// The check itself, on folders the test makes.
TEST_F(OwnFiles, AFolderIsOwnOnlyWhenItIsTheUsersAndNobodyElseWritesToIt) {
  const unsigned uid = ::getuid();
  struct Case {
    const char* what;
    mode_t mode;
    bool others_own;
    Privacy privacy;
    const char* fault;  // "" when own
  } cases[] = {
      {"private", 0700, false, Privacy::private_, ""},
      {"readable by others, unwritable", 0755, false, Privacy::unwritable, ""},
      {"readable by others, private asked", 0755, false, Privacy::private_, "nguoi khac vao duoc (quyen 755)"},
      {"group-writable", 0775, false, Privacy::unwritable, "nguoi khac ghi duoc (quyen 775)"},
      {"world-writable", 0777, false, Privacy::unwritable, "nguoi khac ghi duoc (quyen 777)"},
      {"the other user's", 0700, true, Privacy::unwritable, "thuoc nguoi dung khac"},
  };
  for (const auto& c : cases) {
    const fs::path dir = temp_ / c.what;
    fs::create_directory(dir);
    ::chmod(dir.c_str(), c.mode);
    if (c.others_own) {
      ASSERT_EQ(::chown(dir.c_str(), peer_.uid(), peer_.gid()), 0);
    }
    auto got = open_own_folder(dir.string(), uid, c.privacy, false);
    if (*c.fault == '\0') {
      EXPECT_TRUE(got.ok()) << c.what << ": " << got.error();
    } else {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_NE(got.error().find(c.fault), std::string::npos) << c.what << ": " << got.error();
    }
  }
  fs::create_directory_symlink(temp_ / "private", temp_ / "link");
  auto linked = open_own_folder((temp_ / "link").string(), uid, Privacy::unwritable, false);
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().find("lien ket"), std::string::npos) << linked.error();
}

}  // namespace
}  // namespace vorn::gtk
