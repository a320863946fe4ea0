#pragma once
// The built-in language list and the native side's current language (set from the setting
// `lang`; the tray menu speaks it). The dictionaries themselves are in settings/i18n/i18n.h.
#include <array>
#include <string>
#include <string_view>

namespace vorn {

struct Language {
  std::string_view code;
  std::string_view name;  // the language's own name
};

// In this order; Vietnamese is the default and the fallback everywhere.
inline constexpr std::array<Language, 2> LANGUAGES{{{"vi", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t"}, {"en", "English"}}};

// True when `code` is exactly one of the codes of LANGUAGES.
bool is_language_code(std::string_view code);

// Makes a copy of `code` the current language. The code is not checked: callers pass the
// setting `lang`, which the settings keep within LANGUAGES.
void set_language(std::string_view code);

// A copy of the current language; "vi" while none (or the empty text) has been set.
std::string current_language();

}  // namespace vorn
