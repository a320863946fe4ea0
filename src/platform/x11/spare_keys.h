#pragma once
// Spare keycodes, and what else a playback changes on a display and must give back, noted where
// other copies of the program and later runs see it.
//
// Spare keycodes: keycodes without any keysym, lent to the characters and keys the keymap lacks,
// so that XTest can type them. A lent key carries four characters, one on each level (none,
// Shift, the level-3 modifier, both), with a key type that also reads Caps Lock, so that Caps
// Lock changes none of them; a key held down (a function key the keymap lacks) has its one
// keysym on every level. Without a level-3 modifier a key carries two.
//
// A program reads the keysym of a key event when it handles the event, from the keymap of that
// moment; one that handles its input late must still find the keysym the key was pressed with.
// So a mapping stays as long as it may still be read: while a playback runs nothing lent is
// given back; past the capacity a level goes to the next character only once the window that
// read its last key press has said that it read it: the keeper asks the client of the window
// that had the keyboard focus when the key was sent (a _NET_WM_PING client message sent after
// the key; the client sends it back to the root window once it has handled every event before
// it). A window that cannot say (no _NET_WM_PING among its WM_PROTOCOLS), or that has not
// answered kReaderAnswerLimit after it was asked, has its levels handed on as before: the level
// used the longest ago once its last use is kSpareReuseAge old, and the log names, when the
// playback ends, the characters whose levels went on so (a late reader may get them changed).
// A key gets its empty mapping back kSpareRestoreAge after its last use and after the end of the
// last playback (a thread of its own does it; the age leaves a reader that was stopped during
// the playback time to catch up on a busy machine, since such a reader takes the keymap of the
// moment it reads), and at the end of the program (restore_all_spare_keys). The spare keys of
// one display are shared by every injector of the process.
//
// Other copies of the program (and vorn-drive) lend from the same keycodes. Every change is made
// under a server grab: the notes of the other copies are read, what the key holds now on the
// server is checked, the note is written and the key mapped before any other copy can look.
// The notes are one property on the root window, "_VORN_MACRO_NOTES": for each run, the keys it
// lends now (keycode and keysyms) and the keyboards whose auto-repeat it switched off (device
// and the state before, and the state then of the other keyboards of the same master). A run's
// note names a window that run's connection made, holding a random token: a run is alive while
// that window exists and holds that token (the window goes when the connection closes, however
// the process ended). A key of a dead run's note is given back only while its mapping is still
// exactly the one noted; a repeat state only when no live run has the same keyboard switched
// off, the keyboard is still off and the other keyboards still have the state noted (where one
// of them changed, the user set auto-repeat meanwhile, and that setting stays).
#include "common/result.h"

#include <X11/X.h>

#include <bitset>
#include <optional>
#include <utility>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn::x11 {

struct KeyLevels;  // platform/x11/key_levels.h

inline constexpr auto kSpareReuseAge = std::chrono::milliseconds(2500);
inline constexpr auto kSpareRestoreAge = std::chrono::milliseconds(30000);
// How long a character waits for a spare key when other copies lend every one of them.
inline constexpr auto kSpareWaitLimit = std::chrono::milliseconds(10000);
// How long a window may take to answer whether it has read its keys before its levels are
// handed on without its answer.
inline constexpr auto kReaderAnswerLimit = std::chrono::milliseconds(10000);

class SpareKeys {
 public:
  // The spare keys of the display named `display` (empty: $DISPLAY), made at the first call and
  // made anew when the display connection was lost. Null when the display cannot be opened.
  static std::shared_ptr<SpareKeys> of_display(const std::string& display);

  virtual ~SpareKeys() = default;

  // A lent keysym: its keycode and the real modifiers (Shift, the level-3 modifier) to hold
  // down, given the modifiers in effect at the lend, to reach its level; and the key type's
  // levels, to find those modifiers again for a later state (mods_for) without the keeper.
  struct Place {
    unsigned keycode = 0;
    unsigned mods = 0;
    int level = 0;
    bool whole = false;  // the keysym on every level: no modifier needed
    std::shared_ptr<const KeyLevels> levels;
    // The modifiers to add to `state` to reach the level; none when it cannot be reached.
    std::optional<unsigned> mods_for(unsigned state) const;
  };

  // A spare key that gives `sym` now: one lent to it already (its mapping checked on the
  // server), else a free level of a key lent already, else a keycode that is empty on the
  // server and noted by no other copy, else a level whose last key press has been read
  // (waiting for the reader's answer, or for the age, as above). `state`: the modifiers in
  // effect now. `hold`: a key press through it follows that is released later (let_go); such a
  // key has the keysym on every level and is never handed on while held. The server has
  // processed the mapping when this returns. While it waits it asks `give_up` (when set) every
  // few milliseconds; when that answers true it gives the error kInjectGaveWay
  // (platform/inject.h) at once.
  virtual Result<Place> lend(KeySym sym, bool hold, unsigned state, const std::function<bool()>& give_up) = 0;
  // The key press through `place` (a character's, from lend without `hold`) has reached the
  // server: the keeper notes which window reads it.
  virtual void sent(const Place& place) = 0;
  // The held press through `keycode` was released.
  virtual void let_go(unsigned keycode) = 0;
  // The keycodes lent now by this process or by another live copy (the layout search passes
  // over them): up to date after every lend and notice_keymap_change.
  virtual std::bitset<256> lent_keys() = 0;
  // After a change of the keymap: the keys other copies lend are read again.
  virtual void notice_keymap_change() = 0;

  // A playback of this process begins / ends: nothing lent changes while one runs.
  virtual void playback_begins() = 0;
  virtual void playback_ends() = 0;

  // Switches off auto-repeat of the keyboard `device` (a slave keyboard) for a playback and
  // notes its state before and the state of the other keyboards of its master, or what a live
  // copy that switched it off first noted. A keyboard that is off already is left as it is and
  // nothing is noted. Calls for the same device nest.
  virtual Result<void> repeat_off(int device) = 0;
  // The playback that switched it off ends: unless another playback (of this process or of a
  // live copy) still has it off, it gets its state from before while it is still off and the
  // other keyboards still have the state noted; then the master takes that state too where
  // that changes none of its other keyboards (a master's state follows the keyboard that typed
  // last, so the playback's own keys left it off).
  virtual void repeat_back(int device) = 0;
};

// Gives back everything the spare keys of this process still lend and the repeat states they
// noted, on every display, and waits for the server: at the end of the program. Harmless when
// nothing is lent.
void restore_all_spare_keys();

// What runs no longer alive left on a display.
struct StaleNotes {
  unsigned keys = 0;     // spare keys given back
  unsigned repeats = 0;  // keyboards whose auto-repeat state came back
};

// Gives back what runs no longer alive left on the display (empty: $DISPLAY): the spare keys
// whose mapping is still the one noted, and the repeat states as repeat_back does; their notes
// go. An error text when the display cannot be used, the keymap cannot be read or the server
// refused a request.
Result<StaleNotes> restore_stale_spare_keys(const std::string& display = {});

// The age after which a key gets its empty mapping back: kSpareRestoreAge unless a test set
// another.
std::chrono::milliseconds spare_restore_age();
// How long a window may take to answer: kReaderAnswerLimit unless a test set another.
std::chrono::milliseconds reader_answer_limit();

namespace testing {
// The next keeper made cannot start its thread (as when the system has no thread to give).
void fail_next_keeper_thread();
// Keys get their empty mapping back after `age` instead of kSpareRestoreAge (tests that wait
// for it).
void set_spare_restore_age(std::chrono::milliseconds age);
// Windows have `limit` to answer instead of kReaderAnswerLimit (tests that wait for it).
void set_reader_answer_limit(std::chrono::milliseconds limit);
}  // namespace testing

}  // namespace vorn::x11
