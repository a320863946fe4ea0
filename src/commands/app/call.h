#pragma once
// One page command as the dispatcher and the handlers see it: the name, the JSON arguments, the
// calling window, the application handle and the responder through which exactly one answer
// goes back. Also the decoding of the declared argument kinds and `reply_json`.
//
// Header only, so that both command libraries (the macro commands and the shell's own) share it
// without depending on each other.
#include "common/result.h"
#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

namespace vorn {

// An answer as it reaches the page: on success `body` is compact JSON text (the resolution of
// the page's call), on failure it is the failure text (the rejection).
struct CommandAnswer {
  bool ok = false;
  std::string body;
};

// Takes one answer; later answers are dropped. Copies share the same once-flag, so a call that
// is moved into a task still answers once.
class Responder {
 public:
  using Sink = std::function<void(CommandAnswer)>;

  Responder() = default;
  explicit Responder(Sink sink) : s_(std::make_shared<State>()) { s_->sink = std::move(sink); }

  // Success with a JSON text that is already written (compact).
  void resolve_text(std::string json_text) { send(CommandAnswer{true, std::move(json_text)}); }
  // Failure with a text.
  void reject(std::string text) { send(CommandAnswer{false, std::move(text)}); }

  bool answered() const { return !s_ || s_->done.load(); }

 private:
  struct State {
    Sink sink;
    std::atomic<bool> done{false};
  };
  void send(CommandAnswer a) {
    if (!s_ || s_->done.exchange(true)) return;
    if (!s_->sink) return;
    try {
      s_->sink(std::move(a));
    } catch (...) {
      // The transport's own failure stays there; the caller has answered.
    }
  }
  std::shared_ptr<State> s_;
};

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::string window;      // label of the calling window; empty when the call came from no window
  Shell* shell = nullptr;  // the application handle; outlives every call
  Responder responder;
};

// How deeply arrays and objects nest in a value (a scalar is 0), found without recursion, so that
// any value a page sends can be measured.
inline std::size_t json_depth(const nlohmann::json& v) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *node) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// Argument values nested deeper than this are refused before a handler copies or writes them
// (both recurse); no command needs more than a few levels. Members a command does not declare
// are never copied and do not count.
inline constexpr std::size_t kMaxArgDepth = 32;

// ---- argument decoding ----------------------------------------------------------------------
// Each reads the member of the same name from the arguments; a failure is the shell's own text,
// which names the argument and the command.
namespace args {

inline const nlohmann::json* member(const CommandCall& c, const char* name) {
  if (!c.args.is_object()) return nullptr;
  auto it = c.args.find(name);
  return it == c.args.end() ? nullptr : &*it;
}

inline std::string type_word(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "gia tri dung/sai";
    case nlohmann::json::value_t::string: return "chuoi";
    case nlohmann::json::value_t::number_integer: return v.get<std::int64_t>() < 0 ? "so nguyen am" : "so nguyen";
    case nlohmann::json::value_t::number_unsigned: return "so nguyen";
    case nlohmann::json::value_t::number_float: return "so thuc";
    case nlohmann::json::value_t::array: return "mang";
    case nlohmann::json::value_t::object: return "doi tuong";
    default: return "gia tri khac";
  }
}

inline Error missing(const CommandCall& c, const char* name) {
  return err("lenh `" + c.name + "`: thieu tham so `" + name + "`");
}
inline Error invalid(const CommandCall& c, const char* name, const char* wanted, const nlohmann::json& got) {
  return err("lenh `" + c.name + "`: tham so `" + name + "` khong hop le: can " + wanted + ", nhan " + type_word(got));
}

// A JSON integer within signed 64 bits.
inline Result<std::int64_t> integer(const CommandCall& c, const char* name) {
  const auto* v = member(c, name);
  if (!v) return missing(c, name);
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return err("lenh `" + c.name + "`: tham so `" + name + "` khong hop le: so nguyen vuot qua 64 bit co dau");
  }
  return invalid(c, name, "so nguyen 64 bit", *v);
}

// A JSON integer from 0 up.
inline Result<std::uint64_t> index(const CommandCall& c, const char* name) {
  const auto* v = member(c, name);
  if (!v) return missing(c, name);
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return invalid(c, name, "so nguyen tu 0", *v);
}

inline Result<std::string> text(const CommandCall& c, const char* name) {
  const auto* v = member(c, name);
  if (!v) return missing(c, name);
  if (v->is_string()) return v->get<std::string>();
  return invalid(c, name, "chuoi", *v);
}

inline Result<bool> boolean(const CommandCall& c, const char* name) {
  const auto* v = member(c, name);
  if (!v) return missing(c, name);
  if (v->is_boolean()) return v->get<bool>();
  return invalid(c, name, "true hoac false", *v);
}

// A value nested too deeply is refused before it is copied (copying and writing recurse).
inline Error too_deep(const CommandCall& c, const char* name) {
  return err("lenh `" + c.name + "`: tham so `" + name + "` khong hop le: long nhau qua sau");
}

// Any JSON value, null included.
inline Result<nlohmann::json> any(const CommandCall& c, const char* name) {
  const auto* v = member(c, name);
  if (!v) return missing(c, name);
  if (json_depth(*v) > kMaxArgDepth) return too_deep(c, name);
  return *v;
}

// A string; a missing member or null gives no value.
inline Result<std::optional<std::string>> optional_text(const CommandCall& c, const char* name) {
  const auto* v = member(c, name);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (v->is_string()) return std::optional<std::string>{v->get<std::string>()};
  return invalid(c, name, "chuoi hoac null", *v);
}

// Any value; a missing member or null gives no value.
inline Result<std::optional<nlohmann::json>> optional_any(const CommandCall& c, const char* name) {
  const auto* v = member(c, name);
  if (!v || v->is_null()) return std::optional<nlohmann::json>{};
  if (json_depth(*v) > kMaxArgDepth) return too_deep(c, name);
  return std::optional<nlohmann::json>{*v};
}

}  // namespace args

// ---- answers --------------------------------------------------------------------------------

// Writes a JSON value as compact text. The writer refuses texts that are not valid UTF-8; its
// message is then the failure.
inline Result<std::string> write_json_text(const nlohmann::json& v) {
  try {
    return v.dump();
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// Answers a handler's result: a failure unchanged, a JSON value as compact text.
inline void reply_json(Responder& r, const Result<nlohmann::json>& result) {
  if (!result.ok()) {
    r.reject(result.error());
    return;
  }
  auto text = write_json_text(result.value());
  if (text.ok())
    r.resolve_text(std::move(text.value()));
  else
    r.reject(text.error());
}

// Answers a record that has a writer of its own (its member order is the writer's).
inline void reply_written(Responder& r, const Result<std::string>& written) {
  if (written.ok())
    r.resolve_text(written.value());
  else
    r.reject(written.error());
}

inline void reply_null(Responder& r) { r.resolve_text("null"); }

// Decodes an argument into `var` or answers the decoding failure and returns from the handler.
#define VORN_ARG(var, kind, call, name)                \
  auto var##_arg = ::vorn::args::kind((call), (name)); \
  if (!var##_arg.ok()) {                               \
    (call).responder.reject(var##_arg.error());        \
    return;                                            \
  }                                                    \
  auto var = std::move(var##_arg.value())

}  // namespace vorn
