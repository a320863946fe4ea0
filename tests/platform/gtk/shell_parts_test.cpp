// Parts of the desktop shell that need no web view: the autostart entry and the tray menu's
// texts (the single-instance hand-over: single_instance_test.cpp).
#include "settings/language.h"
#include "settings/i18n/i18n.h"
#include "platform/gtk/autostart.h"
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

// Two layers of escaping meet here. A path with a space or a reserved character is put in double
// quotes, with a backslash before $, " and \. Each backslash is then doubled, because the entry
// file unescapes its strings once before Exec is parsed. So a$b carries two backslashes in the
// file, and a single backslash becomes four. A percent sign is doubled as well, since it would
// start a field code, but needs no quotes.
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
  // The newlines on both sides pin the whole line, with --hidden outside the quotes as an argument
  // of its own.
  EXPECT_NE(text.find("\nExec=\"/opt/my apps/vorn-macro\" --hidden\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
}

TEST(Autostart, EntryInTheConfigFolderComesAndGoes) {
  char tmpl[] = "/tmp/vorn-autostart-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // mkdtemp has filled in the name in place, so tmpl is the real folder from here on.
  const std::filesystem::path dir = tmpl;
  ::setenv("XDG_CONFIG_HOME", tmpl, 1);
  EXPECT_EQ(autostart_entry_path(), dir / "autostart" / "io.vorn.macro.desktop");
  EXPECT_FALSE(autostart_entry_present().value());
  // Nothing has made the autostart folder yet, so the write has to create it too.
  ASSERT_TRUE(write_autostart_entry().ok());
  EXPECT_TRUE(autostart_entry_present().value());
  std::ifstream in(autostart_entry_path());
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The entry must name the running binary, which here is the test program itself.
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

TEST(Tray, MenuTextsFollowTheLanguage) {
  test::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  // GTK reads DISPLAY when it starts, so this has to come before gtk_init_check.
  x.apply_env();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  TrayActions actions;
  actions.text = [](const char* key) { return translate(key); };
  set_language("vi");
  Tray tray(actions);
  ASSERT_EQ(tray.build(), "");
  EXPECT_EQ(tray.menu_texts(), (std::vector<std::string>{"Mở", "Cài đặt", "", "Thoát"}));
  set_language("en");
  // The texts are looked up through actions.text, so a rebuild picks up the language set just
  // before.
  tray.rebuild_menu();
  EXPECT_EQ(tray.menu_texts(), (std::vector<std::string>{"Open", "Settings", "", "Quit"}));
  set_language("vi");
  tray.rebuild_menu();
  // The whole list is compared, so entries left over from an earlier build would fail here.
  EXPECT_EQ(tray.menu_texts(), (std::vector<std::string>{"Mở", "Cài đặt", "", "Thoát"}));
}

}  // namespace
}  // namespace vorn::gtk
