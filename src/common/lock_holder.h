#pragma once
// The pid in a lock file: the process that holds an exclusive lock (flock) on the file writes its
// pid into it, so that whoever finds the lock taken can name the holder.
#include <string>

#include <sys/types.h>

namespace vorn {

// Opens the lock file at `path` for reading and writing, created with `mode` when missing, never
// through a link (close-on-exec); -1 with errno set when it cannot.
int open_lock_file(const std::string& path, mode_t mode);

// Replaces the file's content with this process's pid and a line feed (best effort).
void write_lock_holder(int fd);

// The pid that the holder wrote, as text; empty when it cannot be read or is no number.
std::string read_lock_holder(int fd);

}  // namespace vorn
