#include "store/model/macro_file.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

MacroFile sample() {
  MacroFile f;
  f.name = "Đăng nhập \"nhanh\"\n";
  f.color = "c-teal";
  f.icon = "rocket";
  f.mode = "window";
  f.speed = 1.5;
  f.reps = 3;
  f.gap = 250;
  f.screen = {{0, 0, 1920, 1080, 96, true}};
  f.win = Win{"app", "Main", 10, 20, 800, 600, 96};
  f.steps = {{0, Act::Click{0, 1, 2, 3, 1, 0}}, {5, Act::Text{"hello"}}, {0, Act::Pause{}}};
  return f;
}

// A document text with one member's value replaced (or the member removed when value is null).
std::string with_member(std::string_view name, const char* value) {
  nlohmann::json j = nlohmann::json::parse(write_macro_file_json(sample()));
  if (value)
    j[std::string(name)] = nlohmann::json::parse(value);
  else
    j.erase(std::string(name));
  return j.dump();
}

TEST(MacroFile, WrittenInDeclarationOrderAndReadBack) {
  MacroFile f = sample();
  const std::string text = write_macro_file_json(f);
  EXPECT_EQ(text.rfind("{\"format\":\"vornmacro\",\"v\":1,\"name\":\"Đăng nhập \\\"nhanh\\\"\\n\",", 0), 0u) << text;
  EXPECT_NE(text.find(R"("mode":"window","speed":1.5,"reps":3,"gap":250,"screen":[{)"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find(R"(,"steps":[{"w":0,)"), std::string::npos);
  EXPECT_EQ(text.find_first_of(" \n"), text.find("Đăng") + std::string("Đăng").size()) << "only the name has a space";
  auto back = read_macro_file_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, f);

  f.win.reset();
  f.speed = 1.0;
  const std::string no_win = write_macro_file_json(f);
  EXPECT_NE(no_win.find(R"("speed":1.0,)"), std::string::npos);
  EXPECT_NE(no_win.find(R"("win":null,"steps")"), std::string::npos);
  auto back2 = read_macro_file_json(no_win);
  ASSERT_TRUE(back2) << back2.error();
  EXPECT_EQ(*back2, f);
}

TEST(MacroFile, MissingWinReadsAsNone) {
  auto f = read_macro_file_json(with_member("win", nullptr));
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->win);
}

TEST(MacroFile, ByteOrderMarksOnlyAtTheStart) {
  const std::string text = write_macro_file_json(sample());
  const std::string bom = "\xEF\xBB\xBF";
  for (const std::string& ok : {bom + text, bom + bom + bom + text, bom + " \n" + text + "\r\n"}) {
    auto f = read_macro_file_json(ok);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(*f, sample());
  }
  EXPECT_FALSE(read_macro_file_json(" " + bom + text));
  std::string between = text;
  between.insert(between.find(",\"v\"") + 1, bom);
  EXPECT_FALSE(read_macro_file_json(between));
  // Inside a string a mark is an ordinary character.
  MacroFile f = sample();
  f.name = bom + "x";
  auto back = read_macro_file_json(write_macro_file_json(f));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->name, f.name);
}

TEST(MacroFile, TypesAndMembers) {
  struct Case {
    const char* name;
    const char* value;  // null: member removed
    bool ok;
  };
  const Case cases[] = {
      {"v", "1.0", false},
      {"v", "-1", false},
      {"v", "2", true},
      {"v", "4294967296", false},
      {"speed", "1", true},
      {"speed", "\"1\"", false},
      {"reps", "1e3", false},
      {"gap", "true", false},
      {"name", "\"\"", true},
      {"name", "1", false},
      {"format", "\"x\"", true},
      {"screen", "{}", false},
      {"screen", "[[0,0,1,1]]", false},
      {"win", "[\"a\",\"b\",1,2,3,4,5]", true},
      {"win", "5", false},
      {"steps", "[]", true},
      {"steps", "[{}]", false},
      {"steps", nullptr, false},
      {"name", nullptr, false},
      {"format", nullptr, false},
      {"hotkey", "\"\"", false},
      {"id", "1", false},
  };
  for (const auto& c : cases) {
    const std::string text = with_member(c.name, c.value);
    auto f = read_macro_file_json(text);
    EXPECT_EQ(bool(f), c.ok) << c.name << "=" << (c.value ? c.value : "(absent)") << ": " << (f ? "" : f.error());
  }
  auto speed = read_macro_file_json(with_member("speed", "1"));
  ASSERT_TRUE(speed);
  EXPECT_EQ(speed->speed, 1.0);
  auto v2 = read_macro_file_json(with_member("v", "2"));
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->v, 2u);
}

TEST(MacroFile, DuplicatesAndTrailingText) {
  std::string text = write_macro_file_json(sample());
  std::string dup = text;
  dup.insert(1, "\"name\":\"x\",");
  EXPECT_FALSE(read_macro_file_json(dup));
  EXPECT_FALSE(read_macro_file_json(text + "x"));
  EXPECT_FALSE(read_macro_file_json(text + "{}"));
  EXPECT_FALSE(read_macro_file_json(""));
  EXPECT_FALSE(read_macro_file_json("\xEF\xBB\xBF"));
  for (const char* other : {"\"vornmacro\"", "1", "true", "null"}) EXPECT_FALSE(read_macro_file_json(other));
  EXPECT_FALSE(read_macro_file_json(text.substr(0, text.size() - 1)));
}

TEST(MacroFile, IndentedDocumentReads) {
  const std::string pretty = nlohmann::json::parse(write_macro_file_json(sample())).dump(2);
  auto f = read_macro_file_json(pretty);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(*f, sample());
}

TEST(MacroFile, ArrayForm) {
  const std::string arr =
      R"(["vornmacro",1,"n","c-blue","star","screen",0,0,0,[[0,0,1,1,96,true]],null,[[0,["pause"]]]])";
  auto f = read_macro_file_json(arr);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->name, "n");
  EXPECT_EQ(f->speed, 0.0);
  EXPECT_TRUE(f->screen[0].main);
  EXPECT_FALSE(f->win);
  ASSERT_EQ(f->steps.size(), 1u);
  // Object form of the same record reads equal.
  auto obj = read_macro_file_json(write_macro_file_json(*f));
  ASSERT_TRUE(obj);
  EXPECT_EQ(*obj, *f);

  EXPECT_FALSE(read_macro_file_json(R"(["vornmacro",1,"n","c-blue","star","screen",0,0,0,[],null])"));
  EXPECT_FALSE(read_macro_file_json(R"(["vornmacro",1,"n","c-blue","star","screen",0,0,0,[],null,[],1])"));
}

}  // namespace
}  // namespace vorn
