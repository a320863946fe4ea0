#pragma once
// Who answers a command's question for a file to read or to write. On a desktop with a user the
// shell's file dialog asks (the defaults here); the simulated desktop of the no-input test mode
// asks no one and answers with the path the command was given (its argument `path`), so that
// tests name the file.
#include <optional>
#include <string>

#include "platform/shell.h"

namespace vorn {

// What a file dialog shows: its title and the one kind of file it offers (the extension is also
// the one the dialog adds to a typed name without one).
struct FileQuestion {
  std::string title;
  std::string filter_name;
  std::string extension;
};

class FileChoice {
 public:
  virtual ~FileChoice() = default;
  // The file to read, or none when no file was chosen.
  virtual std::optional<std::string> file_to_read(Shell& shell, const FileQuestion& question,
                                                  const std::optional<std::string>& given) {
    (void)given;
    return shell.pick_open_file(question.title, question.filter_name, question.extension);
  }
  // The file to write, the dialog offering the name `suggested`; none when no file was chosen.
  virtual std::optional<std::string> file_to_write(Shell& shell, const FileQuestion& question,
                                                   const std::string& suggested,
                                                   const std::optional<std::string>& given) {
    (void)given;
    return shell.pick_save_file(question.title, question.filter_name, question.extension, suggested);
  }
};

}  // namespace vorn
