// libFuzzer harness: page commands through the real dispatcher in the no-input mode, over a
// temporary data folder and database holding one macro (id 1). The first byte picks the command,
// the rest is its argument object as JSON text; a first byte of 0xF0 or more instead imports the
// rest as a .vornmacro file, and a macro it gives must export and import again. Every call must be
// answered, within 20 s.
// Build: tests/fuzz/build.sh.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/state.h"
#include "engine/hotkey/hotkeys.h"
#include "store/model/macro_file.h"
#include "store/db.h"
#include "common/log.h"
#include "commands/app/call.h"
#include "settings/settings_store.h"
#include "startup/dispatch.h"
#include "startup/startup.h"
#include "startup/task_pool.h"
#include "platform/sim/headless_shell.h"

namespace {

// Commands that touch only the data folder and the simulated desktop (no file paths from the
// input, no playing or recording).
const char* const kCommands[] = {
    "settings_set",   "settings_get",   "i18n_get",          "macro_overview", "macro_state",  "macro_get",
    "macro_update",   "macro_reviewed", "macro_dup",         "macro_delete",   "macro_hotkey", "macro_step_add",
    "macro_step_del", "macro_step_set", "macro_hotkey_hold", "core_info",
};
constexpr std::size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

std::filesystem::path g_dir;
std::unique_ptr<vorn::HeadlessShell> g_shell;
std::size_t g_runs = 0;

vorn::MacroFile sample_body() {
  using namespace vorn;
  MacroFile f;
  f.name = "Sample";
  f.color = "c-blue";
  f.icon = "star";
  f.mode = "screen";
  f.speed = 1.5;
  f.reps = 2;
  f.gap = 250;
  f.screen = {Mon{0, 0, 1920, 1080, 96, true}};
  f.steps = {Step{10, Act::Click{.b = 0, .x = 150, .y = 260, .hold = 50, .n = 1, .gap = 0}}, Step{0, Act::Wait{500}},
             Step{20, Act::Text{"hello"}}, Step{0, Act::Move{{{0, 1, 2}, {5, 3, 4}}}},
             Step{0, Act::Keys{{{0, 65, 30, false, false}, {10, 65, 30, false, true}}, "a"}}};
  return f;
}

// A fresh database with the sample macro as id 1.
void fresh_db() {
  vorn::command_pool().wait_idle();
  vorn::testing::reset_macro_db();
  std::error_code ec;
  std::filesystem::remove(g_dir / "app.db", ec);
  std::filesystem::remove(g_dir / "app.db-wal", ec);
  std::filesystem::remove(g_dir / "app.db-shm", ec);
  vorn::open_macro_db(g_dir / "app.db");
  if (!vorn::macro_db_is_open()) std::abort();
  auto id = vorn::insert_macro(sample_body(), true);
  if (!id.ok() || id.value() != 1) std::abort();
}

vorn::CommandAnswer call(const char* name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<vorn::CommandAnswer>>();
  auto future = promise->get_future();
  vorn::CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.shell = g_shell.get();
  c.responder = vorn::Responder([promise](vorn::CommandAnswer a) { promise->set_value(std::move(a)); });
  if (!vorn::invoke_dispatcher(std::move(c))) std::abort();  // every name used is a command
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "%s: no answer\n", name);
    std::abort();
  }
  vorn::CommandAnswer a = future.get();
  if (a.ok && nlohmann::json::parse(a.body, nullptr, false).is_discarded()) {
    std::fprintf(stderr, "%s: answer is no JSON: %s\n", name, a.body.c_str());
    std::abort();
  }
  return a;
}

void import_round_trip(const std::uint8_t* data, std::size_t size) {
  const std::string in = (g_dir / "in.vornmacro").string();
  const std::string out = (g_dir / "out.vornmacro").string();
  {
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  vorn::CommandAnswer a = call("macro_import", {{"path", in}});
  if (std::getenv("VORN_FUZZ_VERBOSE")) std::fprintf(stderr, "import: %s %s\n", a.ok ? "ok" : "failed", a.body.c_str());
  if (!a.ok) return;
  const nlohmann::json id = nlohmann::json::parse(a.body);
  if (!id.is_number_integer()) return;
  vorn::CommandAnswer got = call("macro_get", {{"id", id}});
  if (!got.ok) std::abort();
  vorn::CommandAnswer ex = call("macro_export", {{"id", id}, {"path", out}});
  if (!ex.ok) {
    std::fprintf(stderr, "export of an imported macro failed: %s\n", ex.body.c_str());
    std::abort();
  }
  vorn::CommandAnswer again = call("macro_import", {{"path", out}});
  if (!again.ok) {
    std::fprintf(stderr, "exported file does not import again: %s\n", again.body.c_str());
    std::abort();
  }
  call("macro_delete", {{"id", id}});
  if (auto id2 = nlohmann::json::parse(again.body); id2.is_number_integer()) call("macro_delete", {{"id", id2}});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("VORN_MACRO_NO_INPUT", "1", 1);
  ::unsetenv("DISPLAY");
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-fuzz-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  g_dir = tmpl;
  std::filesystem::create_directories(g_dir / "logs");
  vorn::testing::override_data_dir(g_dir);
  vorn::testing::reset_settings();
  vorn::testing::reset_engine_for_tests();
  vorn::testing::reset_hotkeys();
  if (!vorn::no_input_mode()) std::abort();
  if (!vorn::install_backend(vorn::Backend::sim).ok()) std::abort();
  g_shell = std::make_unique<vorn::HeadlessShell>();
  fresh_db();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (++g_runs % 2000 == 0) fresh_db();
  if (data[0] >= 0xF0) {
    import_round_trip(data + 1, size - 1);
    return 0;
  }
  const char* name = kCommands[data[0] % kCommandCount];
  nlohmann::json args = nlohmann::json::parse(reinterpret_cast<const char*>(data) + 1,
                                              reinterpret_cast<const char*>(data) + size, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return 0;
  call(name, std::move(args));
  return 0;
}
