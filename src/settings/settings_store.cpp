#include "settings/settings_store.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/error_text.h"
#include "common/file_write.h"
#include "common/json_reader.h"
#include "common/log.h"

namespace vorn {
namespace {

using json = nlohmann::json;

template <class Fn>
void ignore_failure(Fn&& fn) {
  try {
    fn();
  } catch (...) {
  }
}

// The "settings-changed" events, emitted in the order of their updates and with no lock held:
// an update queues its event under the update lock, and after that lock whoever finds no one
// emitting emits every queued event, oldest first. An update returns once its own event is out.
class SettingsEvents {
 public:
  // The event of one update (under the update lock); gives its number.
  std::uint64_t queue(Shell& shell, std::string payload) {
    std::lock_guard lock(mu_);
    pending_.push_back(Pending{&shell, std::move(payload)});
    return ++queued_;
  }

  // Emits the queued events until the one numbered `event` is out (0: none of its own).
  void emit_through(std::uint64_t event) {
    std::unique_lock lock(mu_);
    while (emitted_ < event) {
      if (emitting_) {
        out_.wait(lock);
        continue;
      }
      emitting_ = true;
      while (!pending_.empty()) {
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        ignore_failure([&] { next.shell->emit_json_text("settings-changed", next.payload); });
        lock.lock();
        ++emitted_;
        out_.notify_all();
      }
      emitting_ = false;
    }
  }

 private:
  struct Pending {
    Shell* shell;
    std::string payload;
  };
  std::mutex mu_;
  std::condition_variable out_;
  std::deque<Pending> pending_;
  std::uint64_t queued_ = 0;
  std::uint64_t emitted_ = 0;
  bool emitting_ = false;
};

struct SettingsCell {
  SettingsCell() { record.value = default_settings(); }
  PoisonCell<Settings> record;  // the settings lock and the record
  std::mutex update_mu;         // one settings_update at a time
  std::mutex save_mu;           // one writer of the temporary file at a time
  SettingsEvents events;
};

SettingsCell& cell() {
  static SettingsCell* c = new SettingsCell;  // never destroyed: threads may use it at exit
  return *c;
}

// Replaces the process-wide record; the copy is made before the lock is taken.
void store_record(Settings next) {
  auto guard = lock_settings();
  std::swap(*guard, next);
}

// The record as the JSON object that a patch is merged into; font_scale keeps its exact value.
json record_object(const Settings& s) {
  json j = settings_to_json(s);
  j["font_scale"] = static_cast<double>(s.font_scale);
  return j;
}

bool is_top_level_key(const std::string& k) {
  return k == "theme" || k == "accent" || k == "lang" || k == "font_scale" || k == "autostart" || k == "start_hidden" ||
         k == "close_to_tray";
}

Status save_failed(const std::string& detail) {
  write_log_line("LOI", "luu cai dat loi: " + detail);
  return err("khong luu duoc cai dat: " + detail);
}

// Moves an unreadable settings file aside so that the next save does not overwrite it.
void move_bad_file_aside(const std::filesystem::path& path, const std::string& reason) {
  std::error_code ec;
  std::filesystem::rename(path, data_file_path(kSettingsBadFile), ec);
  if (ec) {
    write_log_line(
        "LOI", "doc cai dat loi (" + reason + "), khong doi ten duoc thanh settings.json.bad: " + error_code_text(ec));
  } else {
    write_log_line("LOI", "doc cai dat loi (" + reason + "), da doi ten thanh settings.json.bad");
  }
}

}  // namespace

SettingsGuard lock_settings() { return SettingsGuard(cell().record); }

Settings settings_snapshot() {
  auto guard = lock_settings();
  return *guard;
}

std::optional<json> settings_lookup(std::string_view key) {
  auto guard = lock_settings();
  const json& app = guard->app;
  if (!app.is_object()) return std::nullopt;
  auto it = app.find(key);
  if (it == app.end()) return std::nullopt;
  return *it;
}

json setting_value_or_null(std::string_view key) {
  auto v = settings_lookup(key);
  return v ? std::move(*v) : json(nullptr);
}

void load_settings() {
  const auto path = data_file_path(kSettingsFile);
  Settings loaded = default_settings();
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(path, ec);
  if (!ec && st.type() != std::filesystem::file_type::not_found) {
    std::string reason;
    auto text = read_whole_file(path);
    if (!text) {
      reason = text.error();
    } else if (!is_valid_utf8(*text)) {
      reason = "khong phai UTF-8";
    } else if (auto read = read_settings_text(*text); !read) {
      reason = read.error();
    } else {
      loaded = std::move(*read);
    }
    if (!reason.empty()) move_bad_file_aside(path, reason);
  }
  store_record(normalize_settings(std::move(loaded)));
}

namespace {

std::atomic<int> g_save_fault{0};

}  // namespace

namespace testing {
void set_settings_save_fault(int error_number) { g_save_fault.store(error_number); }
}  // namespace testing

Status save_settings(const Settings& s) {
  static std::atomic<unsigned> counter{0};
  std::lock_guard save(cell().save_mu);
  auto text = settings_file_text(s);
  if (!text) return save_failed(text.error());
  if (const int fault = g_save_fault.load(); fault != 0)
    return save_failed("settings.json.tmp: " + error_number_text(fault));
  ReplaceOptions options;
  options.temp_name = [] {
    return data_file_path(std::string(kSettingsTempFile) + "-" + std::to_string(::getpid()) + "-" +
                          std::to_string(counter++));
  };
  options.mode = 0644;
  if (auto failed = replace_file(data_file_path(kSettingsFile), *text, options)) {
    return save_failed((failed->step == ReplaceStep::temporary ? "settings.json.tmp: " : "settings.json: ") +
                       failed->text);
  }
  return {};
}

void remove_stale_settings_temporaries() {
  std::error_code ec;
  const std::string prefix = std::string(kSettingsTempFile);
  for (std::filesystem::directory_iterator it(data_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::error_code ec2;
    if (it->is_regular_file(ec2) && !ec2) std::filesystem::remove(it->path(), ec2);
  }
}

Result<Settings> settings_update(Shell& shell, const json& patch) {
  try {
    Settings next;
    Status saved;
    std::uint64_t event = 0;
    {
      std::lock_guard update(cell().update_mu);
      const Settings old = settings_snapshot();

      json merged = record_object(old);
      if (patch.is_object()) {
        for (auto it = patch.begin(); it != patch.end(); ++it) {
          if (it.key() == "app") {
            if (!it.value().is_object()) continue;
            json& app = merged["app"];
            for (auto a = it.value().begin(); a != it.value().end(); ++a) app[a.key()] = a.value();
          } else if (is_top_level_key(it.key())) {
            merged[it.key()] = it.value();
          }
        }
      }
      auto read = settings_from_json(merged);
      next = normalize_settings(read ? std::move(*read) : old);

      store_record(next);
      saved = save_settings(next);

      if (next.lang != old.lang) {
        set_language(next.lang);
        ignore_failure([&] { shell.refresh_tray_menu(); });
      }
      if (next.autostart != old.autostart) ignore_failure([&] { apply_autostart(shell); });
      ignore_failure([&] { event = cell().events.queue(shell, settings_json_text(next)); });
    }
    cell().events.emit_through(event);

    if (!saved) return std::move(saved).take_error();
    return next;
  } catch (const std::exception& e) {
    return err(std::string("cai dat loi: ") + e.what());
  }
}

void apply_autostart(Shell& shell) {
  const bool wanted = settings_snapshot().autostart;
  Status r;
  if (auto enabled = shell.autostart_enabled()) {
    if (wanted && !*enabled) {
      r = shell.autostart_enable();
    } else if (!wanted && *enabled) {
      r = shell.autostart_disable();
    }
  } else if (wanted) {
    r = shell.autostart_enable();
  }
  if (!r) write_log_line("LOI", "autostart loi: " + r.error());
}

namespace testing {
void reset_settings() {
  Settings d = default_settings();
  auto& c = cell().record;
  std::lock_guard lock(c.mu);
  std::swap(c.value, d);
  c.poisoned = false;
}
}  // namespace testing

}  // namespace vorn
