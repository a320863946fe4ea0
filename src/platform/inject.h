#pragma once
// Synthetic input for playback: the one place where an action becomes input of the desktop. One
// implementation per backend (X11: src/platform/x11/inject_x11.h; the simulated desktop of the
// no-input test mode: src/platform/sim).
//
// The player owns one injector per playback and calls it from its own thread only (one thread at
// a time; an injector may be made on one thread and handed to another). Every action
// is complete when the call returns (on X11 the request has reached the server), so what the
// capture side sees next is already the effect of it; only a Ctrl press may wait for the next
// action, which shows whether it is a Ctrl or a part of AltGr (key()). Input sent through an
// injector is recognised by the capture side as the program's own (InputSource::own).
//
// Actions are given as the steps describe them: absolute desktop pixels, button indexes 0-4,
// wheel deltas of 120 per notch, Windows virtual-key codes with set-1 scan codes, UTF-16 code
// units for text.
#include "common/result.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vorn {

// What the desktop holds down right now, whoever pressed it (for the player's modifier check
// and for tests that make sure nothing stays held).
struct HeldInput {
  std::vector<uint16_t> keys;  // virtual-key codes of the keys down (sided codes for modifiers:
                               // 0xA0-0xA5; 0xFF for a key without one), in keycode order
  uint8_t buttons = 0;         // bit i set: button index i (0 left ... 4 second extra) is down
  bool empty() const { return keys.empty() && buttons == 0; }
};

// Input that the injection devices still held when the program started, left by an earlier run
// that ended without releasing it (killed with SIGKILL, say), and that the start-up released.
// Numbers of the backend (X keycodes and X buttons), for the log.
struct StaleInput {
  std::vector<unsigned> keys;
  std::vector<unsigned> buttons;
  bool empty() const { return keys.empty() && buttons.empty(); }
};

// The error text of an action that had to wait for the desktop and gave way to the wait
// check (InputInjector::set_wait_check): nothing was sent; the action can be sent again.
inline constexpr std::string_view kInjectGaveWay = "waiting for a spare keycode was given up";

class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // An action that has to wait for the desktop (on X11 a character whose spare keycode is not
  // free yet) asks `check` every few milliseconds while it waits; when `check` answers true the
  // action sends nothing and fails at once with kInjectGaveWay. Called on the injector's thread.
  virtual void set_wait_check(std::function<bool()> check) { (void)check; }

  // ---- Playback session ----

  // Called when a playback starts to inject: switches off server auto-repeat for the injecting
  // keyboard, so that a held key plays as recorded. Harmless when called twice.
  virtual Status begin_playback() = 0;
  // Called when the playback ends, for every reason: releases everything this injector holds
  // (release_all) and restores auto-repeat. Harmless without begin_playback().
  virtual Status end_playback() = 0;

  // ---- Actions ----

  // Moves the pointer to (x, y) in desktop pixels; points off the desktop are clamped to it.
  virtual Status move(int32_t x, int32_t y) = 0;
  // Presses (press = true) or releases a button where the pointer is: 0 left, 1 right,
  // 2 middle, 3 first extra, 4 second extra. An index above 4 is an error.
  virtual Status button(uint8_t index, bool press) = 0;
  // Turns the wheel: delta in 1/120 notches, positive away from the user (vertical) or to the
  // right (horizontal). Whole notches are sent; a remainder is kept per axis and added to the
  // next delta of the same axis, so 33 + 33 + 34 + 20 gives one notch after the fourth.
  virtual Status wheel(int32_t delta, bool horizontal) = 0;
  // Presses or releases a key by virtual key (vk), with its set-1 scan code (0 = none) and
  // extended flag. A key whose meaning depends on the layout (punctuation and the other OEM
  // keys, right Alt / AltGr) is the physical key its scan code names, under the layout in use
  // now; other keys (and keys without a scan code) are found in the present keymap by their
  // virtual key first, then by the scan code; a virtual key whose key the keymap lacks (F13-F24
  // on a stock keymap) is typed through a spare key mapped to it while it is held. A virtual key
  // that no keyboard key stands for is skipped (success, nothing sent). A press of a key that is
  // already down (a recorded auto-repeat) arrives as the auto-repeat of a real keyboard does.
  // Ctrl held with the layout's level-3 key (AltGr as the documents' platform records it: left
  // Ctrl and right Alt together) is not sent: a character key then types its level-3 character.
  virtual Status key(uint16_t vk, uint16_t scan, bool extended, bool release) = 0;
  // Types one UTF-16 code unit (press and release). A high surrogate is kept until the low
  // surrogate that follows it, then the character is typed; an unpaired surrogate is dropped
  // (an error). Characters that the keyboard layout has are typed with their key and the
  // modifiers of their level; others through a spare key mapped to the character for the moment.
  virtual Status unicode(uint16_t unit) = 0;

  // Makes sure every action sent so far has been processed by the desktop.
  virtual Status flush() = 0;

  // Releases every key and button that this injector pressed and has not released, last
  // pressed first. Afterwards the injector holds nothing.
  virtual Status release_all() = 0;

  // ---- Queries ----

  // Whether a key or button is down now on any device (GetAsyncKeyState < 0). Generic modifier
  // codes (0x10 Shift, 0x11 Control, 0x12 Alt) answer for either side; 0x01-0x06 are the
  // mouse buttons. False when it cannot be found out.
  virtual bool key_down_now(uint16_t vk) = 0;
  // Everything held down now on the desktop.
  virtual HeldInput held_now() = 0;
};

}  // namespace vorn
