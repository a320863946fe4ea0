// macro_record, macro_test, and the state commands that only touch the engine: macro_state,
// macro_stop, macro_continue.
#include "commands/macro/handlers.h"
#include "engine/hook.h"
#include "engine/platform.h"
#include "engine/state.h"
#include "vocab/winmon.h"
#include "settings/settings_store.h"

#include <limits>

namespace vorn {

namespace {

// A feed item as a 32-bit number: a non-negative integer within signed 64 bits or a negative
// one gives its low 32 bits; anything else (a fraction, a non-number, a missing item, an
// integer above the signed 64-bit range) gives 0.
std::uint32_t item_u32(const nlohmann::json& ev, std::size_t k) {
  if (k >= ev.size()) return 0;
  const auto& v = ev[k];
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return static_cast<std::uint32_t>(u);
  }
  if (v.is_number_integer()) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.get<std::int64_t>()));
  return 0;
}
std::int32_t item_i32(const nlohmann::json& ev, std::size_t k) { return static_cast<std::int32_t>(item_u32(ev, k)); }
bool item_bool(const nlohmann::json& ev, std::size_t k) {
  return k < ev.size() && ev[k].is_boolean() && ev[k].get<bool>();
}

// One feed element as the hook procedures would have made it.
HookEvent feed_event(const nlohmann::json& element) {
  static const nlohmann::json kEmpty = nlohmann::json::array();
  const nlohmann::json& ev = element.is_array() ? element : kEmpty;
  const std::uint32_t ms = item_u32(ev, 0);
  const std::string kind = (ev.size() > 1 && ev[1].is_string()) ? ev[1].get<std::string>() : std::string();
  if (kind == "move") return HookEvent::move_at(ms, item_i32(ev, 2), item_i32(ev, 3));
  if (kind == "btn")
    return HookEvent::button_at(ms, static_cast<std::uint8_t>(item_u32(ev, 2) & 0xFF), item_bool(ev, 3),
                                item_i32(ev, 4), item_i32(ev, 5), item_bool(ev, 6));
  if (kind == "wheel")
    return HookEvent::wheel_at(ms, item_i32(ev, 2), item_i32(ev, 3), item_i32(ev, 4), HookWheelAxis::vertical);
  return HookEvent::key_at(ms, static_cast<std::uint16_t>(item_u32(ev, 2) & 0xFFFF), item_bool(ev, 3), 0, false);
}

// The optional window of an "env" member: the Win it reads as, or none when it is null or does
// not read.
std::optional<Win> env_window(const nlohmann::json& v) {
  auto read = read_win_json_value(v);
  if (!read.ok()) return std::nullopt;
  return read.value();
}

void test_env(TestControl& control, const nlohmann::json& arg) {
  static const nlohmann::json kEmptyObject = nlohmann::json::object();
  const nlohmann::json& a = arg.is_object() ? arg : kEmptyObject;

  std::optional<MonList> screens;
  if (auto it = a.find("screens"); it != a.end() && it->is_array()) {
    try {
      auto list = parse_mon_json(it->dump());
      if (list.ok()) screens = std::move(list.value());
    } catch (...) {
      // Not writable as text: the screens stay.
    }
  }
  std::optional<std::optional<Win>> front, found;
  if (auto it = a.find("front"); it != a.end()) front = env_window(*it);
  if (auto it = a.find("found"); it != a.end()) found = env_window(*it);
  bool locked = false;
  if (auto it = a.find("locked"); it != a.end() && it->is_boolean()) locked = it->get<bool>();
  control.set_desk(std::move(screens), std::move(front), std::move(found), locked);
}

nlohmann::json test_log(TestControl& control) {
  nlohmann::json out = nlohmann::json::array();
  for (auto& l : control.take_log()) out.push_back(std::move(l));
  return out;
}

}  // namespace

void handle_macro_state(CommandCall& call) {
  try {
    reply_written(call.responder, write_engine_state_json(engine_snapshot()));
  } catch (const std::exception& e) {
    call.responder.reject(e.what());
  }
}

void handle_macro_stop(CommandCall& call) {
  raise_stop_request();
  reply_null(call.responder);
}

void handle_macro_continue(CommandCall& call) {
  raise_continue_request();
  reply_null(call.responder);
}

void handle_macro_record(CommandCall& call) {
  auto warned = settings_lookup("warned");
  if (!warned || !warned->is_boolean() || !warned->get<bool>()) {
    call.responder.reject("warn");
    return;
  }
  auto started = spawn_record_worker(*call.shell);
  if (!started.ok()) {
    call.responder.reject(started.error());
    return;
  }
  reply_null(call.responder);
}

void handle_macro_test(CommandCall& call) {
  VORN_ARG(cmd, text, call, "cmd");
  VORN_ARG(arg, any, call, "arg");
  auto platform = current_platform();
  TestControl* control = platform ? platform->test_control.get() : nullptr;
  if (control == nullptr) {
    call.responder.reject("chi dung khi test");
    return;
  }
  if (cmd == "env") {
    test_env(*control, arg);
  } else if (cmd == "log") {
    reply_json(call.responder, test_log(*control));
    return;
  } else if (cmd == "feed") {
    if (arg.is_array())
      for (const auto& element : arg) queue_hook_event(feed_event(element));
  } else if (cmd == "mouse") {
    static const nlohmann::json kEmpty = nlohmann::json::array();
    const auto& a = arg.is_array() ? arg : kEmpty;
    on_mouse_event(item_i32(a, 0), item_i32(a, 1));
  } else if (cmd == "key") {
    static const nlohmann::json kEmpty = nlohmann::json::array();
    const auto& a = arg.is_array() ? arg : kEmpty;
    on_key_event(static_cast<std::uint16_t>(item_u32(a, 0) & 0xFFFF), item_bool(a, 1));
  } else if (cmd == "hotkey") {
    // Pressed and let go, as the global-shortcut facility reports it (without a server stamp).
    std::string text = arg.is_string() ? arg.get<std::string>() : std::string();
    engine_hotkey_event(*call.shell, text, true);
    engine_hotkey_event(*call.shell, text, false);
  } else {
    call.responder.reject("?");
    return;
  }
  reply_null(call.responder);
}

}  // namespace vorn
