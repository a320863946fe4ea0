#pragma once
// Input capture as the engine's hook thread sees it: a source of every mouse and keyboard event
// of the desktop, each with where it came from, plus the keyboard queries that turning keys into
// text needs. One implementation per backend (X11: src/platform/x11/x11_capture.h; the simulated
// desktop of the no-input test mode: src/platform/sim).
//
// The hook thread drives a source like a message loop:
//
//   hook thread                               any other thread
//   -----------                               ----------------
//   install(callback)  -> success / error
//   (publish the thread's id, report start)
//   run()              -> calls callback      post_quit()   // run() returns soon after
//                         for every event
//   uninstall()
//
// Key events carry Windows virtual-key codes, set-1 scan codes and the extended flag, so that
// the steps built from them are the same on every platform.
#include "common/result.h"
#include "vocab/step.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vorn {

enum class InputKind : uint8_t { move, button, wheel, key };

// Where an event came from.
//  physical: a real input device (the user);
//  injected: synthesised by another program (on Windows the LLMHF/LLKHF_INJECTED flag);
//  own:      injected by this program's own injector (on Windows the own-input marker).
enum class InputSource : uint8_t { physical, injected, own };

enum class WheelAxis : uint8_t { vertical, horizontal };

// What a key event typed, as the keymap in effect at the event and its compose rules (dead keys)
// gave it.
//  unknown:   not found out (the conversion then asks the keyboard queries);
//  none:      no character (function and navigation keys, keys pressed with Ctrl, Alt or the
//             logo key, modifier keys);
//  character: `text` holds the character;
//  dead:      part of a compose sequence (a dead key) that types nothing by itself;
//  level:     a key that only selects a level of the others (AltGr), press or release.
enum class KeyText : uint8_t { unknown, none, character, dead, level };

// Button indexes as the steps number them: kButtonLeft ... kButtonX2 of vocab/step.h.

// One captured input event. Which fields mean something depends on kind:
//  move:   x, y
//  button: button, pressed, x, y
//  wheel:  axis, delta, x, y
//  key:    vk, scan, ext, pressed (false = release), repeat
struct RawInputEvent {
  InputKind kind = InputKind::move;
  InputSource source = InputSource::physical;
  // Milliseconds of std::chrono::steady_clock (since its epoch) when the capture thread read
  // the event. The engine stamps its own clock in the callback; this is for diagnostics.
  uint64_t steady_ms = 0;
  // The display server's own time stamp of the event (ms, wraps at 2^32; 0 when unknown).
  uint32_t server_time = 0;

  int32_t x = 0;  // desktop pixels: pointer position at the event (move, button, wheel)
  int32_t y = 0;

  uint8_t button = 0;    // button: kButtonLeft ... kButtonX2
  bool pressed = false;  // button / key: true for a press, false for a release

  WheelAxis axis = WheelAxis::vertical;
  int32_t delta = 0;  // wheel: 120 per notch, positive away from the user or to the right

  uint16_t vk = 0;                       // key: Windows virtual-key code
  uint16_t scan = 0;                     // key: set-1 scan code (low 9 bits)
  bool ext = false;                      // key: extended-key flag (E0 prefix)
  bool repeat = false;                   // key: a press of a key that was already down (auto-repeat). Its source is
                                         // the source of the press that put the key down.
  KeyText text_kind = KeyText::unknown;  // key: what it typed (presses; releases only say level)
  char32_t text = 0;                     // key: the character when text_kind is character
};

class CaptureSource {
 public:
  using Callback = std::function<void(const RawInputEvent&)>;

  virtual ~CaptureSource() = default;

  // On the hook thread: opens the source's own connection(s) and starts listening to the whole
  // desktop ("install the hooks"). Gives an error text when capture is not possible; then
  // nothing is left open. The callback is called on the thread that calls run(), one event at
  // a time, in the order the display server processed them; it must return quickly.
  // (Result<void> is Status, spelled out because X11 headers define a macro named Status.)
  virtual Result<void> install(Callback on_event) = 0;

  // On the same thread: delivers events until post_quit() (the message loop). Returns at once
  // when post_quit() came before it, or when install() did not succeed.
  virtual void run() = 0;

  // From any thread: makes run() return soon (within a few ms). Harmless when nothing runs. A
  // quit posted after install() and before run() makes run() return at once; install() forgets
  // any quit posted before it.
  virtual void post_quit() = 0;

  // On the hook thread, after run(): stops listening and closes the connection(s) (removes the
  // hooks). Harmless when not installed.
  virtual void uninstall() = 0;

  // ---- Keyboard queries (any thread; they use a connection of their own) ----

  // An id for the keyboard layout in use now (on X11 the XKB group index; a stand-in for the
  // layout handle of the foreground thread). 0 when unknown.
  virtual uint64_t keyboard_layout() = 0;

  // Whether Caps Lock is toggled on now. False when unknown.
  virtual bool caps_lock_on() = 0;

  // The character that the key gives in that layout with only Shift (when shift) and Caps Lock
  // (when caps) applied, without changing any keyboard state: one character of the Basic
  // Multilingual Plane that is not a surrogate, or none (dead keys, keys without a character,
  // unknown keys). Control characters are given as they are (Return gives U+000D).
  virtual std::optional<char32_t> key_to_text(uint64_t layout, uint16_t vk, uint16_t scan, bool shift, bool caps) = 0;

  // The virtual keys of the keys held down now, by any keyboard, in keycode order (sided codes
  // for the modifiers: VK_LSHIFT, VK_RCONTROL, ...); keys without a virtual key are left out.
  // Empty when unknown.
  virtual std::vector<uint16_t> keys_down_now() = 0;
};

}  // namespace vorn
