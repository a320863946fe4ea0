#pragma once
// Steps of a macro: the wait before each action and the action itself, with their compact JSON
// form (written by write_step_json / write_steps_json, read by read_steps_json / read_act_json).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace vorn {

class JsonReader;

// Mouse buttons, as numbered in the field b of click, drag, down and up actions.
enum Button : std::uint8_t {
  kButtonLeft = 0,
  kButtonRight = 1,
  kButtonMiddle = 2,
  kButtonX1 = 3,
  kButtonX2 = 4,
};
inline constexpr std::uint8_t kButtonCount = 5;

// One point of a pointer track.
struct PathPoint {
  std::uint32_t dt = 0;  // ms since the previous point (0 on the first)
  std::int32_t x = 0;    // desktop pixels as captured
  std::int32_t y = 0;
  bool operator==(const PathPoint&) const = default;
};

// One key press or release.
struct KeyEvent {
  std::uint32_t dt = 0;    // ms since the previous entry
  std::uint16_t vk = 0;    // Windows virtual-key code
  std::uint16_t scan = 0;  // hardware scan code; 0 = none (derived from vk on playback)
  bool ext = false;        // extended key
  bool up = false;         // true: release, false: press
  bool operator==(const KeyEvent&) const = default;
};

// The virtual keys that the engine itself looks for.
inline constexpr std::uint16_t kVkTab = 0x09;
inline constexpr std::uint16_t kVkReturn = 0x0D;
inline constexpr std::uint16_t kVkEscape = 0x1B;

using Path = std::vector<PathPoint>;
using KeyEvents = std::vector<KeyEvent>;

// Position of each alternative inside Act::Alt (also the order of the tag list).
enum class ActKind : std::uint8_t { Wait, Move, Click, Drag, Down, Up, Wheel, Keys, Text, Pause };
inline constexpr std::size_t kActKindCount = 10;

// The tag text of an alternative ("wait", "move", ...).
std::string_view act_tag(ActKind kind);
// The alternative whose tag is exactly `tag` (case-sensitive), if any.
std::optional<ActKind> act_kind_of_tag(std::string_view tag);

// The alternatives of Act (reached as Act::Wait ... Act::Pause).
namespace act {
struct Wait {
  std::uint32_t ms = 0;
  bool operator==(const Wait&) const = default;
};
struct Move {
  Path path;
  bool operator==(const Move&) const = default;
};
struct Click {
  std::uint8_t b = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t hold = 0;
  std::uint8_t n = 1;
  std::uint32_t gap = 0;
  bool operator==(const Click&) const = default;
};
struct Drag {
  std::uint8_t b = 0;
  Path path;
  bool operator==(const Drag&) const = default;
};
struct Down {
  std::uint8_t b = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Down&) const = default;
};
struct Up {
  std::uint8_t b = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Up&) const = default;
};
struct Wheel {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool h = false;        // true: horizontal wheel
  std::int32_t d = 0;    // total movement, 120 per notch
  std::uint32_t n = 0;   // wheel events over which d is spread
  std::uint32_t ms = 0;  // total duration
  bool operator==(const Wheel&) const = default;
};
struct Keys {
  KeyEvents ev;
  std::optional<std::string> txt;  // the text these keys typed, when recorded as plain typing
  bool operator==(const Keys&) const = default;
};
struct Text {
  std::string s;  // UTF-8
  bool operator==(const Text&) const = default;
};
struct Pause {
  bool operator==(const Pause&) const = default;
};
}  // namespace act

// The action of a step: a tagged union of ten alternatives.
//   Act a = Act::Click{.b = kButtonLeft, .x = 640, .y = 360, .hold = 80, .n = 2, .gap = 120};
//   if (auto* c = a.get_if<Act::Click>()) ...;   std::visit(f, a.alt);
struct Act {
  using Wait = act::Wait;
  using Move = act::Move;
  using Click = act::Click;
  using Drag = act::Drag;
  using Down = act::Down;
  using Up = act::Up;
  using Wheel = act::Wheel;
  using Keys = act::Keys;
  using Text = act::Text;
  using Pause = act::Pause;

  using Alt = std::variant<Wait, Move, Click, Drag, Down, Up, Wheel, Keys, Text, Pause>;
  Alt alt{std::in_place_type<Wait>};

  // A wait of 0 ms, so that `Act a;` and `Step s;` work wherever a value is built up later.
  Act() noexcept {}
  template <class T,
            class = std::enable_if_t<std::is_constructible_v<Alt, T&&> && !std::is_same_v<std::decay_t<T>, Act>>>
  Act(T&& value) : alt(std::forward<T>(value)) {}

  ActKind kind() const { return static_cast<ActKind>(alt.index()); }
  std::string_view tag() const { return act_tag(kind()); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(alt);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&alt);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&alt);
  }
  template <class T>
  T& as() {
    return std::get<T>(alt);
  }
  template <class T>
  const T& as() const {
    return std::get<T>(alt);
  }

  bool operator==(const Act&) const = default;
};

// One step: wait w milliseconds, then perform a.
struct Step {
  std::uint32_t w = 0;
  Act a;
  bool operator==(const Step&) const = default;
};

// A macro's steps in playing order; a step is addressed by its position.
using StepList = std::vector<Step>;

// Compact JSON writers (no white space, every member written, members in declaration order).
void write_act_json(const Act& act, std::string& out);
void write_step_json(const Step& step, std::string& out);
void write_steps_json(const StepList& steps, std::string& out);
std::string write_steps_json(const StepList& steps);

// Readers. `reader` stands before one value; on success it stands after that value.
// Errors name what was wrong; no partial result is given.
Result<Act> read_act_json(JsonReader& reader);
Result<Step> read_step_json(JsonReader& reader);
Result<StepList> read_steps_json(JsonReader& reader);
// A whole text holding one step array, with only JSON white space around it (the stored column).
Result<StepList> parse_steps_json(std::string_view text);

}  // namespace vorn
