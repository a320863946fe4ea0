#include "engine/play/prepare.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "engine/state.h"
#include "engine/play/player.h"
#include "engine/win/win.h"

namespace vorn {
namespace {

const nlohmann::json* opt_member(const nlohmann::json& opts, const char* key) {
  if (!opts.is_object()) return nullptr;
  auto it = opts.find(key);
  return it == opts.end() ? nullptr : &*it;
}

bool opt_string_is(const nlohmann::json& opts, const char* key, const char* value) {
  const nlohmann::json* v = opt_member(opts, key);
  return v && v->is_string() && v->get_ref<const std::string&>() == value;
}

}  // namespace

bool opts_window_screen(const nlohmann::json& opts) { return opt_string_is(opts, "window", "screen"); }
bool opts_size_ok(const nlohmann::json& opts) {
  const nlohmann::json* v = opt_member(opts, "size");
  return v && v->is_boolean() && v->get<bool>();
}
bool opts_screen_fit(const nlohmann::json& opts) { return opt_string_is(opts, "screen", "fit"); }
bool opts_screen_keep(const nlohmann::json& opts) { return opt_string_is(opts, "screen", "keep"); }

bool plays_in_window_mode(const MacroFile& body, const nlohmann::json& opts) {
  return body.mode == "window" && body.win.has_value() && !opts_window_screen(opts);
}

std::string size_text(std::int32_t w, std::int32_t h) { return std::to_string(w) + "\xC3\x97" + std::to_string(h); }

std::string monitors_text(const MonList& mons) {
  std::string out;
  for (std::size_t i = 0; i < mons.size(); ++i) {
    if (i) out += " + ";
    std::uint32_t p = static_cast<std::uint32_t>(mons[i].dpi * 100u) / 96u;
    out += size_text(mons[i].w, mons[i].h) + " (" + std::to_string(p) + "%)";
  }
  return out;
}

bool monitors_match(const MonList& recorded, const MonList& present) {
  using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t>;
  auto keys = [](const MonList& l) {
    std::vector<Key> k;
    for (const Mon& m : l) k.emplace_back(m.x, m.y, m.w, m.h, m.dpi);
    std::sort(k.begin(), k.end());
    return k;
  };
  return keys(recorded) == keys(present);
}

bool window_size_matches(const Win& rec, const Win& now) {
  double m = static_cast<double>(now.dpi) / static_cast<double>(std::max<std::uint32_t>(rec.dpi, 1));
  double tw = std::max(0.03 * now.w, 8.0);
  double th = std::max(0.03 * now.h, 8.0);
  if (std::fabs(rec.w * m - now.w) > tw) return false;
  if (std::fabs(rec.h * m - now.h) > th) return false;
  return true;
}

Result<nlohmann::json> prepare_playback(Shell& shell, std::int64_t id, nlohmann::json opts, bool from_page) {
  auto loaded = load_macro(id);
  if (!loaded.ok()) return std::move(loaded).take_error();
  MacroRecord& macro = *loaded;
  if (macro.body.steps.empty()) return err("empty");
  if (engine_snapshot().state != kStateIdle) return err("busy");
  if (!macro.reviewed) return nlohmann::json{{"need", "review"}};

  if (plays_in_window_mode(macro.body, opts)) {
    const Win& rec = *macro.body.win;
    auto found = find_target_window(rec);
    if (!found) return nlohmann::json{{"need", "window"}, {"exe", rec.exe}};
    if (!opts_size_ok(opts) && !window_size_matches(rec, found->win)) {
      return nlohmann::json{{"need", "size"},
                            {"exe", rec.exe},
                            {"rec", size_text(rec.w, rec.h)},
                            {"now", size_text(found->win.w, found->win.h)}};
    }
  } else {
    MonList now = list_monitors();
    if (!opts_screen_fit(opts) && !opts_screen_keep(opts) && !monitors_match(macro.body.screen, now)) {
      return nlohmann::json{{"need", "screen"}, {"rec", monitors_text(macro.body.screen)}, {"now", monitors_text(now)}};
    }
  }

  std::string name = macro.body.name;
  if (auto begun = engine_begin(shell, kStateReady, id, name); !begun.ok()) return std::move(begun).take_error();
  PlayJob job{&shell, std::move(macro), std::move(opts), id, from_page};
  if (auto spawned = spawn_player_thread(std::move(job)); !spawned.ok()) {
    // The engine left idle for "ready": without a player nothing would bring it back.
    return_to_idle(shell, "error");
    return err("error");
  }
  return nlohmann::json{{"ok", true}};
}

void play_from_hotkey(Shell& shell, std::int64_t id) {
  // Runs as the whole body of a hotkey's play thread: nothing may leave it.
  try {
    auto answer = prepare_playback(shell, id, nlohmann::json::object(), false);
    nlohmann::json ask;
    if (!answer.ok()) {
      ask = {{"need", "error"}, {"err", answer.error()}};
    } else if (answer->is_object() && answer->contains("need") && (*answer)["need"].is_string()) {
      ask = *answer;
    } else {
      return;
    }
    bring_back_main_window(shell);
    shell.emit("macro-need", nlohmann::json{{"id", id}, {"ask", ask}});
  } catch (...) {
  }
}

}  // namespace vorn
