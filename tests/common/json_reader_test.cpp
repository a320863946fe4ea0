/*
 * Checks strict JSON reading and the matching writers against literal texts. Whole documents go
 * through parse_json_strict, which gives a value tree, and single values through JsonReader, which
 * the caller steps through in document order. The writers append to a string that the caller owns.
 * One case feeds written text back to the parser, so both sides must agree on what well-formed
 * UTF-8 is. A read result tests true on success and otherwise carries an error text.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/json_write.h"

namespace vorn {
namespace {

TEST(ParseJsonStrict, ReadsEveryKindOfValue) {
  auto v = parse_json_strict(R"( {"b":[1,-2,3.5,true,false,null],"a":"x\u00e9\ud83d\ude00","c":{}} )");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["b"][0].get<std::uint64_t>(), 1u);
  EXPECT_TRUE((*v)["b"][0].is_number_unsigned());
  EXPECT_EQ((*v)["b"][1].get<std::int64_t>(), -2);
  EXPECT_TRUE((*v)["b"][2].is_number_float());
  EXPECT_EQ((*v)["a"].get<std::string>(), "x\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE((*v)["c"].is_object());
  // The members come out as a, b, c because nlohmann::json keeps object keys sorted, not in the
  // order they were read.
  EXPECT_EQ(v->dump(), R"({"a":"xé😀","b":[1,-2,3.5,true,false,null],"c":{}})");
}

TEST(ParseJsonStrict, KeepsLargeAndSmallNumbers) {
  // The first two numbers are the greatest unsigned and the least signed 64-bit integer and must
  // stay exact. One step beyond either end the value becomes a double instead of wrapping. In
  // 0.0e99999 the digits are zero, so the huge exponent is no overflow.
  auto v = parse_json_strict(
      "[18446744073709551615,-9223372036854775808,18446744073709551616,1e-400,0.0e99999,"
      "-12345678901234567890e-400,-9223372036854775809]");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)[0].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ((*v)[1].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*v)[2].is_number_float());
  EXPECT_EQ((*v)[3].get<double>(), 0.0);
  EXPECT_EQ((*v)[4].get<double>(), 0.0);
  EXPECT_EQ((*v)[5].get<double>(), 0.0);   // underflows to zero although its digits are many
  EXPECT_TRUE((*v)[6].is_number_float());  // below the least 64-bit integer
  // Both sides round to -9223372036854775808 as doubles, so only the type check above tells this
  // apart from a value clamped to the integer range.
  EXPECT_EQ((*v)[6].get<double>(), -9223372036854775809.0);
}

TEST(ParseJsonStrict, RefusesWhatIsNotStrictJson) {
  // In these literals a doubled backslash reaches the parser as an escape to decode, while \x
  // followed by hex digits puts the raw byte into the text.
  const char* bad[] = {
      "",                        // no value
      "   ",                     //
      R"({"a":1,"a":2})",        // duplicate member
      R"({"x":{"a":1,"a":1}})",  // nested duplicate
      "\xEF\xBB\xBF{}",          // byte-order mark is no white space
      "{} x",                    // text after the value
      "[1,]",                    // trailing comma
      "{\"a\":1,}",              //
      "[1 2]",                   //
      "{\"a\" 1}",               //
      "{a:1}",                   //
      "01",                      // leading zero
      "-",                       //
      "1.",                      //
      ".5",                      //
      "1e",                      //
      "+1",                      //
      "1e400",                   // too large for a double
      "0.1e999",                 // also too large, though its digits begin with 0
      "0.5e400",                 //
      "tru",                     //
      "nul",                     //
      "'a'",                     //
      "\"abc",                   // unterminated string
      "\"a\tb\"",                // raw control character
      "\"\\x\"",                 // unknown escape
      "\"\\u12\"",               //
      "\"\\ud800\"",             // lone high surrogate
      "\"\\udc00\"",             // lone low surrogate
      "\"\\ud800\\u0041\"",      // high surrogate with no low one
      "\"\xC3\"",                // truncated UTF-8
      "\"\xC0\xAF\"",            // overlong
      "\"\xED\xA0\x80\"",        // encoded surrogate
      "\"\xF4\x90\x80\x80\"",    // above U+10FFFF
      "\"\xFF\"",                //
      "[",                       //
      "{\"a\":[1,2}",            // mismatched bracket
      "[1}",                     //
  };
  // EXPECT lets the loop go on after a failure, so one run names all the texts that were wrongly
  // accepted.
  for (const char* text : bad) EXPECT_FALSE(parse_json_strict(text)) << "accepted: " << text;
}

TEST(ParseJsonStrict, HugeNumbersCanReadAsInfinite) {
  // A 1 with 400 zeros is far above the greatest double, about 1.8e308. It has no exponent, so
  // plain digits must be able to overflow to infinity as well.
  const std::string huge_integer = "1" + std::string(400, '0');
  auto v = parse_json_strict("[1e400,-0.5e400," + huge_integer + ",1e-400,2.5]", JsonHugeNumbers::Infinite);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)[0].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ((*v)[1].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ((*v)[2].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ((*v)[3].get<double>(), 0.0);  // too small is still zero
  EXPECT_EQ((*v)[4].get<double>(), 2.5);
  // Everything else stays as strict as before, and the default still refuses huge numbers.
  EXPECT_FALSE(parse_json_strict("[1e400, 1,]", JsonHugeNumbers::Infinite));
  EXPECT_FALSE(parse_json_strict("[1e400]"));
  EXPECT_FALSE(parse_json_strict(huge_integer));
  // The typed reader refuses huge numbers by default too; the option has to be set on the reader
  // before the value is read.
  JsonReader typed("1e400");
  EXPECT_FALSE(typed.read_double());
  JsonReader lenient("-1e400");
  lenient.set_huge_numbers(JsonHugeNumbers::Infinite);
  auto d = lenient.read_double();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, -std::numeric_limits<double>::infinity());
}

// A parser that called itself once per bracket could run out of stack at 100000 levels. Destroying
// v at the end of the test puts the same depth through the release of the tree.
TEST(ParseJsonStrict, DeepNestingNeitherCrashesNorFails) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto v = parse_json_strict(deep);
  ASSERT_TRUE(v) << v.error();
  std::string unclosed(100000, '[');
  EXPECT_FALSE(parse_json_strict(unclosed));
}

// The limit is inclusive: with 255 as the maximum, 255 is read and 256 is refused. 1.0 and 1e2 are
// refused although their values are whole, and a number too long for 64 bits must fail instead of
// wrapping.
TEST(JsonReader, TypedIntegersAreRangeCheckedAndHaveNoFraction) {
  struct Case {
    const char* text;
    std::uint64_t max;
    bool ok;
  };
  const Case cases[] = {
      {"0", 255, true},
      {"255", 255, true},
      {"256", 255, false},
      {"-1", 255, false},
      {"1.0", 255, false},
      {"1e2", 255, false},
      {"\"1\"", 255, false},
      {"true", 255, false},
      {"4294967295", 4294967295u, true},
      {"4294967296", 4294967295u, false},
      {"99999999999999999999999", UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    JsonReader r(c.text);
    auto v = r.read_uint(c.max);
    EXPECT_EQ(bool(v), c.ok) << c.text;
  }
  JsonReader a("-2147483648");
  auto v = a.read_int(INT32_MIN, INT32_MAX);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, INT32_MIN);
  JsonReader b("2147483648");
  EXPECT_FALSE(b.read_int(INT32_MIN, INT32_MAX));
  // One below the least 64-bit integer: the limits are the type's own, so the overflow has to be
  // caught while the digits are read.
  JsonReader c("-9223372036854775809");
  EXPECT_FALSE(c.read_int(INT64_MIN, INT64_MAX));
}

TEST(JsonReader, ErrorsCarryThePosition) {
  JsonReader r("[1,  x]");
  ASSERT_TRUE(r.begin_array());
  // The outer result says whether the step worked and the value inside it whether another element
  // follows; the dereference checks the latter.
  ASSERT_TRUE(*r.next_element());
  ASSERT_TRUE(r.read_uint(9));
  ASSERT_TRUE(*r.next_element());
  auto bad = r.read_uint(9);
  ASSERT_FALSE(bad);
  // Positions count from 0 and point at the offending character, not at the blanks before it: in
  // "[1,  x]" the x has index 5.
  EXPECT_NE(bad.error().find("(vi tri 5)"), std::string::npos) << bad.error();
}

TEST(JsonReader, SkipValueGivesTheValueTextAndChecksIt) {
  JsonReader r(R"(  {"a":[1,{"b":null}],"c":"}"} 7)");
  auto t = r.skip_value();
  ASSERT_TRUE(t) << t.error();
  // The leading blanks are left out, and the brace inside the string "}" does not end the object.
  // The reader then stands right after the value, so the 7 can be read next.
  EXPECT_EQ(*t, R"({"a":[1,{"b":null}],"c":"}"})");
  EXPECT_EQ(*r.read_uint(9), 7u);
  // Skipping still checks the rules: a duplicate member is refused even though no value is built.
  JsonReader dup(R"({"a":1,"a":2})");
  EXPECT_FALSE(dup.skip_value());
}

TEST(JsonWrite, StringEscapes) {
  std::string out;
  append_json_string(out, std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 16));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"");
}

TEST(JsonWrite, IllFormedUtf8IsWrittenAsReplacementSoItReadsBack) {
  std::string out;
  // C3 starts a two-byte character, but E2 cannot continue it, so only C3 is replaced and the
  // arrow E2 86 90 survives. The literal is split after FF because b is a hex digit and would join
  // the escape.
  append_json_string(out,
                     "a\xFF"
                     "b\xC3"
                     "\xE2\x86\x90");
  EXPECT_EQ(out,
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "\xE2\x86\x90\"");
  auto back = parse_json_strict(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->get<std::string>(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "\xE2\x86\x90");
}

// Whole values get ".0" so that they read back as doubles and not as integers; 1e+300 needs none
// because its exponent already marks it. JSON has no infinity, so that is written as null.
TEST(JsonWrite, DoublesAreShortestAndKeepAFraction) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {{0.0, "0.0"}, {1.0, "1.0"}, {10.0, "10.0"}, {0.5, "0.5"},
                        {1.5, "1.5"}, {0.1, "0.1"}, {-2.0, "-2.0"}, {1e300, "1e+300"}};
  for (const auto& c : cases) {
    std::string out;
    append_json_double(out, c.v);
    EXPECT_EQ(out, c.text);
  }
  std::string out;
  append_json_double(out, std::numeric_limits<double>::infinity());
  EXPECT_EQ(out, "null");
}

TEST(Utf8, ValidityAndRepair) {
  EXPECT_TRUE(is_valid_utf8("a\xC3\xA9\xE2\x86\x90\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Counts characters, not bytes: one of one byte, one of two and one of three make 3, not 6.
  EXPECT_EQ(utf8_length("a\xC3\xA9\xE2\x86\x90"), 3u);
}

}  // namespace
}  // namespace vorn
