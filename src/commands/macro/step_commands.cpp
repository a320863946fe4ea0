// macro_get and the step editing commands: macro_step_add, macro_step_del, macro_step_set.
#include "commands/macro/edit.h"
#include "commands/macro/handlers.h"
#include "store/model/summary.h"
#include "store/model/validate.h"
#include "store/db.h"

namespace vorn {

namespace {

std::function<void()>& after_step_save_hook() {
  static std::function<void()> hook;
  return hook;
}

// The answer of an edit that has been saved: the meta after the save and the summary of the
// edited step (null for a deletion). Another edit may land between the save and the meta's read;
// `rev`, `n` and `dur` are therefore those of the list this edit saved, so the page's next edit
// is refused as stale instead of being applied to steps it has not seen.
Result<nlohmann::json> edit_answer(std::int64_t id, MacroRecord& saved, nlohmann::json step) {
  if (auto& hook = after_step_save_hook()) hook();
  auto meta = load_macro_meta(id);
  if (!meta.ok()) return std::move(meta).take_error();
  saved.rev += 1;
  const nlohmann::json own = meta_from_record(id, saved);
  for (const char* member : {"rev", "n", "dur"}) meta.value()[member] = own[member];
  nlohmann::json out = nlohmann::json::object();
  out["meta"] = std::move(meta.value());
  out["step"] = std::move(step);
  return out;
}

Result<nlohmann::json> step_add(std::int64_t id, std::int64_t rev, std::uint64_t i, const std::string& kind,
                                const nlohmann::json& val) {
  auto loaded = load_macro(id);
  if (!loaded.ok()) return std::move(loaded).take_error();
  auto& macro = loaded.value();
  if (rev != macro.rev) return err(std::string(kErrStale));
  auto& steps = macro.body.steps;
  if (i > steps.size()) return err(std::string(kErrStale));
  auto act = build_edit_act(kind, val);
  if (!act.ok()) return std::move(act).take_error();
  steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(i), Step{0, std::move(act.value())});
  if (auto code = validate_steps(steps)) return err(*code);
  if (auto saved = save_steps(id, rev, steps); !saved.ok()) return std::move(saved).take_error();
  auto summary = step_summary_at(steps, static_cast<std::size_t>(i), summary_origin(macro));
  return edit_answer(id, macro, std::move(summary));
}

Result<nlohmann::json> step_del(std::int64_t id, std::int64_t rev, std::uint64_t i) {
  auto loaded = load_macro(id);
  if (!loaded.ok()) return std::move(loaded).take_error();
  auto& macro = loaded.value();
  auto& steps = macro.body.steps;
  if (rev != macro.rev || i >= steps.size()) return err(std::string(kErrStale));
  steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
  if (auto code = validate_steps(steps)) return err(*code);
  if (auto saved = save_steps(id, rev, steps); !saved.ok()) return std::move(saved).take_error();
  return edit_answer(id, macro, nullptr);
}

Result<nlohmann::json> step_set(std::int64_t id, std::int64_t rev, std::uint64_t i, const nlohmann::json& val) {
  auto loaded = load_macro(id);
  if (!loaded.ok()) return std::move(loaded).take_error();
  auto& macro = loaded.value();
  auto& steps = macro.body.steps;
  if (rev != macro.rev || i >= steps.size()) return err(std::string(kErrStale));
  auto& step = steps[static_cast<std::size_t>(i)];
  std::string_view kind;
  if (step.a.is<Act::Wait>())
    kind = "wait";
  else if (step.a.is<Act::Text>())
    kind = "text";
  else if (const auto* keys = step.a.get_if<Act::Keys>(); keys && keys->txt)
    kind = "text";
  else
    return err(std::string(kBadStep));
  auto act = build_edit_act(kind, val);
  if (!act.ok()) return std::move(act).take_error();
  step.a = std::move(act.value());  // the wait before it stays
  if (auto code = validate_steps(steps)) return err(*code);
  if (auto saved = save_steps(id, rev, steps); !saved.ok()) return std::move(saved).take_error();
  auto summary = step_summary_at(steps, static_cast<std::size_t>(i), summary_origin(macro));
  return edit_answer(id, macro, std::move(summary));
}

}  // namespace

namespace testing {
void set_after_step_save_hook(std::function<void()> hook) { after_step_save_hook() = std::move(hook); }
}  // namespace testing

namespace {

// The answer of macro_get written straight to text, exactly as the DOM {"meta", "steps"} would
// dump (its members in name order). Nothing when a text of a step is not well-formed UTF-8:
// the DOM's writer then gives the refusal.
std::optional<std::string> macro_get_text(std::int64_t id, const MacroRecord& macro) {
  // The meta comes from the same read as the steps: its rev, n and dur belong to them.
  auto meta = write_json_text(meta_from_record(id, macro));
  if (!meta.ok()) return std::nullopt;
  const Origin origin = summary_origin(macro);
  const auto& steps = macro.body.steps;
  std::string out;
  out.reserve(meta.value().size() + 24 + steps.size() * 64);
  out += "{\"meta\":";
  out += meta.value();
  out += ",\"steps\":[";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i) out.push_back(',');
    if (!append_step_summary(out, steps[i], origin.x, origin.y)) return std::nullopt;
  }
  out += "]}";
  return out;
}

}  // namespace

void handle_macro_get(CommandCall& call) {
  VORN_ARG(id, integer, call, "id");
  auto loaded = load_macro(id);
  if (!loaded.ok()) {
    call.responder.reject(loaded.error());
    return;
  }
  const auto& macro = loaded.value();
  if (auto text = macro_get_text(id, macro)) {
    call.responder.resolve_text(std::move(*text));
    return;
  }
  const Origin origin = summary_origin(macro);
  nlohmann::json steps = nlohmann::json::array();
  for (const auto& s : macro.body.steps) steps.push_back(step_summary_text(s, origin.x, origin.y));
  nlohmann::json out = nlohmann::json::object();
  out["meta"] = meta_from_record(id, macro);
  out["steps"] = std::move(steps);
  reply_json(call.responder, out);
}

void handle_macro_step_add(CommandCall& call) {
  VORN_ARG(id, integer, call, "id");
  VORN_ARG(rev, integer, call, "rev");
  VORN_ARG(i, index, call, "i");
  VORN_ARG(kind, text, call, "kind");
  VORN_ARG(val, any, call, "val");
  reply_json(call.responder, step_add(id, rev, i, kind, val));
}

void handle_macro_step_del(CommandCall& call) {
  VORN_ARG(id, integer, call, "id");
  VORN_ARG(rev, integer, call, "rev");
  VORN_ARG(i, index, call, "i");
  reply_json(call.responder, step_del(id, rev, i));
}

void handle_macro_step_set(CommandCall& call) {
  VORN_ARG(id, integer, call, "id");
  VORN_ARG(rev, integer, call, "rev");
  VORN_ARG(i, index, call, "i");
  VORN_ARG(val, any, call, "val");
  reply_json(call.responder, step_set(id, rev, i, val));
}

}  // namespace vorn
