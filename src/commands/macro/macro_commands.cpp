// macro_overview, macro_hotkey_hold, macro_play, and the commands that edit a macro as a whole:
// macro_update, macro_reviewed, macro_dup, macro_delete, macro_hotkey.
#include "commands/macro/edit.h"
#include "commands/macro/handlers.h"
#include "engine/hook.h"
#include "engine/platform.h"
#include "engine/play/prepare.h"
#include "engine/state.h"
#include "engine/guard/hotkey_text.h"
#include "engine/hotkey/hotkeys.h"
#include "store/db.h"
#include "settings/settings_store.h"

#include <cmath>

namespace vorn {

namespace {

nlohmann::json engine_state_object(const EngineState& s) {
  nlohmann::json o = nlohmann::json::object();
  o["state"] = s.state;
  o["id"] = s.id;
  o["name"] = s.name;
  o["left"] = s.left;
  o["t0"] = s.t0;
  o["run"] = s.run;
  o["reps"] = s.reps;
  o["step"] = s.step;
  o["steps"] = s.steps;
  o["why"] = s.why;
  return o;
}

// Only a failed list read makes the whole answer fail. The parts are read one after another, so
// the engine state can be slightly newer than the list.
Result<nlohmann::json> overview() {
  auto list = list_macros();
  if (!list.ok()) return std::move(list).take_error();
  nlohmann::json out = nlohmann::json::object();
  out["list"] = nlohmann::json(std::move(list.value()));
  out["state"] = engine_state_object(engine_snapshot());
  auto current = current_macro_id(setting_value_or_null("current"));
  out["current"] = current ? nlohmann::json(*current) : nlohmann::json(nullptr);
  out["hotkeys"] = hotkey_status_json();
  return out;
}

// A JSON integer within [lo, hi] written without fraction or exponent.
std::optional<std::int64_t> int_in(const nlohmann::json& v, std::int64_t lo, std::int64_t hi) {
  std::int64_t x = 0;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // `hi` must not be negative, or this cast would turn it into a huge bound. Testing before the
    // narrowing keeps values above the signed range from wrapping into it.
    if (u > static_cast<std::uint64_t>(hi)) return std::nullopt;
    x = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    x = v.get<std::int64_t>();
  } else {
    // Fractional numbers end here too: 5 is accepted but 5.0 is not.
    return std::nullopt;
  }
  if (x < lo || x > hi) return std::nullopt;
  return x;
}

// Turning other types into "" lets each caller's own rule decide: a colour or icon is then
// unknown, a name is missing and a hotkey is cleared.
std::string text_or_empty(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

void reregister_hotkeys(Shell* shell) {
  if (shell) spawn_hotkey_worker(*shell, false);
}

Error fail(std::string_view code) { return err(std::string(code)); }

// One member of a macro_update patch: checks it and writes its column.
Status apply_member(Shell* shell, std::int64_t id, const MacroRecord& macro, const std::string& key,
                    const nlohmann::json& value) {
  if (key == "color") {
    auto s = text_or_empty(value);
    if (!is_color_name(s)) return fail(kErrBad);
    return set_macro_column(id, MacroColumn::color, SqlValue(s));
  }
  if (key == "gap") {
    // The limits for gap, reps and speed repeat those of accept_import_document; a change to one
    // side needs the same change on the other.
    auto g = int_in(value, 0, 3'600'000);
    if (!g) return fail(kErrBad);
    return set_macro_column(id, MacroColumn::gap, SqlValue(*g));
  }
  if (key == "hotkey") {
    auto s = text_or_empty(value);
    // Empty text removes the hotkey, so it skips both the parser and the conflict test.
    if (!s.empty()) {
      if (!parse_hotkey_text(s).valid) return fail(kErrHotkeyBad);
      // The macro's own binding is left out, so that saving its present hotkey again does not
      // count as a duplicate.
      auto used = hotkey_in_use(s, std::to_string(id));
      if (!used.ok()) return std::move(used).take_error();
      if (used.value()) return fail(kErrHotkeyDup);
    }
    auto written = set_macro_column(id, MacroColumn::hotkey, SqlValue(s));
    if (!written.ok()) return written;
    // Runs only after the column is written; a refused or failed change leaves the registration
    // alone.
    reregister_hotkeys(shell);
    return {};
  }
  if (key == "icon") {
    auto s = text_or_empty(value);
    if (!is_icon_name(s)) return fail(kErrBad);
    return set_macro_column(id, MacroColumn::icon, SqlValue(s));
  }
  if (key == "mode") {
    auto s = text_or_empty(value);
    if (s == "window") {
      // Looks at the record loaded before the patch began. A window cannot be supplied by the
      // patch itself, since there is no member for it.
      if (!macro.body.win) return fail(kErrNoWin);
    } else if (s != "screen") {
      return fail(kErrBad);
    }
    return set_macro_column(id, MacroColumn::mode, SqlValue(s));
  }
  if (key == "name") {
    auto s = clean_macro_name(text_or_empty(value));
    if (s.empty()) return fail(kErrName);
    return set_macro_column(id, MacroColumn::name, SqlValue(s));
  }
  if (key == "reps") {
    auto r = int_in(value, 0, 100'000);
    if (!r) return fail(kErrBad);
    return set_macro_column(id, MacroColumn::reps, SqlValue(*r));
  }
  if (key == "speed") {
    if (!value.is_number()) return fail(kErrBad);
    const double d = value.get<double>();
    // NaN fails every comparison here and is refused along with the infinities.
    if (!(d == 0.0 || (std::isfinite(d) && d >= 0.5 && d <= 10.0))) return fail(kErrBad);
    return set_macro_column(id, MacroColumn::speed, SqlValue(d));
  }
  return fail(kErrBad);
}

Result<nlohmann::json> update(Shell* shell, std::int64_t id, const nlohmann::json& patch) {
  auto loaded = load_macro(id);
  if (!loaded.ok()) return std::move(loaded).take_error();
  if (!patch.is_object()) return fail(kErrBad);
  // The object keeps its members in byte order of their names: that is the order they apply in.
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    // Each member is written on its own, and the first failure ends the loop with the earlier ones
    // already stored. With {"color": "c-blue", "reps": -1} the colour is saved and the answer is
    // "bad".
    auto applied = apply_member(shell, id, loaded.value(), it.key(), it.value());
    if (!applied.ok()) return std::move(applied).take_error();
  }
  // Read again from the store, because `loaded` still holds the values from before the patch.
  return load_macro_meta(id);
}

Result<nlohmann::json> reviewed(std::int64_t id) {
  if (auto w = set_macro_column(id, MacroColumn::reviewed, true); !w.ok()) return std::move(w).take_error();
  return load_macro_meta(id);
}

Result<nlohmann::json> dup(std::int64_t id, const std::string& name) {
  auto loaded = load_macro(id);
  if (!loaded.ok()) return std::move(loaded).take_error();
  auto& macro = loaded.value();
  auto cleaned = clean_macro_name(name);
  // A name that cleans to nothing keeps the original's name.
  if (!cleaned.empty()) macro.body.name = std::move(cleaned);
  // Only the body and the reviewed flag are handed on. The hotkey sits outside the body, so the
  // copy does not take over a key that is already in use.
  auto new_id = insert_macro(macro.body, macro.reviewed);
  if (!new_id.ok()) return std::move(new_id).take_error();
  return nlohmann::json(new_id.value());
}

Result<nlohmann::json> remove(Shell* shell, std::int64_t id) {
  const auto snap = engine_snapshot();
  // Refuses only the macro the engine is busy with; others can be deleted during a run.
  if (snap.state != kStateIdle && snap.id == id) return fail(kErrBusy);
  bool had_hotkey = false;
  // The hotkey has to be looked up while the row still exists. A failed load is not reported here:
  // it counts as no hotkey, and delete_macro gives the verdict.
  if (auto probe = load_macro(id); probe.ok()) had_hotkey = !probe.value().hotkey.empty();
  if (auto d = delete_macro(id); !d.ok()) return std::move(d).take_error();
  if (had_hotkey) reregister_hotkeys(shell);
  return nlohmann::json(nullptr);
}

// The hotkey text of what the keyboard holds down now: the modifiers in the order Ctrl, Alt,
// Shift, Win and the first key that a hotkey can have (a letter, a digit, F1-F24); null without
// such a key. A picker asks for it when another program's global shortcut took the key press
// (its grab takes the focus from the page, which never sees the key).
// The long-lived keyboard source answers with one request on its own connection.
nlohmann::json held_hotkey_text() {
  auto platform = current_platform();
  if (!platform || !platform->keyboard) return nullptr;
  std::uint8_t mods = 0;
  std::uint16_t key = 0;
  // The scan goes on after a key is found, because a modifier may come later in the list. With
  // Ctrl, A and B reported in that order, the result holds Ctrl and A; B is ignored.
  for (std::uint16_t vk : platform->keyboard->keys_down_now()) {
    mods = static_cast<std::uint8_t>(mods | modifier_bit_of_vk(vk));
    if (key == 0 && !hotkey_key_name(vk).empty()) key = vk;
  }
  // Modifiers alone do not make a hotkey.
  if (key == 0) return nullptr;
  return hotkey_text(mods, key);
}

Result<nlohmann::json> set_fixed_hotkey(Shell* shell, const std::string& which, const std::string& key) {
  const char* setting = nullptr;
  if (which == "play")
    setting = "hotPlay";
  else if (which == "rec")
    setting = "hotRec";
  else
    return fail(kErrBad);
  // Unlike a macro's hotkey, empty text has no branch of its own here and must get past the parser
  // like any other.
  if (!parse_hotkey_text(key).valid) return fail(kErrHotkeyBad);
  // `which` doubles as the binding id to leave out, so giving "play" its present key again is no
  // conflict, while the key held by "rec" is.
  auto used = hotkey_in_use(key, which);
  if (!used.ok()) return std::move(used).take_error();
  if (used.value()) return fail(kErrHotkeyDup);
  // Builds a nested patch that names just one setting, for example {"app": {"hotPlay": key}}.
  nlohmann::json patch = {{"app", {{setting, key}}}};
  auto updated = settings_update(*shell, patch);
  // The new key is in force in memory either way: register what is in force.
  reregister_hotkeys(shell);
  // The error is passed on only after the registration above, so a failed update still reaches the
  // caller.
  if (!updated.ok()) return std::move(updated).take_error();
  return nlohmann::json(nullptr);
}

}  // namespace

// Does not test whether `key` itself is valid; callers parse it first and refuse a bad one.
Result<bool> hotkey_in_use(const std::string& key, const std::string& exclude) {
  const HotkeySpec wanted = parse_hotkey_text(key);
  auto bindings = load_hotkey_bindings();
  if (!bindings.ok()) return std::move(bindings).take_error();
  for (const auto& b : bindings.value()) {
    if (b.id == exclude) continue;
    const HotkeySpec other = parse_hotkey_text(b.hotkey);
    // A stored text that does not parse cannot clash with anything, so it is skipped instead of
    // failing the search.
    if (!other.valid) continue;
    // Comparing modifiers and key, not the texts, finds a clash even when the same combination is
    // spelled differently.
    if (other.mods == wanted.mods && other.key == wanted.key) return true;
  }
  return false;
}

void handle_macro_overview(CommandCall& call) { reply_json(call.responder, overview()); }

void handle_macro_hotkey_hold(CommandCall& call) {
  VORN_ARG(on, boolean, call, "on");
  // reregister_hotkeys makes this same call with false, so switching the hold off and registering
  // anew are one request to the worker.
  spawn_hotkey_worker(*call.shell, on);
  reply_null(call.responder);
}

void handle_macro_update(CommandCall& call) {
  VORN_ARG(id, integer, call, "id");
  VORN_ARG(patch, any, call, "patch");
  reply_json(call.responder, update(call.shell, id, patch));
}

void handle_macro_reviewed(CommandCall& call) {
  VORN_ARG(id, integer, call, "id");
  reply_json(call.responder, reviewed(id));
}

void handle_macro_dup(CommandCall& call) {
  VORN_ARG(id, integer, call, "id");
  VORN_ARG(name, text, call, "name");
  reply_json(call.responder, dup(id, name));
}

void handle_macro_delete(CommandCall& call) {
  VORN_ARG(id, integer, call, "id");
  reply_json(call.responder, remove(call.shell, id));
}

void handle_macro_hotkey(CommandCall& call) {
  VORN_ARG(which, text, call, "which");
  VORN_ARG(key, text, call, "key");
  reply_json(call.responder, set_fixed_hotkey(call.shell, which, key));
}

void handle_macro_hotkey_down(CommandCall& call) { reply_json(call.responder, held_hotkey_text()); }

void handle_macro_play(CommandCall& call) {
  VORN_ARG(id, integer, call, "id");
  VORN_ARG(opts, optional_any, call, "opts");
  // Missing options become an empty object, so prepare_playback gets a JSON value in either case.
  nlohmann::json options = opts ? std::move(*opts) : nlohmann::json::object();
  reply_json(call.responder, prepare_playback(*call.shell, id, std::move(options), true));
}

}  // namespace vorn
