#pragma once
// The handlers of the macro commands. The dispatcher (src/startup) calls each with the call; the
// handler decodes its arguments, works and answers through the call's responder exactly once.
// Synchronous handlers: macro_overview, macro_state, macro_stop, macro_continue,
// macro_hotkey_hold. All others run as command tasks.
#include "commands/app/call.h"

namespace vorn {

// List and state.
void handle_macro_overview(CommandCall& call);
void handle_macro_state(CommandCall& call);
void handle_macro_stop(CommandCall& call);
void handle_macro_continue(CommandCall& call);
void handle_macro_hotkey_hold(CommandCall& call);
void handle_macro_get(CommandCall& call);

// Editing a macro as a whole, and the fixed hotkeys.
void handle_macro_update(CommandCall& call);
void handle_macro_reviewed(CommandCall& call);
void handle_macro_dup(CommandCall& call);
void handle_macro_delete(CommandCall& call);
void handle_macro_hotkey(CommandCall& call);
// What the keyboard holds now as a hotkey text (null: no key a hotkey can have).
void handle_macro_hotkey_down(CommandCall& call);

// Editing single steps under the revision check.
void handle_macro_step_add(CommandCall& call);
void handle_macro_step_del(CommandCall& call);
void handle_macro_step_set(CommandCall& call);

// Documents.
void handle_macro_export(CommandCall& call);
void handle_macro_import(CommandCall& call);

// Recording, playback and the no-input test mode.
void handle_macro_record(CommandCall& call);
void handle_macro_play(CommandCall& call);
void handle_macro_test(CommandCall& call);

}  // namespace vorn
