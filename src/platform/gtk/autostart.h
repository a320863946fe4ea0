#pragma once
// Start at login through the XDG autostart folder: the entry
// $XDG_CONFIG_HOME/autostart/io.vorn.macro.desktop (~/.config when XDG_CONFIG_HOME is unset or
// not absolute) starts the program with "--hidden". Enabled means the entry exists. The entry is
// written and removed only in folders of the user's own that nobody else may write to
// (platform/gtk/own_files.h), never through a link.
#include "common/result.h"

#include <filesystem>
#include <string>

namespace vorn::gtk {

std::filesystem::path autostart_entry_path();
// The entry's text for the program at `exe` (an absolute path).
std::string autostart_entry_text(const std::string& exe);
// The Exec= value for one program path and its arguments, quoted as desktop entries require.
std::string desktop_exec_quote(const std::string& arg);

Result<bool> autostart_entry_present();
// Writes the entry (through a temporary file) for this program (/proc/self/exe); the folders are
// made when missing.
Status write_autostart_entry();
// Removes the entry; a missing entry is no error.
Status remove_autostart_entry();

}  // namespace vorn::gtk
