#include "platform/gtk/own_files.h"

#include "common/error_text.h"
#include "common/file_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace vorn::gtk {

namespace {

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(mode & 0777));
  return text;
}

// Checks the folder open at `fd` (taking it over): `dir` and `name` are where it was opened
// (openat's arguments), `path` names it in the error.
Result<OwnFolder> checked(int fd, int dir, const std::string& name, const std::string& path, unsigned uid,
                          Privacy privacy) {
  if (fd < 0) {
    const int e = errno;
    // A link (O_NOFOLLOW) or anything but a folder (O_DIRECTORY): said as what it is.
    struct stat st {};
    if ((e == ELOOP || e == ENOTDIR) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return err("thu muc " + path + " " + own_folder_fault(st, uid, privacy));
    return err("khong mo duoc thu muc " + path + ": " + error_number_text(e));
  }
  OwnFolder folder(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err("khong doc duoc thu muc " + path + ": " + error_number_text(errno));
  if (auto fault = own_folder_fault(st, uid, privacy); !fault.empty()) return err("thu muc " + path + " " + fault);
  return folder;
}

}  // namespace

std::string own_folder_fault(const struct stat& st, unsigned uid, Privacy privacy) {
  if (S_ISLNK(st.st_mode)) return "la lien ket tuong trung";
  if (!S_ISDIR(st.st_mode)) return "khong phai thu muc";
  if (st.st_uid != uid) return "thuoc nguoi dung khac (uid " + std::to_string(st.st_uid) + ")";
  if (privacy == Privacy::private_ && (st.st_mode & 077) != 0)
    return "nguoi khac vao duoc (quyen " + octal(st.st_mode) + ")";
  if ((st.st_mode & 022) != 0) return "nguoi khac ghi duoc (quyen " + octal(st.st_mode) + ")";
  return {};
}

OwnFolder::~OwnFolder() {
  if (fd_ >= 0) ::close(fd_);
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Result<OwnFolder> open_own_folder(const std::string& path, unsigned uid, Privacy privacy, bool make) {
  if (path.empty() || path[0] != '/') return err("thu muc khong phai duong dan tuyet doi: " + path);
  if (make && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return err("khong tao duoc " + path + ": " + error_number_text(errno));
  const int fd = ::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return checked(fd, AT_FDCWD, path, path, uid, privacy);
}

Result<OwnFolder> open_own_subfolder(const OwnFolder& parent, const std::string& name, unsigned uid, Privacy privacy) {
  const std::string path = parent.path() + "/" + name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return err("ten thu muc khong hop le: " + path);
  if (::mkdirat(parent.fd(), name.c_str(), 0700) != 0 && errno != EEXIST)
    return err("khong tao duoc " + path + ": " + error_number_text(errno));
  const int fd = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return checked(fd, parent.fd(), name, path, uid, privacy);
}

Status write_own_file(const OwnFolder& folder, const std::string& name, std::string_view bytes, mode_t mode) {
  // A name of our own in a folder nobody else writes to: one left by a program that was killed
  // while writing is removed first.
  const std::string tmp = "." + name + ".tmp-" + std::to_string(::getpid());
  (void)::unlinkat(folder.fd(), tmp.c_str(), 0);
  int attempt = 0;
  ReplaceOptions options;
  options.temp_name = [&] { return attempt++ == 0 ? tmp : tmp + "-" + std::to_string(attempt); };
  // The mode as asked, whatever the umask took from it.
  options.mode = mode;
  if (auto failed = replace_file_in(folder.fd(), name, bytes, options))
    return err("khong ghi duoc " + folder.path() + "/" + name + ": " + failed->text);
  return {};
}

}  // namespace vorn::gtk
