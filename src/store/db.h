#pragma once
// The macro database: "app.db" in the data folder, table `macros`, one connection per process
// behind one lock. Every statement the program runs on the table is a function here; no other
// module writes SQL.
//
// All operations give their result or a failure text: "CSDL chua mo" while no database is open,
// "poisoned lock: another task failed inside" after a task failed while holding the lock, the
// codes named below, or SQLite's own text. Each operation holds the lock for one statement
// only; none of them throws.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/model/macro_file.h"
#include "common/locked.h"
#include "common/result.h"
#include "vocab/step.h"

namespace vorn {

namespace sql {
class Connection;
class Statement;
}  // namespace sql

inline constexpr std::string_view kDbNotOpen = "CSDL chua mo";
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
// The database layer's text for a query that found no row (load_macro_meta of an unknown id).
inline constexpr std::string_view kNoRowText = "Query returned no rows";

// The summary column list shared by list_macros and load_macro_meta (positions 0..14).
inline constexpr std::string_view kSummaryColumns =
    "id, name, color, icon, hotkey, mode, speed, reps, gap, dur, n, reviewed, rev, win, screen";

// One macro as loaded in full. body.format is "vornmacro" and body.v is 1.
struct MacroRecord {
  MacroFile body;
  std::string hotkey;
  bool reviewed = true;
  std::int64_t rev = 1;
};

// ---- the connection and its lock --------------------------------------------------------

// The one connection (none until the database is open), with its mutex and poisoned flag.
using MacroDb = PoisonCell<std::unique_ptr<sql::Connection>>;

// The held lock of the database (common/locked.h); it keeps the database it belongs to until the
// lock is released.
using DbGuard = Locked<MacroDb>;

// Takes the lock of the open database, waiting as long as needed; nullopt when no database is
// open. The guard tells whether the lock is poisoned; what it holds (`**guard` of a DbGuard) is
// the connection.
std::optional<DbGuard> lock_db();

// True once open_macro_db has succeeded.
bool macro_db_is_open();

// Runs `fn(sql::Connection&) -> Result<T>` under the lock: fails with "CSDL chua mo" when no
// database is open, with the poisoned-lock text when the lock is poisoned. An exception thrown
// by `fn` is caught inside the lock, marks the lock poisoned and becomes the failure text.
template <class Fn>
auto with_db(Fn&& fn) -> decltype(fn(std::declval<sql::Connection&>())) {
  auto guard = lock_db();
  if (!guard) return err(std::string(kDbNotOpen));
  if (guard->poisoned()) return err(std::string(kPoisonedLock));
  try {
    return fn(***guard);
  } catch (const std::exception& e) {
    guard->mark_poisoned();
    return err(std::string("tac vu loi khi giu khoa CSDL: ") + e.what());
  } catch (...) {
    guard->mark_poisoned();
    return err("tac vu loi khi giu khoa CSDL");
  }
}

// The opening sequence, run once by set-up with the path of "app.db": opens (creating) the
// file, sets WAL / foreign keys / synchronous NORMAL, runs the schema steps past
// `PRAGMA user_version` and fills the process-wide cell. A failure writes "CSDL loi: ..." to the
// log and leaves the store closed. When the cell is already filled the new connection is dropped.
void open_macro_db(const std::filesystem::path& path);

// Runs a prepared statement without parameters and gives column 0 of its first row.
Result<std::int64_t> query_single_row(sql::Statement& stmt);

// ---- macros -------------------------------------------------------------------------------

// Inserts a new row from the body (format and v are not stored) with the caller's reviewed
// flag; `hotkey` is '' and `rev` 1. Gives the new row id.
Result<std::int64_t> insert_macro(const MacroFile& body, bool reviewed);

// The full macro; "gone" when no row has the id, "db" when its screen or steps cannot be read.
// A stored window that does not parse gives no window.
Result<MacroRecord> load_macro(std::int64_t id);

// The MacroMeta of every row, newest (highest id) first.
Result<std::vector<nlohmann::json>> list_macros();

// The current macro, for the value of the setting `current`: the macro of that id when the value
// is an integer and a row has it, else the newest macro (the highest id); none when there is no
// macro or the table cannot be read. One query, for the id alone.
std::optional<std::int64_t> current_macro_id(const nlohmann::json& current);

// The MacroMeta of one row; kNoRowText when no row has the id.
Result<nlohmann::json> load_macro_meta(std::int64_t id);

// The MacroMeta object of the current row of a statement that selects kSummaryColumns.
Result<nlohmann::json> macro_meta_to_json(const sql::Statement& row);

// JSON null for none, else a JSON string.
nlohmann::json optional_text_to_json(const std::optional<std::string>& text);

// The columns a single-column update may change. Only these names ever reach the SQL text.
enum class MacroColumn { name, color, icon, hotkey, mode, speed, reps, gap, reviewed };
std::string_view macro_column_name(MacroColumn column);

// A value bound as a statement parameter (null, integer, float or text; a bool binds as 0/1).
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// Sets one column of one row; an id that matches no row is no failure. Text values are made
// valid UTF-8 before they are stored.
Status set_macro_column(std::int64_t id, MacroColumn column, const SqlValue& value);
// A flag (reviewed) binds as 0 or 1. Only a real bool selects this form: a number or a string
// literal goes to the SqlValue form above instead of silently turning into 0 or 1.
template <class B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
Status set_macro_column(std::int64_t id, MacroColumn column, B value) {
  return set_macro_column(id, column, SqlValue(std::int64_t{value ? 1 : 0}));
}

// The revision-checked save of a step list: writes steps, dur, n and updated and raises rev by
// one in the row with this id only when its rev still equals `base_rev`. Any other outcome than
// exactly one changed row is "stale".
Status update_macro_steps(std::int64_t id, std::int64_t base_rev, const StepList& steps);

// "DELETE FROM macros WHERE id = ?1"; an unknown id is no failure.
Status delete_macro(std::int64_t id);

// Every row whose hotkey is not empty, ascending id.
struct HotkeyRow {
  std::int64_t id = 0;
  std::string hotkey;
};
Result<std::vector<HotkeyRow>> list_hotkey_rows();

namespace testing {
// Tests only: empties the process-wide cell so that the next open_macro_db opens afresh.
// Operations already holding the old connection finish on it.
void reset_macro_db();
}  // namespace testing

}  // namespace vorn
