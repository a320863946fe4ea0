#pragma once
#include <functional>
// Routines that the macro command handlers share: name cleaning, the hotkey conflict test, the
// action of an edited step, the check of a whole step list, the revision-guarded save, the
// summary origin and one step's summary, the import limits, and a macro's meta made from one
// loaded row.
#include "common/result.h"
#include "vocab/step.h"
#include "vocab/winmon.h"
#include "store/db.h"
#include "platform/file_choice.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

// Error codes the pages know.
inline constexpr std::string_view kErrBusy = "busy";
inline constexpr std::string_view kErrEmpty = "empty";
inline constexpr std::string_view kErrGone = "gone";
inline constexpr std::string_view kErrStale = "stale";
inline constexpr std::string_view kErrName = "name";
inline constexpr std::string_view kErrNoWin = "nowin";
inline constexpr std::string_view kErrHotkeyBad = "hotkey_bad";
inline constexpr std::string_view kErrHotkeyDup = "hotkey_dup";
inline constexpr std::string_view kErrBadFile = "bad_file";
inline constexpr std::string_view kErrTooBig = "too_big";
inline constexpr std::string_view kErrTooMany = "too_many";
inline constexpr std::string_view kErrBad = "bad";

// The colour and icon names, in the order of the program's tables.
inline constexpr std::string_view kColorNames[] = {"c-amber", "c-blue", "c-teal", "c-violet",
                                                   "c-green", "c-rose", "c-slate"};
inline constexpr std::string_view kIconNames[] = {"mouse", "keyboard", "star",  "rocket", "game",
                                                  "file",  "chat",     "clock", "image",  "folder"};
bool is_color_name(std::string_view s);
bool is_icon_name(std::string_view s);

// Drops control characters (below U+0020, U+007F..U+009F) and the bidirectional embedding,
// override and isolate marks, keeps at most 80 characters, then trims Unicode white space.
// Bytes that are not valid UTF-8 count as U+FFFD.
std::string clean_macro_name(std::string_view text);

// Whether a binding other than the one whose id text is `exclude` uses the same hotkey as `key`
// (compared parsed). Gives the failure text when the bindings cannot be read.
Result<bool> hotkey_in_use(const std::string& key, const std::string& exclude);

// The action of an edited step: "wait" with 1..3,600,000 ms ("bad_time"), "text" with the
// sanitised text (any non-string counts as empty); any other kind is "bad_step".
Result<Act> build_edit_act(std::string_view kind, const nlohmann::json& val);

// Nothing when the list may be stored, else the code of its first fault ("too_many" past
// 20,000 steps or when the weights reach 200,001).
std::optional<std::string> validate_steps(const StepList& steps);

// The revision-guarded save: "stale" unless exactly the row with `id` and revision `rev` changed.
Status save_steps(std::int64_t id, std::int64_t rev, const StepList& steps);

struct Origin {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
// The stored window's position in mode "window" with a stored window, else 0, 0.
Origin summary_origin(const MacroRecord& macro);
// The summary object of the step at `i` with that origin (null when `i` is out of range).
nlohmann::json step_summary_at(const StepList& steps, std::size_t i, Origin origin);

// The MacroMeta of a row made from its one loaded record, so that `rev`, `n` and `dur` agree
// with the steps that were loaded with it.
nlohmann::json meta_from_record(std::int64_t id, const MacroRecord& macro);

// Import limits.
bool monitors_in_range(const MonList& mons);
bool has_path_separator(std::string_view s);
// Number of characters (Unicode scalar values; an invalid byte counts as one).
std::size_t count_chars(std::string_view s);

// What the export and import dialogs ask: no title and one filter, "Vorn Macro" matching
// "vornmacro", which is also the extension the dialog adds to a typed name without one.
FileQuestion macro_file_question();

// The export file name: the nine characters \ / : * ? " < > | become "-", then ".vornmacro".
std::string export_file_name(std::string_view macro_name);

// The checks of an imported document, in order, and the replacements of name, colour and icon.
// Gives the document to store or the code of its first fault.
Result<MacroFile> accept_import_document(MacroFile doc);

// Reads a document file for import: opens it first (without blocking on a FIFO), refuses what is
// not a regular file ("bad_file"), refuses more than 5,242,880 bytes from its size and from what
// is read ("too_big"; never reads more than one byte past the limit), and refuses bytes that are
// not UTF-8 ("bad_file").
Result<std::string> read_import_file(const std::string& path);

// Writes `text` to a new file in the target's folder and renames it over the target, so that a
// failed write never destroys an existing document. The new file has no name until it is complete
// (O_TMPFILE), so a process killed while writing leaves nothing visible; where the file system
// lacks unnamed files it is ".NAME.tmp-PID-N", and such files of processes that no longer run
// are removed at the next export into that folder. A symbolic link is followed to the file it
// names, which is created when missing (the link stays a link); a loop of links is ELOOP.
// Failures are the system's message followed by the error number in parentheses.
Status write_file_replacing(const std::string& path, const std::string& text);

inline constexpr std::uint64_t kMaxImportBytes = 5'242'880;

namespace testing {
// Runs between a step edit's save and the read of the meta it answers (tests only).
void set_after_step_save_hook(std::function<void()> hook);
// false: exports write through a named temporary file, as on a file system without O_TMPFILE.
void set_export_unnamed_temp(bool allowed);
}  // namespace testing

}  // namespace vorn
