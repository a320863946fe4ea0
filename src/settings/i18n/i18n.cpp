#include "settings/i18n/i18n.h"

#include "common/json_reader.h"

namespace vorn {

// Defined in dict_vi.cpp and dict_en.cpp.
extern const std::string_view kDictionaryVi;
extern const std::string_view kDictionaryEn;

namespace {

using json = nlohmann::json;

json parse_dictionary(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v || !v->is_object()) return json::object();
  return std::move(*v);
}

// The texts never change, so each is parsed once.
const json& parsed(std::string_view code) {
  static const json* vi = new json(parse_dictionary(kDictionaryVi));
  static const json* en = new json(parse_dictionary(kDictionaryEn));
  return code == "en" ? *en : *vi;
}

}  // namespace

std::string_view dictionary_text(std::string_view code) { return code == "en" ? kDictionaryEn : kDictionaryVi; }

json language_dictionary(std::string_view code) { return parsed(code); }

std::string translate(std::string_view key) {
  const std::string cur = current_language();
  for (std::string_view code : {std::string_view(cur), std::string_view("vi")}) {
    const json& d = parsed(code);
    auto it = d.find(key);
    if (it != d.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(key);
}

json languages_json() {
  json list = json::array();
  for (const auto& l : LANGUAGES) list.push_back({{"code", l.code}, {"name", l.name}});
  return list;
}

json i18n_answer(const std::optional<std::string>& requested) {
  const std::string lang = requested && is_language_code(*requested) ? *requested : current_language();
  json out = json::object();
  out["lang"] = lang;
  out["dict"] = language_dictionary(lang);
  out["fallback"] = language_dictionary("vi");
  out["languages"] = languages_json();
  return out;
}

}  // namespace vorn
