#pragma once
// The page bridge's native half without any toolkit: what a page message asks for, the
// permission check of the shell's own operations, and the scripts that hand answers and events
// to the page. The desktop shell (src/platform/gtk) receives the messages and runs the scripts.
//
// A page message is JSON text {id, page, cmd, args} (renderer/core/bridge.js): call ids start at
// 1 in every page load, and `page` is the load's own random mark. The answer to call `id` runs
// `__vorn_reply(id, ok, value, page)` in the page, which takes it only when the mark is its own
// (an answer of an earlier load of the page never settles a call of the present one); an event
// runs `__vorn_emit(event, payload)`.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::bridge {

// The error a call with arguments nested too deep gets.
inline constexpr const char* kTooDeepText = "tham so long nhau qua sau";

// What the shell does with one message.
struct Message {
  enum class Kind {
    ignore,           // not a call (no object, no integer id, no text cmd): dropped unanswered
    answer,           // answered at once with `ok` and `body`
    command,          // a page command for the dispatcher: `cmd` with `args`
    start_drag,       // the window's move by the pointer; then answered with null
    toggle_maximize,  // then answered with null
  };
  Kind kind = Kind::ignore;
  long long id = 0;
  std::string page;  // the mark of the page load that sent it (letters and digits), or empty
  bool ok = false;
  std::string body;  // JSON text of the answer (Kind::answer)
  std::string cmd;
  nlohmann::json args;
};

// Reads one message. A message nested deeper than kMaxTextNesting (common/json_reader.h) is
// refused before anything builds or copies its value (copying it overflowed the stack); its call
// is answered with kTooDeepText when its id can be read. The shell's own operations
// ("shell:...", platform/config/app_config.h) outside the granted set are answered with the refusal;
// listening and unlistening to events are answered here.
Message read_message(std::string_view text);

// The integer "id" of a message, read without building any value below the message's own
// members; nothing when the text is no object with such an id.
std::optional<long long> call_id(std::string_view text);

// A plain text as the JSON text of a string (invalid UTF-8 replaced): the body of a failure.
std::string text_body(std::string_view text);

// The script that hands the answer `value` (JSON text) to call `id` of the page load marked
// `page` (a message's own `page`; empty: any load). The answer goes in as one string literal that
// the page gives to JSON.parse: a large answer (thousands of steps) is then read by the JSON
// reader instead of being compiled as program text, which is several times slower.
std::string reply_script(long long id, bool ok, std::string_view value, std::string_view page = {});

// The page half of the bridge, the asset "/core/bridge.js" as `lookup` gives it. Without it the
// pages have no bridge: that is logged as an error and the script is empty.
std::string page_script(const std::function<std::optional<std::string>(std::string_view)>& lookup);

// The script that delivers an event with its payload (JSON text) to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload);

}  // namespace vorn::bridge
