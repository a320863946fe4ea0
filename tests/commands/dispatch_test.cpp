// The command table, routing, argument decoding and the answers' forms.
#include "fixture.h"

#include <set>

namespace vorn::test {
namespace {

// The no-input test mode for every test of this program (read once, on first use).
const bool kTestMode = (::setenv("VORN_MACRO_NO_INPUT", "1", 1), ::unsetenv("DISPLAY"), true);

TEST(NoInputMode, ExactlyOneAndReadOnce) {
  (void)kTestMode;
  EXPECT_TRUE(no_input_mode());
  ::setenv("VORN_MACRO_NO_INPUT", "0", 1);
  EXPECT_TRUE(no_input_mode());  // read once
  ::setenv("VORN_MACRO_NO_INPUT", "1", 1);
  EXPECT_EQ(choose_backend().value(), Backend::sim);
}

TEST(CommandTable, HoldsEveryCommandOnceWithItsRunKind) {
  (void)kTestMode;
  const std::set<std::string> sync = {"core_info",        "ui_ready",    "settings_get",  "settings_set",
                                      "i18n_get",         "win_action",  "open_data_dir", "quit_app",
                                      "macro_overview",   "macro_state", "macro_stop",    "macro_continue",
                                      "macro_hotkey_hold"};
  std::set<std::string> seen;
  int tasks = 0;
  for (const auto& e : command_table()) {
    EXPECT_TRUE(seen.insert(std::string(e.name)).second) << e.name;
    EXPECT_GE(e.name.size(), 8u);
    EXPECT_LE(e.name.size(), 17u);
    if (sync.count(std::string(e.name)))
      EXPECT_EQ(e.run, CommandRun::sync) << e.name;
    else {
      EXPECT_EQ(e.run, CommandRun::task) << e.name;
      ++tasks;
    }
  }
  EXPECT_EQ(seen.size(), 28u);
  EXPECT_EQ(tasks, 15);
}

TEST(CommandTable, NamesMatchExactly) {
  for (const char* name : {"macro_Get", "macro_ge", "macro_gett", "", "MACRO_GET", " macro_get"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
    bool answered = false;
    CommandCall c;
    c.name = name;
    c.responder = Responder([&](CommandAnswer) { answered = true; });
    EXPECT_FALSE(invoke_dispatcher(std::move(c))) << name;
    EXPECT_FALSE(answered) << name;
  }
  EXPECT_NE(find_command("macro_get"), nullptr);
}

TEST(Responder, AnswersOnce) {
  int n = 0;
  Responder r([&](CommandAnswer) { ++n; });
  Responder copy = r;
  r.resolve_text("1");
  copy.reject("late");
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(copy.answered());
}

TEST(ReplyJson, ValueThatCannotBeWrittenBecomesTheFailure) {
  CommandAnswer got;
  Responder r([&](CommandAnswer a) { got = a; });
  reply_json(r, nlohmann::json(std::string("bad \xFF byte")));
  EXPECT_FALSE(got.ok);
  EXPECT_FALSE(got.body.empty());
}

using DispatchTest = CommandTest;

// Every declared argument kind, refused the way the dispatch refuses it: a text that names the
// argument and the command, before the handler does anything.
struct ArgCase {
  const char* cmd;
  const char* args;  // JSON
  const char* arg;   // the argument the failure names
};

TEST_F(DispatchTest, UndecodableArgumentsNameArgumentAndCommand) {
  const ArgCase cases[] = {
      {"macro_get", R"({})", "id"},
      {"macro_get", R"({"id":"5"})", "id"},
      {"macro_get", R"({"id":5.5})", "id"},
      {"macro_get", R"({"id":5.0})", "id"},
      {"macro_get", R"({"id":1e3})", "id"},
      {"macro_get", R"({"id":9223372036854775808})", "id"},
      {"macro_get", R"({"id":null})", "id"},
      {"macro_update", R"({"id":1})", "patch"},
      {"macro_reviewed", R"({"id":true})", "id"},
      {"macro_dup", R"({"id":1})", "name"},
      {"macro_dup", R"({"id":1,"name":7})", "name"},
      {"macro_delete", R"({"id":[1]})", "id"},
      {"macro_hotkey", R"({"key":"Ctrl+K"})", "which"},
      {"macro_hotkey", R"({"which":"rec","key":null})", "key"},
      {"macro_hotkey_hold", R"({"on":1})", "on"},
      {"macro_hotkey_hold", R"({})", "on"},
      {"macro_step_add", R"({"id":1,"rev":1,"i":-1,"kind":"wait","val":5})", "i"},
      {"macro_step_add", R"({"id":1,"rev":1,"i":1.0,"kind":"wait","val":5})", "i"},
      {"macro_step_add", R"({"id":1,"rev":"1","i":0,"kind":"wait","val":5})", "rev"},
      {"macro_step_add", R"({"id":1,"rev":1,"i":0,"val":5})", "kind"},
      {"macro_step_add", R"({"id":1,"rev":1,"i":0,"kind":"wait"})", "val"},
      {"macro_step_del", R"({"id":1,"rev":1})", "i"},
      {"macro_step_del", R"({"id":1,"rev":1.5,"i":0})", "rev"},
      {"macro_step_del", R"({"id":-1.5,"rev":1,"i":0})", "id"},
      {"macro_step_set", R"({"id":1,"rev":1,"i":"0","val":1})", "i"},
      {"macro_step_set", R"({"rev":1,"i":0,"val":1})", "id"},
      {"macro_step_add", R"({"id":1,"rev":1,"i":0,"kind":null,"val":1})", "kind"},
      {"macro_get", R"({"id":-9223372036854775809})", "id"},
      {"macro_step_set", R"({"id":1,"rev":1,"i":0})", "val"},
      {"macro_export", R"({"path":"/tmp/x"})", "id"},
      {"macro_export", R"({"id":1,"path":5})", "path"},
      {"macro_import", R"({"path":{}})", "path"},
      {"macro_play", R"({"opts":{}})", "id"},
      {"macro_test", R"({"arg":null})", "cmd"},
      {"macro_test", R"({"cmd":"log"})", "arg"},
      {"settings_set", R"({})", "patch"},
      {"i18n_get", R"({"lang":3})", "lang"},
  };
  // From a window, so that the window check lets the decoding speak.
  for (const char* args : {R"({})", R"({"action":1})", R"({"action":null})"}) {
    Answer a = call("win_action", json::parse(args), "main");
    EXPECT_FALSE(a.ok) << args;
    EXPECT_NE(a.body.find("`action`"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("`win_action`"), std::string::npos) << a.body;
  }
  for (const auto& c : cases) {
    Answer a = call(c.cmd, json::parse(c.args));
    ASSERT_TRUE(a.answered) << c.cmd << " " << c.args;
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args << " answered " << a.body;
    EXPECT_NE(a.body.find(std::string("`") + c.arg + "`"), std::string::npos)
        << c.cmd << " " << c.args << ": " << a.body;
    EXPECT_NE(a.body.find(std::string("`") + c.cmd + "`"), std::string::npos)
        << c.cmd << " " << c.args << ": " << a.body;
  }
}

TEST_F(DispatchTest, ArgumentsThatAreNoObjectCountAsMissing) {
  for (const char* args : {"null", "[]", "\"x\"", "3"}) {
    Answer a = call("macro_get", json::parse(args));
    EXPECT_FALSE(a.ok) << args;
    EXPECT_NE(a.body.find("`id`"), std::string::npos) << a.body;
  }
  // Commands without arguments ignore what they are sent.
  EXPECT_TRUE(call("macro_state", json::parse("[1,2]")).ok);
  EXPECT_TRUE(call("core_info", json{{"extra", 1}, {"id", "x"}}).ok);
}

TEST_F(DispatchTest, OptionalArgumentsAcceptMissingAndNull) {
  const auto id = add_macro(sample_body());
  // No path in the test mode: nothing chosen.
  EXPECT_EQ(ok("macro_export", json{{"id", id}}), json(false));
  EXPECT_EQ(ok("macro_export", json{{"id", id}, {"path", nullptr}}), json(false));
  EXPECT_EQ(ok("macro_import", json::object()), json(nullptr));
  EXPECT_EQ(ok("macro_import", json{{"path", nullptr}}), json(nullptr));
  EXPECT_EQ(ok("i18n_get", json{{"lang", nullptr}})["lang"], "vi");
}

TEST_F(DispatchTest, SynchronousCommandsAnswerBeforeTheDispatcherReturns) {
  for (const auto& e : command_table()) {
    if (e.run != CommandRun::sync) continue;
    if (e.name == "quit_app" || e.name == "ui_ready") continue;
    bool answered = false;
    CommandCall c;
    c.name = std::string(e.name);
    c.args = json{{"on", false}, {"patch", json::object()}, {"action", "none"}};
    c.window = "main";
    c.shell = shell_.get();
    c.responder = Responder([&](CommandAnswer) { answered = true; });
    ASSERT_TRUE(invoke_dispatcher(std::move(c)));
    EXPECT_TRUE(answered) << e.name;
  }
}

TEST_F(DispatchTest, TasksRunOffTheDeliveringThreadAndManyAtOnce) {
  const auto id = add_macro(sample_body());
  std::vector<std::future<Answer>> answers;
  const auto caller = std::this_thread::get_id();
  std::atomic<int> same_thread{0};
  for (int k = 0; k < 40; ++k) {
    auto p = std::make_shared<std::promise<Answer>>();
    answers.push_back(p->get_future());
    CommandCall c;
    c.name = "macro_get";
    c.args = json{{"id", id}};
    c.shell = shell_.get();
    c.responder = Responder([p, caller, &same_thread](CommandAnswer a) {
      if (std::this_thread::get_id() == caller) ++same_thread;
      p->set_value(Answer{true, a.ok, a.body});
    });
    ASSERT_TRUE(invoke_dispatcher(std::move(c)));
  }
  for (auto& f : answers) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(f.get().ok);
  }
  EXPECT_EQ(same_thread.load(), 0);
}

TEST_F(DispatchTest, DeeplyNestedArgumentsAreRefusedNotRecursedInto) {
  const std::size_t n = 200000;
  json deep = json::parse(std::string(n, '[') + std::string(n, ']'));
  EXPECT_EQ(json_depth(deep), n);
  EXPECT_EQ(json_depth(json::parse(R"({"a":[1,{"b":[]}]})")), 4u);
  json args = json::object();
  args["id"] = 1;
  args["patch"] = std::move(deep);
  Answer a = call("macro_update", std::move(args));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.body.find("`patch`"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("`macro_update`"), std::string::npos) << a.body;
  // What the pages really send passes.
  EXPECT_TRUE(call("macro_test", json{{"cmd", "feed"}, {"arg", json::parse(R"([[1,"move",2,3]])")}}).ok);
  // A member that is no argument of the command is ignored, however deep it is.
  const std::string nested = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(call("macro_state", json{{"extra", json::parse(nested)}}).ok);
  EXPECT_EQ(fails("macro_get", json{{"id", 999}, {"extra", json::parse(nested)}}), "gone");
  Answer opts = call("macro_play", json{{"id", 1}, {"opts", json::parse(nested)}});
  EXPECT_NE(opts.body.find("`opts`"), std::string::npos) << opts.body;
}

TEST_F(DispatchTest, InvalidUtf8FromAPageNeverCrashes) {
  const auto id = add_macro(sample_body());
  const std::string bad = "x\xFF\xC3(\xED\xA0\x80y";
  // Every command with a text or any-value argument, given bytes that are not UTF-8.
  const std::pair<const char*, json> cases[] = {
      {"macro_update", json{{"id", id}, {"patch", {{"name", bad}}}}},
      {"macro_update", json{{"id", id}, {"patch", {{bad, 1}}}}},
      {"macro_update", json{{"id", id}, {"patch", {{"hotkey", bad}}}}},
      {"macro_dup", json{{"id", id}, {"name", bad}}},
      {"macro_hotkey", json{{"which", bad}, {"key", bad}}},
      {"macro_hotkey", json{{"which", "rec"}, {"key", "Ctrl+" + bad}}},
      {"macro_step_add", json{{"id", id}, {"rev", 1}, {"i", 0}, {"kind", "text"}, {"val", bad}}},
      {"macro_step_add", json{{"id", id}, {"rev", 1}, {"i", 0}, {"kind", bad}, {"val", 1}}},
      {"macro_export", json{{"id", id}, {"path", (dir_ / bad).string()}}},
      {"macro_import", json{{"path", (dir_ / bad).string()}}},
      {"macro_test", json{{"cmd", bad}, {"arg", bad}}},
      {"macro_test", json{{"cmd", "env"}, {"arg", {{"front", {{"exe", bad}}}}}}},
      {"macro_test", json{{"cmd", "hotkey"}, {"arg", bad}}},
      {"macro_play", json{{"id", id}, {"opts", {{"screen", bad}}}}},
      {"settings_set", json{{"patch", {{"theme", bad}, {"app", {{"current", bad}}}}}}},
      {"i18n_get", json{{"lang", bad}}},
  };
  for (const auto& [cmd, args] : cases) {
    Answer a = call(cmd, args);
    EXPECT_TRUE(a.answered) << cmd;
  }
  raise_stop_request();
  ASSERT_TRUE(wait_state("idle"));
  // Whatever was stored reads back as valid text.
  Answer got = call("macro_overview");
  ASSERT_TRUE(got.ok) << got.body;
  Answer settings = call("settings_get");
  ASSERT_TRUE(settings.ok) << settings.body;
  EXPECT_TRUE(json::accept(settings.body));
}

}  // namespace
}  // namespace vorn::test
