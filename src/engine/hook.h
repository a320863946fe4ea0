#pragma once
// The hook thread "macro-hooks" and the input seen through it. In record mode every user input
// event becomes a HookEvent queued to the recorder; in play mode the events only update the
// input-tracking state that the guard and the player read. The program's own injected input is
// never seen by either mode; in record mode key events injected by any program are skipped too.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/locked.h"
#include "common/result.h"

namespace vorn {

// ---- modes and shared atomics -------------------------------------------------------------

inline constexpr std::uint8_t kHookOff = 0;
inline constexpr std::uint8_t kHookRecord = 1;
inline constexpr std::uint8_t kHookPlay = 2;

std::uint8_t hook_mode();

// Id of the running hook thread (0 when none). Published once the thread's loop can be told to
// quit; cleared when it has removed its hooks, but only by the thread that published it (each
// start has a generation, so a late thread never clears the id of a newer one).
std::uint32_t hook_thread_id();

// Whole ms of clock_ms at the start of the capture (stored by the recorder).
void set_record_start_ms(std::uint64_t ms);
std::uint64_t record_start_ms();

// Whole ms of clock_ms before which play-mode pointer moves are ignored (set by the player).
void set_move_ignore_until(std::uint64_t ms);
std::uint64_t move_ignore_until();

// Raised when the armed stop hotkey is pressed during playback (read by the guard).
bool stop_hotkey_flag();
void clear_stop_hotkey_flag();
// Raised when the user moves the pointer far enough during playback; the player reads and
// clears it.
bool user_moved_flag();
bool take_user_moved_flag();

// ---- captured events ----------------------------------------------------------------------

enum class HookKind : std::uint8_t { move, button, wheel, key };
enum class HookWheelAxis : std::uint8_t { vertical, horizontal };

// One captured event (record mode). ms = milliseconds from the recording start instant.
struct HookEvent {
  HookKind kind = HookKind::move;
  std::uint32_t ms = 0;
  std::int32_t x = 0;  // move, button, wheel: desktop pixels
  std::int32_t y = 0;
  std::uint8_t button = 0;  // button: 0 left, 1 right, 2 middle, 3 x1, 4 x2
  bool pressed = false;     // button: false for a release
  bool own_window = false;  // button: a press on one of this program's own windows
  HookWheelAxis axis = HookWheelAxis::vertical;
  std::int32_t delta = 0;  // wheel: 120 per notch, positive away from the user / to the right
  std::uint16_t vk = 0;    // key: Windows virtual-key code
  std::uint16_t scan = 0;  // key: low 9 bits of the scan code
  bool ext = false;        // key: extended-key flag
  bool up = false;         // key: release
  // key: what the key typed, as the capture found it from the event's own keyboard state:
  // the values of KeyText (platform/capture.h): 0 unknown, 1 none, 2 character (typed holds
  // it), 3 dead key, 4 a level key (AltGr).
  std::uint8_t typed_kind = 0;
  char32_t typed = 0;
  // key: the display server's time stamp of the event (ms, wraps at 2^32; 0 unknown). It ties a
  // key event to the hotkey press that the global-shortcut facility reported for it.
  std::uint32_t server_time = 0;
  bool operator==(const HookEvent&) const = default;

  static HookEvent move_at(std::uint32_t ms, std::int32_t x, std::int32_t y);
  static HookEvent button_at(std::uint32_t ms, std::uint8_t button, bool pressed, std::int32_t x, std::int32_t y,
                             bool own_window = false);
  static HookEvent wheel_at(std::uint32_t ms, std::int32_t x, std::int32_t y, std::int32_t delta,
                            HookWheelAxis axis = HookWheelAxis::vertical);
  static HookEvent key_at(std::uint32_t ms, std::uint16_t vk, bool up, std::uint16_t scan = 0, bool ext = false);
};

// ---- input tracking (play mode) -----------------------------------------------------------

struct StopHotkey {
  std::uint8_t mods = 0;  // modifier bits: control 1, alt 2, shift 4, Windows 8
  std::uint16_t vk = 0;
  bool operator==(const StopHotkey&) const = default;
};

struct InputTrackingRecord {
  // Escape: none = up; else down since this whole ms of clock_ms.
  std::optional<std::uint64_t> escape_down_since;
  std::uint64_t move_window_start = 0;  // start of the present 300 ms window of movement
  std::int64_t move_sum = 0;            // pixels moved within that window
  std::optional<StopHotkey> stop_hotkey;
  bool pause_on_move = true;
  std::uint8_t held_mods = 0;
  bool operator==(const InputTrackingRecord&) const = default;
};

// Not tracked (nullopt, the first value and what stop_hook_thread restores) or a record that
// the player writes at the start of a playback.
using InputTracking = std::optional<InputTrackingRecord>;

using InputStateGuard = LockedCell<InputTracking>;
InputStateGuard lock_input_state();

// ---- the recording state: where captured events go ----------------------------------------

// The recorder's event channel: many senders, one receiver, unbounded. The receiver learns
// when the last sender is gone.
class HookEventChannel;
struct HookChannelPair;
HookChannelPair make_hook_channel();
class HookEventSender {
 public:
  HookEventSender() = default;
  // Sends unless the channel is gone; never blocks for long.
  void send(const HookEvent& e) const;
  bool valid() const { return life_ != nullptr; }

 private:
  friend HookChannelPair make_hook_channel();
  struct Life;
  std::shared_ptr<Life> life_;
};

class HookEventReceiver {
 public:
  enum class Got : std::uint8_t { event, timeout, closed };
  HookEventReceiver() = default;
  // Waits up to timeout_ms for the next event. closed: no event waits and no sender is left.
  Got recv_for(std::uint32_t timeout_ms, HookEvent& out);
  // Takes the next waiting event without waiting.
  bool try_recv(HookEvent& out);

 private:
  friend HookChannelPair make_hook_channel();
  std::shared_ptr<HookEventChannel> ch_;
};

struct HookChannelPair {
  HookEventSender sender;
  HookEventReceiver receiver;
};
HookChannelPair make_hook_channel();

struct RecordState {
  std::optional<HookEventSender> sender;  // none while no recording runs
};
using RecordStateGuard = LockedCell<RecordState>;
RecordStateGuard lock_record_state();

// ---- presses of the record hotkey ---------------------------------------------------------

// A press (or the release) of the record hotkey as its facility reported it. The key events of
// such a press (its key and the modifiers held for it) are the user's order to the program,
// never part of the recording they start or stop.
struct HotkeyPress {
  std::uint32_t server_time = 0;  // the display server's stamp of the key event; 0 unknown
  std::uint8_t mods = 0;          // the hotkey's modifier bits (control 1, alt 2, shift 4, Windows 8)
  std::uint16_t vk = 0;           // the hotkey's key
  bool up = false;                // the release of the hotkey's key
  bool operator==(const HotkeyPress&) const = default;
};

// Notes a press or release of the record hotkey (the hotkey thread, before it asks for the stop).
// The newest 64 are kept: the oldest make room.
void note_record_hotkey_press(const HotkeyPress& press);
// Gives the presses noted since the last call and forgets them (the recorder: at its start to
// forget older ones, after its capture to take the ones that fell into it).
std::vector<HotkeyPress> take_record_hotkey_presses();

// ---- operations ---------------------------------------------------------------------------

// Starts the hook thread in `mode` (kHookRecord / kHookPlay). Errors: "hook" when capture could
// not be installed (logged, with the source's reason when it gave one), or the system's text
// when the thread could not start. On the simulated desktop the thread's source delivers
// nothing: events come from macro_test.
Status start_hook_thread(std::uint8_t mode);

// Sets the mode off, tells the hook thread to quit and waits up to 100 x 5 ms for it, then drops
// the recording sender and resets input tracking. Safe when no hook thread runs.
void stop_hook_thread();

// Modifier bit of a virtual key: Ctrl keys 1, Alt keys 2, Shift keys 4, Windows keys 8, else 0.
std::uint8_t modifier_bit_of_vk(std::uint16_t vk);

// Play-mode tracking of pointer movement (dx, dy since the last position) and of keys.
void on_mouse_event(std::int32_t dx, std::int32_t dy);
void on_key_event(std::uint16_t vk, bool up);

// Hands an event to the recorder's channel (dropped when no recording runs or the recording
// state's lock is poisoned). The lock is released before sending.
void queue_hook_event(const HookEvent& e);

// A button-press event at the point, with own_window set when the top-level window under the
// point belongs to this process.
HookEvent click_target_info(std::int32_t x, std::int32_t y, std::uint8_t button);

namespace testing {
// Tests only: clears the recording and tracking states, their poisoned flags and the flags.
void reset_hook_for_tests();
}  // namespace testing

}  // namespace vorn
