// The built-in dictionaries, the current language and the look-ups made with them.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "settings/i18n/i18n.h"

namespace vorn {
namespace {

using json = nlohmann::json;

// Member names in the order they stand in a dictionary's text.
std::vector<std::string> keys_in_order(std::string_view text) {
  std::vector<std::string> keys;
  JsonReader r(text);
  EXPECT_TRUE(r.begin_object().ok());
  std::string name;
  for (;;) {
    auto more = r.next_member(name);
    EXPECT_TRUE(more.ok());
    if (!more.ok() || !*more) break;
    keys.push_back(name);
    EXPECT_TRUE(r.skip_value().ok());
  }
  return keys;
}

std::multiset<std::string> placeholders(const std::string& text) {
  static const std::regex re(R"(\{[A-Za-z0-9_]+\})");
  std::multiset<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

class I18n : public ::testing::Test {
 protected:
  void SetUp() override { set_language(""); }
  void TearDown() override { set_language(""); }
};

TEST_F(I18n, BothDictionariesParseStrictlyWithTheSameKeysInTheSameOrder) {
  for (std::string_view code : {"vi", "en"}) {
    auto parsed = parse_json_strict(dictionary_text(code));
    ASSERT_TRUE(parsed.ok()) << code << ": " << parsed.error();
    ASSERT_TRUE(parsed->is_object());
  }
  const auto vi = keys_in_order(dictionary_text("vi"));
  const auto en = keys_in_order(dictionary_text("en"));
  EXPECT_EQ(vi, en);
  ASSERT_EQ(vi.size(), 212u);  // "_meta" and 211 texts
  EXPECT_EQ(vi.front(), "_meta");
  EXPECT_EQ(vi[1], "core.tray.open");
  EXPECT_EQ(vi.back(), "mc.e_other");
  EXPECT_EQ(language_dictionary("vi")["_meta"], json({{"name", "Tiếng Việt"}}));
  EXPECT_EQ(language_dictionary("en")["_meta"], json({{"name", "English"}}));
}

TEST_F(I18n, EveryKeyHasATextWithTheSamePlaceholdersInBothLanguages) {
  const json vi = language_dictionary("vi");
  const json en = language_dictionary("en");
  for (auto it = vi.begin(); it != vi.end(); ++it) {
    if (it.key() == "_meta") continue;
    ASSERT_TRUE(it->is_string()) << it.key();
    ASSERT_TRUE(en[it.key()].is_string()) << it.key();
    const std::string v = it->get<std::string>();
    const std::string e = en[it.key()].get<std::string>();
    EXPECT_FALSE(v.empty()) << it.key();
    EXPECT_FALSE(e.empty()) << it.key();
    EXPECT_EQ(placeholders(v), placeholders(e)) << it.key() << ": " << v << " / " << e;
    // This desktop is not Windows: no text names it or its programs.
    for (const std::string& t : {v, e}) {
      EXPECT_EQ(t.find("Windows"), std::string::npos) << it.key() << ": " << t;
      EXPECT_EQ(t.find("Explorer"), std::string::npos) << it.key() << ": " << t;
    }
    // The English texts spell "colour" one way ("App colour", as the accent list shows it).
    static const std::regex us_color(R"(\b[Cc]olor)");
    EXPECT_FALSE(std::regex_search(e, us_color)) << it.key() << ": " << e;
  }
}

TEST_F(I18n, TextsThePagesRelyOnAreExact) {
  struct Row {
    const char* key;
    const char* en;
    const char* vi;
  };
  const Row rows[] = {
      {"core.tray.open", "Open", "Mở"},
      {"core.tray.settings", "Settings", "Cài đặt"},
      {"core.tray.quit", "Quit", "Thoát"},
      {"core.win.min", "Minimize", "Thu nhỏ"},
      {"core.accent.auto", "App colour", "Màu của app"},
      {"core.set.accent", "Accent colour", "Màu nhấn"},
      {"mc.look", "Colour and icon", "Màu và biểu tượng"},
      {"mc.e_busy", "Still recording or playing", "Đang ghi hoặc phát, chờ xong đã"},
      {"mc.e_bad_time", "Time must be between 0.001 and 3600 seconds", "Thời gian phải từ 0,001 tới 3600 giây"},
      {"mc.e_other", "That did not work: {e}", "Không làm được: {e}"},
      {"mc.w_esc", "Stopped: Esc was held", "Đã dừng: bạn giữ Esc"},
      {"mc.q_size_s", "Recorded at {rec}, now {now}. Buttons may have moved, so clicks can miss.",
       "Lúc ghi {rec}, bây giờ {now}. Nút trong cửa sổ có thể đã đổi chỗ nên bấm lệch."},
      {"mc.st_count", "Recording in {left}", "Ghi sau {left} giây"},
      {"mc.bar_run", "Run {n}/{m}", "Lần {n}/{m}"},
      {"mc.bar_rec_s", "{key} to stop", "{key} để dừng"},
      {"mc.empty_s", "Press Record above, or import a .vornmacro file.",
       "Bấm Ghi ở trên, hoặc nhập file .vornmacro có sẵn."},
  };
  const json vi = language_dictionary("vi");
  const json en = language_dictionary("en");
  for (const Row& r : rows) {
    EXPECT_EQ(en[r.key], r.en) << r.key;
    EXPECT_EQ(vi[r.key], r.vi) << r.key;
  }
}

TEST_F(I18n, DictionaryTextsAreIndentedOneMemberPerLineWithAFinalLineFeed) {
  for (std::string_view code : {"vi", "en"}) {
    const std::string_view t = dictionary_text(code);
    EXPECT_TRUE(t.starts_with("{\n  \"_meta\": {\n")) << code;
    EXPECT_TRUE(t.ends_with("\n}\n")) << code;
    EXPECT_EQ(t.find('\r'), std::string_view::npos) << code;
    EXPECT_EQ(t.find('\t'), std::string_view::npos) << code;
    EXPECT_EQ(t.find("\n\n"), std::string_view::npos) << code;
  }
}

TEST_F(I18n, OnlyExactlyEnGivesEnglish) {
  const json vi = language_dictionary("vi");
  EXPECT_EQ(language_dictionary("en")["core.tray.quit"], "Quit");
  for (std::string_view code : {"vi", "", "fr", "EN", "en "}) EXPECT_EQ(language_dictionary(code), vi) << code;
}

TEST_F(I18n, CurrentLanguageReadsVietnameseUntilSet) {
  EXPECT_EQ(current_language(), "vi");
  EXPECT_EQ(translate("core.tray.quit"), "Thoát");
  set_language("en");
  EXPECT_EQ(current_language(), "en");
  EXPECT_EQ(translate("core.tray.quit"), "Quit");
  set_language("de");  // not checked here; no English dictionary, so Vietnamese
  EXPECT_EQ(current_language(), "de");
  EXPECT_EQ(translate("core.tray.quit"), "Thoát");
}

TEST_F(I18n, TranslateFallsBackToTheKey) {
  set_language("en");
  EXPECT_EQ(translate("_meta"), "_meta");
  EXPECT_EQ(translate("no.such.key"), "no.such.key");
  EXPECT_EQ(translate(""), "");
}

TEST_F(I18n, AnswerForThePages) {
  EXPECT_EQ(languages_json(), json::parse(R"([{"code":"vi","name":"Tiếng Việt"},{"code":"en","name":"English"}])"));
  json a = i18n_answer(std::string("en"));
  EXPECT_EQ(a["lang"], "en");  // even while the current language is Vietnamese
  EXPECT_EQ(a["dict"], language_dictionary("en"));
  EXPECT_EQ(a["fallback"], language_dictionary("vi"));
  EXPECT_EQ(a["languages"], languages_json());
  set_language("en");
  EXPECT_EQ(i18n_answer(std::string("fr"))["lang"], "en");
  EXPECT_EQ(i18n_answer(std::nullopt)["lang"], "en");
  EXPECT_EQ(i18n_answer(std::nullopt)["dict"], language_dictionary("en"));
  EXPECT_EQ(current_language(), "en");
}

}  // namespace
}  // namespace vorn
