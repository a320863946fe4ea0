#pragma once
// Writing files whole: the write loop, and a file's content replaced in one step. The new content
// goes into a temporary file of its own in the file's folder (so that the rename stays on one
// file system and no other writer shares it), is flushed to the disk and is then renamed over
// the file; the folder is flushed last, so that the rename lasts. A reader, or a crash at any
// point, finds the old content or the new one, never a part of it.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error_text.h"
#include "common/result.h"

namespace vorn {

// Writes all of `bytes` to `fd`, repeating interrupted writes and going on after partial ones.
// Fails with the system's text, or with "failed to write whole buffer" when a write makes no
// progress.
Status write_all(int fd, std::string_view bytes);

struct ReplaceOptions {
  // Names for a temporary file beside the target, each new; tried in turn (at most 100) while a
  // file of the name exists.
  std::function<std::filesystem::path()> temp_name;
  // First an unnamed temporary file (O_TMPFILE), where the file system has them: it gets a name
  // only once it is complete (the target's own when the target does not exist yet), so that a
  // process killed while writing leaves nothing behind.
  bool unnamed = false;
  // The new file's permissions; none: as it is created (0666 less the umask).
  std::optional<mode_t> mode;
};

// Which part of a replacement failed: the temporary file (making, writing, flushing or closing
// it) or putting it in place of the target.
enum class ReplaceStep { temporary, place };
struct ReplaceFailure {
  ReplaceStep step;
  std::string text;  // the system's text (error_number_text) or write_all's
};

// Replaces the content of `target` (a regular file or nothing, in an existing folder) by `bytes`
// as above. On a failure the target keeps what it had and no temporary file is left. The
// temporary file is made new, never through a link.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                           const ReplaceOptions& options);

// The same for the file `name` in the folder open at `folder`: every step is taken through the
// open folder (openat, linkat, renameat), so that nothing done to the folder's path meanwhile
// redirects it; temp_name gives names in that folder.
std::optional<ReplaceFailure> replace_file_in(int folder, const std::string& name, std::string_view bytes,
                                              const ReplaceOptions& options);

}  // namespace vorn
