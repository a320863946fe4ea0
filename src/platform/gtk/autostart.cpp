/*
 * Builds the login entry's path and text, and looks the entry up, writes it or removes it. Writing
 * and removing both go through autostart_folder, which opens the checked folders, and then act on
 * the entry by its name inside that folder; the lookup only examines the path. The path is derived
 * from the environment at each call, so a change of XDG_CONFIG_HOME or HOME in between leads to a
 * different entry.
 */
#include "platform/gtk/autostart.h"

#include "common/error_text.h"
#include "common/identity.h"
#include "platform/gtk/own_files.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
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

// As an example, /opt/a b$c becomes "/opt/a b\$c" in the first pass and "/opt/a b\\$c" in the
// second. A percent sign is doubled because a single one starts a field code, but it does not
// force quotes by itself. An empty argument becomes a pair of quotes, so that it still counts as
// an argument.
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
    if (c == '\\')
      value += "\\\\";
    else if (c == '\n')
      value += "\\n";
    else if (c == '%')
      value += "%%";
    else
      value += c;
  }
  return value;
}

std::string autostart_entry_text(const std::string& exe) {
  std::string t;
  t += "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Name=Vorn Macro\n";
  t += "Comment=Vorn Macro\n";
  // The option stays outside the quoting, or it would become part of the program's path.
  t += "Exec=" + desktop_exec_quote(exe) + " --hidden\n";
  t += "Icon=" + std::string(kAppIdentifier) + "\n";
  t += "Terminal=false\n";
  t += "X-GNOME-Autostart-enabled=true\n";
  return t;
}

namespace {

// The autostart folder, checked as the user's own (nobody else may write to it or to the
// configuration folder above it); with `make`, the two are made when missing. Nothing (and no
// error) without `make` when either is missing.
Result<std::optional<OwnFolder>> autostart_folder(bool make) {
  const fs::path entry = autostart_entry_path();
  const fs::path config = entry.parent_path().parent_path();
  const unsigned uid = ::getuid();
  struct stat st {};
  // Only a plain absence ends here; another failure, such as a refused permission, goes on to the
  // opening below instead of passing for a missing folder.
  if (!make && ::lstat(config.c_str(), &st) != 0 && errno == ENOENT) return std::optional<OwnFolder>();
  auto base = open_own_folder(config.string(), uid, Privacy::unwritable, make);
  if (!base.ok()) return std::move(base).take_error();
  // A link of this name counts as present, so it goes on to open_own_subfolder instead of passing
  // for a missing folder.
  if (!make && ::fstatat(base.value().fd(), "autostart", &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
    return std::optional<OwnFolder>();
  auto folder = open_own_subfolder(base.value(), "autostart", uid, Privacy::unwritable);
  if (!folder.ok()) return std::move(folder).take_error();
  return std::optional<OwnFolder>(std::move(folder).value());
}

}  // namespace

// Examines the entry itself, so a link whose target is gone still counts as present. ENOTDIR, a
// plain file where the path needs a folder, means that there is no entry either.
Result<bool> autostart_entry_present() {
  struct stat st {};
  if (::lstat(autostart_entry_path().c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return err(error_number_text(errno));
}

Status write_autostart_entry() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("khong doc duoc duong dan chuong trinh: " + ec.message());
  auto folder = autostart_folder(true);
  if (!folder.ok()) return std::move(folder).take_error();
  return write_own_file(*folder.value(), autostart_entry_path().filename().string(), autostart_entry_text(exe.string()),
                        0644);
}

Status remove_autostart_entry() {
  auto folder = autostart_folder(false);
  if (!folder.ok()) return std::move(folder).take_error();
  if (!folder.value()) return {};
  const std::string name = autostart_entry_path().filename().string();
  if (::unlinkat(folder.value()->fd(), name.c_str(), 0) != 0 && errno != ENOENT)
    return err("khong xoa duoc " + autostart_entry_path().string() + ": " + error_number_text(errno));
  return {};
}

}  // namespace vorn::gtk
