#pragma once
// The handlers of the shell's own commands. All are synchronous: they run on the thread that
// delivers the call and answer before they return.
#include "commands/app/call.h"

namespace vorn {

void handle_core_info(CommandCall& call);
void handle_ui_ready(CommandCall& call);
void handle_settings_get(CommandCall& call);
void handle_settings_set(CommandCall& call);
void handle_i18n_get(CommandCall& call);
void handle_win_action(CommandCall& call);
void handle_open_data_dir(CommandCall& call);
void handle_quit_app(CommandCall& call);

}  // namespace vorn
