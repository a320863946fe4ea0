#pragma once
// Turning the input captured during a recording into the steps of a macro: the password,
// own-window, pairing and trailing filters, then the joining of events into moves, clicks,
// drags, wheel turns, key groups with their text, and waits, cut at the limits of a macro.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/hook.h"
#include "vocab/step.h"

namespace vorn {

// One observation of the password watcher: ms since the recording's start before the focused
// element was asked for and after the answer, and whether it was a password field.
struct FocusSample {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool password = false;
  bool operator==(const FocusSample&) const = default;
};

// A point of the pointer with its absolute time (ms since the recording's start).
struct TimedPoint {
  std::uint32_t ms = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A key entry with its absolute time.
struct KeyEntry {
  std::uint32_t ms = 0;
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  bool ext = false;
  bool up = false;
  std::uint8_t typed_kind = 0;  // what the capture says the key typed (HookEvent::typed_kind)
  char32_t typed = 0;
};

// What the conversion needs of the keyboard at the start of the recording.
struct KeyboardContext {
  std::uint64_t layout = 0;  // layout id of the platform's keyboard queries
  bool caps = false;         // Caps Lock on at the start
};

struct StepBuilder {
  StepList steps;
  std::vector<TimedPoint> path;
  std::uint32_t last_end = 0;
  std::uint64_t layout = 0;
  bool record_path = true;
  bool caps = false;
  bool shift = false;
};

struct ConvertResult {
  StepList steps;
  bool cut = false;  // steps were left out at the limits (or a step failed validation)
};

ConvertResult convert_events(const std::vector<HookEvent>& events, const std::vector<FocusSample>& samples,
                             std::uint64_t layout, bool caps, bool record_path);

// The character a key types with only Shift / Caps Lock applied, or none, as the platform's
// keyboard answers (a character of the basic plane, no surrogate).
std::optional<char32_t> key_to_text(std::uint64_t layout, std::uint16_t vk, std::uint16_t scan, bool shift, bool caps);

void push_step(StepBuilder& b, std::uint32_t start, std::uint32_t end, Act act);
void flush_move_path(StepBuilder& b);
Path simplify_path(const std::vector<TimedPoint>& points);
void add_key_group(StepBuilder& b, const std::vector<KeyEntry>& entries);

// Takes out of a recording the key events of each press of the record hotkey: the press of its
// key (the key press with the press's server stamp), that key's repeats and release, and each of
// the hotkey's modifier keys held at that moment that no other key was pressed with: its press,
// repeats and release. Earlier uses of the same modifiers stay, whatever order the releases came
// in; a press not in the list (not captured) takes nothing out, and neither does a press without
// a stamp: nothing ties a captured event to it, so every event stays the user's.
// Release notes (up) in `presses` are passed over.
void drop_hotkey_presses(std::vector<HookEvent>& events, const std::vector<HotkeyPress>& presses);

// Takes out the events of the record hotkey's key that was still held when the capture began (the
// press that started the recording): its auto-repeats and its release, up to the release that
// `noted` reports (by its server stamp), or without one up to the key's first release. A start
// press without a stamp takes nothing out.
void drop_held_start_key(std::vector<HookEvent>& events, const HotkeyPress& start,
                         const std::vector<HotkeyPress>& noted);

// The filters alone: the kept events in order; hidden = a key typed into a password field.
struct FilteredEvent {
  HookEvent e;
  bool hidden = false;
  bool operator==(const FilteredEvent&) const = default;
};
std::vector<FilteredEvent> filter_events(const std::vector<HookEvent>& events, const std::vector<FocusSample>& samples);

}  // namespace vorn
