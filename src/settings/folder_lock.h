#pragma once
// One process per data folder: an exclusive lock (flock) on "instance.lock" in the folder, taken
// at start-up and held for the life of the process (the file stays open; the kernel lets go of
// the lock when the process ends, however it ends).
#include <filesystem>

#include "common/result.h"

namespace vorn {

inline constexpr const char* kFolderLockFile = "instance.lock";

// Takes the lock of `dir` (which must exist) for this process; taking it again for the same folder
// succeeds. When another process holds it, the error text names the folder and that process:
// "thu muc du lieu dang duoc tien trinh khac dung (pid N): DIR"; other failures give the
// system's text.
Status lock_data_folder(const std::filesystem::path& dir);

}  // namespace vorn
