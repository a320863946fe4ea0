#pragma once
// The screen situation of a recording: the target window (Win) and the monitors (Mon), with
// their JSON forms (object or array when read, object when written).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace vorn {

class JsonReader;

// The recorded target window (client area, physical pixels).
struct Win {
  std::string exe;  // file name of the owning program
  std::string cls;  // window class name
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::uint32_t dpi = 0;
  bool operator==(const Win&) const = default;
};

// One monitor of the desktop.
struct Mon {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::uint32_t dpi = 0;
  bool main = false;  // primary monitor
  bool operator==(const Mon&) const = default;
};

// Monitors in capture order.
using MonList = std::vector<Mon>;

// Whole texts (the stored columns): white space may surround the value, nothing else.
Result<Win> parse_win_json(std::string_view text);      // "null" is an error
Result<MonList> parse_mon_json(std::string_view text);  // must be an array

// A general value (the test feed): null gives no window; object or array read as in text.
Result<std::optional<Win>> read_win_json_value(const nlohmann::json& value);

// Readers standing before one value inside a larger document.
Result<Win> read_win_json(JsonReader& reader);
Result<Mon> read_mon_json(JsonReader& reader);
Result<MonList> read_mons_json(JsonReader& reader);

// Compact writers: a Win as an object exe, cls, x, y, w, h, dpi; a monitor list as an array of
// objects x, y, w, h, dpi, main.
void write_win_json(const Win& win, std::string& out);
std::string write_win_json(const Win& win);
void write_mons_json(const MonList& mons, std::string& out);
std::string write_mons_json(const MonList& mons);

}  // namespace vorn
