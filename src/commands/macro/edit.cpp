/*
 * Cleans, checks and summarises macro data between the command handlers and the store. Text is
 * read through one UTF-8 decoder, next_char, so name cleaning and character counting agree on what
 * one character is. An imported document takes the longest path: accept_import_document tests its
 * version, steps, ranges, mode and window in turn, refuses a fault in these with an error code,
 * and repairs a bad name, colour or icon instead. No state is kept between calls, so the functions
 * can be used in any order.
 */
#include "commands/macro/edit.h"

#include "store/model/macro_file.h"
#include "store/model/summary.h"
#include "store/model/validate.h"
#include "common/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vorn {

namespace {

// Decodes one UTF-8 character at `i`; an invalid or cut sequence gives U+FFFD over one byte.
char32_t next_char(std::string_view s, std::size_t& i) {
  // `i` must be below s.size() on entry, because this byte is read without a test. `cont` does
  // test the end and gives a continuation byte's six payload bits, or -1 when the byte is absent
  // or of another kind.
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Leads C0 and C1 are left out because they could only spell characters below U+0080 in two
  // bytes. Example: C3 97 gives (3 << 6) | 0x17 = U+00D7.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 >= 0) {
      i += 2;
      return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      char32_t cp = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
      // Refuses overlong forms and surrogates: E0 80 80 works out to 0 and ED A0 80 to U+D800, so
      // both fall through to the replacement below.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        i += 3;
        return cp;
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      char32_t cp = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
      // The upper bound is still needed after the lead test: F4 90 80 80 works out to 0x110000,
      // one past the last code point.
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        i += 4;
        return cp;
      }
    }
  }
  // Moving on by one byte guarantees that callers' loops end, and lets the following bytes be
  // decoded afresh. A cut sequence E2 82 therefore gives two U+FFFD.
  ++i;
  return 0xFFFD;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool dropped_from_name(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

// The name limits count characters, not bytes. `exe` must be a bare file name that still has
// something left after cleaning, while `cls` is held only to its length and may be empty.
bool win_in_range(const Win& w) {
  return in_range(w.x, -100000, 100000) && in_range(w.y, -100000, 100000) && in_range(w.w, 1, 100000) &&
         in_range(w.h, 1, 100000) && in_range(w.dpi, 48, 960) && count_chars(w.exe) <= 260 &&
         count_chars(w.cls) <= 256 && !clean_macro_name(w.exe).empty() && !has_path_separator(w.exe);
}

}  // namespace

bool is_color_name(std::string_view s) {
  for (auto n : kColorNames)
    if (n == s) return true;
  return false;
}

bool is_icon_name(std::string_view s) {
  for (auto n : kIconNames)
    if (n == s) return true;
  return false;
}

std::string clean_macro_name(std::string_view text) {
  std::vector<char32_t> kept;
  // The limit counts kept characters, so dropped ones use up no room. Trimming comes afterwards
  // and nothing is refilled: 80 spaces followed by "a" end as an empty name, which callers must
  // handle.
  for (std::size_t i = 0; i < text.size() && kept.size() < 80;) {
    char32_t c = next_char(text, i);
    // Tab and newline are dropped here, before the trim sees them, so "a<tab>b" becomes "ab"
    // without a space.
    if (!dropped_from_name(c)) kept.push_back(c);
  }
  std::size_t b = 0, e = kept.size();
  while (b < e && is_unicode_space(kept[b])) ++b;
  while (e > b && is_unicode_space(kept[e - 1])) --e;
  std::string out;
  for (std::size_t k = b; k < e; ++k) append_utf8(out, kept[k]);
  return out;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  // The loop has no step of its own for `i`; next_char moves it by one to four bytes.
  for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
  return n;
}

bool has_path_separator(std::string_view s) {
  return s.find('\\') != std::string_view::npos || s.find('/') != std::string_view::npos;
}

// An empty list passes, so a caller that needs at least one monitor must test for that itself.
bool monitors_in_range(const MonList& mons) {
  for (const auto& m : mons) {
    if (!in_range(m.x, -100000, 100000) || !in_range(m.y, -100000, 100000) || !in_range(m.w, 1, 100000) ||
        !in_range(m.h, 1, 100000) || !in_range(m.dpi, 48, 960))
      return false;
  }
  return true;
}

Result<Act> build_edit_act(std::string_view kind, const nlohmann::json& val) {
  if (kind == "wait") {
    // -1 stands for "no usable number": fractions such as 5.0, strings and null leave it in place
    // and fail the range test below.
    std::int64_t ms = -1;
    if (val.is_number_unsigned()) {
      auto u = val.get<std::uint64_t>();
      // Compared while still unsigned, since a value above the signed 64-bit top would not survive
      // the cast.
      ms = u > limits::kMaxWaitMs ? -1 : static_cast<std::int64_t>(u);
    } else if (val.is_number_integer()) {
      ms = val.get<std::int64_t>();
    }
    if (ms < 1 || ms > static_cast<std::int64_t>(limits::kMaxWaitMs)) return err(std::string(kBadTime));
    return Act(Act::Wait{static_cast<std::uint32_t>(ms)});
  }
  if (kind == "text") {
    std::string s = val.is_string() ? val.get<std::string>() : std::string();
    return Act(Act::Text{sanitize_text(s)});
  }
  return err(std::string(kBadStep));
}

std::optional<std::string> validate_steps(const StepList& steps) {
  if (steps.size() > limits::kMaxSteps) return std::string(kErrTooMany);
  std::uint64_t total = 0;
  // Stops at the first fault in list order, so an invalid step is reported ahead of a weight limit
  // that only a later step would pass.
  for (const auto& s : steps) {
    auto check = validate_step(s);
    if (!check.ok()) return std::string(check.code);
    total += check.weight;
    if (total > limits::kMaxWeight) return std::string(kErrTooMany);
  }
  return std::nullopt;
}

Status save_steps(std::int64_t id, std::int64_t rev, const StepList& steps) {
  return update_macro_steps(id, rev, steps);
}

Origin summary_origin(const MacroRecord& macro) {
  if (macro.body.mode == "window" && macro.body.win) return Origin{macro.body.win->x, macro.body.win->y};
  return Origin{};
}

nlohmann::json step_summary_at(const StepList& steps, std::size_t i, Origin origin) {
  if (i >= steps.size()) return nullptr;
  return step_summary_text(steps[i], origin.x, origin.y);
}

nlohmann::json meta_from_record(std::int64_t id, const MacroRecord& macro) {
  const auto& b = macro.body;
  // As the store works out `dur` when it saves the steps: the sum, held at the signed 64-bit top.
  constexpr auto kMaxDur = static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t dur = 0;
  for (const auto& s : b.steps) {
    const std::uint64_t d = step_duration_ms(s);
    // Tests the room left instead of the sum, so the addition cannot wrap. `dur` never exceeds
    // kMaxDur, which keeps the subtraction valid and the later cast to a signed number exact.
    dur = d > kMaxDur - dur ? kMaxDur : dur + d;
  }
  // These values stand when no monitor is stored and give a screen text of 1 by 1.
  std::int64_t left = 0, top = 0, right = 1, bottom = 1;
  if (!b.screen.empty()) {
    // Inverted extremes, so the first monitor replaces all four. Example: 1920x1080 at 0,0 and
    // 1280x1024 at -1280,0 give left -1280, right 1920, top 0 and bottom 1080, hence 3200 by 1080.
    left = top = INT64_MAX;
    right = bottom = INT64_MIN;
    for (const auto& m : b.screen) {
      left = std::min<std::int64_t>(left, m.x);
      top = std::min<std::int64_t>(top, m.y);
      right = std::max<std::int64_t>(right, static_cast<std::int64_t>(m.x) + m.w);
      bottom = std::max<std::int64_t>(bottom, static_cast<std::int64_t>(m.y) + m.h);
    }
  }
  nlohmann::json meta = nlohmann::json::object();
  meta["id"] = id;
  meta["name"] = b.name;
  meta["color"] = b.color;
  meta["icon"] = b.icon;
  meta["hotkey"] = macro.hotkey;
  meta["mode"] = b.mode;
  // JSON has no form for infinity or NaN, so such a speed is given as null.
  meta["speed"] = std::isfinite(b.speed) ? nlohmann::json(b.speed) : nlohmann::json(nullptr);
  meta["reps"] = b.reps;
  meta["gap"] = b.gap;
  meta["dur"] = static_cast<std::int64_t>(dur);
  meta["n"] = static_cast<std::int64_t>(b.steps.size());
  meta["reviewed"] = macro.reviewed;
  meta["rev"] = macro.rev;
  meta["exe"] = b.win ? nlohmann::json(b.win->exe) : nlohmann::json(nullptr);
  // Worked in 64 bits, as the store's summary does, so that extreme stored monitors cannot wrap.
  meta["screen"] = std::to_string(right - left) + "\xC3\x97" + std::to_string(bottom - top);
  meta["monitors"] = static_cast<std::int64_t>(b.screen.size());
  return meta;
}

std::string export_file_name(std::string_view macro_name) {
  std::string out;
  out.reserve(macro_name.size() + 10);
  for (char c : macro_name) {
    // Comparing single bytes cannot damage UTF-8 text, as the bytes of a multi-byte character are
    // all 0x80 or above. "a/b:c" becomes "a-b-c.vornmacro".
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|': out += '-'; break;
      default: out += c;
    }
  }
  out += ".vornmacro";
  return out;
}

Result<MacroFile> accept_import_document(MacroFile doc) {
  if (doc.format != kMacroFileFormat || doc.v != kMacroFileVersion) return err(std::string(kErrBadFile));
  if (doc.steps.empty()) return err(std::string(kErrEmpty));
  if (auto code = validate_steps(doc.steps)) return err(*code);
  // Zero is a permitted value of its own outside the 0.5 to 10 range, so 0 passes and 0.3 does
  // not. The same rule stands in apply_member for edits; keep the two alike.
  const bool speed_ok = doc.speed == 0.0 || (std::isfinite(doc.speed) && doc.speed >= 0.5 && doc.speed <= 10.0);
  if (!speed_ok) return err(std::string(kErrBadFile));
  if (doc.reps > 100000) return err(std::string(kErrBadFile));
  if (doc.gap > 3600000) return err(std::string(kErrBadFile));
  if (doc.mode != "screen" && doc.mode != "window") return err(std::string(kErrBadFile));
  if (doc.screen.empty() || doc.screen.size() > 16 || !monitors_in_range(doc.screen))
    return err(std::string(kErrBadFile));
  // Mode "window" needs a stored window. A window that comes with mode "screen" is still checked,
  // because it is kept in the document.
  if (!doc.win) {
    if (doc.mode != "screen") return err(std::string(kErrBadFile));
  } else if (!win_in_range(*doc.win)) {
    return err(std::string(kErrBadFile));
  }
  // From here on nothing is refused: a name that cleans to nothing and unknown colour or icon
  // names get defaults.
  doc.name = clean_macro_name(doc.name);
  if (doc.name.empty()) doc.name = "Macro";
  if (!is_color_name(doc.color)) doc.color = "c-amber";
  if (!is_icon_name(doc.icon)) doc.icon = "mouse";
  return doc;
}

}  // namespace vorn
