#pragma once
// The pid in a lock file: the process that holds an exclusive lock (flock) on the file writes its
// pid into it, so that whoever finds the lock taken can name the holder.
#include <string>

namespace vorn {

// Replaces the file's content with this process's pid and a line feed (best effort).
void write_lock_holder(int fd);

// The pid that the holder wrote, as text; empty when it cannot be read or is no number.
std::string read_lock_holder(int fd);

}  // namespace vorn
