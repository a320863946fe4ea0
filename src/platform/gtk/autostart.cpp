#include "platform/gtk/autostart.h"

#include "common/identity.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace vorn::gtk {

namespace fs = std::filesystem;

fs::path autostart_entry_path() {
  fs::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/") / ".config";
  }
  return base / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

std::string desktop_exec_quote(const std::string& arg) {
  // Quoted when it holds a reserved character; inside the quotes ", `, $ and \ take a backslash.
  // Then the value's own escaping doubles every backslash.
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (arg.find_first_of(reserved) == std::string::npos && !arg.empty()) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
  }
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '\n') value += "\\n";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

std::string autostart_entry_text(const std::string& exe) {
  std::string t;
  t += "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Name=Vorn Macro\n";
  t += "Comment=Vorn Macro\n";
  t += "Exec=" + desktop_exec_quote(exe) + " --hidden\n";
  t += "Icon=" + std::string(kAppIdentifier) + "\n";
  t += "Terminal=false\n";
  t += "X-GNOME-Autostart-enabled=true\n";
  return t;
}

Result<bool> autostart_entry_present() {
  std::error_code ec;
  const bool present = fs::exists(autostart_entry_path(), ec);
  if (ec) return err(ec.message());
  return present;
}

Status write_autostart_entry() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("khong doc duoc duong dan chuong trinh: " + ec.message());
  const fs::path path = autostart_entry_path();
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err(ec.message());
  const fs::path tmp = path.string() + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << autostart_entry_text(exe.string());
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      return err("khong ghi duoc " + tmp.string());
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return err(ec.message());
  }
  return {};
}

Status remove_autostart_entry() {
  std::error_code ec;
  fs::remove(autostart_entry_path(), ec);
  if (ec) return err(ec.message());
  return {};
}

}  // namespace vorn::gtk
