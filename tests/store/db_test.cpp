/*
 * Checks the macro store by driving its free functions against a real SQLite file and comparing
 * the answers, the raw columns and the log. The store is one shared connection without a handle to
 * pass around, so a test that wants to open a file again must call reset_macro_db first. OpenTest
 * cases start closed and open the file themselves, some after prepare_file has written an older or
 * odd state into it; StoreTest cases start with the store open. Many row tests put bad or fixed
 * values in with plain SQL and then read them back through the store, whose failures arrive as
 * error texts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "common/json_reader.h"
#include "store/model/validate.h"
#include "store_fixture.h"

namespace vorn {
namespace {

using test::count_log_lines_ending;
using test::read_file;
using ::testing::HasSubstr;

// The numbers here are relied on below: six steps give n 6, the two 1920 wide monitors side by
// side give the screen text 3840 by 1080, and the window gives exe "gedit". A change here must be
// carried into those expectations.
MacroFile sample_macro(std::string name = "Mau") {
  MacroFile m;
  m.name = std::move(name);
  m.color = "c-teal";
  m.icon = "rocket";
  m.mode = "window";
  m.speed = 1.5;
  m.reps = 3;
  m.gap = 250;
  m.screen = {Mon{0, 0, 1920, 1080, 96, true}, Mon{1920, 0, 1920, 1080, 144, false}};
  m.win = Win{"gedit", "Gedit", 100, 50, 800, 600, 96};
  // One step of each kind that the tests store, so a load that equals this body has taken every
  // one of them through the JSON and back. The text step has non-ASCII letters on purpose.
  m.steps = {
      Step{0, Act::Click{.b = kButtonLeft, .x = 640, .y = 360, .hold = 80, .n = 2, .gap = 120}},
      Step{200, Act::Move{.path = {{0, 10, 10}, {16, 20, 30}, {16, 40, 50}}}},
      Step{30, Act::Keys{.ev = {{0, 65, 30, false, false}, {50, 65, 30, false, true}}, .txt = "a"}},
      Step{10, Act::Text{.s = "xin chào"}},
      Step{0, Act::Wait{.ms = 1000}},
      Step{5, Act::Wheel{.x = 1, .y = 2, .h = false, .d = -240, .n = 2, .ms = 40}},
  };
  return m;
}

// Adds up unsigned and converts at the end, because the dur column is read back as a signed 64-bit
// integer. It leans on step_duration_ms, so it checks that the store sums the steps, not that the
// length of a single step is right.
std::int64_t expected_dur(const StepList& steps) {
  std::uint64_t d = 0;
  for (const auto& s : steps) d += step_duration_ms(s);
  return static_cast<std::int64_t>(d);
}

// ---- opening ----------------------------------------------------------------------------------

class OpenTest : public test::TempDataDir {};

TEST_F(OpenTest, NewFileCreatesTableAndLogsTheStepOnceAcrossStarts) {
  open_macro_db(db_file());
  ASSERT_TRUE(macro_db_is_open());
  EXPECT_EQ(count_log_lines_ending(log_file(), "[INFO] CSDL: da chay buoc 1"), 1);
  auto list = list_macros();
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_TRUE(list->empty());

  // Without the reset the second open would keep the first connection and prove nothing. After it
  // the file is read afresh, finds its version already at 1 and must not run or log the step
  // again, so the count below stays at 1.
  vorn::testing::reset_macro_db();
  open_macro_db(db_file());
  ASSERT_TRUE(macro_db_is_open());
  EXPECT_EQ(count_log_lines_ending(log_file(), "[INFO] CSDL: da chay buoc 1"), 1);
  EXPECT_EQ(read_file(log_file()).find("CSDL loi"), std::string::npos);
}

TEST_F(OpenTest, SetsPragmasAndSchemaVersion) {
  open_macro_db(db_file());
  auto q = [](const char* sql) {
    return with_db([&](sql::Connection& c) -> Result<std::string> {
      auto st = c.prepare(sql);
      if (!st) return std::move(st).take_error();
      auto row = st->step();
      if (!row) return std::move(row).take_error();
      auto t = st->get_text(0);
      if (t) return t;
      auto i = st->get_i64(0);
      if (!i) return std::move(i).take_error();
      return std::to_string(*i);
    });
  };
  EXPECT_EQ(*q("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(*q("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(*q("PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(*q("PRAGMA user_version"), "1");
  // Column order counts here as well as the names, as group_concat joins them in the order in
  // which table_info gives them.
  EXPECT_EQ(*q("SELECT group_concat(name, ',') FROM pragma_table_info('macros')"),
            "id,name,color,icon,hotkey,mode,speed,reps,gap,screen,win,steps,dur,n,reviewed,rev,"
            "created,updated");
}

// Prepares a file with raw SQLite before the store opens it.
void prepare_file(const std::filesystem::path& path, const std::string& batch) {
  // The ASSERT macros return from the function they stand in, which is why this helper returns
  // void. A failure in here ends the helper, not the test that called it.
  auto c = sql::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c.ok()) << c.error();
  Status s = c->exec(batch);
  ASSERT_TRUE(s.ok()) << s.error();
}

// The version number alone decides whether the step runs; the table is not looked for. Opening
// therefore succeeds, and the missing table shows up at the first statement.
TEST_F(OpenTest, VersionOneWithoutTableRunsNothingAndStatementsFail) {
  prepare_file(db_file(), "PRAGMA user_version = 1;");
  open_macro_db(db_file());
  ASSERT_TRUE(macro_db_is_open());
  EXPECT_EQ(count_log_lines_ending(log_file(), "CSDL: da chay buoc 1"), 0);
  auto list = list_macros();
  ASSERT_FALSE(list.ok());
  EXPECT_THAT(list.error(), HasSubstr("no such table: macros"));
}

// A version below zero is not treated like a new file at version 0: the file opens, but the step
// that creates the table is not run.
TEST_F(OpenTest, NegativeVersionSkipsEveryStep) {
  prepare_file(db_file(), "PRAGMA user_version = -3;");
  open_macro_db(db_file());
  ASSERT_TRUE(macro_db_is_open());
  EXPECT_EQ(count_log_lines_ending(log_file(), "CSDL: da chay buoc 1"), 0);
}

TEST_F(OpenTest, ExistingTableAtVersionZeroIsKept) {
  // The row leaves out hotkey, win, reviewed and rev, so it gets the column defaults and a NULL
  // window, and it must still be listed.
  prepare_file(db_file(),
               "CREATE TABLE macros (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
               "color TEXT NOT NULL, icon TEXT NOT NULL, hotkey TEXT NOT NULL DEFAULT '', mode "
               "TEXT NOT NULL, speed REAL NOT NULL, reps INTEGER NOT NULL, gap INTEGER NOT NULL, "
               "screen TEXT NOT NULL, win TEXT, steps TEXT NOT NULL, dur INTEGER NOT NULL, n "
               "INTEGER NOT NULL, reviewed INTEGER NOT NULL DEFAULT 1, rev INTEGER NOT NULL "
               "DEFAULT 1, created INTEGER NOT NULL, updated INTEGER NOT NULL);"
               "INSERT INTO macros(name, color, icon, mode, speed, reps, gap, screen, steps, dur, "
               "n, created, updated) VALUES('Cu', 'c-blue', 'star', 'screen', 1.0, 1, 0, '[]', "
               "'[]', 0, 0, 1, 1);");
  open_macro_db(db_file());
  ASSERT_TRUE(macro_db_is_open());
  // The step does run and is logged at version 0, so it has to cope with a table that is already
  // there and leave its rows alone.
  EXPECT_EQ(count_log_lines_ending(log_file(), "[INFO] CSDL: da chay buoc 1"), 1);
  auto list = list_macros();
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["name"], "Cu");
}

TEST_F(OpenTest, FolderInPlaceOfTheFileLeavesTheStoreClosed) {
  // A folder with the file's name makes SQLite fail to open it, whatever rights the test runs
  // with.
  std::filesystem::create_directories(db_file());
  open_macro_db(db_file());
  EXPECT_FALSE(macro_db_is_open());
  int failures = 0;
  // Searches inside the line, as the error text follows the marker and count_log_lines_ending
  // would not match. Each comparison adds 0 or 1, and exactly one failure line is wanted.
  for (const auto& line : test::read_lines(log_file())) failures += line.find("[LOI] CSDL loi: ") != std::string::npos;
  EXPECT_EQ(failures, 1);
  auto list = list_macros();
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), kDbNotOpen);
}

TEST_F(OpenTest, PathThatIsNotUtf8IsRefusedBeforeOpening) {
  // The byte 0xff cannot occur in UTF-8. The test then looks for the file on disk, because SQLite
  // could otherwise have created it before the name was refused.
  const std::filesystem::path bad = dir_ / std::string("app\xff.db");
  open_macro_db(bad);
  EXPECT_FALSE(macro_db_is_open());
  EXPECT_FALSE(std::filesystem::exists(bad));
  EXPECT_THAT(read_file(log_file()), HasSubstr("[LOI] CSDL loi: "));
}

// The second path is ignored, not switched to. The row is inserted after both calls, and finding
// it again in the first file after a reset shows where it went.
TEST_F(OpenTest, SecondOpeningKeepsTheFirstConnection) {
  open_macro_db(db_file());
  open_macro_db(dir_ / "other.db");
  auto id = insert_macro(sample_macro(), true);
  ASSERT_TRUE(id.ok()) << id.error();
  vorn::testing::reset_macro_db();
  open_macro_db(db_file());
  EXPECT_TRUE(load_macro(*id).ok());
}

// A closed store gives no guard at all from lock_db, which differs from a poisoned one, where a
// guard is returned and says so.
TEST_F(OpenTest, EveryOperationFailsWhileClosed) {
  ASSERT_FALSE(macro_db_is_open());
  const std::string closed(kDbNotOpen);
  EXPECT_EQ(insert_macro(sample_macro(), true).error(), closed);
  EXPECT_EQ(load_macro(1).error(), closed);
  EXPECT_EQ(list_macros().error(), closed);
  EXPECT_EQ(load_macro_meta(1).error(), closed);
  EXPECT_EQ(set_macro_column(1, MacroColumn::name, SqlValue(std::string("x"))).error(), closed);
  EXPECT_EQ(update_macro_steps(1, 1, {}).error(), closed);
  EXPECT_EQ(delete_macro(1).error(), closed);
  EXPECT_EQ(list_hotkey_rows().error(), closed);
  EXPECT_FALSE(lock_db().has_value());
}

// ---- rows ---------------------------------------------------------------------------------------

class StoreTest : public test::OpenStore {};

TEST_F(StoreTest, InsertThenLoadGivesTheSameContent) {
  const MacroFile m = sample_macro();
  auto id = insert_macro(m, false);
  ASSERT_TRUE(id.ok()) << id.error();
  auto rec = load_macro(*id);
  ASSERT_TRUE(rec.ok()) << rec.error();
  EXPECT_EQ(rec->body, m);
  // sample_macro sets neither format nor v, so these two lines pin the defaults that are stored
  // with a macro and come back with it.
  EXPECT_EQ(rec->body.format, "vornmacro");
  EXPECT_EQ(rec->body.v, 1u);
  EXPECT_EQ(rec->hotkey, "");
  EXPECT_FALSE(rec->reviewed);
  EXPECT_EQ(rec->rev, 1);

  const std::string where = " FROM macros WHERE id = " + std::to_string(*id);
  EXPECT_EQ(scalar("SELECT dur" + where), expected_dur(m.steps));
  EXPECT_EQ(scalar("SELECT n" + where), 6);
  // The comparison is done by SQLite and yields 1 for equal: a new row has the same time in both
  // columns. The next check allows five seconds for a slow run.
  EXPECT_EQ(scalar("SELECT created = updated" + where), 1);
  EXPECT_NEAR(static_cast<double>(scalar("SELECT created" + where)), static_cast<double>(unix_now_secs()), 5.0);
  EXPECT_EQ(text("SELECT steps" + where), write_steps_json(m.steps));
  EXPECT_EQ(text("SELECT screen" + where), write_mons_json(m.screen));
}

TEST_F(StoreTest, MetaHasExactlyTheSummaryMembers) {
  auto id = insert_macro(sample_macro(), true);
  ASSERT_TRUE(id.ok());
  exec("UPDATE macros SET hotkey = 'Ctrl+K'");
  auto meta = load_macro_meta(*id);
  ASSERT_TRUE(meta.ok()) << meta.error();
  // The whole object is compared, so an extra member fails the test just as a missing one does.
  // Steps and window are not part of the summary; from the window it takes just exe.
  const nlohmann::json expected = {{"id", *id},
                                   {"name", "Mau"},
                                   {"color", "c-teal"},
                                   {"icon", "rocket"},
                                   {"hotkey", "Ctrl+K"},
                                   {"mode", "window"},
                                   {"speed", 1.5},
                                   {"reps", 3},
                                   {"gap", 250},
                                   {"dur", expected_dur(sample_macro().steps)},
                                   {"n", 6},
                                   {"reviewed", true},
                                   {"rev", 1},
                                   {"exe", "gedit"},
                                   {"screen", "3840\u00d71080"},
                                   {"monitors", 2}};
  EXPECT_EQ(*meta, expected);
}

// One stored screen value and what the summary must make of it: screen is the raw column text,
// text the expected size and monitors the expected count.
struct ScreenCase {
  const char* screen;
  const char* text;
  int monitors;
};

class ScreenText : public StoreTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenText, EnclosingRectangle) {
  auto id = insert_macro(sample_macro(), true);
  ASSERT_TRUE(id.ok());
  // Writes the column behind the store's back, so that text which is not JSON can get in as well.
  Status s = with_db([&](sql::Connection& c) -> Status {
    auto st = c.prepare("UPDATE macros SET screen = ?1");
    if (!st) return std::move(st).take_error();
    if (auto b = st->bind_text(1, GetParam().screen); !b) return b;
    return st->run();
  });
  ASSERT_TRUE(s.ok()) << s.error();
  auto meta = load_macro_meta(*id);
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ((*meta)["screen"], GetParam().text);
  EXPECT_EQ((*meta)["monitors"], GetParam().monitors);
}

// The size is that of the rectangle around all monitors. With one at x -1280 and one ending at
// 1920 the width is 1920 + 1280 = 3200, and the height is the larger, 1080. In the extreme case
// the right edge is 2147483647 + 2147483647 = 4294967294 and the left -2147483648, which makes
// 6442450942. No monitors or unreadable text gives 1 by 1 and a count of 0.
INSTANTIATE_TEST_SUITE_P(
    Monitors, ScreenText,
    ::testing::Values(
        ScreenCase{"[]", "1\u00d71", 0}, ScreenCase{"not json", "1\u00d71", 0},
        ScreenCase{
            R"([{"x":0,"y":0,"w":1920,"h":1080,"dpi":96,"main":true},{"x":1920,"y":0,"w":1920,"h":1080,"dpi":96,"main":false}])",
            "3840\u00d71080", 2},
        ScreenCase{
            R"([{"x":-1280,"y":0,"w":1280,"h":1024,"dpi":96,"main":false},{"x":0,"y":0,"w":1920,"h":1080,"dpi":96,"main":true}])",
            "3200\u00d71080", 2},
        // Extreme positions and sizes must not overflow 32 bits.
        ScreenCase{
            R"([{"x":-2147483648,"y":-2147483648,"w":2147483647,"h":2147483647,"dpi":96,"main":true},{"x":2147483647,"y":2147483647,"w":2147483647,"h":2147483647,"dpi":96,"main":false}])",
            "6442450942\u00d76442450942", 2}));

TEST_F(StoreTest, WindowAbsentOrUnreadableGivesNoExeAndNoWindow) {
  MacroFile no_win = sample_macro("a");
  no_win.win.reset();
  auto a = insert_macro(no_win, true);
  auto b = insert_macro(sample_macro("b"), true);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(scalar("SELECT win IS NULL FROM macros WHERE id = " + std::to_string(*a)), 1);
  // Valid JSON with a number where exe should be a string. A window that cannot be read counts as
  // no window, and the macro still loads.
  exec("UPDATE macros SET win = '{\"exe\":1}' WHERE id = " + std::to_string(*b));
  for (auto id : {*a, *b}) {
    auto meta = load_macro_meta(id);
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_TRUE((*meta)["exe"].is_null());
    auto rec = load_macro(id);
    ASSERT_TRUE(rec.ok()) << rec.error();
    EXPECT_FALSE(rec->body.win.has_value());
  }
}

// Screen and steps are stricter than the window: load_macro refuses the row, although
// load_macro_meta accepts a screen that is not JSON and shows 1 by 1. The bad values cover text
// that is not JSON, an object instead of an array, text after the array, and a step without
// members.
TEST_F(StoreTest, UnreadableScreenOrStepsFailLoadWithDb) {
  auto id = insert_macro(sample_macro(), true);
  ASSERT_TRUE(id.ok());
  for (const char* bad : {"UPDATE macros SET screen = 'x'", "UPDATE macros SET screen = '{}'",
                          "UPDATE macros SET steps = '[] x'", "UPDATE macros SET steps = '[{}]'"}) {
    exec(bad);
    EXPECT_EQ(load_macro(*id).error(), "db") << bad;
    // Puts both columns right again, so that the next bad value is the sole reason for its
    // failure.
    exec("UPDATE macros SET screen = '[]', steps = '[]'");
  }
  exec("UPDATE macros SET steps = ' [] '");  // white space around the array is fine
  EXPECT_TRUE(load_macro(*id).ok());
}

// The two loads name a missing row differently, so a caller cannot test for one text in both
// places.
TEST_F(StoreTest, UnknownIdIsGoneForLoadAndNoRowForMeta) {
  EXPECT_EQ(load_macro(404).error(), "gone");
  EXPECT_EQ(load_macro_meta(404).error(), kNoRowText);
}

TEST_F(StoreTest, ListIsNewestFirstAndFailsWholeOnABadRow) {
  std::vector<std::int64_t> ids;
  for (const char* n : {"mot", "hai", "ba"}) ids.push_back(*insert_macro(sample_macro(n), true));
  auto list = list_macros();
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0]["id"], ids[2]);
  EXPECT_EQ((*list)[1]["name"], "hai");
  EXPECT_EQ((*list)[2]["id"], ids[0]);

  // 4294967296 is 2^32, one more than an unsigned 32-bit number holds. One such row fails the
  // whole list instead of being left out or cut down to 0.
  exec("UPDATE macros SET reps = 4294967296 WHERE id = " + std::to_string(ids[1]));
  auto bad = list_macros();
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error(), HasSubstr("out of range"));
  EXPECT_THAT(load_macro(ids[1]).error(), HasSubstr("out of range"));
  // 4294967295 is the largest value that fits, so reps is in order again and the error must come
  // from gap. SQLite keeps 'x' as text in an INTEGER column because it cannot be converted.
  exec("UPDATE macros SET reps = 4294967295, gap = 'x' WHERE id = " + std::to_string(ids[1]));
  EXPECT_THAT(list_macros().error(), HasSubstr("Invalid column type Text"));
}

// JSON has no infinity, so the summary must hold a real null already before it is written out.
TEST_F(StoreTest, InfiniteSpeedIsNullInTheMeta) {
  auto id = insert_macro(sample_macro(), true);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(set_macro_column(*id, MacroColumn::speed, SqlValue(std::numeric_limits<double>::infinity())).ok());
  auto meta = load_macro_meta(*id);
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_TRUE((*meta)["speed"].is_null());
  EXPECT_NO_THROW((void)meta->dump());
}

// What to write and where to find it: value goes into column, and the summary must then show
// expected under the key member.
struct ColumnCase {
  MacroColumn column;
  SqlValue value;
  const char* member;
  nlohmann::json expected;
};

TEST_F(StoreTest, SetColumnChangesOneColumnAndLeavesRevAndUpdated) {
  const std::vector<ColumnCase> cases = {
      {MacroColumn::name, std::string("Moi"), "name", "Moi"},
      {MacroColumn::color, std::string("c-rose"), "color", "c-rose"},
      {MacroColumn::icon, std::string("game"), "icon", "game"},
      {MacroColumn::hotkey, std::string("Ctrl+Shift+K"), "hotkey", "Ctrl+Shift+K"},
      {MacroColumn::mode, std::string("screen"), "mode", "screen"},
      {MacroColumn::speed, 0.5, "speed", 0.5},
      {MacroColumn::reps, std::int64_t{0}, "reps", 0},
      {MacroColumn::gap, std::int64_t{5000}, "gap", 5000},
  };
  auto id = insert_macro(sample_macro(), false);
  auto other = insert_macro(sample_macro("khac"), false);
  ASSERT_TRUE(id.ok() && other.ok());
  // Fixed old times make an unwanted change of updated visible, which the current time could hide
  // within the same second.
  exec("UPDATE macros SET updated = 7, created = 7");
  // Compared again at the end, this catches an update that reaches rows other than the one asked
  // for.
  const auto other_before = *load_macro_meta(*other);
  for (const auto& c : cases) {
    Status s = set_macro_column(*id, c.column, c.value);
    ASSERT_TRUE(s.ok()) << c.member << ": " << s.error();
    auto meta = load_macro_meta(*id);
    ASSERT_TRUE(meta.ok());
    EXPECT_EQ((*meta)[c.member], c.expected) << c.member;
    EXPECT_EQ((*meta)["rev"], 1);
  }
  ASSERT_TRUE(set_macro_column(*id, MacroColumn::reviewed, true).ok());
  EXPECT_EQ((*load_macro_meta(*id))["reviewed"], true);
  EXPECT_EQ(scalar("SELECT updated FROM macros WHERE id = " + std::to_string(*id)), 7);
  EXPECT_EQ(*load_macro_meta(*other), other_before);
  // An id with no row is no failure.
  EXPECT_TRUE(set_macro_column(999, MacroColumn::name, SqlValue(std::string("x"))).ok());
}

// A string literal is a pointer, and C++ turns pointers and numbers into bool by itself. Were that
// to happen, "abc" or 7 would be stored as a true flag, so these calls pass bare values without
// naming SqlValue.
TEST_F(StoreTest, PlainNumbersAndLiteralsAreNotTakenForFlags) {
  auto id = insert_macro(sample_macro(), true);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(set_macro_column(*id, MacroColumn::reps, 7).ok());
  ASSERT_TRUE(set_macro_column(*id, MacroColumn::name, "abc").ok());
  ASSERT_TRUE(set_macro_column(*id, MacroColumn::speed, 2.5).ok());
  ASSERT_TRUE(set_macro_column(*id, MacroColumn::reviewed, false).ok());
  auto meta = load_macro_meta(*id);
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ((*meta)["reps"], 7);
  EXPECT_EQ((*meta)["name"], "abc");
  EXPECT_EQ((*meta)["speed"], 2.5);
  EXPECT_EQ((*meta)["reviewed"], false);
}

TEST_F(StoreTest, ColumnValuesAreBoundNotSpliced) {
  auto id = insert_macro(sample_macro(), true);
  ASSERT_TRUE(id.ok());
  // Put into the SQL text, the quote would end the string and the rest would run as statements. As
  // a bound value it comes back unchanged as the name.
  const std::string evil = "x' WHERE 0; DROP TABLE macros; --";
  ASSERT_TRUE(set_macro_column(*id, MacroColumn::name, SqlValue(evil)).ok());
  EXPECT_EQ((*load_macro_meta(*id))["name"], evil);
  // Counts up to reviewed, so a column added after it in the enum is not covered until this limit
  // is moved.
  for (int c = 0; c <= static_cast<int>(MacroColumn::reviewed); ++c) {
    EXPECT_FALSE(macro_column_name(static_cast<MacroColumn>(c)).empty());
  }
}

TEST_F(StoreTest, StepSaveChecksTheRevision) {
  auto id = insert_macro(sample_macro(), true);
  ASSERT_TRUE(id.ok());
  // Sets both times far back, so the save can be seen to move updated and to leave created at 5.
  exec("UPDATE macros SET created = 5, updated = 5");
  const StepList edited = {Step{0, Act::Wait{.ms = 400}}, Step{10, Act::Text{.s = "moi"}}};
  // The revision passed in is the one the edit was based on. It matches the stored 1, so the save
  // goes through and raises it to 2; the next save must pass 2.
  ASSERT_TRUE(update_macro_steps(*id, 1, edited).ok());
  auto rec = load_macro(*id);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->body.steps, edited);
  EXPECT_EQ(rec->rev, 2);
  const std::string where = " FROM macros WHERE id = " + std::to_string(*id);
  EXPECT_EQ(scalar("SELECT n" + where), 2);
  EXPECT_EQ(scalar("SELECT dur" + where), expected_dur(edited));
  EXPECT_EQ(scalar("SELECT created" + where), 5);
  EXPECT_GT(scalar("SELECT updated" + where), 5);

  // A second save based on the same revision is stale and changes nothing.
  EXPECT_EQ(update_macro_steps(*id, 1, {}).error(), "stale");
  EXPECT_EQ(load_macro(*id)->body.steps, edited);
  // An id without a row also answers "stale", so that error does not tell a changed macro from a
  // deleted one.
  EXPECT_EQ(update_macro_steps(404, 1, {}).error(), "stale");
  // Saving an empty list leaves n 0 and dur 0.
  ASSERT_TRUE(update_macro_steps(*id, 2, {}).ok());
  EXPECT_EQ(scalar("SELECT n + dur" + where), 0);
}

TEST_F(StoreTest, DeleteAndHotkeyRows) {
  auto a = *insert_macro(sample_macro("a"), true);
  auto b = *insert_macro(sample_macro("b"), true);
  auto c = *insert_macro(sample_macro("c"), true);
  // c gets its hotkey before a does, and "Alt+1" sorts before "Ctrl+F2", yet a is expected first:
  // the rows come in id order. b has no hotkey and is left out.
  ASSERT_TRUE(set_macro_column(c, MacroColumn::hotkey, SqlValue(std::string("Alt+1"))).ok());
  ASSERT_TRUE(set_macro_column(a, MacroColumn::hotkey, SqlValue(std::string("Ctrl+F2"))).ok());
  auto rows = list_hotkey_rows();
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, a);
  EXPECT_EQ((*rows)[0].hotkey, "Ctrl+F2");
  EXPECT_EQ((*rows)[1].id, c);

  ASSERT_TRUE(delete_macro(a).ok());
  ASSERT_TRUE(delete_macro(12345).ok());
  EXPECT_EQ(load_macro(a).error(), "gone");
  EXPECT_EQ(list_hotkey_rows()->size(), 1u);
  // A deleted id is never given out again.
  ASSERT_TRUE(delete_macro(c).ok());
  // c had the highest id, the case where a plain SQLite key would be reused: with ids 1, 2, 3 and
  // 3 deleted, the next would be 3 again. AUTOINCREMENT remembers the highest id ever used.
  auto d = insert_macro(sample_macro("d"), true);
  ASSERT_TRUE(d.ok());
  EXPECT_GT(*d, c);
  EXPECT_TRUE(load_macro(b).ok());
}

TEST_F(StoreTest, BytesFromOutsideAreStoredAsValidUtf8) {
  MacroFile m = sample_macro("ten\xff");
  m.win->exe = "prog\xc3.bin";                                   // a truncated sequence
  m.steps.push_back(Step{0, Act::Text{.s = "go\xed\xa0\x80"}});  // an encoded surrogate
  auto id = insert_macro(m, true);
  ASSERT_TRUE(id.ok()) << id.error();
  auto rec = load_macro(*id);
  ASSERT_TRUE(rec.ok()) << rec.error();  // the steps still read back
  // The one bad byte becomes U+FFFD, which is three bytes in UTF-8. In exe the lone lead byte is
  // replaced the same way, and the dot after it is kept.
  EXPECT_EQ(rec->body.name, "ten\xef\xbf\xbd");
  ASSERT_TRUE(rec->body.win.has_value());
  EXPECT_EQ(rec->body.win->exe, "prog\xef\xbf\xbd.bin");
  EXPECT_TRUE(is_valid_utf8(rec->body.steps.back().a.as<Act::Text>().s));
  auto meta = load_macro_meta(*id);
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ((*meta)["exe"], "prog\xef\xbf\xbd.bin");

  // Text put into the file by another program is made valid when read, so answers can be written.
  exec("UPDATE macros SET name = CAST(x'41ff42' AS TEXT), hotkey = CAST(x'c0' AS TEXT)");
  auto list = list_macros();
  ASSERT_TRUE(list.ok()) << list.error();
  // The literal is split because B is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ((*list)[0]["name"],
            "A\xef\xbf\xbd"
            "B");
  // The JSON library throws when it writes a string that is not valid UTF-8, so one bad name would
  // spoil the answer for the whole list.
  EXPECT_NO_THROW((void)nlohmann::json(*list).dump());
}

TEST_F(StoreTest, TaskFailingInsideTheLockPoisonsIt) {
  auto id = insert_macro(sample_macro(), true);
  ASSERT_TRUE(id.ok());
  // The exception does not leave with_db: it comes back as a failed Status with its message in the
  // text. The connection may have been left halfway through something, so later calls are refused.
  Status failed = with_db([](sql::Connection&) -> Status { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error(), HasSubstr("boom"));
  // The lock was released (no deadlock) and is reported poisoned from now on.
  const std::string poisoned(kPoisonedLock);
  EXPECT_EQ(load_macro(*id).error(), poisoned);
  EXPECT_EQ(list_macros().error(), poisoned);
  EXPECT_EQ(insert_macro(sample_macro(), true).error(), poisoned);
  EXPECT_EQ(update_macro_steps(*id, 1, {}).error(), poisoned);
  EXPECT_EQ(delete_macro(*id).error(), poisoned);
  EXPECT_EQ(list_hotkey_rows().error(), poisoned);
  auto guard = lock_db();
  ASSERT_TRUE(guard.has_value());
  EXPECT_TRUE(guard->poisoned());
}

// Three outcomes of one helper, joined with bars into one string: a statement with an unbound
// parameter is refused, one without rows gives kNoRowText, and one with a value gives that value.
TEST_F(StoreTest, QuerySingleRowRefusesParametersAndEmptyResults) {
  auto r = with_db([](sql::Connection& c) -> Result<std::string> {
    auto with_param = c.prepare("SELECT ?1");
    auto empty = c.prepare("SELECT id FROM macros");
    auto value = c.prepare("SELECT 42");
    if (!with_param || !empty || !value) return err("prepare");
    auto a = query_single_row(*with_param);
    auto b = query_single_row(*empty);
    auto v = query_single_row(*value);
    return std::string(a.ok() ? "ok" : a.error()) + "|" + (b.ok() ? "ok" : b.error()) + "|" +
           (v.ok() ? std::to_string(*v) : v.error());
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "Wrong number of parameters passed to query. Got 0, needed 1|" + std::string(kNoRowText) + "|42");
}

TEST_F(StoreTest, ConcurrentWritersAreSerialised) {
  constexpr int kThreads = 6, kEach = 25;
  // Sized before the threads start and never resized, and each thread appends to its own inner
  // vector, so no lock is needed here.
  std::vector<std::vector<std::int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids] {
      std::string name = "t";
      name += std::to_string(t);  // (GCC 12 at -O3 warns falsely on "t" + std::to_string(t))
      for (int i = 0; i < kEach; ++i) {
        auto id = insert_macro(sample_macro(name), true);
        if (id.ok()) ids[t].push_back(*id);
        (void)list_hotkey_rows();
        // A fresh row has revision 1, so this one save must succeed and leave it at 2. Results are
        // not checked inside the threads; a failed call shows up in the totals after the join.
        if (id.ok()) (void)update_macro_steps(*id, 1, {});
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::int64_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // 6 threads with 25 inserts each must give 150 different ids. A failed insert or an id given out
  // twice makes the set smaller, and a lost save lowers the count of rows at revision 2 below.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(scalar("SELECT count(*) FROM macros WHERE rev = 2"), kThreads * kEach);
}

// No text becomes JSON null, not an empty string, so a reader can tell the two apart.
TEST(OptionalText, NullOrString) {
  EXPECT_TRUE(optional_text_to_json(std::nullopt).is_null());
  EXPECT_EQ(optional_text_to_json(std::string("a.exe")), "a.exe");
}

}  // namespace
}  // namespace vorn
