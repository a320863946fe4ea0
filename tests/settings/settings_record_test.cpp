// The settings record on its own: defaults, strict reading, normalisation and the two JSON forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "settings/settings.h"

namespace vorn {
namespace {

using json = nlohmann::json;

constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"theme\": \"dark\",\n"
    "  \"accent\": \"auto\",\n"
    "  \"lang\": \"vi\",\n"
    "  \"font_scale\": 1.0,\n"
    "  \"autostart\": false,\n"
    "  \"start_hidden\": false,\n"
    "  \"close_to_tray\": true,\n"
    "  \"app\": {\n"
    "    \"current\": 0,\n"
    "    \"hotPlay\": \"Ctrl+Shift+F10\",\n"
    "    \"hotRec\": \"Ctrl+Shift+F9\",\n"
    "    \"pauseOnMove\": true,\n"
    "    \"recMode\": \"screen\",\n"
    "    \"recPath\": true,\n"
    "    \"warned\": false\n"
    "  }\n"
    "}";

TEST(SettingsRecord, DefaultsWriteTheDocumentedFile) {
  auto text = settings_file_text(default_settings());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, kDefaultFile);
}

TEST(SettingsRecord, CompactFormKeepsRecordOrderWithoutBlanks) {
  Settings s = default_settings();
  s.font_scale = 1.05f;
  s.app["note"] = "a \"b\"\n\x01";
  EXPECT_EQ(settings_json_text(s),
            "{\"theme\":\"dark\",\"accent\":\"auto\",\"lang\":\"vi\",\"font_scale\":1.05,\"autostart\":false,"
            "\"start_hidden\":false,\"close_to_tray\":true,\"app\":{\"current\":0,\"hotPlay\":\"Ctrl+Shift+F10\","
            "\"hotRec\":\"Ctrl+Shift+F9\",\"note\":\"a \\\"b\\\"\\n\\u0001\",\"pauseOnMove\":true,"
            "\"recMode\":\"screen\",\"recPath\":true,\"warned\":false}}");
}

TEST(SettingsRecord, FileFormOfNestedAppValuesReadsBackTheSame) {
  Settings s = default_settings();
  s.app["empty"] = json::object();
  s.app["list"] = json::array({1, -2, 2.5, "ü", json::array(), json::object({{"k", nullptr}})});
  s.app["big"] = std::numeric_limits<std::uint64_t>::max();
  s.app["nested"] = {{"b", {{"c", true}}}, {"a", json::array()}};
  auto text = settings_file_text(s);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("  \"app\": {\n    \"big\": 18446744073709551615,\n    \"current\": 0,\n"
                       "    \"empty\": {},\n    \"hotPlay\""),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("    \"list\": [\n      1,\n      -2,\n      2.5,\n      \"ü\",\n      [],\n"
                       "      {\n        \"k\": null\n      }\n    ],\n"),
            std::string::npos)
      << *text;
  EXPECT_EQ(text->back(), '}');
  auto back = read_settings_text(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

// An object nested `levels` deep (itself counting as one), as JSON text.
std::string nested_object(std::size_t levels) {
  std::string t;
  for (std::size_t i = 1; i < levels; ++i) t += "{\"a\": ";
  t += "{}";
  t.append(levels - 1, '}');
  return t;
}
std::string file_with_app_depth(std::size_t levels) { return "{\"app\": " + nested_object(levels) + "}"; }

TEST(SettingsRecord, AppNestedTooDeeplyIsAnErrorNotACrash) {
  // Copying and writing a general value recurse: a file from anywhere must not be able to
  // overflow the stack. 64 levels read; beyond that the read fails.
  auto ok = read_settings_text(file_with_app_depth(64));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(settings_file_text(*ok).ok());
  for (std::size_t levels : {65u, 200'000u}) {
    auto r = read_settings_text(file_with_app_depth(levels));
    ASSERT_FALSE(r.ok()) << levels;
    EXPECT_EQ(r.error(), "cai dat: app long nhau qua sau");
  }
  auto arr = read_settings_text("[\"dark\",\"auto\",\"vi\",1,false,false,true," + nested_object(100) + "]");
  EXPECT_FALSE(arr.ok());
}

TEST(SettingsRecord, FontScaleIsWrittenAsTheShortestDecimalOfTheFloat) {
  EXPECT_EQ(float_shortest_text(1.0f), "1.0");
  EXPECT_EQ(float_shortest_text(0.85f), "0.85");
  EXPECT_EQ(float_shortest_text(1.05f), "1.05");
  EXPECT_EQ(float_shortest_text(1.3f), "1.3");
  EXPECT_EQ(float_shortest_text(2.0f), "2.0");
  EXPECT_EQ(float_shortest_text(3e38f), "3.0e+38");
  // Every step the pages can set survives a save and a load unchanged.
  for (int pct = 85; pct <= 130; pct += 5) {
    Settings s = default_settings();
    s.font_scale = static_cast<float>(pct / 100.0);
    auto back = read_settings_text(*settings_file_text(s));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->font_scale, s.font_scale) << pct;
  }
  // The general JSON value prints the same short form.
  Settings s = default_settings();
  s.font_scale = 1.05f;
  EXPECT_EQ(settings_to_json(s)["font_scale"].dump(), "1.05");
}

TEST(SettingsRecord, NearestFloatOverflowsToInfinityOnlyPastTheFloatRange) {
  EXPECT_TRUE(std::isinf(nearest_float(1e39)));
  EXPECT_TRUE(std::isinf(nearest_float(-1e39)));
  EXPECT_EQ(nearest_float(3.4028234e38), std::numeric_limits<float>::max());
  EXPECT_EQ(nearest_float(0.849), 0.849f);
}

struct ReadCase {
  const char* name;
  const char* text;
  bool ok;
  // Expectations after normalisation (only when ok).
  const char* theme = "dark";
  float font_scale = 1.0f;
  const char* accent = "auto";
};

class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, ReadsStrictlyThenNormalises) {
  const ReadCase& c = GetParam();
  auto r = read_settings_text(c.text);
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? std::string("read ok") : r.error());
  if (!c.ok) return;
  Settings s = normalize_settings(*r);
  EXPECT_EQ(s.theme, c.theme);
  EXPECT_EQ(s.font_scale, c.font_scale);
  EXPECT_EQ(s.accent, c.accent);
  EXPECT_EQ(s.app.size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRead,
    ::testing::Values(
        ReadCase{"clamped_scale", R"({"theme": "light", "font_scale": 2})", true, "light", 1.3f},
        ReadCase{"scale_below", R"({"font_scale": 0.849})", true, "dark", 0.85f},
        ReadCase{"scale_infinite", R"({"font_scale": 1e39})", true, "dark", 1.0f},
        // Too large even for a double: infinite, so the default, and the other fields stay.
        ReadCase{"scale_beyond_double", R"({"theme": "light", "font_scale": 1e400, "accent": "teal"})", true, "light",
                 1.0f, "teal"},
        ReadCase{"scale_beyond_double_negative", R"({"font_scale": -1e400, "theme": "system"})", true, "system", 1.0f},
        ReadCase{"scale_beyond_double_array", R"(["light", "rose", "en", 1e400])", true, "light", 1.0f, "rose"},
        ReadCase{"huge_number_inside_app", R"({"app": {"x": 1e400}})", false},
        ReadCase{"integer_scale", R"({"font_scale": 1})", true, "dark", 1.0f},
        ReadCase{"case_matters", R"({"theme": "Light"})", true, "dark"},
        ReadCase{"unknown_keys_skipped", R"({"x": null, "Theme": 5, "accent": "teal"})", true, "dark", 1.0f, "teal"},
        ReadCase{"array_form", R"(["system", "rose", "en", 1.1])", true, "system", 1.1f, "rose"},
        ReadCase{"array_too_long", R"(["dark","auto","vi",1,false,false,true,{},1])", false},
        ReadCase{"text_scale", R"({"font_scale": "1.2", "theme": "light"})", false},
        ReadCase{"duplicate_key", R"({"lang": "en", "lang": "vi"})", false},
        ReadCase{"duplicate_inside_app", R"({"app": {"warned": true, "warned": false}})", false},
        ReadCase{"text_after_value", R"({"theme": "light"} x)", false}, ReadCase{"empty_text", "", false},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"theme\": \"light\"}", false},
        ReadCase{"null_field", R"({"autostart": null})", false}, ReadCase{"app_not_object", R"({"app": 5})", false},
        ReadCase{"not_an_object", "5", false}, ReadCase{"invalid_utf8", "{\"theme\": \"\xC3\x28\"}", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsRecord, NormalisationFillsAppButKeepsWhatIsThere) {
  auto r = read_settings_text(R"({"app": {"warned": true, "x": 1, "recPath": null}})");
  ASSERT_TRUE(r.ok());
  Settings s = normalize_settings(*r);
  EXPECT_EQ(s.app["warned"], true);
  EXPECT_EQ(s.app["x"], 1);
  EXPECT_TRUE(s.app["recPath"].is_null());
  EXPECT_EQ(s.app["hotRec"], "Ctrl+Shift+F9");
  EXPECT_EQ(s.app["hotPlay"], "Ctrl+Shift+F10");
  EXPECT_EQ(s.app.size(), 8u);
}

TEST(SettingsRecord, UnknownLanguageBecomesVietnamese) {
  Settings s = default_settings();
  s.lang = "fr";
  EXPECT_EQ(normalize_settings(s).lang, "vi");
  s.lang = "en";
  EXPECT_EQ(normalize_settings(s).lang, "en");
  s.font_scale = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(normalize_settings(s).font_scale, 1.0f);
}

TEST(SettingsRecord, TextThatIsNotUtf8FailsTheFileButIsRepairedInTheCompactForm) {
  Settings s = default_settings();
  s.app["bad"] = std::string("a\xFF");
  auto text = settings_file_text(s);
  EXPECT_FALSE(text.ok());
  const std::string compact = settings_json_text(s);
  EXPECT_NE(compact.find("\"bad\":\"a\xEF\xBF\xBD\""), std::string::npos) << compact;
}

}  // namespace
}  // namespace vorn
