#pragma once
// The user's settings as one value: the record, its defaults, the rules that keep every field
// within its allowed values, and its JSON forms (the file's indented form and the compact form
// that the pages receive).
//
// The process-wide record, the settings file and updates are in settings_store.h.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace vorn {

// The macro tool's own part of the settings: a free JSON object (text keys, any values), kept
// sorted by key. Known keys: current, hotPlay, hotRec, pauseOnMove, recMode, recPath, warned.
using AppSettings = nlohmann::json;

// Fields in the order of every JSON form.
struct Settings {
  std::string theme = "dark";
  std::string accent = "auto";
  std::string lang = "vi";
  float font_scale = 1.0f;
  bool autostart = false;
  bool start_hidden = false;
  bool close_to_tray = true;
  AppSettings app = nlohmann::json::object();

  bool operator==(const Settings&) const = default;
};

// Smallest and largest text size factor (the 32-bit floats nearest to 0.85 and 1.3).
inline constexpr float kFontScaleMin = 0.85f;
inline constexpr float kFontScaleMax = 1.3f;

// Default record and play hotkeys. Ctrl+Alt+F1...F12 switch the virtual terminal under X11, so
// the defaults use Ctrl+Shift.
inline constexpr std::string_view kDefaultHotRec = "Ctrl+Shift+F9";
inline constexpr std::string_view kDefaultHotPlay = "Ctrl+Shift+F10";

// The seven known keys of `app` with their defaults.
AppSettings default_app_settings();
// The record of defaults (`app` = default_app_settings()).
Settings default_settings();

// Keeps each field within its allowed values: an unknown theme, accent or language becomes its
// default, font_scale is clamped (not finite: 1.0), `app` gains the default keys it lacks
// (present keys keep their values whatever their type; a non-object `app` is replaced).
Settings normalize_settings(Settings s);

bool is_allowed_theme(std::string_view v);
bool is_allowed_accent(std::string_view v);

// Reads a record from a JSON value: an object (the eight keys; other keys skipped; missing keys
// take their defaults) or an array of at most eight fields in record order. Wrong types (null
// included) fail the read, and so does an `app` that holds a number that is not finite. The
// result is not normalised.
Result<Settings> settings_from_json(const nlohmann::json& v);
// Reads a record from JSON text, strictly: one value with only JSON white space around it,
// duplicate member names anywhere are errors, no byte-order mark. A number too large for a double
// reads as infinite (so font_scale 1e400 normalises to 1.0); inside `app` it fails the read.
Result<Settings> read_settings_text(std::string_view text);

// The record as a general JSON value (members sorted by name, as nlohmann keeps them); font_scale
// is the double of its shortest decimal form, so that it prints as 1.05, not 1.0499999523.
nlohmann::json settings_to_json(const Settings& s);

// Appends the compact form: {"theme":...,"accent":...,...,"app":{...}} in record order, no
// blanks. Text that is not valid UTF-8 is repaired, a number that is not finite is null.
void write_settings_json(const Settings& s, std::string& out);
inline std::string settings_json_text(const Settings& s) {
  std::string out;
  write_settings_json(s, out);
  return out;
}

// The settings file's text: two-space indentation, LF line ends, no final line feed. Fails when
// the record holds text that is not valid UTF-8 or a number that is not finite.
Result<std::string> settings_file_text(const Settings& s);

// The shortest decimal that reads back as the same 32-bit float, with at least one digit after
// the point (1.0, 0.85, 1.05).
std::string float_shortest_text(float f);
// The nearest 32-bit float of a double; magnitudes beyond the float range become infinite.
float nearest_float(double d);

}  // namespace vorn
