#include "platform/bridge/bridge.h"

#include "platform/config/app_config.h"
#include "common/json_reader.h"
#include "common/log.h"

namespace vorn::bridge {

using json = nlohmann::json;

std::string text_body(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// The page mark of a message, when it is one: up to 64 letters and digits.
std::string page_mark(const json& msg) {
  auto it = msg.find("page");
  if (it == msg.end() || !it->is_string()) return {};
  const std::string& mark = it->get_ref<const std::string&>();
  if (mark.empty() || mark.size() > 64) return {};
  for (char c : mark)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
  return mark;
}

// The message's top object with its plain members only; every container below it is skipped as
// it is read (the parser itself keeps no call stack).
json top_members(std::string_view text) {
  const json::parser_callback_t keep = [](int depth, json::parse_event_t event, json&) {
    if (depth == 0) return true;
    return depth == 1 && event != json::parse_event_t::object_start && event != json::parse_event_t::array_start;
  };
  return json::parse(text.begin(), text.end(), keep, false);
}

// The integer "id" of a message's top object.
std::optional<long long> id_of(const json& msg) {
  if (!msg.is_object()) return std::nullopt;
  auto id = msg.find("id");
  if (id == msg.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<long long>();
}

}  // namespace

std::optional<long long> call_id(std::string_view text) { return id_of(top_members(text)); }

Message read_message(std::string_view text) {
  Message m;
  auto answer = [&m](bool ok, std::string body) {
    m.kind = Message::Kind::answer;
    m.ok = ok;
    m.body = std::move(body);
    return m;
  };
  if (json_text_nesting(text) > kMaxTextNesting) {
    const json top = top_members(text);
    auto id = id_of(top);
    if (!id) return m;
    m.id = *id;
    m.page = page_mark(top);
    return answer(false, text_body(kTooDeepText));
  }
  json msg = json::parse(text.begin(), text.end(), nullptr, false);
  if (!msg.is_object()) return m;
  auto id_it = msg.find("id");
  auto cmd_it = msg.find("cmd");
  if (id_it == msg.end() || !id_it->is_number_integer() || cmd_it == msg.end() || !cmd_it->is_string()) return m;
  m.id = id_it->get<long long>();
  m.page = page_mark(msg);
  m.cmd = cmd_it->get<std::string>();
  if (auto args = msg.find("args"); args != msg.end())
    m.args = std::move(*args);
  else
    m.args = json::object();

  if (!is_shell_operation(m.cmd)) {
    m.kind = Message::Kind::command;
    return m;
  }
  if (!shell_operation_allowed(m.cmd)) return answer(false, text_body(shell_operation_denied_text(m.cmd)));
  if (m.cmd == "shell:listen")
    return answer(true, m.args.is_object() && m.args.contains("handler") ? m.args["handler"].dump() : "0");
  if (m.cmd == "shell:unlisten") return answer(true, "null");
  if (m.cmd == "shell:start_drag") {
    m.kind = Message::Kind::start_drag;
    return m;
  }
  if (m.cmd == "shell:toggle_maximize") {
    m.kind = Message::Kind::toggle_maximize;
    return m;
  }
  return answer(false, text_body(shell_operation_denied_text(m.cmd)));
}

std::string reply_script(long long id, bool ok, std::string_view value, std::string_view page) {
  // The mark is letters and digits only (page_mark): it stands in the quotes as it is.
  const std::string tail = page.empty() ? std::string("'))") : "'),\"" + std::string(page) + "\")";
  std::string script = "window.__vorn_reply&&__vorn_reply(" + std::to_string(id) + (ok ? ",true," : ",false,");
  script.reserve(script.size() + value.size() + value.size() / 16 + 16 + tail.size());
  script += "JSON.parse('";
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const char* esc = c == '\\' ? "\\\\" : c == '\'' ? "\\'" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
    if (!esc) continue;
    script.append(value, run, i - run);
    script += esc;
    run = i + 1;
  }
  script.append(value, run, std::string_view::npos);
  script += tail;
  return script;
}

std::string event_script(std::string_view event, std::string_view payload) {
  std::string script = "window.__vorn_emit&&__vorn_emit(" + text_body(event) + ",";
  script += payload;
  script += ")";
  return script;
}

std::string page_script(const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  static constexpr std::string_view kKey = "/core/bridge.js";
  std::optional<std::string> script = lookup ? lookup(kKey) : std::nullopt;
  if (!script || script->empty()) {
    write_log_line("LOI", "khong co ma cau noi " + std::string(kKey) + ": cac trang khong goi duoc lenh nao");
    return {};
  }
  return std::move(*script);
}

}  // namespace vorn::bridge
