#pragma once
// Files the program writes outside its data folder (the single-instance socket and lock, the tray
// icon, the autostart entry) go into folders checked as the user's own: a real folder (a link in
// its place is not followed), owned by the user, that nobody else may write to (or, for a private
// folder, enter). Below a checked folder every step is taken through the open folder (openat,
// mkdirat, renameat, O_NOFOLLOW), so nothing another user does to the paths meanwhile redirects a
// write.
#include "common/result.h"

#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

namespace vorn::gtk {

// How far other users are kept out of a folder.
enum class Privacy {
  unwritable,  // nobody else may write to it (group and others: no write)
  private_,    // nobody else may enter it (group and others: nothing)
};

// Empty when `st` is a folder of `uid` kept to `privacy`; else why not (in the log's language).
std::string own_folder_fault(const struct stat& st, unsigned uid, Privacy privacy);

// An open folder that passed the check (close-on-exec), closed with the object.
class OwnFolder {
 public:
  OwnFolder() = default;
  explicit OwnFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~OwnFolder();
  OwnFolder(OwnFolder&& other) noexcept;
  OwnFolder& operator=(OwnFolder&& other) noexcept;
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens the folder at the absolute `path` and checks it. With `make`, a missing folder is made
// first (mode 0700; its parent as it is).
Result<OwnFolder> open_own_folder(const std::string& path, unsigned uid, Privacy privacy, bool make);

// Opens the folder `name` (one path part) in `parent`, made with mode 0700 when missing, and
// checks it.
Result<OwnFolder> open_own_subfolder(const OwnFolder& parent, const std::string& name, unsigned uid, Privacy privacy);

// Writes `bytes` as the file `name` in `folder`: into a new file of its own (never through a
// link), flushed to the disk, which then replaces whatever has that name (a link there is
// replaced, not followed); the folder is flushed last (replace_file_in in common/file_write.h).
Status write_own_file(const OwnFolder& folder, const std::string& name, std::string_view bytes, mode_t mode);

}  // namespace vorn::gtk
