#include "vocab/winmon.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(MonJson, ObjectAndArrayForms) {
  const Mon plain{0, 0, 1920, 1080, 96, false};
  for (const char* text :
       {R"([{"x":0,"y":0,"w":1920,"h":1080,"dpi":96}])", "[[0,0,1920,1080,96]]", " [ [0,0,1920,1080,96,false] ] ",
        R"([{"main":false,"dpi":96,"h":1080,"w":1920,"y":0,"x":0}])"}) {
    auto m = parse_mon_json(text);
    ASSERT_TRUE(m) << text << ": " << m.error();
    ASSERT_EQ(m->size(), 1u);
    EXPECT_EQ((*m)[0], plain) << text;
  }
  auto primary = parse_mon_json("[[0,0,1920,1080,96,true],{\"x\":-1,\"y\":0,\"w\":1,\"h\":1,\"dpi\":0}]");
  ASSERT_TRUE(primary) << primary.error();
  ASSERT_EQ(primary->size(), 2u);
  EXPECT_TRUE((*primary)[0].main);
  EXPECT_EQ((*primary)[1].x, -1);
  auto empty = parse_mon_json("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(MonJson, Refusals) {
  const char* bad[] = {
      "{}",                                                // not an array
      "null",                                              //
      "[[0,0,1920,1080]]",                                 // four elements
      "[[0,0,1920,1080,96,true,1]]",                       // seven
      R"([{"x":0,"y":0,"w":1920,"h":1080}])",              // dpi missing
      R"([{"x":0,"y":0,"w":1,"h":1,"dpi":96,"z":1}])",     // unknown member
      R"([{"x":0,"x":0,"y":0,"w":1,"h":1,"dpi":96}])",     // twice
      R"([{"x":0,"y":0,"w":1,"h":1,"dpi":96,"main":1}])",  // main not a boolean
      "[[0,0,1,1,-1]]",                                    // negative dpi
      "[[0,0,1,1,96]] x",                                  // text after
  };
  for (const char* text : bad) EXPECT_FALSE(parse_mon_json(text)) << "accepted: " << text;
}

TEST(MonJson, WrittenListReadsBackInOrder) {
  const MonList mons{{0, 0, 1920, 1080, 96, true}, {-1280, 100, 1280, 1024, 120, false}};
  const std::string text = write_mons_json(mons);
  EXPECT_EQ(
      text,
      R"([{"x":0,"y":0,"w":1920,"h":1080,"dpi":96,"main":true},{"x":-1280,"y":100,"w":1280,"h":1024,"dpi":120,"main":false}])");
  auto back = parse_mon_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, mons);
  EXPECT_EQ(write_mons_json(MonList{}), "[]");
}

TEST(WinJson, ReadsBothFormsAndRanges) {
  const Win want{"app", "Main", -2147483648, 0, 800, 600, 96};
  for (const char* text :
       {R"({"exe":"app","cls":"Main","x":-2147483648,"y":0,"w":800,"h":600,"dpi":96})",
        R"( ["app","Main",-2147483648,0,800,600,96] )",
        "\n{\"dpi\":96,\"h\":600,\"w\":800,\"y\":0,\"x\":-2147483648,\"cls\":\"Main\",\"exe\":\"app\"}\r\n"}) {
    auto w = parse_win_json(text);
    ASSERT_TRUE(w) << text << ": " << w.error();
    EXPECT_EQ(*w, want);
  }
}

TEST(WinJson, Refusals) {
  const char* bad[] = {
      "null",
      R"({"exe":"a","cls":"b","x":0,"y":0,"w":1,"h":1})",                   // dpi missing
      R"({"exe":"a","cls":"b","x":0,"y":0,"w":1,"h":1,"dpi":1,"id":1})",    // eighth member
      R"({"exe":"a","cls":"b","x":0,"x":0,"y":0,"w":1,"h":1,"dpi":1})",     // twice
      R"({"exe":"a","cls":"b","x":1.0,"y":0,"w":1,"h":1,"dpi":1})",         // fraction
      R"({"exe":"a","cls":"b","x":0,"y":0,"w":1,"h":1,"dpi":-1})",          // negative
      R"({"exe":"a","cls":"b","x":2147483648,"y":0,"w":1,"h":1,"dpi":1})",  // range
      R"({"exe":1,"cls":"b","x":0,"y":0,"w":1,"h":1,"dpi":1})",             // not a string
      R"(["a","b",0,0,1,1])",                                               // six elements
      R"(["a","b",0,0,1,1,1,1])",                                           // eight
      R"(["a","b",0,0,1,1,1] [])",                                          // text after
      "\xEF\xBB\xBF[\"a\",\"b\",0,0,1,1,1]",                                // a mark is not space
      "\"a\"",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_win_json(text)) << "accepted: " << text;
  auto six = parse_win_json(R"(["a","b",0,0,1,1])");
  ASSERT_FALSE(six);
  EXPECT_NE(six.error().find("6"), std::string::npos) << six.error();
  EXPECT_NE(six.error().find("7"), std::string::npos) << six.error();
}

TEST(WinJson, WritesEscapesAndReadsBack) {
  const Win w{"my \"app\".bin", "cls\\1\n", 1, -2, 3, 4, 144};
  const std::string text = write_win_json(w);
  EXPECT_EQ(text, R"({"exe":"my \"app\".bin","cls":"cls\\1\n","x":1,"y":-2,"w":3,"h":4,"dpi":144})");
  auto back = parse_win_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, w);
}

TEST(WinJson, GeneralValue) {
  auto none = read_win_json_value(nlohmann::json(nullptr));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto obj = read_win_json_value(nlohmann::json::parse(R"({"exe":"a","cls":"b","x":1,"y":2,"w":3,"h":4,"dpi":5})"));
  ASSERT_TRUE(obj) << obj.error();
  ASSERT_TRUE(*obj);
  EXPECT_EQ(**obj, (Win{"a", "b", 1, 2, 3, 4, 5}));

  auto arr = read_win_json_value(nlohmann::json::parse(R"(["a","b",1,2,3,4,5])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(**arr, (Win{"a", "b", 1, 2, 3, 4, 5}));

  EXPECT_FALSE(
      read_win_json_value(nlohmann::json::parse(R"({"exe":"a","cls":"b","x":1.0,"y":2,"w":3,"h":4,"dpi":5})")));
  EXPECT_FALSE(read_win_json_value(nlohmann::json::parse(R"({"exe":"a"})")));
  EXPECT_FALSE(read_win_json_value(nlohmann::json(5)));
  EXPECT_FALSE(read_win_json_value(nlohmann::json("x")));
}

}  // namespace
}  // namespace vorn
