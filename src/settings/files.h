#pragma once
// Whole-file writes and the data folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/identity.h"

namespace vorn {

// Opens `path` for writing (created when missing, emptied when it exists), writes all of `bytes`
// (interrupted and partial writes are continued) and closes it. The error text is the system's
// message followed by the error number in parentheses, e.g. "Permission denied (13)"; a write
// that makes no progress fails with "failed to write whole buffer". A failure after the open
// leaves the file created or emptied.
Status write_whole_file(const std::filesystem::path& path, std::string bytes);

// As write_whole_file, and the data is flushed to the disk (fsync) before the file is closed.
Status write_whole_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file. The error text is as for write_whole_file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// How the environment is read (tests give their own).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The data folder: `APP_DATA_DIR` when it is set and not empty (taken unchanged, a relative path
// stays relative); otherwise `$XDG_DATA_HOME` (when set to an absolute path, else
// `$HOME/.local/share`) joined with kAppIdentifier. Fails when no home folder can be found.
// Nothing is created.
Result<std::filesystem::path> resolve_data_dir(const EnvLookup& env);
Result<std::filesystem::path> resolve_data_dir();  // from the process environment

// The data folder two ways.
struct DataFolder {
  // As resolve_data_dir names it (APP_DATA_DIR unchanged): what data_dir() answers, and so what
  // core_info shows and the files are opened under.
  std::filesystem::path given;
  // Its one spelling: absolute, with "." and "..", repeated and trailing slashes and every
  // symbolic link resolved. What tells one program's folder from another's (the folder lock, the
  // single-instance socket), so that one folder written two ways is still one program.
  std::filesystem::path resolved;
};

// Resolves the data folder and creates it with its "logs" folder (and every missing folder
// above); gives it both ways. Gives the file system's error text on failure.
Result<DataFolder> make_data_dir(const EnvLookup& env);
Result<DataFolder> make_data_dir();  // from the process environment

// Set-up's first two steps: make_data_dir, then publishes the folder as given for data_dir()
// (once per process: a folder published earlier stays). Gives the folder in force, or the error
// text.
Result<std::filesystem::path> prepare_data_dir(const EnvLookup& env);

// A file in the data folder: data_dir() / name.
std::filesystem::path data_file_path(std::string_view name);

}  // namespace vorn
