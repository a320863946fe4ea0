#include "startup/dispatch.h"

#include "commands/macro/handlers.h"
#include "commands/app/handlers.h"
#include "startup/task_pool.h"

#include <cstring>
#include <memory>

namespace vorn {

namespace {

constexpr CommandRun S = CommandRun::sync;
constexpr CommandRun T = CommandRun::task;

constexpr CommandEntry kCommands[] = {
    {"core_info", S, handle_core_info},
    {"ui_ready", S, handle_ui_ready},
    {"settings_get", S, handle_settings_get},
    {"settings_set", S, handle_settings_set},
    {"i18n_get", S, handle_i18n_get},
    {"win_action", S, handle_win_action},
    {"open_data_dir", S, handle_open_data_dir},
    {"quit_app", S, handle_quit_app},
    {"macro_overview", S, handle_macro_overview},
    {"macro_state", S, handle_macro_state},
    {"macro_stop", S, handle_macro_stop},
    {"macro_continue", S, handle_macro_continue},
    {"macro_hotkey_hold", S, handle_macro_hotkey_hold},
    {"macro_get", T, handle_macro_get},
    {"macro_update", T, handle_macro_update},
    {"macro_reviewed", T, handle_macro_reviewed},
    {"macro_dup", T, handle_macro_dup},
    {"macro_delete", T, handle_macro_delete},
    {"macro_hotkey", T, handle_macro_hotkey},
    {"macro_hotkey_down", T, handle_macro_hotkey_down},
    {"macro_step_add", T, handle_macro_step_add},
    {"macro_step_del", T, handle_macro_step_del},
    {"macro_step_set", T, handle_macro_step_set},
    {"macro_export", T, handle_macro_export},
    {"macro_import", T, handle_macro_import},
    {"macro_record", T, handle_macro_record},
    {"macro_play", T, handle_macro_play},
    {"macro_test", T, handle_macro_test},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  for (const auto& e : kCommands) {
    if (e.name.size() != name.size()) continue;
    if (std::memcmp(e.name.data(), name.data(), name.size()) == 0) return &e;
  }
  return nullptr;
}

void run_handler(const CommandEntry& entry, CommandCall& call) {
  try {
    if (!call.shell) {
      call.responder.reject("lenh `" + call.name + "`: khong co ung dung");
    } else {
      entry.handler(call);
    }
  } catch (const std::exception& e) {
    call.responder.reject(std::string("lenh `") + call.name + "` bi loi: " + e.what());
  } catch (...) {
    call.responder.reject(std::string("lenh `") + call.name + "` bi loi");
  }
  if (!call.responder.answered()) call.responder.reject("lenh `" + call.name + "` khong tra loi");
}

bool invoke_dispatcher(CommandCall call) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  if (entry->run == CommandRun::sync) {
    run_handler(*entry, call);
    return true;
  }
  auto owned = std::make_shared<CommandCall>(std::move(call));
  const bool queued = command_pool().spawn([entry, owned] { run_handler(*entry, *owned); });
  if (!queued) owned->responder.reject("lenh `" + owned->name + "`: ung dung dang dong");
  return true;
}

}  // namespace vorn
