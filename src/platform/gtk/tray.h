#pragma once
// The tray icon (StatusNotifierItem through libayatana-appindicator3) with the menu "open",
// "settings", separator, "quit". Where no tray host runs the icon simply does not appear.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn::gtk {

struct TrayActions {
  std::function<void()> open;
  std::function<void()> settings;
  std::function<void()> quit;
  // The menu text of a dictionary key in the current language.
  std::function<std::string(const char* key)> text;
};

class Tray {
 public:
  explicit Tray(TrayActions actions);
  ~Tray();
  // Builds the icon and its menu; gives an error text when either cannot be built.
  std::string build();
  // Replaces the menu with one in the current language (main thread).
  void rebuild_menu();
  // The texts of the menu's items in order ("" for the separator), for tests.
  std::vector<std::string> menu_texts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::gtk
