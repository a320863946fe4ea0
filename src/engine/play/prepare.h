#pragma once
// Before a macro plays: the checks that it can play now and that the screen and the target
// window still look as recorded. Either the player thread starts, or the answer is a need (a
// question for the user, answered by calling macro_play again with the answer in the options).
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "vocab/winmon.h"
#include "store/db.h"
#include "platform/shell.h"

namespace vorn {

// The options of a play request as the page sends them (a JSON value; only an object counts).
using PlayOpts = nlohmann::json;

// The job handed to the player thread.
struct PlayJob {
  Shell* shell = nullptr;
  MacroRecord macro;
  nlohmann::json opts;  // the PlayOpts value as given
  std::int64_t id = 0;
  bool from_page = false;
};

// PlayOpts readers: only an object is looked at, only the exact type and value count.
bool opts_window_screen(const nlohmann::json& opts);  // "window": "screen"
bool opts_size_ok(const nlohmann::json& opts);        // "size": true
bool opts_screen_fit(const nlohmann::json& opts);     // "screen": "fit"
bool opts_screen_keep(const nlohmann::json& opts);    // "screen": "keep"

// Whether a window-mode macro plays against its window: mode "window", a stored Win, and the
// options do not ask for screen coordinates.
bool plays_in_window_mode(const MacroFile& body, const nlohmann::json& opts);

// "1920×1080"
std::string size_text(std::int32_t w, std::int32_t h);
// "1920×1080 (150%) + 1280×1024 (100%)"; empty list: ""
std::string monitors_text(const MonList& mons);
// Same monitors regardless of order and main flag.
bool monitors_match(const MonList& recorded, const MonList& present);
// The size check of window mode: true when the present size is close enough to the recorded one
// scaled by present dpi / recorded dpi.
bool window_size_matches(const Win& recorded, const Win& present);

// Loads the macro and checks it; gives {"ok": true} when the player started, a need object
// ({"need": "review" | "window" | "size" | "screen", ...}), or an error text (a load error,
// "empty", "busy", or "error" when the player thread could not be started).
Result<nlohmann::json> prepare_playback(Shell& shell, std::int64_t id, nlohmann::json opts, bool from_page);

// A play request of a hotkey: prepare_playback with empty options; a need or an error becomes
// the event "macro-need" {"id": id, "ask": question} (the main window is shown first where the
// program's windows stand on the desktop: not on the simulated one).
void play_from_hotkey(Shell& shell, std::int64_t id);

}  // namespace vorn
