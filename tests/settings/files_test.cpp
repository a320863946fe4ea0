// Whole-file writes, the data folder, and the current macro (which reads the store).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "store/db.h"
#include "settings/files.h"
#include "settings_fixture.h"

namespace vorn::test {
namespace {

using json = nlohmann::json;

// Tests that need a process with no data folder yet first clear the published one with
// override_data_dir({}), because prepare_data_dir keeps a folder that is already published.
class Files : public DataDirTest {};

// The sizes shrink from 100000 bytes to 5 to 0, so a write that left the tail of the older, longer
// content in place would show up in the text or the size.
TEST_F(Files, WriteWholeFileCreatesAndEmpties) {
  const fs::path p = file("doc.vornmacro");
  ASSERT_TRUE(write_whole_file(p, std::string(100000, 'x')).ok());
  EXPECT_EQ(fs::file_size(p), 100000u);
  ASSERT_TRUE(write_whole_file(p, "short").ok());
  EXPECT_EQ(read_text(p), "short");
  ASSERT_TRUE(write_whole_file(p, "").ok());
  EXPECT_EQ(fs::file_size(p), 0u);
}

// The first path has no parent folder (ENOENT, 2) and the second is itself a folder (EISDIR, 21).
// The whole string is compared, so both the wording and the number in brackets are part of what
// callers get.
TEST_F(Files, WriteWholeFileGivesTheSystemMessageAndNumber) {
  auto r = write_whole_file(file("missing") / "doc", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (2)");
  auto d = write_whole_file(dir_, "x");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "Is a directory (21)");
}

TEST_F(Files, DataFilePathJoinsThePublishedFolder) {
  EXPECT_EQ(data_file_path("settings.json"), dir_ / "settings.json");
  // With no folder published, names are joined to the current folder: "app.db" gives "./app.db",
  // which as a path is not equal to a bare "app.db".
  vorn::testing::override_data_dir({});
  EXPECT_EQ(data_file_path("app.db"), fs::path(".") / "app.db");
}

// A variable left out of `env` is unset, while one mapped to "" is set but empty; the cases cover
// both. `name` becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
struct EnvCase {
  const char* name;
  std::map<std::string, std::string> env;
  const char* expect;
};

class DataDirResolution : public ::testing::TestWithParam<EnvCase> {};

TEST_P(DataDirResolution, FollowsAppDataDirThenXdg) {
  const EnvCase& c = GetParam();
  auto env = [&](const char* n) -> std::optional<std::string> {
    auto it = c.env.find(n);
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  auto r = resolve_data_dir(env);
  ASSERT_TRUE(r.ok()) << r.error();
  // Compared as text, so a relative APP_DATA_DIR has to come back as "rel/dir", not made absolute.
  EXPECT_EQ(r->string(), c.expect);
}

// APP_DATA_DIR is taken whole, with no application folder added, and may be relative.
// XDG_DATA_HOME counts only when absolute: "xdg" is passed over and "/h" gives
// "/h/.local/share/io.vorn.macro". An empty value of either falls through to the next source.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDirResolution,
    ::testing::Values(
        EnvCase{"app_data_dir", {{"APP_DATA_DIR", "/data/x"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}}, "/data/x"},
        EnvCase{"relative_app_data_dir", {{"APP_DATA_DIR", "rel/dir"}, {"HOME", "/h"}}, "rel/dir"},
        EnvCase{"empty_app_data_dir",
                {{"APP_DATA_DIR", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}},
                "/xdg/io.vorn.macro"},
        EnvCase{"xdg", {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}}, "/xdg/io.vorn.macro"},
        EnvCase{"empty_xdg", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/io.vorn.macro"},
        EnvCase{"relative_xdg_ignored", {{"XDG_DATA_HOME", "xdg"}, {"HOME", "/h"}}, "/h/.local/share/io.vorn.macro"},
        EnvCase{"home_only", {{"HOME", "/h"}}, "/h/.local/share/io.vorn.macro"}),
    [](const auto& info) { return std::string(info.param.name); });

// Even HOME is unset here. Only the last two parts of the path are checked, as what comes before
// them depends on the account that runs the test.
TEST(DataDirResolutionNoHome, FallsBackToTheAccountsHomeFolder) {
  auto r = resolve_data_dir([](const char*) -> std::optional<std::string> { return std::nullopt; });
  ASSERT_TRUE(r.ok()) << r.error();  // the test account has a home folder in the password database
  EXPECT_EQ(r->filename(), "io.vorn.macro");
  EXPECT_EQ(r->parent_path().filename(), "share");
}

TEST_F(Files, PrepareDataDirCreatesTheFolderWithLogsAndPublishesItOnce) {
  vorn::testing::override_data_dir({});
  // Two levels are missing, so the call has to create the parents too.
  const fs::path first = dir_ / "new" / "deeper";
  auto env = [&](const char* n) -> std::optional<std::string> {
    if (std::string_view(n) == "APP_DATA_DIR") return first.string();
    return std::nullopt;
  };
  auto r = prepare_data_dir(env);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, first);
  EXPECT_TRUE(fs::is_directory(first / "logs"));
  EXPECT_EQ(data_dir(), first);

  auto other = [&](const char* n) -> std::optional<std::string> {
    if (std::string_view(n) == "APP_DATA_DIR") return (dir_ / "other").string();
    return std::nullopt;
  };
  // The second call succeeds although it asks for another folder: it answers with the one in use,
  // so paths handed out earlier stay valid.
  auto again = prepare_data_dir(other);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, first);  // the folder published first stays
}

TEST_F(Files, PrepareDataDirFailsWhenLogsCannotBeCreated) {
  vorn::testing::override_data_dir({});
  write_text(dir_ / "plain", "x");  // a file where the data folder should be
  auto env = [&](const char* n) -> std::optional<std::string> {
    if (std::string_view(n) == "APP_DATA_DIR") return (dir_ / "plain").string();
    return std::nullopt;
  };
  auto r = prepare_data_dir(env);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(20)"), std::string::npos) << r.error();  // ENOTDIR
  // A failed call publishes nothing: the data folder is still the "." of the cleared state.
  EXPECT_EQ(data_dir(), fs::path("."));
}

TEST_F(Files, MakeDataDirGivesOneSpellingOfTheFolder) {
  // Only dir_ can be made canonical, since "data" does not exist yet. For the same reason the link
  // below dangles until the first spelling creates its target.
  const fs::path real = fs::canonical(dir_) / "data";
  fs::create_directories(dir_ / "other");
  fs::create_directory_symlink(real, dir_ / "link");
  const fs::path cwd = fs::current_path();
  // The last two spellings, "data" and "./link/", are relative and name the folder only from
  // inside dir_.
  fs::current_path(dir_);
  // The first spelling makes the folder (it did not exist); every other one names the same.
  for (const std::string& spelling :
       {real.string(), real.string() + "/", real.string() + "//", (dir_ / "other" / ".." / "data" / ".").string(),
        (dir_ / "link").string(), (dir_ / "link" / "").string(), std::string("data"), std::string("./link/")}) {
    auto env = [&](const char* n) -> std::optional<std::string> {
      if (std::string_view(n) == "APP_DATA_DIR") return spelling;
      return std::nullopt;
    };
    auto r = make_data_dir(env);
    ASSERT_TRUE(r.ok()) << spelling << ": " << r.error();
    EXPECT_EQ(r->resolved, real) << spelling;
    // Text is compared because path equality ignores repeated separators: "data/" and "data//"
    // would count as equal.
    EXPECT_EQ(r->given.string(), spelling);
  }
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_directory(real / "logs"));
}

TEST_F(Files, PrepareDataDirPublishesTheFolderAsGiven) {
  vorn::testing::override_data_dir({});
  const fs::path real = fs::canonical(dir_) / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, dir_ / "link");
  // The link, the trailing slash and the dot would all vanish if the path were resolved or
  // normalised before being published.
  const std::string given = (dir_ / "link").string() + "/./";
  auto env = [&](const char* n) -> std::optional<std::string> {
    if (std::string_view(n) == "APP_DATA_DIR") return given;
    return std::nullopt;
  };
  auto r = prepare_data_dir(env);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->string(), given);
  EXPECT_EQ(data_dir().string(), given);
  EXPECT_TRUE(fs::is_directory(real / "logs"));
}

// The macro database is state of the process, not of the fixture, so it is reset on both sides of
// each test; otherwise macros stored by one test could answer the next one's question.
class CurrentMacro : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    vorn::testing::reset_macro_db();
  }
  void TearDown() override {
    vorn::testing::reset_macro_db();
    DataDirTest::TearDown();
  }
  // Stores macros so that exactly the ids `keep` remain.
  void store_ids(std::initializer_list<std::int64_t> keep) {
    // Ids are given out by the store, counting up from 1, so the gaps are made by deleting: for
    // {3, 5, 9} it inserts 1 to 9, then removes 1, 2, 4, 6, 7 and 8. This needs a store that has
    // had no macros before.
    open_macro_db(file("app.db"));
    ASSERT_TRUE(macro_db_is_open());
    std::int64_t last = 0;
    for (auto id : keep) last = std::max(last, id);
    for (std::int64_t i = 1; i <= last; ++i) {
      MacroFile m;
      m.name = "m" + std::to_string(i);
      m.color = "c-amber";
      m.icon = "mouse";
      m.mode = "screen";
      auto id = insert_macro(m, true);
      ASSERT_TRUE(id.ok()) << id.error();
      ASSERT_EQ(*id, i);
    }
    for (std::int64_t i = 1; i <= last; ++i) {
      if (std::find(keep.begin(), keep.end(), i) == keep.end()) {
        ASSERT_TRUE(delete_macro(i).ok());
      }
    }
  }
  RecordingShell shell_;
};

// Asked twice: before a database is open, then with one open but empty. Neither is an error; both
// give no id.
TEST_F(CurrentMacro, NoDatabaseOrNoMacrosGivesNone) {
  EXPECT_FALSE(current_macro_id(setting_value_or_null("current")).has_value());
  open_macro_db(file("app.db"));
  EXPECT_FALSE(current_macro_id(setting_value_or_null("current")).has_value());
}

TEST_F(CurrentMacro, SettingNamesAStoredMacroElseTheNewest) {
  store_ids({3, 5, 9});
  // Only an integer that names a stored macro is taken. 4 was deleted, and "5", 5.5 and [5] are
  // not integers, so each gives 9, the highest id left. The pair with 3 must stay last, as the
  // check after the loop expects that value in the setting.
  const std::vector<std::pair<json, std::int64_t>> cases = {
      {0, 9}, {5, 5}, {4, 9}, {"5", 9}, {5.5, 9}, {nullptr, 9}, {json::array({5}), 9}, {-5, 9}, {3, 3}};
  for (const auto& [current, expect] : cases) {
    ASSERT_TRUE(settings_update(shell_, json{{"app", {{"current", current}}}}).ok());
    auto id = current_macro_id(setting_value_or_null("current"));
    ASSERT_TRUE(id.has_value()) << current.dump();
    EXPECT_EQ(*id, expect) << current.dump();
  }
  // The setting itself is never changed by the question.
  EXPECT_EQ(setting_value_or_null("current"), 3);
}

}  // namespace
}  // namespace vorn::test
