// The built-in configuration: identity, window entries, the pages' policy and the shell
// operations the pages may call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/config/app_config.h"
#include "platform/config/assets.h"

namespace vorn {
namespace {

TEST(AppConfig, Identity) {
  EXPECT_EQ(kProductName, "Vorn Macro");
  EXPECT_EQ(kProductVersion, "0.1.1");
  EXPECT_EQ(kAppIdentifier, "io.vorn.macro");
}

TEST(AppConfig, WindowEntriesInOrder) {
  const auto entries = window_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "main");
  EXPECT_EQ(entries[1].label, "bar");

  const WindowEntry* main = window_entry("main");
  ASSERT_EQ(main, &entries[0]);
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(main->title, "Vorn Macro");
  EXPECT_EQ(main->width, 1040);
  EXPECT_EQ(main->height, 720);
  EXPECT_EQ(main->min_width, 760);
  EXPECT_EQ(main->min_height, 520);
  EXPECT_TRUE(main->created_at_start);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->focus);
  EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable);
  EXPECT_FALSE(main->decorations);
  EXPECT_FALSE(main->always_on_top);
  EXPECT_FALSE(main->skip_taskbar);
  EXPECT_TRUE(main->shadow);
  EXPECT_TRUE(main->centred);

  const WindowEntry* bar = window_entry("bar");
  ASSERT_EQ(bar, &entries[1]);
  EXPECT_EQ(bar->page, "bar.html");
  EXPECT_EQ(bar->title, "Vorn Macro");
  EXPECT_EQ(bar->width, 470);
  EXPECT_EQ(bar->height, 60);
  EXPECT_FALSE(bar->min_width.has_value());
  EXPECT_FALSE(bar->min_height.has_value());
  EXPECT_FALSE(bar->created_at_start);
  EXPECT_FALSE(bar->visible);
  EXPECT_FALSE(bar->focus);
  EXPECT_FALSE(bar->resizable || bar->maximizable || bar->minimizable);
  EXPECT_FALSE(bar->decorations);
  EXPECT_TRUE(bar->always_on_top);
  EXPECT_TRUE(bar->skip_taskbar);
  EXPECT_TRUE(bar->shadow);
  EXPECT_FALSE(bar->centred);

  EXPECT_EQ(window_entry("Main"), nullptr);
  EXPECT_EQ(window_entry(""), nullptr);
  // Every window's page is in the asset table.
  for (const auto& w : entries) EXPECT_TRUE(asset_get("/" + std::string(w.page)).has_value()) << w.page;
}

TEST(AppConfig, PolicyLineWithThePagesDigests) {
  std::string digests;
  for (const auto& d : asset_digests("/index.html")) digests += " " + d;
  const std::string want = "default-src 'self'; connect-src 'self'; script-src 'self'" + digests +
                           "; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
                           "object-src 'none'; frame-src 'none'";
  EXPECT_EQ(content_security_policy("/index.html"), want);
  EXPECT_EQ(content_security_policy("/bar.html"), want);
  EXPECT_EQ(asset_serve("/").csp, want);
  // One line: no line break may reach the header.
  EXPECT_EQ(want.find_first_of("\r\n"), std::string::npos);
}

TEST(AppConfig, ShellOperationsThePagesMayCall) {
  struct Case {
    const char* op;
    bool allowed;
  };
  const Case cases[] = {
      {"shell:listen", true},
      {"shell:unlisten", true},
      {"shell:start_drag", true},
      {"shell:toggle_maximize", true},
      {"shell:emit", false},
      {"shell:emit_to", false},
      {"shell:minimize", false},
      {"shell:maximize", false},
      {"shell:close", false},
      {"shell:show", false},
      {"shell:hide", false},
      {"shell:move", false},
      {"shell:create_window", false},
      {"shell:autostart_enable", false},
      {"shell:hotkey_register", false},
      {"shell:tray_new", false},
      {"shell:menu_new", false},
      {"shell:version", false},
      {"shell:Listen", false},
      {"shell:listen ", false},
      {"shell:", false},
      {"", false},
      {"macro_state", false},  // not a shell operation: commands never go through this check
  };
  for (const auto& c : cases) EXPECT_EQ(shell_operation_allowed(c.op), c.allowed) << c.op;
  EXPECT_TRUE(is_shell_operation("shell:minimize"));
  EXPECT_FALSE(is_shell_operation("macro_state"));
  EXPECT_TRUE(shell_operation_denied_text("shell:minimize").starts_with("khong duoc phep goi"));
}

}  // namespace
}  // namespace vorn
