#include "engine/hotkey/hotkeys.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "engine/platform.h"
#include "engine/state.h"
#include "engine/guard/guard.h"
#include "engine/guard/hotkey_text.h"
#include "store/db.h"
#include "common/log.h"

namespace vorn {
namespace {

PoisonCell<HotkeyTable>& table_cell() {
  static PoisonCell<HotkeyTable> cell;
  return cell;
}
PoisonCell<std::vector<HotkeyStatus>>& status_cell() {
  static PoisonCell<std::vector<HotkeyStatus>> cell;
  return cell;
}

// Registration runs take a ticket when they are asked for and run strictly in ticket order, so
// that "hold on" followed at once by "hold off" always ends registered.
class RunOrder {
 public:
  std::uint64_t take(bool hold) {
    std::lock_guard<std::mutex> lock(mu_);
    hold_asked_.store(hold);
    return next_++;
  }
  // Whether the last run asked for holds the hotkeys. Its thread may not have unregistered them
  // yet (a busy machine starts it late): a press meanwhile must not count.
  bool hold_asked() const { return hold_asked_.load(); }
  void wait_turn(std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return serving_ == ticket; });
  }
  // The run of `ticket` is over (or will never run).
  void done(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mu_);
    if (serving_ != ticket) {
      abandoned_.insert(ticket);
      return;
    }
    ++serving_;
    while (abandoned_.erase(serving_)) ++serving_;
    cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock<std::mutex> lock(mu_);
    std::uint64_t target = next_;
    cv_.wait(lock, [&] { return serving_ >= target; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> abandoned_;
  std::atomic<bool> hold_asked_{false};
};
std::atomic<int> g_next_worker_delay_ms{0};

RunOrder& run_order() {
  static RunOrder order;
  return order;
}

// Held while a shortcut is registered and while a hold lets go of them all: a run that is
// registering when a hold is asked for registers nothing more after the hold has let go.
std::mutex& grab_mutex() {
  static std::mutex mu;
  return mu;
}

struct TicketDone {
  std::uint64_t ticket;
  ~TicketDone() { run_order().done(ticket); }
};

// A binding found taken, (binding id, hotkey text), with the service's reason.
using TakenBindings = std::map<std::pair<std::string, std::string>, std::string>;

// The bindings the last registering run (not a hold) found taken: a binding that stays taken run
// after run is logged once, when it becomes taken. Only the runs touch it, one at a time in
// ticket order.
TakenBindings& taken_logged() {
  static TakenBindings logged;
  return logged;
}

// What one run makes of its bindings, before it is stored.
struct RunOutcome {
  HotkeyTable table;                   // the shortcuts it registered
  std::vector<HotkeyStatus> statuses;  // one per binding, in binding order
  TakenBindings taken;                 // the bindings the service refused
};

// A run that cannot go on: why, in the log's language.
struct RunFailure {
  std::string why;
};

// ---- the phases of one registration run, in their order --------------------------------------

// Every shortcut of the service let go; releases of keys pressed before this point are no
// longer delivered.
void let_go_of_shortcuts(HotkeyService* service) {
  if (service) service->unregister_all();
  engine_forget_held_hotkeys();
}

// The status a binding gets before anything is registered: "none", "bad" or "dup"; empty when
// it is accepted (its keys are then among `accepted`).
std::string judge_binding(const HotkeyBinding& b, std::vector<HotkeySpec>& accepted, HotkeySpec& spec) {
  if (b.hotkey.empty()) return "none";
  spec = parse_hotkey_text(b.hotkey);
  if (!spec.valid) return "bad";
  for (const HotkeySpec& a : accepted)
    if (a.mods == spec.mods && a.key == spec.key) return "dup";
  accepted.push_back(spec);
  return {};
}

// An accepted binding registered with the service ("ok", with its table entry) or refused
// ("taken", logged when it was not taken the run before). Under the grab mutex: a hold asked
// for after this run (its run still to come) already counts, and nothing is registered then.
std::string register_binding(Shell& shell, HotkeyService* service, bool hold, const HotkeyBinding& b,
                             const HotkeySpec& spec, RunOutcome& out) {
  std::lock_guard<std::mutex> grab(grab_mutex());
  if (hold || run_order().hold_asked()) return "ok";
  std::string message = "khong co dich vu phim tat toan cuc";
  if (service) {
    // The service gets the keys as read here: a binding accepted above is one it understands.
    Shell* shell_ptr = &shell;
    auto id = service->register_shortcut(Shortcut{spec.mods, spec.key},
                                         [shell_ptr](std::uint32_t sid, bool pressed, std::uint32_t server_time) {
                                           on_hotkey_pressed(*shell_ptr, sid, pressed, server_time);
                                         });
    if (id.ok()) {
      out.table[*id] = b.id;
      return "ok";
    }
    message = id.error();
  }
  auto key = std::make_pair(b.id, b.hotkey);
  auto before = taken_logged().find(key);
  if (before == taken_logged().end() || before->second != message)
    write_log_line("INFO", "phim tat " + b.hotkey + ": " + message);
  out.taken[key] = message;
  return "taken";
}

// Each binding judged and, when accepted, registered.
RunOutcome register_bindings(Shell& shell, HotkeyService* service, bool hold,
                             const std::vector<HotkeyBinding>& bindings) {
  RunOutcome out;
  std::vector<HotkeySpec> accepted;
  for (const HotkeyBinding& b : bindings) {
    HotkeySpec spec;
    std::string status = judge_binding(b, accepted, spec);
    if (status.empty()) status = register_binding(shell, service, hold, b, spec, out);
    out.statuses.push_back(HotkeyStatus{b.id, b.hotkey, status});
  }
  return out;
}

// The run's table and statuses in place of the last run's; a poisoned lock keeps either.
std::optional<RunFailure> store_outcome(RunOutcome& outcome) {
  {
    auto t = lock_hotkey_table();
    if (t.poisoned()) return RunFailure{"bang phim tat: " + std::string(kPoisonedLock)};
    *t = std::move(outcome.table);
  }
  auto s = lock_hotkey_statuses();
  if (s.poisoned()) return RunFailure{"trang thai phim tat: " + std::string(kPoisonedLock)};
  *s = std::move(outcome.statuses);
  return std::nullopt;
}

// The end of a run that failed: whatever it registered is let go and the table names nothing,
// so that no hotkey stays registered without its entry; the log says why. The statuses stay as
// they were and nothing is emitted.
void abandon_run(HotkeyService* service, const std::string& why) {
  let_go_of_shortcuts(service);
  lock_hotkey_table()->clear();
  write_log_line("LOI", "dang ky phim tat bi loi (" + why + "), khong con phim tat nao");
}

// One run up to its table and statuses stored: every shortcut let go, the bindings loaded,
// judged and registered, and what came of them stored. Gives why it could not go on.
std::optional<RunFailure> run_registration(Shell& shell, HotkeyService* service, bool hold) {
  let_go_of_shortcuts(service);
  auto loaded = load_hotkey_bindings();
  if (!loaded.ok()) return RunFailure{"cai dat: " + loaded.error()};
  RunOutcome outcome = register_bindings(shell, service, hold, *loaded);
  if (!hold) taken_logged() = std::move(outcome.taken);
  return store_outcome(outcome);
}

// The run of `ticket`, in its turn: registered and announced ("macro-hotkeys"), or abandoned.
void run_with_ticket(Shell& shell, bool hold, std::uint64_t ticket) {
  TicketDone done{ticket};
  run_order().wait_turn(ticket);
  const auto service = current_hotkey_service();
  std::optional<RunFailure> failure;
  try {
    failure = run_registration(shell, service.get(), hold);
  } catch (const std::exception& e) {
    failure = RunFailure{e.what()};
  } catch (...) {
    failure = RunFailure{"loi khong ro"};
  }
  try {
    if (failure)
      abandon_run(service.get(), failure->why);
    else
      shell.emit("macro-hotkeys", hotkey_status_json());
  } catch (...) {
    // Nothing more to do here: the next run starts by letting go of every shortcut.
  }
}

}  // namespace

HotkeyTableGuard lock_hotkey_table() { return HotkeyTableGuard(table_cell()); }
HotkeyStatusGuard lock_hotkey_statuses() { return HotkeyStatusGuard(status_cell()); }

std::shared_ptr<HotkeyService> current_hotkey_service() {
  auto platform = current_platform();
  return platform ? platform->hotkeys : nullptr;
}

Result<std::vector<HotkeyBinding>> load_hotkey_bindings() {
  std::vector<HotkeyBinding> out;
  auto rec = fixed_hotkey_setting("rec");
  if (!rec.ok()) return std::move(rec).take_error();
  auto play = fixed_hotkey_setting("play");
  if (!play.ok()) return std::move(play).take_error();
  out.push_back({"rec", *rec});
  out.push_back({"play", *play});
  auto rows = list_hotkey_rows();
  if (rows.ok())
    for (const HotkeyRow& r : *rows) out.push_back({std::to_string(r.id), r.hotkey});
  return out;
}

void register_hotkeys(Shell& shell, bool hold) { run_with_ticket(shell, hold, run_order().take(hold)); }

void spawn_hotkey_worker(Shell& shell, bool hold) {
  std::uint64_t ticket = run_order().take(hold);
  if (hold) {
    // A hold lets go of every shortcut before its caller goes on (a picker listens from then
    // on); its run, in its turn, sets the statuses. Runs asked for before it register nothing.
    std::lock_guard<std::mutex> grab(grab_mutex());
    if (auto service = current_hotkey_service()) service->unregister_all();
    engine_forget_held_hotkeys();
  }
  int delay_ms = g_next_worker_delay_ms.exchange(0);
  try {
    std::thread([&shell, hold, ticket, delay_ms] {
      if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      run_with_ticket(shell, hold, ticket);
    }).detach();
  } catch (const std::system_error&) {
    run_order().done(ticket);  // this run never comes; later ones must not wait for it
  }
}

void wait_hotkey_workers() { run_order().wait_all(); }

nlohmann::json hotkey_status_json() {
  nlohmann::json out = nlohmann::json::array();
  auto s = lock_hotkey_statuses();
  for (const HotkeyStatus& st : *s) out.push_back({{"id", st.id}, {"key", st.key}, {"status", st.status}});
  return out;
}

void on_hotkey_pressed(Shell& shell, std::uint32_t id, bool pressed, std::uint32_t server_time) {
  // A picker that listens has asked for the hold: its run has not unregistered this shortcut yet.
  if (pressed && run_order().hold_asked()) return;
  std::string text;
  {
    auto t = lock_hotkey_table();
    if (t.poisoned()) return;
    auto it = t->find(id);
    if (it == t->end()) return;
    text = it->second;
  }
  // A release only ends the hold; a press of a hotkey that is still held (a repeat that got
  // through) is not a new request, so holding the record hotkey cannot start and then cancel.
  engine_hotkey_event(shell, text, pressed, server_time);
}

namespace testing {
void delay_next_hotkey_worker(int ms) { g_next_worker_delay_ms = ms; }

void reset_hotkeys() {
  taken_logged().clear();
  {
    auto t = lock_hotkey_table();
    t->clear();
  }
  table_cell().poisoned = false;
  {
    auto s = lock_hotkey_statuses();
    s->clear();
  }
  status_cell().poisoned = false;
}
}  // namespace testing

}  // namespace vorn
