// The page bridge's native half: what each page message asks for, the refusals, the page load's
// mark an answer goes back with, the scripts that answer the page (run here in no page: their
// text is checked, and what JSON.parse would read back from the reply literal), and the page
// half's script taken from the assets.
#include "platform/bridge/bridge.h"

#include "common/json_reader.h"
#include "common/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorn::bridge {
namespace {

using Kind = Message::Kind;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Bridge, EachMessageIsRoutedAnsweredOrDropped) {
  struct Case {
    std::string text;
    Kind kind;
    long long id;
    bool ok;
    std::string body;  // the answer's JSON text (Kind::answer), or the command (Kind::command)
  } cases[] = {
      {R"({"id":1,"cmd":"macro_overview","args":{}})", Kind::command, 1, false, "macro_overview"},
      {R"({"id":2,"cmd":"core_info"})", Kind::command, 2, false, "core_info"},  // args default to {}
      {R"({"id":3,"cmd":"shell:listen","args":{"event":"macro-state","handler":9}})", Kind::answer, 3, true, "9"},
      {R"({"id":4,"cmd":"shell:unlisten","args":{"event":"macro-state","handler":9}})", Kind::answer, 4, true, "null"},
      {R"({"id":5,"cmd":"shell:start_drag","args":{}})", Kind::start_drag, 5, false, ""},
      {R"({"id":6,"cmd":"shell:toggle_maximize","args":{}})", Kind::toggle_maximize, 6, false, ""},
      {R"({"id":7,"cmd":"shell:read_file","args":{"path":"/etc/passwd"}})", Kind::answer, 7, false,
       text_body("khong duoc phep goi `shell:read_file`")},
      {R"({"id":8,"cmd":"shell:close"})", Kind::answer, 8, false,  // not granted
       text_body("khong duoc phep goi `shell:close`")},
      {R"({"id":9,"cmd":"x","args":{"v":)" + nested(200000) + "}}", Kind::answer, 9, false, text_body(kTooDeepText)},
      {R"({"cmd":"x","args":)" + nested(200000) + "}", Kind::ignore, 0, false, ""},  // too deep, no id
      {R"({"id":"1","cmd":"core_info"})", Kind::ignore, 0, false, ""},
      {R"({"id":1.5,"cmd":"core_info"})", Kind::ignore, 0, false, ""},
      {R"({"id":1,"cmd":5})", Kind::ignore, 0, false, ""},
      {R"([1,"core_info"])", Kind::ignore, 0, false, ""},
      {"not json", Kind::ignore, 0, false, ""},
      {"", Kind::ignore, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    Message m = read_message(c.text);
    EXPECT_EQ(m.kind, c.kind);
    if (m.kind == Kind::ignore) continue;
    EXPECT_EQ(m.id, c.id);
    if (c.kind == Kind::answer) {
      EXPECT_EQ(m.ok, c.ok);
      EXPECT_EQ(m.body, c.body);
    }
    if (c.kind == Kind::command) {
      EXPECT_EQ(m.cmd, c.body);
    }
  }
  EXPECT_EQ(read_message(R"({"id":1,"cmd":"c","args":{"a":[1,"x"]}})").args, nlohmann::json::parse(R"({"a":[1,"x"]})"));
  EXPECT_EQ(read_message(R"({"id":1,"cmd":"c"})").args, nlohmann::json::object());
}

TEST(Bridge, DeepMessageGivesItsIdWithoutBuildingTheValue) {
  const std::string deep = nested(200000);  // past where copying it overflowed the stack
  struct Case {
    std::string text;
    std::optional<long long> id;
  } cases[] = {
      {R"({"id":7,"cmd":"core_info","args":{"v":)" + deep + "}}", 7},
      {R"({"cmd":"x","args":)" + deep + R"(,"id":12})", 12},  // the id after the deep part
      {R"({"id":-3,"args":[)" + deep + "]}", -3},
      {R"({"cmd":"x","args":)" + deep + "}", std::nullopt},  // no id
      {R"({"id":"7","args":)" + deep + "}", std::nullopt},   // not an integer
      {R"({"id":1.5})", std::nullopt},
      {deep, std::nullopt},                                             // no object
      {R"({"id":7,"args":)" + std::string(200000, '['), std::nullopt},  // not JSON
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(call_id(c.text), c.id) << c.text.substr(0, 40);
}

TEST(Bridge, TheDrivesLimitHolds) {
  EXPECT_EQ(json_text_nesting("{\"id\":1,\"args\":" + nested(63) + "}"), 64u);
  EXPECT_EQ(json_text_nesting("{\"s\":\"[[[[\\\"[[\"}"), 1u);  // brackets inside texts do not count
  EXPECT_GT(json_text_nesting("{\"args\":" + nested(64) + "}"), kMaxTextNesting);
}

// The text between JSON.parse(' and ') as a JavaScript string literal reads it: the escapes the
// reply writes are undone.
std::string literal_value(const std::string& script) {
  const std::string open = "JSON.parse('";
  auto a = script.find(open);
  auto b = script.rfind("'))");
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  std::string lit = script.substr(a + open.size(), b - a - open.size());
  std::string out;
  for (std::size_t i = 0; i < lit.size(); ++i) {
    char c = lit[i];
    if (c == '\'') ADD_FAILURE() << "unescaped quote at " << i;
    if (c == '\n' || c == '\r') ADD_FAILURE() << "line break in the literal at " << i;
    if (c != '\\') {
      out += c;
      continue;
    }
    char n = lit[++i];
    out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
  }
  return out;
}

TEST(Bridge, RepliesCarryTheAnswerUnchangedInOneLiteral) {
  const std::string answers[] = {
      "null",
      "true",
      R"({"id":1,"name":"it's \"quoted\""})",
      R"("back\\slash and \n escaped")",
      "\"line\nbreak\r\"",  // raw line breaks cannot stand in a string literal
      R"(["</script>","\u2028\u2029"])",
      "\"\xE2\x80\xA8\"",
  };
  for (const auto& a : answers) {
    const std::string ok = reply_script(41, true, a);
    EXPECT_EQ(ok.rfind("window.__vorn_reply&&__vorn_reply(41,true,JSON.parse('", 0), 0u) << ok;
    EXPECT_EQ(literal_value(ok), a);
    EXPECT_EQ(reply_script(-2, false, a).rfind("window.__vorn_reply&&__vorn_reply(-2,false,JSON.parse('", 0), 0u);
  }
}

TEST(Bridge, EventsNameTheirEventAsText) {
  EXPECT_EQ(event_script("macro-state", R"({"state":"idle"})"),
            R"(window.__vorn_emit&&__vorn_emit("macro-state",{"state":"idle"}))");
  EXPECT_EQ(event_script("a\"b", "null"), R"(window.__vorn_emit&&__vorn_emit("a\"b",null))");
  EXPECT_EQ(text_body("x\xFFy"), "\"x\xEF\xBF\xBDy\"");  // invalid UTF-8 replaced
}

// Every message carries its page load's mark, which the answer gives back: the page takes only
// answers with its own mark. A mark that is not letters and digits is none.
TEST(Bridge, AnAnswerGoesBackMarkedForThePageLoadThatAsked) {
  struct Case {
    std::string text;
    std::string page;
  } cases[] = {
      {R"({"id":1,"page":"k3j9x0","cmd":"core_info"})", "k3j9x0"},
      {R"({"id":1,"cmd":"core_info"})", ""},
      {R"({"id":1,"page":"a-b","cmd":"core_info"})", ""},
      {R"({"id":1,"page":"');alert(1);//","cmd":"core_info"})", ""},
      {R"({"id":1,"page":7,"cmd":"core_info"})", ""},
      {R"({"id":1,"page":")" + std::string(65, 'a') + R"(","cmd":"core_info"})", ""},
      {R"({"id":1,"page":"p1","cmd":"shell:listen","args":{"handler":3}})", "p1"},
      {R"({"id":1,"page":"deep1","cmd":"x","args":)" + nested(100000) + "}", "deep1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_message(c.text).page, c.page) << c.text.substr(0, 60);
  EXPECT_EQ(reply_script(3, true, "[1]", "k3j9x0"),
            R"(window.__vorn_reply&&__vorn_reply(3,true,JSON.parse('[1]'),"k3j9x0"))");
  EXPECT_EQ(reply_script(3, false, "\"no\""), R"(window.__vorn_reply&&__vorn_reply(3,false,JSON.parse('"no"')))");
}

// Without its script the pages have no bridge at all: said in the log as an error.
TEST(Bridge, AMissingPageScriptIsLoggedAsAnError) {
  char tmpl[] = "/tmp/vorn-bridge-log-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  std::filesystem::create_directories(dir / "logs");
  vorn::testing::override_data_dir(dir);
  const auto log = [&] {
    std::ifstream in(dir / "logs" / "app.log");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string asked;
  EXPECT_EQ(page_script([&](std::string_view key) -> std::optional<std::string> {
              asked = std::string(key);
              return "(() => {})();";
            }),
            "(() => {})();");
  EXPECT_EQ(asked, "/core/bridge.js");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(page_script([](std::string_view) -> std::optional<std::string> { return std::nullopt; }), "");
  EXPECT_NE(log().find("[LOI] khong co ma cau noi /core/bridge.js: cac trang khong goi duoc lenh nao"),
            std::string::npos)
      << log();
  vorn::testing::override_data_dir({});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn::bridge
