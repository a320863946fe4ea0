#include "settings/settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "common/json_reader.h"
#include "common/json_write.h"
#include "settings/language.h"

namespace vorn {
namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 3> kThemes{"dark", "light", "system"};
constexpr std::array<std::string_view, 9> kAccents{"auto",    "amber",  "indigo", "teal", "sapphire",
                                                   "radiant", "arcane", "dire",   "rose"};

// Record order of the fields; also the order of the positional (array) form.
enum Field : unsigned { kTheme, kAccent, kLang, kFontScale, kAutostart, kStartHidden, kCloseToTray, kApp };
constexpr std::array<std::string_view, 8> kFieldNames{"theme",     "accent",       "lang",          "font_scale",
                                                      "autostart", "start_hidden", "close_to_tray", "app"};

// How deeply `app` may nest (the object itself is level 1). Copying and writing a general value
// recurse, so a deeper value from the file is refused before it is copied.
constexpr std::size_t kMaxAppDepth = 64;

// Why a general value cannot be kept as `app`: empty when it can. Arrays and objects may nest at
// most `max` levels (copying and writing recurse) and every number must be finite (the file's
// reader turns a number too large for a double into an infinity, which could not be written
// back). Found without recursion.
std::string app_value_fault(const json& v, std::size_t max) {
  std::vector<std::pair<const json*, std::size_t>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (node->is_number_float() && !std::isfinite(node->get<double>())) return "cai dat: app co so qua lon";
    if (!node->is_structured()) continue;
    if (depth + 1 > max) return "cai dat: app long nhau qua sau";
    for (const auto& child : *node) todo.emplace_back(&child, depth + 1);
  }
  return {};
}

Status read_field(Settings& s, unsigned field, const json& v) {
  const auto wrong = [&]() { return err("cai dat: sai kieu cua " + std::string(kFieldNames[field])); };
  switch (field) {
    case kTheme:
    case kAccent:
    case kLang: {
      if (!v.is_string()) return wrong();
      std::string& dst = field == kTheme ? s.theme : field == kAccent ? s.accent : s.lang;
      dst = v.get<std::string>();
      return {};
    }
    case kFontScale:
      if (!v.is_number()) return wrong();
      s.font_scale = nearest_float(v.get<double>());
      return {};
    case kAutostart:
    case kStartHidden:
    case kCloseToTray: {
      if (!v.is_boolean()) return wrong();
      bool& dst = field == kAutostart ? s.autostart : field == kStartHidden ? s.start_hidden : s.close_to_tray;
      dst = v.get<bool>();
      return {};
    }
    case kApp:
      if (!v.is_object()) return wrong();
      if (auto fault = app_value_fault(v, kMaxAppDepth); !fault.empty()) return err(std::move(fault));
      s.app = v;
      return {};
    default: return wrong();
  }
}

// --- writing ---------------------------------------------------------------------------------

struct Writer {
  std::string& out;
  bool pretty;  // the file's form: indented, and strict about what cannot be written
  std::string failure;

  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  }

  void string(std::string_view s) {
    if (is_valid_utf8(s)) {
      append_json_string(out, s);
    } else if (pretty) {
      if (failure.empty()) failure = "chuoi khong phai UTF-8 hop le";
      append_json_string(out, to_valid_utf8(s));
    } else {
      append_json_string(out, to_valid_utf8(s));
    }
  }

  void value(const json& v, int level) {
    switch (v.type()) {
      case json::value_t::null: out += "null"; break;
      case json::value_t::boolean: append_json_bool(out, v.get<bool>()); break;
      case json::value_t::number_integer: append_json_int(out, v.get<std::int64_t>()); break;
      case json::value_t::number_unsigned: append_json_uint(out, v.get<std::uint64_t>()); break;
      case json::value_t::number_float: {
        const double d = v.get<double>();
        if (!std::isfinite(d) && pretty && failure.empty()) failure = "so khong huu han";
        append_json_double(out, d);
        break;
      }
      case json::value_t::string: string(v.get_ref<const std::string&>()); break;
      case json::value_t::array: {
        if (v.empty()) {
          out += "[]";
          break;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
          if (!first) out += ',';
          first = false;
          if (pretty) newline(level + 1);
          value(e, level + 1);
        }
        if (pretty) newline(level);
        out += ']';
        break;
      }
      case json::value_t::object: {
        if (v.empty()) {
          out += "{}";
          break;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out += ',';
          first = false;
          if (pretty) newline(level + 1);
          string(it.key());
          out += pretty ? ": " : ":";
          value(it.value(), level + 1);
        }
        if (pretty) newline(level);
        out += '}';
        break;
      }
      default:  // binary and discarded values have no JSON form
        if (pretty && failure.empty()) failure = "gia tri khong viet duoc thanh JSON";
        out += "null";
        break;
    }
  }

  void record(const Settings& s) {
    out += '{';
    for (unsigned f = 0; f < kFieldNames.size(); ++f) {
      if (f != 0) out += ',';
      if (pretty) newline(1);
      append_json_string(out, kFieldNames[f]);
      out += pretty ? ": " : ":";
      switch (f) {
        case kTheme: string(s.theme); break;
        case kAccent: string(s.accent); break;
        case kLang: string(s.lang); break;
        case kFontScale:
          if (std::isfinite(s.font_scale)) {
            out += float_shortest_text(s.font_scale);
          } else {
            if (pretty && failure.empty()) failure = "font_scale khong huu han";
            out += "null";
          }
          break;
        case kAutostart: append_json_bool(out, s.autostart); break;
        case kStartHidden: append_json_bool(out, s.start_hidden); break;
        case kCloseToTray: append_json_bool(out, s.close_to_tray); break;
        case kApp: value(s.app.is_object() ? s.app : json::object(), 1); break;
      }
    }
    if (pretty) out += '\n';
    out += '}';
  }
};

}  // namespace

AppSettings default_app_settings() {
  AppSettings a = json::object();
  a["current"] = 0;
  a["hotPlay"] = std::string(kDefaultHotPlay);
  a["hotRec"] = std::string(kDefaultHotRec);
  a["pauseOnMove"] = true;
  a["recMode"] = "screen";
  a["recPath"] = true;
  a["warned"] = false;
  return a;
}

Settings default_settings() {
  Settings s;
  s.app = default_app_settings();
  return s;
}

bool is_allowed_theme(std::string_view v) {
  for (auto t : kThemes)
    if (t == v) return true;
  return false;
}

bool is_allowed_accent(std::string_view v) {
  for (auto a : kAccents)
    if (a == v) return true;
  return false;
}

Settings normalize_settings(Settings s) {
  if (!is_allowed_theme(s.theme)) s.theme = "dark";
  if (!is_allowed_accent(s.accent)) s.accent = "auto";
  if (!is_language_code(s.lang)) s.lang = "vi";
  if (!std::isfinite(s.font_scale)) s.font_scale = 1.0f;
  if (s.font_scale < kFontScaleMin) s.font_scale = kFontScaleMin;
  if (s.font_scale > kFontScaleMax) s.font_scale = kFontScaleMax;
  if (!s.app.is_object()) s.app = json::object();
  const AppSettings defaults = default_app_settings();
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    if (!s.app.contains(it.key())) s.app[it.key()] = it.value();
  }
  return s;
}

Result<Settings> settings_from_json(const json& v) {
  Settings s = default_settings();
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (unsigned f = 0; f < kFieldNames.size(); ++f) {
        if (it.key() != kFieldNames[f]) continue;
        if (auto r = read_field(s, f, it.value()); !r) return std::move(r).take_error();
        break;
      }
    }
    return s;
  }
  if (v.is_array()) {
    if (v.size() > kFieldNames.size()) return err("cai dat: mang qua dai");
    for (unsigned f = 0; f < v.size(); ++f) {
      if (auto r = read_field(s, f, v[f]); !r) return std::move(r).take_error();
    }
    return s;
  }
  return err("cai dat: khong phai doi tuong JSON");
}

Result<Settings> read_settings_text(std::string_view text) {
  // A number too large for a double reads as infinite: font_scale then becomes the default when
  // the record is normalised, and the other fields are kept.
  auto v = parse_json_strict(text, JsonHugeNumbers::Infinite);
  if (!v) return std::move(v).take_error();
  return settings_from_json(*v);
}

json settings_to_json(const Settings& s) {
  json j = json::object();
  j["theme"] = s.theme;
  j["accent"] = s.accent;
  j["lang"] = s.lang;
  if (std::isfinite(s.font_scale)) {
    const std::string t = float_shortest_text(s.font_scale);
    double d = 0;
    std::from_chars(t.data(), t.data() + t.size(), d);
    j["font_scale"] = d;
  } else {
    j["font_scale"] = nullptr;
  }
  j["autostart"] = s.autostart;
  j["start_hidden"] = s.start_hidden;
  j["close_to_tray"] = s.close_to_tray;
  j["app"] = s.app.is_object() ? s.app : json::object();
  return j;
}

void write_settings_json(const Settings& s, std::string& out) {
  Writer w{out, false, {}};
  w.record(s);
}

Result<std::string> settings_file_text(const Settings& s) {
  std::string out;
  Writer w{out, true, {}};
  w.record(s);
  if (!w.failure.empty()) return err(w.failure);
  return out;
}

std::string float_shortest_text(float f) {
  if (!std::isfinite(f)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  if (ec != std::errc()) return "null";
  std::string t(buf, end);
  const auto e = t.find_first_of("eE");
  const std::string mantissa = t.substr(0, e == std::string::npos ? t.size() : e);
  if (mantissa.find('.') == std::string::npos) {
    if (e == std::string::npos) {
      t += ".0";
    } else {
      t.insert(e, ".0");
    }
  }
  return t;
}

float nearest_float(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Halfway between the largest float and 2^128: from here on rounding goes to infinity.
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

}  // namespace vorn
