#pragma once
// Spare keycodes: keycodes without any keysym that are lent, one keysym at a time, to the
// characters and keys the keymap lacks, so that XTest can type them.
//
// A program reads the keysym of a key event when it handles the event, from the keymap of that
// moment; one that handles its input late must still find the keysym the key was pressed with.
// So a mapping stays as long as it may still be read: a spare key goes to another keysym only
// when its last use is kSpareReuseAge old (the least recently used first, waiting when every one
// is younger), and it gets its empty mapping back kSpareRestoreAge after its last use (a thread
// of its own does it, also long after the playback that used it has ended) and at the end of
// the program (restore_all_spare_keys). The spare keys of one display are shared by every
// injector of the process.
//
// The mappings lent at any time are written on the root window (a property named after the
// process), so that a later run can give back what a run that was killed left mapped
// (restore_stale_spare_keys).
#include "common/result.h"

#include <X11/X.h>

#include <chrono>
#include <memory>
#include <string>

namespace vorn::x11 {

inline constexpr auto kSpareReuseAge = std::chrono::milliseconds(2500);
inline constexpr auto kSpareRestoreAge = std::chrono::milliseconds(5000);

class SpareKeys {
 public:
  // The spare keys of the display named `display` (empty: $DISPLAY), made at the first call and
  // made anew when the display connection was lost. Null when the display cannot be opened.
  static std::shared_ptr<SpareKeys> of_display(const std::string& display);

  virtual ~SpareKeys() = default;

  // A spare keycode that gives `sym` now: one lent to it already, else a free one, else the one
  // used the longest ago (waiting until it is kSpareReuseAge old). The server has processed the
  // mapping when this returns. `hold`: a key press through it follows that is released later
  // (let_go); a held key is never handed on.
  virtual Result<unsigned> lend(KeySym sym, bool hold) = 0;
  // The held press through `keycode` was released.
  virtual void let_go(unsigned keycode) = 0;
  // Whether the keycode is one of the spare keys (the layout search passes over them).
  virtual bool is_spare(unsigned keycode) = 0;
};

// Gives back every mapping that the spare keys of this process still lend, on every display,
// and waits for the server: at the end of the program. Harmless when nothing is lent.
void restore_all_spare_keys();

// Gives back the mappings that a run no longer alive left on the display (empty: $DISPLAY): for
// each spare key it wrote down whose mapping is still the keysym it lent, the key gets its
// empty mapping again. Gives how many keys were given back, or an error text when the display
// cannot be used.
Result<unsigned> restore_stale_spare_keys(const std::string& display = {});

}  // namespace vorn::x11
