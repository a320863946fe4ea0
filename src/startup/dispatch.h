#pragma once
// The command dispatcher: the one entry point through which the shell delivers every page
// command. Synchronous handlers answer on the delivering thread before it returns; the others run
// as tasks on the command pool.
#include "commands/app/call.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace vorn {

enum class CommandRun { sync, task };
using CommandHandler = void (*)(CommandCall&);

struct CommandEntry {
  std::string_view name;
  CommandRun run;
  CommandHandler handler;
};

// All page commands: 13 synchronous, 14 tasks.
std::span<const CommandEntry> command_table();

// The entry of a name, matched exactly (length first, then bytes); null for no command.
const CommandEntry* find_command(std::string_view name);

// Takes one call. True when a handler now owns it (it answers through the call's responder);
// false when the name is no command: the call is released unanswered and the shell answers the
// page with its own failure (unknown_command_text, platform/shell.h).
bool invoke_dispatcher(CommandCall call);

// Runs a handler so that nothing escapes it: an exception becomes the failure answer, and a
// handler that returned without answering is answered with a failure.
void run_handler(const CommandEntry& entry, CommandCall& call);

}  // namespace vorn
