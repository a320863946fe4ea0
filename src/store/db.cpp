/*
 * Keeps the macros in one SQLite table behind a single process-wide connection. open_macro_db
 * prepares the connection, brings the schema up to date and puts it into a shared cell; until that
 * succeeds there is no store to lock. The operations on macros run inside no_throw and reach the
 * connection through with_db, so failures come back as values. JSON is written before the
 * connection is taken and, in load_macro, parsed after it is given back, while the summaries are
 * built row by row under the lock. Saving steps depends on the revision that the caller loaded.
 */
#include "store/db.h"

#include <cmath>
#include <limits>
#include <utility>

#include "common/json_reader.h"
#include "store/model/validate.h"
#include "vocab/winmon.h"
#include "common/log.h"
#include "store/sqlite.h"

namespace vorn {

namespace {

// foreign_keys and synchronous hold for one connection and not for the file, so the batch has to
// run at every open.
constexpr std::string_view kPragmaBatch = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;";

// AUTOINCREMENT keeps the id of a deleted row from being given out again, so an id still held
// elsewhere cannot come to mean a newer macro. `win` is the one column that may be NULL. IF NOT
// EXISTS lets the step pass on a file that has the table but still counts version 0.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS macros (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, color TEXT NOT NULL, icon TEXT "
    "NOT NULL, hotkey TEXT NOT NULL DEFAULT '',\n"
    "    mode TEXT NOT NULL, speed REAL NOT NULL, reps INTEGER NOT NULL, gap INTEGER NOT NULL, "
    "screen TEXT NOT NULL, win TEXT, steps TEXT NOT NULL,\n"
    "    dur INTEGER NOT NULL, n INTEGER NOT NULL, reviewed INTEGER NOT NULL DEFAULT 1, rev "
    "INTEGER NOT NULL DEFAULT 1, created INTEGER NOT NULL, updated INTEGER NOT NULL)";

// The schema steps, numbered from 1; `PRAGMA user_version` counts those applied.
constexpr std::string_view kSchemaSteps[] = {kCreateTable};

// hotkey and rev are left to their defaults, so a new macro has no hotkey and starts at revision
// 1. ?14 is used twice: created and updated begin equal.
constexpr std::string_view kInsertSql =
    "INSERT INTO macros(name, color, icon, mode, speed, reps, gap, screen, win, steps, dur, n, "
    "reviewed, created, updated)\n"
    "             VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14)";

constexpr std::string_view kLoadSql =
    "SELECT name, color, icon, hotkey, mode, speed, reps, gap, reviewed, rev, screen, win, steps "
    "FROM macros WHERE id = ?1";

// The revision is tested and raised in one statement. With a row at rev 4 and two editors that
// both loaded 4, the first save makes it 5 and the second matches no row.
constexpr std::string_view kSaveStepsSql =
    "UPDATE macros SET steps = ?3, dur = ?4, n = ?5, rev = rev + 1, updated = ?6 WHERE id = ?1 "
    "AND rev = ?2";

constexpr std::string_view kDeleteSql = "DELETE FROM macros WHERE id = ?1";

// The row of ?1, else the newest row; none when the table is empty. Both look-ups go by the id.
constexpr std::string_view kCurrentSql =
    "SELECT id FROM macros WHERE id = coalesce((SELECT id FROM macros WHERE id = ?1), "
    "(SELECT max(id) FROM macros))";

// Nothing in the table keeps two macros from holding the same hotkey; the order by id gives such
// rows a fixed sequence, oldest first.
constexpr std::string_view kHotkeySql = "SELECT id, hotkey FROM macros WHERE hotkey <> '' ORDER BY id";

std::mutex& cell_mutex() {
  static std::mutex m;
  return m;
}

// Use the reference only while cell_mutex is held; code that wants the store for longer takes a
// copy through current_db.
std::shared_ptr<MacroDb>& cell() {
  static std::shared_ptr<MacroDb> db;
  return db;
}

// The copy is made before the lock ends, so the caller's store stays alive even if the cell is
// emptied right afterwards.
std::shared_ptr<MacroDb> current_db() {
  std::lock_guard lock(cell_mutex());
  return cell();
}

// Propagates a failed Result / Status out of the enclosing function.
#define VORN_TRY(expr)                                                                         \
  do {                                                                                         \
    if (auto vorn_try_r = (expr); !vorn_try_r.ok()) return std::move(vorn_try_r).take_error(); \
  } while (0)

// Expands to several statements and declares both `var` and `var_result` in the enclosing scope,
// so it cannot be the body of an if without braces, and each name can be used once per scope.
#define VORN_TRY_ASSIGN(var, expr)                                     \
  auto var##_result = (expr);                                          \
  if (!var##_result.ok()) return std::move(var##_result).take_error(); \
  auto var = std::move(var##_result).value()

// Runs `fn` and turns an exception thrown outside the lock (an allocation failure while
// writing JSON, say) into a failure text, so that nothing escapes the store.
template <class Fn>
auto no_throw(Fn&& fn) noexcept -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    // The error has to convert to what `fn` returns, so `fn` must give a Result or a Status.
    return err(e.what());
  } catch (...) {
    return err("unexpected failure");
  }
}

// The values a stored row derives from its steps.
struct StepColumns {
  std::string json;
  std::int64_t dur = 0;
  std::int64_t n = 0;
};

// Both writers of steps, insert_macro and update_macro_steps, go through here, which keeps dur and
// n in step with the stored JSON. The summaries read these two columns and never parse the steps.
StepColumns step_columns(const StepList& steps) {
  StepColumns out;
  out.json = write_steps_json(steps);
  std::uint64_t total = 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (const Step& s : steps) {
    const std::uint64_t d = step_duration_ms(s);
    // The sum stops at the largest signed 64-bit value instead of wrapping. With 10 left below
    // kMax, a step of 25 fails the test 25 > 10 and sets the total to kMax; comparing with the
    // remainder avoids an addition that could itself overflow.
    total = (d > kMax - total) ? kMax : total + d;
  }
  out.dur = static_cast<std::int64_t>(total);
  out.n = static_cast<std::int64_t>(steps.size());
  return out;
}

// The type held by the variant picks the bind call: empty becomes NULL, and whatever is neither an
// integer nor a double is bound as text.
Status bind_value(sql::Statement& stmt, int index, const SqlValue& value) {
  return std::visit(
      [&](const auto& v) -> Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return stmt.bind_null(index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return stmt.bind_int(index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return stmt.bind_double(index, v);
        } else {
          return stmt.bind_text(index, v);
        }
      },
      value);
}

// "W×H" of the rectangle around the monitors (1×1 for none). Worked in 64 bits so that
// extreme stored positions and sizes cannot overflow.
std::string screen_text(const MonList& mons) {
  std::int64_t left = 0, top = 0, right = 1, bottom = 1;
  if (!mons.empty()) {
    // Starting from the opposite extremes lets the first monitor set all four edges. A 1920×1080
    // monitor at 0,0 with a 1280×1024 one at -1280,0 gives left -1280, right 1920, top 0 and
    // bottom 1080, so "3200×1080".
    left = top = std::numeric_limits<std::int64_t>::max();
    right = bottom = std::numeric_limits<std::int64_t>::min();
    for (const Mon& m : mons) {
      left = std::min<std::int64_t>(left, m.x);
      top = std::min<std::int64_t>(top, m.y);
      right = std::max<std::int64_t>(right, std::int64_t{m.x} + m.w);
      bottom = std::max<std::int64_t>(bottom, std::int64_t{m.y} + m.h);
    }
  }
  return std::to_string(right - left) + "\u00d7" + std::to_string(bottom - top);
}

Status open_sequence(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // SQLite takes the file name as UTF-8 text ended by NUL, so an embedded NUL would open a file
  // with a shortened name.
  if (!is_valid_utf8(native) || native.find('\0') != std::string::npos) {
    return err("invalid database path (not UTF-8 or holding NUL)");
  }
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must never use it at
  // the same time; go through lock_db or with_db. URI makes a name that begins with "file:" be
  // read as a URI.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  VORN_TRY_ASSIGN(conn, sql::Connection::open(native, kFlags));
  sqlite3_extended_result_codes(conn.raw(), 1);
  // A statement that meets a lock held by another connection keeps trying for up to 5 seconds
  // before it fails as busy.
  sqlite3_busy_timeout(conn.raw(), 5000);

  VORN_TRY(conn.exec(kPragmaBatch));

  VORN_TRY_ASSIGN(version_stmt, conn.prepare("PRAGMA user_version"));
  VORN_TRY_ASSIGN(version, query_single_row(version_stmt));
  // Lets go of the statement, which still stands on its row, before the schema steps write and
  // before the connection is moved.
  version_stmt = sql::Statement();

  // Read as unsigned: a negative version counts as more than every step.
  const auto applied = static_cast<std::uint64_t>(version);
  constexpr std::size_t kSteps = std::size(kSchemaSteps);
  // A new file has version 0, so i = 0 runs step 1 and leaves version 1; at the next open 1 < 1 is
  // false and nothing runs. New steps therefore go at the end of kSchemaSteps: a changed or
  // inserted earlier one would be skipped by files that already count it.
  for (std::uint64_t i = applied; i < kSteps; ++i) {
    const std::uint64_t number = i + 1;
    // The step and its number are committed together, so a step cut short is not counted and runs
    // again at the next open.
    std::string batch = "BEGIN; ";
    batch += kSchemaSteps[i];
    batch += "; PRAGMA user_version = ";
    batch += std::to_string(number);
    batch += "; COMMIT;";
    VORN_TRY(conn.exec(batch));  // closing the connection rolls an unfinished step back
    write_log_line("INFO", "CSDL: da chay buoc " + std::to_string(number));
  }

  auto db = std::make_shared<MacroDb>();
  db->value = std::make_unique<sql::Connection>(std::move(conn));
  std::lock_guard lock(cell_mutex());
  if (!cell()) cell() = std::move(db);  // an open store keeps its connection
  return {};
}

}  // namespace

// ---- the connection and its lock ------------------------------------------------------------

std::optional<DbGuard> lock_db() {
  // The cell's mutex is free again before the guard is built, so a wait inside the guard does not
  // hold up others who read the cell.
  std::shared_ptr<MacroDb> db = current_db();
  if (!db) return std::nullopt;
  return DbGuard(std::move(db));
}

bool macro_db_is_open() { return current_db() != nullptr; }

void testing::reset_macro_db() {
  std::shared_ptr<MacroDb> old;
  {
    std::lock_guard lock(cell_mutex());
    old = std::move(cell());
    cell().reset();
  }
  // `old` is released here, outside the cell lock; holders of a guard keep it alive.
}

void open_macro_db(const std::filesystem::path& path) {
  // A failure goes no further than the log. The cell stays as it was, so after a failed first open
  // lock_db gives nothing and macro_db_is_open says false.
  std::string failure;
  try {
    Status s = open_sequence(path);
    if (s.ok()) return;
    failure = s.error();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  write_log_line("LOI", "CSDL loi: " + failure);
}

Result<std::int64_t> query_single_row(sql::Statement& stmt) {
  const int params = stmt.parameter_count();
  // SQLite would run a statement with unbound parameters as if they were NULL, so one that has
  // parameters is refused.
  if (params != 0) {
    return err("Wrong number of parameters passed to query. Got 0, needed " + std::to_string(params));
  }
  VORN_TRY_ASSIGN(row, stmt.step());
  if (!row) return err(std::string(kNoRowText));
  // Only the first column of the first row is read; further rows are not looked at.
  return stmt.get_i64(0);
}

// ---- macros ---------------------------------------------------------------------------------

Result<std::int64_t> insert_macro(const MacroFile& body, bool reviewed) {
  return no_throw([&]() -> Result<std::int64_t> {
    // The texts and the time are prepared before with_db, so the connection is busy only for the
    // insert itself.
    const std::string screen = write_mons_json(body.screen);
    std::optional<std::string> win;
    if (body.win) win = write_win_json(*body.win);
    const StepColumns steps = step_columns(body.steps);
    const std::int64_t now = unix_now_secs();

    return with_db([&](sql::Connection& conn) -> Result<std::int64_t> {
      // The bind numbers follow the placeholders of kInsertSql; a change in its column list has to
      // be made here too.
      VORN_TRY_ASSIGN(stmt, conn.prepare(kInsertSql));
      VORN_TRY(stmt.bind_text(1, body.name));
      VORN_TRY(stmt.bind_text(2, body.color));
      VORN_TRY(stmt.bind_text(3, body.icon));
      VORN_TRY(stmt.bind_text(4, body.mode));
      VORN_TRY(stmt.bind_double(5, body.speed));
      VORN_TRY(stmt.bind_int(6, body.reps));
      VORN_TRY(stmt.bind_int(7, body.gap));
      VORN_TRY(stmt.bind_text(8, screen));
      VORN_TRY(win ? stmt.bind_text(9, *win) : stmt.bind_null(9));
      VORN_TRY(stmt.bind_text(10, steps.json));
      VORN_TRY(stmt.bind_int(11, steps.dur));
      VORN_TRY(stmt.bind_int(12, steps.n));
      VORN_TRY(stmt.bind_int(13, reviewed ? 1 : 0));
      VORN_TRY(stmt.bind_int(14, now));
      VORN_TRY(stmt.run());
      // Read inside the same with_db call, because a later insert on this connection would replace
      // the value.
      return conn.last_insert_rowid();
    });
  });
}

Result<MacroRecord> load_macro(std::int64_t id) {
  return no_throw([&]() -> Result<MacroRecord> {
    struct Raw {
      MacroRecord rec;
      std::string screen;
      std::optional<std::string> win;
      std::string steps;
    };
    auto raw = with_db([&](sql::Connection& conn) -> Result<Raw> {
      VORN_TRY_ASSIGN(stmt, conn.prepare(kLoadSql));
      VORN_TRY(stmt.bind_int(1, id));
      VORN_TRY_ASSIGN(row, stmt.step());
      // "gone" means that no row has this id, while "db" below means that the row exists but its
      // screen or steps cannot be read.
      if (!row) return err("gone");
      Raw out;
      MacroFile& b = out.rec.body;
      // The numbers are positions in kLoadSql, counted from 0, while bind numbers count from 1.
      VORN_TRY_ASSIGN(name, stmt.get_text(0));
      VORN_TRY_ASSIGN(color, stmt.get_text(1));
      VORN_TRY_ASSIGN(icon, stmt.get_text(2));
      VORN_TRY_ASSIGN(hotkey, stmt.get_text(3));
      VORN_TRY_ASSIGN(mode, stmt.get_text(4));
      VORN_TRY_ASSIGN(speed, stmt.get_f64(5));
      VORN_TRY_ASSIGN(reps, stmt.get_u32(6));
      VORN_TRY_ASSIGN(gap, stmt.get_u32(7));
      VORN_TRY_ASSIGN(reviewed, stmt.get_bool(8));
      VORN_TRY_ASSIGN(rev, stmt.get_i64(9));
      VORN_TRY_ASSIGN(screen, stmt.get_text(10));
      VORN_TRY_ASSIGN(win, stmt.get_optional_text(11));
      VORN_TRY_ASSIGN(steps, stmt.get_text(12));
      b.name = std::move(name);
      b.color = std::move(color);
      b.icon = std::move(icon);
      out.rec.hotkey = std::move(hotkey);
      b.mode = std::move(mode);
      b.speed = speed;
      b.reps = reps;
      b.gap = gap;
      out.rec.reviewed = reviewed;
      out.rec.rev = rev;
      out.screen = std::move(screen);
      out.win = std::move(win);
      out.steps = std::move(steps);
      return out;
    });
    if (!raw) return std::move(raw).take_error();

    // The lock is released; the rest works on the copied texts.
    Raw& r = *raw;
    MacroFile& b = r.rec.body;
    // format and v are not stored in the row; a loaded macro is given the current constants.
    b.format = std::string(kMacroFileFormat);
    b.v = kMacroFileVersion;
    auto mons = parse_mon_json(r.screen);
    if (!mons) return err("db");
    b.screen = std::move(*mons);
    if (r.win) {
      auto win = parse_win_json(*r.win);
      if (win) b.win = std::move(*win);  // a window that does not read is no window
    }
    auto steps = parse_steps_json(r.steps);
    if (!steps) return err("db");
    b.steps = std::move(*steps);
    return std::move(r.rec);
  });
}

Result<nlohmann::json> macro_meta_to_json(const sql::Statement& row) {
  // The positions follow kSummaryColumns, which list_macros and load_macro_meta both select. The
  // statement must already stand on a row.
  VORN_TRY_ASSIGN(win_text, row.get_optional_text(13));
  std::optional<std::string> exe;
  if (win_text) {
    if (auto win = parse_win_json(*win_text)) exe = std::move(win->exe);
  }
  VORN_TRY_ASSIGN(screen_json, row.get_text(14));
  // A summary is more lenient than load_macro: monitors that cannot be read leave the list empty,
  // which shows as "1×1" with 0 monitors, so the macro still appears in the list.
  MonList mons;
  if (auto parsed = parse_mon_json(screen_json)) mons = std::move(*parsed);

  VORN_TRY_ASSIGN(id, row.get_i64(0));
  VORN_TRY_ASSIGN(name, row.get_text(1));
  VORN_TRY_ASSIGN(color, row.get_text(2));
  VORN_TRY_ASSIGN(icon, row.get_text(3));
  VORN_TRY_ASSIGN(hotkey, row.get_text(4));
  VORN_TRY_ASSIGN(mode, row.get_text(5));
  VORN_TRY_ASSIGN(speed, row.get_f64(6));
  VORN_TRY_ASSIGN(reps, row.get_u32(7));
  VORN_TRY_ASSIGN(gap, row.get_u32(8));
  VORN_TRY_ASSIGN(dur, row.get_i64(9));
  VORN_TRY_ASSIGN(n, row.get_i64(10));
  VORN_TRY_ASSIGN(reviewed, row.get_bool(11));
  VORN_TRY_ASSIGN(rev, row.get_i64(12));

  nlohmann::json meta = nlohmann::json::object();
  meta["id"] = id;
  meta["name"] = std::move(name);
  meta["color"] = std::move(color);
  meta["icon"] = std::move(icon);
  meta["hotkey"] = std::move(hotkey);
  meta["mode"] = std::move(mode);
  // JSON has no form for infinity or NaN, so such a speed is given as null.
  meta["speed"] = std::isfinite(speed) ? nlohmann::json(speed) : nlohmann::json(nullptr);
  meta["reps"] = reps;
  meta["gap"] = gap;
  meta["dur"] = dur;
  meta["n"] = n;
  meta["reviewed"] = reviewed;
  meta["rev"] = rev;
  meta["exe"] = optional_text_to_json(exe);
  meta["screen"] = screen_text(mons);
  meta["monitors"] = mons.size();
  return meta;
}

nlohmann::json optional_text_to_json(const std::optional<std::string>& text) {
  // Missing text becomes null, while an empty text stays "", so a reader can tell the two apart.
  if (!text) return nullptr;
  return *text;
}

Result<std::vector<nlohmann::json>> list_macros() {
  return no_throw([&]() -> Result<std::vector<nlohmann::json>> {
    return with_db([](sql::Connection& conn) -> Result<std::vector<nlohmann::json>> {
      std::string text = "SELECT ";
      text += kSummaryColumns;
      text += " FROM macros ORDER BY id DESC";
      VORN_TRY_ASSIGN(stmt, conn.prepare(text));
      // It is the whole list or an error: one row that fails to read discards the rows gathered
      // before it.
      std::vector<nlohmann::json> out;
      for (;;) {
        VORN_TRY_ASSIGN(row, stmt.step());
        if (!row) break;
        VORN_TRY_ASSIGN(meta, macro_meta_to_json(stmt));
        out.push_back(std::move(meta));
      }
      return out;
    });
  });
}

Result<nlohmann::json> load_macro_meta(std::int64_t id) {
  return no_throw([&]() -> Result<nlohmann::json> {
    return with_db([id](sql::Connection& conn) -> Result<nlohmann::json> {
      std::string text = "SELECT ";
      text += kSummaryColumns;
      text += " FROM macros WHERE id = ?1";
      VORN_TRY_ASSIGN(stmt, conn.prepare(text));
      VORN_TRY(stmt.bind_int(1, id));
      VORN_TRY_ASSIGN(row, stmt.step());
      // A missing row gives kNoRowText here and not the "gone" of load_macro, so callers cannot
      // test both the same way.
      if (!row) return err(std::string(kNoRowText));
      return macro_meta_to_json(stmt);
    });
  });
}

std::optional<std::int64_t> current_macro_id(const nlohmann::json& current) {
  std::optional<std::int64_t> wanted;
  // Unsigned is tested first because nlohmann's is_number_integer is true for unsigned values as
  // well. 9223372036854775808 is one above the signed maximum and is left as no wish instead of
  // turning negative. Values that are not integers also leave `wanted` empty.
  if (current.is_number_unsigned()) {
    const auto u = current.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      wanted = static_cast<std::int64_t>(u);
  } else if (current.is_number_integer()) {
    wanted = current.get<std::int64_t>();
  }
  auto id = no_throw([&]() -> Result<std::optional<std::int64_t>> {
    return with_db([&](sql::Connection& conn) -> Result<std::optional<std::int64_t>> {
      VORN_TRY_ASSIGN(stmt, conn.prepare(kCurrentSql));
      // With rows 3, 7 and 9, a wish for 7 gives 7, and a wish for 5 gives 9. NULL equals no id,
      // so having no wish also falls through to the newest, 9.
      VORN_TRY(wanted ? stmt.bind_int(1, *wanted) : stmt.bind_null(1));
      VORN_TRY_ASSIGN(row, stmt.step());
      if (!row) return std::optional<std::int64_t>();
      VORN_TRY_ASSIGN(value, stmt.get_i64(0));
      return std::optional<std::int64_t>(value);
    });
  });
  // A failed look-up and an empty table both end as nullopt; the error text is dropped.
  if (!id) return std::nullopt;
  return *id;
}

// SQL cannot bind a column name as a parameter, so set_macro_column puts it into the statement
// text. The name comes from these fixed literals and never from a caller's string; a value outside
// the enum gives an empty name, which is refused there.
std::string_view macro_column_name(MacroColumn column) {
  switch (column) {
    case MacroColumn::name: return "name";
    case MacroColumn::color: return "color";
    case MacroColumn::icon: return "icon";
    case MacroColumn::hotkey: return "hotkey";
    case MacroColumn::mode: return "mode";
    case MacroColumn::speed: return "speed";
    case MacroColumn::reps: return "reps";
    case MacroColumn::gap: return "gap";
    case MacroColumn::reviewed: return "reviewed";
  }
  return {};
}

// Leaves rev and updated alone, so a step edit in progress keeps a valid base_rev. An id without a
// row changes nothing and still gives success.
Status set_macro_column(std::int64_t id, MacroColumn column, const SqlValue& value) {
  return no_throw([&]() -> Status {
    const std::string_view name = macro_column_name(column);
    if (name.empty()) return err("unknown column");
    return with_db([&](sql::Connection& conn) -> Status {
      std::string text = "UPDATE macros SET ";
      text += name;
      text += " = ?2 WHERE id = ?1";
      VORN_TRY_ASSIGN(stmt, conn.prepare(text));
      VORN_TRY(stmt.bind_int(1, id));
      VORN_TRY(bind_value(stmt, 2, value));
      return stmt.run();
    });
  });
}

Status update_macro_steps(std::int64_t id, std::int64_t base_rev, const StepList& steps) {
  return no_throw([&]() -> Status {
    const StepColumns cols = step_columns(steps);
    const std::int64_t now = unix_now_secs();
    return with_db([&](sql::Connection& conn) -> Status {
      VORN_TRY_ASSIGN(stmt, conn.prepare(kSaveStepsSql));
      VORN_TRY(stmt.bind_int(1, id));
      VORN_TRY(stmt.bind_int(2, base_rev));
      VORN_TRY(stmt.bind_text(3, cols.json));
      VORN_TRY(stmt.bind_int(4, cols.dur));
      VORN_TRY(stmt.bind_int(5, cols.n));
      VORN_TRY(stmt.bind_int(6, now));
      VORN_TRY(stmt.run());
      // No changed row means that the id is gone or its revision has moved on; both are reported
      // as "stale". The count belongs to the latest statement on the connection, so it is read
      // before the lock is given back.
      if (conn.changes() != 1) return err("stale");
      return {};
    });
  });
}

Status delete_macro(std::int64_t id) {
  return no_throw([&]() -> Status {
    return with_db([id](sql::Connection& conn) -> Status {
      VORN_TRY_ASSIGN(stmt, conn.prepare(kDeleteSql));
      VORN_TRY(stmt.bind_int(1, id));
      // Deleting an id that has no row is a success too, so a repeated delete does no harm.
      return stmt.run();
    });
  });
}

Result<std::vector<HotkeyRow>> list_hotkey_rows() {
  return no_throw([&]() -> Result<std::vector<HotkeyRow>> {
    return with_db([](sql::Connection& conn) -> Result<std::vector<HotkeyRow>> {
      VORN_TRY_ASSIGN(stmt, conn.prepare(kHotkeySql));
      std::vector<HotkeyRow> out;
      for (;;) {
        VORN_TRY_ASSIGN(row, stmt.step());
        if (!row) break;
        VORN_TRY_ASSIGN(id, stmt.get_i64(0));
        VORN_TRY_ASSIGN(hotkey, stmt.get_text(1));
        out.push_back(HotkeyRow{id, std::move(hotkey)});
      }
      return out;
    });
  });
}

}  // namespace vorn
