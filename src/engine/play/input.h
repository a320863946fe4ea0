#pragma once
// Input actions of a playback, the mapping of recorded points to present ones, and the
// bookkeeping of what the playback holds down. Every action of a playback goes through
// send_input_event, which keeps that bookkeeping and hands the action to the desktop's injector
// (in the no-input test mode the simulated injector writes feed-log lines instead).
#include <cstdint>
#include <utility>
#include <vector>

#include "common/result.h"
#include "vocab/winmon.h"

namespace vorn {

class InputInjector;

// Kinds of InputAction.
inline constexpr std::uint8_t kActMove = 0, kActButton = 1, kActWheel = 2, kActKey = 3, kActChar = 4;

// One input for the desktop.
//  move:      a = x, b = y (absolute desktop pixels, after mapping)
//  button:    sub = button index 0..4, flag 1 = press, 0 = release
//  wheel:     sub 1 = horizontal, a = delta (120 per notch)
//  key:       sub 1 = extended, flag 1 = release, 0 = press; a = vk | scan << 16 (scan 0 = none)
//  character: flag = the UTF-16 code unit
struct InputAction {
  std::uint8_t kind = kActMove;
  std::uint8_t sub = 0;
  std::uint16_t flag = 0;
  std::int32_t a = 0;
  std::int32_t b = 0;
  bool operator==(const InputAction&) const = default;

  static InputAction move(std::int32_t x, std::int32_t y) { return {kActMove, 0, 0, x, y}; }
  static InputAction button(std::uint8_t index, bool press) {
    return {kActButton, index, static_cast<std::uint16_t>(press ? 1 : 0), 0, 0};
  }
  static InputAction wheel(std::int32_t delta, bool horizontal) {
    return {kActWheel, static_cast<std::uint8_t>(horizontal ? 1 : 0), 0, delta, 0};
  }
  static InputAction key(std::int32_t code, bool extended, bool release) {
    return {kActKey, static_cast<std::uint8_t>(extended ? 1 : 0), static_cast<std::uint16_t>(release ? 1 : 0), code, 0};
  }
  static InputAction character(std::uint16_t unit) { return {kActChar, 0, unit, 0, 0}; }
};

// How recorded coordinates become present ones.
struct PointMapping {
  enum class Form : std::uint8_t { identity, window, fit };
  Form form = Form::identity;
  // window form
  double scale = 1.0;
  std::int32_t rec_x = 0, rec_y = 0;  // recorded window origin
  std::int32_t now_x = 0, now_y = 0;  // present window origin
  // fit form
  MonList rec_mons;
  MonList now_mons;

  static PointMapping identity() { return {}; }
  static PointMapping window(double scale, std::int32_t rx, std::int32_t ry, std::int32_t px, std::int32_t py) {
    PointMapping m;
    m.form = Form::window;
    m.scale = scale;
    m.rec_x = rx;
    m.rec_y = ry;
    m.now_x = px;
    m.now_y = py;
    return m;
  }
  static PointMapping fit(MonList rec, MonList now) {
    PointMapping m;
    m.form = Form::fit;
    m.rec_mons = std::move(rec);
    m.now_mons = std::move(now);
    return m;
  }
};

// Nearest integer, halves away from zero, saturating to the 32-bit range; not-a-number gives 0.
std::int32_t round_sat(double v);

std::pair<std::int32_t, std::int32_t> map_point(const PointMapping& m, std::int32_t x, std::int32_t y);

// What the playback holds down, and where it last put the pointer.
struct HeldKey {
  std::int32_t code = 0;  // vk | scan << 16
  std::uint8_t ext = 0;
  bool operator==(const HeldKey&) const = default;
};
struct HeldInputs {
  std::vector<HeldKey> keys;          // in press order
  std::vector<std::uint8_t> buttons;  // in press order
  bool pos_known = false;
  std::int32_t x = 0, y = 0;
  bool empty() const { return keys.empty() && buttons.empty(); }
};

// Sends one action to the injector. A null injector sends nothing.
Status inject_input(InputInjector* injector, const InputAction& action);

// Records the held keys, buttons and pointer position, then injects the action.
Status send_input_event(HeldInputs& held, InputInjector* injector, const InputAction& action);

// Injects releases of everything held (buttons last-pressed first, then keys last-pressed first)
// and empties the lists. Gives the presses that would restore them: keys in press order, then
// buttons in press order. `failure` receives the first injection failure, if any; every release
// is tried all the same.
std::vector<InputAction> release_held_inputs(HeldInputs& held, InputInjector* injector, Status* failure = nullptr);

}  // namespace vorn
