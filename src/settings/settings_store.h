#pragma once
// The process-wide settings record, the settings file ("settings.json" in the data folder) and
// the one way to change the settings, settings_update.
//
// Locks: the settings lock is held only to copy the record, look one key up or replace the
// record; nothing that can fail runs under it and no other lock is taken while it is held.
// Updates are serialised among themselves (a second lock, outside the settings lock), so that
// one patch is never undone by another; each save has a temporary file of its own. Their
// "settings-changed" events go out in the same order, once that lock is released.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/locked.h"
#include "common/result.h"
#include "settings/files.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "platform/shell.h"

namespace vorn {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kSettingsTempFile = "settings.json.tmp";
inline constexpr std::string_view kSettingsBadFile = "settings.json.bad";

// Holds the settings lock (common/locked.h). A guard left by an exception marks the lock
// poisoned (reported by later guards through poisoned(); the record itself stays readable).
using SettingsGuard = LockedCell<Settings>;

// Locks the process-wide record (created with the defaults on first use).
SettingsGuard lock_settings();

// A copy of the process-wide record.
Settings settings_snapshot();

// A copy of one key of `app`, or none when `app` lacks it.
std::optional<nlohmann::json> settings_lookup(std::string_view key);
// settings_lookup, or JSON null.
nlohmann::json setting_value_or_null(std::string_view key);

// Reads "settings.json" into the process-wide record. A missing file gives the defaults. A file
// that exists but cannot be read, is not UTF-8 or does not hold a valid record is renamed to
// "settings.json.bad" (one "LOI" log line) and the defaults are used, so that the next save does
// not destroy it.
void load_settings();

// Writes the record to "settings.json" through a temporary file of a unique name,
// "settings.json.tmp-" and the process's number and a count, in the data folder (flushed to the
// disk, then renamed over the file: common/file_write.h). Failures are logged at "LOI" ("luu cai dat loi: ...") and
// given back; "settings.json" keeps its previous content and the temporary file is removed.
Status save_settings(const Settings& s);

// Removes temporary settings files that a process killed while saving left in the data folder.
// Only for the process that holds the data folder (folder_lock.h).
void remove_stale_settings_temporaries();

// Merges `patch` into the record (top-level keys replace; "app" merges one level deep), keeps
// the values within their allowed sets (a patched value of the wrong type: the patch is ignored
// whole), stores and saves the record, switches the language and refreshes the tray menu when
// `lang` changed, applies start at login when `autostart` changed, and emits
// "settings-changed" with the new record in its compact form. Gives the new record, or the
// error text when the file could not be written (the new record stays in force all the same and
// the event is emitted).
Result<Settings> settings_update(Shell& shell, const nlohmann::json& patch);

// Brings the desktop's start-at-login registration into line with the setting `autostart`.
// Failures to switch it are logged ("autostart loi: ...").
void apply_autostart(Shell& shell);

namespace testing {
// Tests only: puts the defaults back into the process-wide record and clears the poisoned flag.
void reset_settings();
// Tests only: non-zero makes every save fail to create its temporary file with that error
// number, as a full or read-only folder would.
void set_settings_save_fault(int error_number);
}  // namespace testing

}  // namespace vorn
