#include "store/model/macro_file.h"

#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/record_read.h"

namespace vorn {
using namespace record;
namespace {

constexpr unsigned kMemberCount = 12;
constexpr std::string_view kNames[kMemberCount] = {"format", "v",    "name", "color",  "icon", "mode",
                                                   "speed",  "reps", "gap",  "screen", "win",  "steps"};
constexpr unsigned kWinIndex = 10;

// An object may leave out "win" (no window); an array holds every member.
constexpr Form kForm{.what = "tai lieu macro",
                     .names = kNames,
                     .required = first_members(kMemberCount) & ~(std::uint64_t{1} << kWinIndex),
                     .array_required = kMemberCount,
                     .list_names = false};

Status read_member(JsonReader& r, MacroFile& f, unsigned i) {
  switch (i) {
    case 0: return r.read_string_into(f.format);
    case 1: return read_integer(r, f.v);
    case 2: return r.read_string_into(f.name);
    case 3: return r.read_string_into(f.color);
    case 4: return r.read_string_into(f.icon);
    case 5: return r.read_string_into(f.mode);
    case 6: {
      auto d = r.read_double();
      if (!d) return std::move(d).take_error();
      f.speed = *d;
      return {};
    }
    case 7: return read_integer(r, f.reps);
    case 8: return read_integer(r, f.gap);
    case 9: {
      auto m = read_mons_json(r);
      if (!m) return std::move(m).take_error();
      f.screen = std::move(*m);
      return {};
    }
    case 10: {
      auto is_null = r.read_null_if();
      if (!is_null) return std::move(is_null).take_error();
      if (*is_null) {
        f.win.reset();
        return {};
      }
      auto w = read_win_json(r);
      if (!w) return std::move(w).take_error();
      f.win = std::move(*w);
      return {};
    }
    default: {
      auto s = read_steps_json(r);
      if (!s) return std::move(s).take_error();
      f.steps = std::move(*s);
      return {};
    }
  }
}

}  // namespace

void write_macro_file_json(const MacroFile& f, std::string& out) {
  out += "{\"format\":";
  append_json_string(out, f.format);
  out += ",\"v\":";
  append_json_uint(out, f.v);
  out += ",\"name\":";
  append_json_string(out, f.name);
  out += ",\"color\":";
  append_json_string(out, f.color);
  out += ",\"icon\":";
  append_json_string(out, f.icon);
  out += ",\"mode\":";
  append_json_string(out, f.mode);
  out += ",\"speed\":";
  append_json_double(out, f.speed);
  out += ",\"reps\":";
  append_json_uint(out, f.reps);
  out += ",\"gap\":";
  append_json_uint(out, f.gap);
  out += ",\"screen\":";
  write_mons_json(f.screen, out);
  out += ",\"win\":";
  if (f.win)
    write_win_json(*f.win, out);
  else
    out += "null";
  out += ",\"steps\":";
  write_steps_json(f.steps, out);
  out += '}';
}

std::string write_macro_file_json(const MacroFile& f) {
  std::string out;
  out.reserve(128);
  write_macro_file_json(f, out);
  return out;
}

Result<MacroFile> read_macro_file_json(std::string_view text) {
  // Byte-order marks are skipped only at the very start, before any white space.
  std::size_t skip = 0;
  while (text.substr(skip, 3) == "\xEF\xBB\xBF") skip += 3;
  return read_whole(
      text.substr(skip), [](JsonReader& r) { return read_record<MacroFile>(r, kForm, read_member); }, skip);
}

}  // namespace vorn
