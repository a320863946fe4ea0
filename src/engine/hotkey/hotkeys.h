#pragma once
// Global hotkeys: the record hotkey, the play hotkey and one per macro, collected from the
// settings and the database, registered with the desktop's global-shortcut facility, judged
// with a status each and reported to the pages ("macro-hotkeys").
//
// Locks, in this order inside a registration run: the registration order (runs apply one at a
// time, in the order they were asked for), the settings and database locks while loading, the
// grab mutex while one shortcut is registered (held across the shortcut service's
// register_shortcut, and so around the service's own lock; a hold takes it around the service's
// unregister_all), the table lock, the status-list lock. Apart from the first, and the service's
// lock inside the grab mutex, never two at once.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/locked.h"
#include "common/result.h"
#include "platform/shortcuts.h"
#include "platform/shell.h"

namespace vorn {

struct HotkeyBinding {
  std::string id;      // "rec", "play" or a macro id in decimal
  std::string hotkey;  // hot-key text as stored
  bool operator==(const HotkeyBinding&) const = default;
};

// Statuses: "ok", "none", "bad", "dup", "taken".
struct HotkeyStatus {
  std::string id;
  std::string key;
  std::string status;
  bool operator==(const HotkeyStatus&) const = default;
};

// Shortcut id of the facility -> binding id text. Empty until the first registration run.
using HotkeyTable = std::map<std::uint32_t, std::string>;
using HotkeyTableGuard = LockedCell<HotkeyTable>;
HotkeyTableGuard lock_hotkey_table();

using HotkeyStatusGuard = LockedCell<std::vector<HotkeyStatus>>;
HotkeyStatusGuard lock_hotkey_statuses();

// The facility the runs register with: the installed platform's (Platform::hotkeys; none:
// nothing is registered and every valid binding is "taken").
std::shared_ptr<HotkeyService> current_hotkey_service();

// ("rec", hotRec), ("play", hotPlay), then one per macro with a hotkey, ascending id. Database
// failures leave the two fixed bindings; a poisoned settings lock is an error.
Result<std::vector<HotkeyBinding>> load_hotkey_bindings();

// One registration run on the calling thread: waits for the runs asked for before it, then
// unregisters everything, registers the bindings (none when hold is true), replaces table and
// statuses and emits "macro-hotkeys". A run that cannot go on (a poisoned settings, table or
// status-list lock, an internal failure) lets go of every shortcut, leaves the table empty and
// the statuses as they were, emits nothing and writes why into the log.
void register_hotkeys(Shell& shell, bool hold);

// Starts a worker thread that runs register_hotkeys; nothing waits for it. Runs apply in the
// order of these calls. A hold (hold true) lets go of every shortcut before it returns, and the
// runs asked for before it register nothing; its own run then sets the statuses.
void spawn_hotkey_worker(Shell& shell, bool hold);

// Blocks until every run asked for so far has finished (tests, shut-down).
void wait_hotkey_workers();

// The status list as [{"id", "key", "status"}, ...] in binding order.
nlohmann::json hotkey_status_json();

// The press handler of every registered shortcut: on a press, passes the binding's id text to
// engine_request; releases, unknown ids, a poisoned table lock and presses while the last run
// asked for is a hold (whose thread may not have unregistered the shortcut yet) do nothing.
// server_time is the display server's stamp of the key event (0: unknown).
void on_hotkey_pressed(Shell& shell, std::uint32_t id, bool pressed, std::uint32_t server_time = 0);

namespace testing {
// Tests only: empties table and statuses and clears their poisoned flags.
void reset_hotkeys();
// Tests only: the next worker thread sleeps this long before it asks for its turn (as if the
// system had started it late).
void delay_next_hotkey_worker(int ms);
}  // namespace testing

}  // namespace vorn
