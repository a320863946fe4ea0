#pragma once
// The two built-in dictionaries (Vietnamese and English) and the look-ups made with them. The
// language list and the current language are in settings/language.h.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/language.h"

namespace vorn {

// The built-in JSON text of a dictionary: English for exactly "en", Vietnamese for every other
// code (the empty text and "EN" included).
std::string_view dictionary_text(std::string_view code);

// The dictionary of a code (as dictionary_text picks it) as a JSON object; an empty object when
// its text does not parse.
nlohmann::json language_dictionary(std::string_view code);

// The text of `key` in the current language, else in Vietnamese, else the key itself. Only
// members whose value is a text count ("_meta" is not a text).
std::string translate(std::string_view key);

// LANGUAGES as the pages get it: [{"code":"vi","name":"Tiếng Việt"},{"code":"en","name":"English"}].
nlohmann::json languages_json();

// The answer of `i18n_get`: `lang` (the requested code when it is one of LANGUAGES, else the
// current language), `dict`, `fallback` (the Vietnamese dictionary) and `languages`. Changes
// nothing.
nlohmann::json i18n_answer(const std::optional<std::string>& requested);

}  // namespace vorn
