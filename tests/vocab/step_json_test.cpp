#include "vocab/step.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_reader.h"

namespace vorn {
namespace {

Result<StepList> parse(std::string_view text) { return parse_steps_json(text); }

Result<Act> parse_act(std::string_view text) {
  JsonReader r(text);
  auto a = read_act_json(r);
  if (!a) return a;
  if (auto s = r.expect_end(); !s) return std::move(s).take_error();
  return a;
}

std::string write(const Step& s) {
  std::string out;
  write_step_json(s, out);
  return out;
}

TEST(StepJson, WritesTheDocumentedClick) {
  Step s{250, Act::Click{.b = kButtonLeft, .x = 640, .y = 360, .hold = 80, .n = 2, .gap = 120}};
  EXPECT_EQ(write(s), R"({"w":250,"a":{"k":"click","b":0,"x":640,"y":360,"hold":80,"n":2,"gap":120}})");
}

TEST(StepJson, WritesEveryAlternativeWithEveryMember) {
  struct Case {
    Act act;
    const char* json;
  };
  const Case cases[] = {
      {Act::Wait{500}, R"({"k":"wait","ms":500})"},
      {Act::Move{{{0, -5, 6}, {16, 7, 8}}}, R"({"k":"move","path":[[0,-5,6],[16,7,8]]})"},
      {Act::Drag{2, {{0, 1, 2}}}, R"({"k":"drag","b":2,"path":[[0,1,2]]})"},
      {Act::Down{1, -3, 4}, R"({"k":"down","b":1,"x":-3,"y":4})"},
      {Act::Up{4, 3, -4}, R"({"k":"up","b":4,"x":3,"y":-4})"},
      {Act::Wheel{10, 20, true, -240, 2, 30}, R"({"k":"wheel","x":10,"y":20,"h":true,"d":-240,"n":2,"ms":30})"},
      {Act::Keys{{{0, 65, 30, false, false}, {5, 65, 30, true, true}}, std::nullopt},
       R"({"k":"keys","ev":[[0,65,30,false,false],[5,65,30,true,true]],"txt":null})"},
      {Act::Keys{{}, "a"}, R"({"k":"keys","ev":[],"txt":"a"})"},
      {Act::Text{"hi"}, R"({"k":"text","s":"hi"})"},
      {Act::Pause{}, R"({"k":"pause"})"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_act_json(c.act, out);
    EXPECT_EQ(out, c.json);
    auto back = parse_act(out);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.act) << out;
  }
}

TEST(StepJson, ListForms) {
  EXPECT_EQ(write_steps_json(StepList{}), "[]");
  StepList two{{1, Act::Pause{}}, {2, Act::Wait{3}}};
  EXPECT_EQ(write_steps_json(two), R"([{"w":1,"a":{"k":"pause"}},{"w":2,"a":{"k":"wait","ms":3}}])");
  auto back = parse(write_steps_json(two));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, two);
  auto empty = parse(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(StepJson, ReadsDefaultsAndAlternativeForms) {
  auto click = parse(R"([{"w":5,"a":{"k":"click","b":0,"x":1,"y":2,"hold":50}}])");
  ASSERT_TRUE(click) << click.error();
  EXPECT_EQ((*click)[0], (Step{5, Act::Click{0, 1, 2, 50, 1, 0}}));
  EXPECT_EQ(write((*click)[0]), R"({"w":5,"a":{"k":"click","b":0,"x":1,"y":2,"hold":50,"n":1,"gap":0}})");

  auto no_w = parse(R"([{"a":{"k":"pause"}}])");
  ASSERT_TRUE(no_w) << no_w.error();
  EXPECT_EQ(write((*no_w)[0]), R"({"w":0,"a":{"k":"pause"}})");

  auto arrays =
      parse(R"([[120,["wait",500]],[0,["click",1,10,20,50]],[0,["pause"]],[0,["keys",[[0,8,0,false,false]]]]])");
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ((*arrays)[0], (Step{120, Act::Wait{500}}));
  EXPECT_EQ((*arrays)[1], (Step{0, Act::Click{kButtonRight, 10, 20, 50, 1, 0}}));
  EXPECT_EQ((*arrays)[2].a, Act{Act::Pause{}});
  EXPECT_EQ((*arrays)[3].a, Act(Act::Keys{{{0, 8, 0, false, false}}, std::nullopt}));

  auto k_last = parse_act(R"({"x":1,"y":2,"b":0,"hold":3,"gap":4,"n":2,"k":"click"})");
  auto k_first = parse_act(R"({"k":"click","x":1,"y":2,"b":0,"hold":3,"gap":4,"n":2})");
  ASSERT_TRUE(k_last) << k_last.error();
  ASSERT_TRUE(k_first) << k_first.error();
  EXPECT_EQ(*k_last, *k_first);

  auto null_txt = parse_act(R"({"k":"keys","ev":[],"txt":null})");
  auto no_txt = parse_act(R"({"k":"keys","ev":[]})");
  ASSERT_TRUE(null_txt);
  ASSERT_TRUE(no_txt);
  EXPECT_FALSE(null_txt->as<Act::Keys>().txt);
  EXPECT_EQ(*null_txt, *no_txt);

  auto ranges = parse(R"([{"w":4294967295,"a":{"k":"down","b":0,"x":-2147483648,"y":2147483647}}])");
  ASSERT_TRUE(ranges) << ranges.error();
  EXPECT_EQ((*ranges)[0].w, 4294967295u);
  EXPECT_EQ((*ranges)[0].a.as<Act::Down>().x, INT32_MIN);

  auto empty_path = parse_act(R"({"k":"move","path":[]})");
  ASSERT_TRUE(empty_path);
  EXPECT_TRUE(empty_path->as<Act::Move>().path.empty());
}

TEST(StepJson, RefusesMalformedSteps) {
  const char* bad[] = {
      R"({})",                                                          // not an array
      R"([{"w":1}])",                                                   // no "a"
      R"([{"w":1,"a":{"k":"pause"},"z":1}])",                           // third member
      R"([{"w":1,"w":2,"a":{"k":"pause"}}])",                           // "w" twice
      R"([{"a":{"k":"pause"},"a":{"k":"pause"}}])",                     // "a" twice
      R"([[1]])",                                                       // step array too short
      R"([[1,["pause"],3]])",                                           // too long
      R"([[]])",                                                        //
      R"([3])",                                                         // step of wrong type
      R"([{"a":5}])",                                                   // act of wrong type
      R"([{"a":{"k":"Click","b":0,"x":0,"y":0,"hold":0}}])",            // case matters
      R"([{"a":{"k":1}}])",                                             // tag not a string
      R"([{"a":{"b":0}}])",                                             // no "k"
      R"([{"a":{}}])",                                                  //
      R"([{"a":{"k":"pause","k":"pause"}}])",                           // "k" twice
      R"([{"a":{"ms":1,"k":"wait","k":"wait"}}])",                      //
      R"([{"a":{"k":"click","b":0,"x":0,"y":0,"hold":0,"z":1}}])",      // unknown member
      R"([{"a":{"z":1,"k":"click","b":0,"x":0,"y":0,"hold":0}}])",      // unknown, before "k"
      R"([{"a":{"k":"pause","ms":1}}])",                                // pause takes nothing
      R"([{"a":{"k":"wait","ms":1,"ms":2}}])",                          // member twice
      R"([{"a":{"ms":1,"ms":2,"k":"wait"}}])",                          // twice, before "k"
      R"([{"a":{"k":"click","b":0,"x":0,"y":0}}])",                     // hold missing
      R"([{"a":["wait"]}])",                                            // ms missing
      R"([{"a":[]}])",                                                  // tag missing
      R"([{"a":["wait",1,2]}])",                                        // too many elements
      R"([{"a":["pause",1]}])",                                         //
      R"([{"a":{"k":"wait","ms":1.0}}])",                               // fraction
      R"([{"a":{"k":"wait","ms":1e3}}])",                               // exponent
      R"([{"a":{"k":"down","b":-1,"x":0,"y":0}}])",                     // out of range
      R"([{"a":{"k":"down","b":256,"x":0,"y":0}}])",                    //
      R"([{"a":{"k":"click","b":0,"x":0,"y":0,"hold":0,"n":256}}])",    //
      R"([{"w":4294967296,"a":{"k":"pause"}}])",                        //
      R"([{"a":{"k":"down","b":0,"x":2147483648,"y":0}}])",             //
      R"([{"a":{"k":"wheel","x":0,"y":0,"h":1,"d":0,"n":1,"ms":0}}])",  // bool as number
      R"([{"a":{"k":"text","s":5}}])",                                  // text as number
      R"([{"a":{"k":"keys","ev":[],"txt":5}}])",                        //
      R"([{"a":{"k":"move","path":[[0,1]]}}])",                         // point of two
      R"([{"a":{"k":"move","path":[[0,1,2,3]]}}])",                     // point of four
      R"([{"a":{"k":"move","path":[{"dt":0,"x":1,"y":2}]}}])",          // point as object
      R"([{"a":{"k":"move","path":{}}}])",                              //
      R"([{"a":{"k":"keys","ev":[[0,65,0,false]]}}])",                  // entry of four
      R"([{"a":{"k":"keys","ev":[[0,65,0,0,1]]}}])",                    // numbers for bools
      R"([{"a":{"k":"keys","ev":[[0,65536,0,false,false]]}}])",         // vk over 16 bits
      R"([{"a":{"k":"pause"}}] x)",                                     // text after the array
      R"([{"a":{"k":"pause"}})",                                        // unclosed
  };
  for (const char* text : bad) EXPECT_FALSE(parse(text)) << "accepted: " << text;
}

TEST(StepJson, ErrorsNameWhatWasWrong) {
  auto tag = parse(R"([{"a":{"k":"Click"}}])");
  ASSERT_FALSE(tag);
  EXPECT_NE(tag.error().find("\"Click\""), std::string::npos) << tag.error();
  EXPECT_NE(tag.error().find("wait, move, click, drag, down, up, wheel, keys, text, pause"), std::string::npos);

  auto unknown = parse(R"([{"a":{"k":"click","zz":1}}])");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("\"zz\""), std::string::npos) << unknown.error();
  EXPECT_NE(unknown.error().find("k, b, x, y, hold, n, gap"), std::string::npos) << unknown.error();

  // Several members missing: the first in declaration order is named.
  auto missing = parse(R"([{"a":{"k":"wheel","ms":0,"y":0}}])");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("\"x\""), std::string::npos) << missing.error();
  EXPECT_EQ(missing.error().find("\"h\""), std::string::npos) << missing.error();

  auto step_member = parse(R"([{"w":0,"q":0}])");
  ASSERT_FALSE(step_member);
  EXPECT_NE(step_member.error().find("w, a"), std::string::npos) << step_member.error();
}

TEST(StepJson, TextsRoundTripWithEscapes) {
  const std::string s = "a\tb\nc\"d\\e/\xC3\xA9\x7F";
  Step step{0, Act::Text{s}};
  const std::string out = write(step);
  EXPECT_EQ(out, "{\"w\":0,\"a\":{\"k\":\"text\",\"s\":\"a\\tb\\nc\\\"d\\\\e/\xC3\xA9\x7F\"}}");
  auto back = parse("[" + out + "]");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)[0].a.as<Act::Text>().s, s);
  // Escaped input decodes the same.
  auto esc = parse_act(R"({"k":"text","s":"\u00e9\/\u0009"})");
  ASSERT_TRUE(esc) << esc.error();
  EXPECT_EQ(esc->as<Act::Text>().s, "\xC3\xA9/\t");
}

TEST(StepJson, EveryWrittenStepReadsBackEqual) {
  StepList steps{
      {0, Act::Wait{0}},
      {4294967295u, Act::Wait{4294967295u}},
      {7, Act::Move{{{0, INT32_MIN, INT32_MAX}, {4294967295u, 0, 0}}}},
      {1, Act::Click{255, INT32_MIN, INT32_MAX, 4294967295u, 255, 4294967295u}},
      {2, Act::Drag{3, {{0, 1, 1}, {10, 2, 2}}}},
      {3, Act::Down{0, 0, 0}},
      {4, Act::Up{1, 2, 3}},
      {5, Act::Wheel{-1, -2, false, INT32_MIN, 4294967295u, 0}},
      {6, Act::Keys{{{0, 65535, 65535, true, false}}, std::string("\x01\x1f")}},
      {7, Act::Text{""}},
      {8, Act::Pause{}},
  };
  auto back = parse(write_steps_json(steps));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, steps);
}

TEST(StepJson, TagTable) {
  EXPECT_EQ(act_tag(ActKind::Wheel), "wheel");
  EXPECT_EQ(act_kind_of_tag("keys"), ActKind::Keys);
  EXPECT_FALSE(act_kind_of_tag("Keys"));
  EXPECT_EQ(Act(Act::Text{"x"}).kind(), ActKind::Text);
  EXPECT_EQ(Act().kind(), ActKind::Wait);
}

// Other modules declare steps first and fill them in later.
TEST(StepJson, DefaultValuesAreAWaitOfZero) {
  static_assert(std::is_nothrow_default_constructible_v<Act>);
  static_assert(std::is_default_constructible_v<Step>);
  const Act a;
  const Step s;
  EXPECT_EQ(a, Act(Act::Wait{0}));
  EXPECT_EQ(s, (Step{0, Act::Wait{0}}));
}

}  // namespace
}  // namespace vorn
