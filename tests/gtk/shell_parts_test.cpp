// Parts of the desktop shell that need no web view: the autostart entry, the single-instance
// hand-over and the tray menu's texts.
#include "base/settings/language.h"
#include "base/i18n/i18n.h"
#include "platform/gtk/autostart.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/tray.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace vorn::gtk {
namespace {

TEST(Autostart, ExecQuotesThePathAsDesktopEntriesRequire) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/vorn-macro", "/usr/bin/vorn-macro"},
      {"/opt/my apps/vorn-macro", "\"/opt/my apps/vorn-macro\""},
      {"/opt/a$b/vorn-macro", "\"/opt/a\\\\$b/vorn-macro\""},
      {"/opt/q\"uote/vorn-macro", "\"/opt/q\\\\\"uote/vorn-macro\""},
      {"/opt/back\\slash/vorn-macro", "\"/opt/back\\\\\\\\slash/vorn-macro\""},
      {"/opt/100%/vorn-macro", "/opt/100%%/vorn-macro"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.path), c.exec) << c.path;
  const std::string text = autostart_entry_text("/opt/my apps/vorn-macro");
  EXPECT_NE(text.find("\nExec=\"/opt/my apps/vorn-macro\" --hidden\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
}

TEST(Autostart, EntryInTheConfigFolderComesAndGoes) {
  char tmpl[] = "/tmp/vorn-autostart-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  ::setenv("XDG_CONFIG_HOME", tmpl, 1);
  EXPECT_EQ(autostart_entry_path(), dir / "autostart" / "io.vorn.macro.desktop");
  EXPECT_FALSE(autostart_entry_present().value());
  ASSERT_TRUE(write_autostart_entry().ok());
  EXPECT_TRUE(autostart_entry_present().value());
  std::ifstream in(autostart_entry_path());
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(all.find("\nExec=" + desktop_exec_quote(exe) + " --hidden\n"), std::string::npos) << all;
  ASSERT_TRUE(remove_autostart_entry().ok());
  EXPECT_FALSE(autostart_entry_present().value());
  EXPECT_TRUE(remove_autostart_entry().ok());  // already gone: no error
  // A relative XDG_CONFIG_HOME is not used (the base directory rules): ~/.config then.
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(autostart_entry_path().parent_path().parent_path().filename(), ".config");
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, NamesDifferByUserAndDataFolder) {
  EXPECT_EQ(instance_socket_name("io.vorn.macro", 1000, ""), "io.vorn.macro.1000");
  EXPECT_NE(instance_socket_name("io.vorn.macro", 1001, ""), instance_socket_name("io.vorn.macro", 1000, ""));
  EXPECT_NE(instance_socket_name("io.vorn.macro", 1000, "/tmp/a"), instance_socket_name("io.vorn.macro", 1000, "/tmp/b"));
}

TEST(SingleInstance, SecondStartHandsOverItsArgumentsAndFolder) {
  const std::string name = "io.vorn.macro.test." + std::to_string(::getpid());
  auto first = claim_instance(name, {"vorn-macro"}, "/");
  ASSERT_TRUE(first.first);
  ASSERT_GE(first.fd, 0) << first.note;

  GMainContext* ctx = g_main_context_default();
  std::vector<std::string> got_args;
  std::string got_cwd;
  int calls = 0;
  watch_instance_socket(first.fd, [&](const std::vector<std::string>& a, const std::string& cwd) {
    got_args = a;
    got_cwd = cwd;
    ++calls;
  });
  std::atomic<bool> done{false};
  std::thread loop([&] {
    while (!done) g_main_context_iteration(ctx, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  auto second = claim_instance(name, {"vorn-macro", "--hidden", "ü"}, "/home/someone");
  done = true;
  loop.join();
  EXPECT_FALSE(second.first);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got_args, (std::vector<std::string>{"vorn-macro", "--hidden", "ü"}));
  EXPECT_EQ(got_cwd, "/home/someone");
  ::close(first.fd);
}

TEST(Tray, MenuTextsFollowTheLanguage) {
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  x.apply_env();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TrayActions actions;
  actions.text = [](const char* key) { return translate(key); };
  set_language("vi");
  Tray tray(actions);
  ASSERT_EQ(tray.build(), "");
  EXPECT_EQ(tray.menu_texts(), (std::vector<std::string>{"Mở", "Cài đặt", "", "Thoát"}));
  set_language("en");
  tray.rebuild_menu();
  EXPECT_EQ(tray.menu_texts(), (std::vector<std::string>{"Open", "Settings", "", "Quit"}));
  set_language("vi");
  tray.rebuild_menu();
  EXPECT_EQ(tray.menu_texts(), (std::vector<std::string>{"Mở", "Cài đặt", "", "Thoát"}));
}

}  // namespace
}  // namespace vorn::gtk
