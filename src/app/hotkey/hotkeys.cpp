#include "app/hotkey/hotkeys.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "app/engine/platform.h"
#include "app/engine/state.h"
#include "app/guard/guard.h"
#include "app/guard/hotkey_text.h"
#include "app/store/db.h"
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

// The bindings the last registering run (not a hold) found taken, with the reason: a binding
// that stays taken run after run is logged once, when it becomes taken. Only the runs touch it,
// one at a time in ticket order.
std::map<std::pair<std::string, std::string>, std::string>& taken_logged() {
  static std::map<std::pair<std::string, std::string>, std::string> logged;
  return logged;
}

void run_registration(Shell& shell, bool hold) {
  auto service = current_hotkey_service();
  if (service) service->unregister_all();
  // Releases of keys pressed before this point are no longer delivered.
  engine_forget_held_hotkeys();

  auto loaded = load_hotkey_bindings();
  if (!loaded.ok()) return;  // a poisoned settings lock: the run ends, nothing is emitted

  HotkeyTable table;
  std::vector<HotkeySpec> accepted;
  std::vector<HotkeyStatus> statuses;
  std::map<std::pair<std::string, std::string>, std::string> taken;
  Shell* shell_ptr = &shell;
  for (const HotkeyBinding& b : *loaded) {
    std::string status;
    if (b.hotkey.empty()) {
      status = "none";
    } else {
      HotkeySpec spec = parse_hotkey_text(b.hotkey);
      if (!spec.valid) {
        status = "bad";
      } else {
        bool dup = false;
        for (const HotkeySpec& a : accepted)
          if (a.mods == spec.mods && a.key == spec.key) dup = true;
        if (dup) {
          status = "dup";
        } else {
          accepted.push_back(spec);
          std::unique_lock<std::mutex> grab(grab_mutex());
          // A hold asked for after this run (its run still to come) already counts.
          if (hold || run_order().hold_asked()) {
            status = "ok";
          } else {
            // The service gets the keys as read here: a binding accepted above is one it
            // understands.
            std::string message;
            if (!service) {
              message = "khong co dich vu phim tat toan cuc";
            } else {
              auto id = service->register_shortcut(
                  Shortcut{spec.mods, spec.key},
                  [shell_ptr](std::uint32_t sid, bool pressed, std::uint32_t server_time) {
                    on_hotkey_pressed(*shell_ptr, sid, pressed, server_time);
                  });
              if (id.ok()) {
                table[*id] = b.id;
                status = "ok";
              } else {
                message = id.error();
              }
            }
            if (status.empty()) {
              auto key = std::make_pair(b.id, b.hotkey);
              auto before = taken_logged().find(key);
              if (before == taken_logged().end() || before->second != message)
                write_log_line("INFO", "phim tat " + b.hotkey + ": " + message);
              taken[key] = message;
              status = "taken";
            }
          }
        }
      }
    }
    statuses.push_back(HotkeyStatus{b.id, b.hotkey, status});
  }

  if (!hold) taken_logged() = std::move(taken);
  {
    auto t = lock_hotkey_table();
    if (t.poisoned()) return;
    *t = std::move(table);
  }
  {
    auto s = lock_hotkey_statuses();
    if (s.poisoned()) return;
    *s = std::move(statuses);
  }
  shell.emit("macro-hotkeys", hotkey_status_json());
}

void run_with_ticket(Shell& shell, bool hold, std::uint64_t ticket) {
  TicketDone done{ticket};
  run_order().wait_turn(ticket);
  try {
    run_registration(shell, hold);
  } catch (...) {
    // An internal failure ends the run; what was unregistered stays unregistered.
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
