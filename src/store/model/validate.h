#pragma once
// Limits of a storable step, normalised text, step durations, the seconds clock, and the test
// for a run of one repeated key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vocab/step.h"

namespace vorn {

namespace limits {
inline constexpr std::uint32_t kMaxWaitMs = 3'600'000;  // w, wait ms, wheel ms, track sums
inline constexpr std::uint32_t kMaxHoldMs = 60'000;     // click hold
inline constexpr std::uint32_t kMaxClickGapMs = 5'000;  // click gap
inline constexpr std::uint8_t kMinClicks = 1;
inline constexpr std::uint8_t kMaxClicks = 3;
inline constexpr std::uint8_t kMaxButton = 4;
inline constexpr std::int32_t kMaxCoord = 100'000;  // |x|, |y|
inline constexpr std::uint32_t kMinWheelEvents = 1;
inline constexpr std::uint32_t kMaxWheelEvents = 2'000;
inline constexpr std::int64_t kMaxWheelDelta = 240'000;  // |d|
inline constexpr std::uint16_t kMinVk = 1;
inline constexpr std::uint16_t kMaxVk = 254;
inline constexpr std::uint16_t kMaxScan = 511;
inline constexpr std::size_t kMinTextChars = 1;
inline constexpr std::size_t kMaxTextChars = 5'000;
// The callers' list rule: a storable list has at most this many steps and this total weight.
inline constexpr std::size_t kMaxSteps = 20'000;
inline constexpr std::uint64_t kMaxWeight = 200'000;
}  // namespace limits

// The codes of validate_step, as given to the pages.
inline constexpr std::string_view kBadTime = "bad_time";
inline constexpr std::string_view kBadPoint = "bad_point";
inline constexpr std::string_view kBadText = "bad_text";
inline constexpr std::string_view kBadStep = "bad_step";

// Either the weight of a valid step or the code of its first fault.
struct StepCheck {
  std::uint64_t weight = 0;
  std::string_view code;  // empty when the step is valid; else one of the four codes above
  bool ok() const { return code.empty(); }
};

StepCheck validate_step(const Step& step);

// Carriage return + line feed become line feed; then every control character but tab and line
// feed (C0 controls, U+007F and the C1 controls U+0080..U+009F) is dropped. Expects valid UTF-8.
std::string sanitize_text(std::string_view text);

// The step's w plus the time of its action, in unsigned 64 bits.
std::uint64_t step_duration_ms(const Step& step);

// Whole seconds since 1970-01-01 00:00:00 UTC.
std::int64_t unix_now_secs();

// True for the modifier keys Shift (16, 160, 161), Ctrl (17, 162, 163), Alt (18, 164, 165) and
// Win (91, 92).
bool is_modifier_vk(std::uint16_t vk);

// Looks at the first n entries of ev: yes with the vk when they all have the vk of the first
// entry, the first entry is a press and that vk is no modifier. No when n is 0 or when ev holds
// fewer than n entries (nothing past the list is read).
std::optional<std::uint16_t> is_plain_key_run(const KeyEvents& ev, std::size_t n);

}  // namespace vorn
