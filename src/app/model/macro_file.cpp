/*
 * Turns a macro document into JSON text and back. Reading skips leading byte-order marks, then
 * takes the document either as an object, with members in any order, or as an array, with values
 * in a fixed order; both forms hand each value to one function that picks the field by index.
 * Windows, monitors and steps are read and written by their own functions on the same reader or
 * output string. The first error ends the read and comes back with the name of the member it was
 * found in.
 */
#include "app/model/macro_file.h"

#include <limits>

#include "app/model/json_reader.h"
#include "app/model/json_write.h"

namespace vorn {
namespace {

// The order matters: a name's position is the case number in read_member and the element's place
// in the array form. Reordering the names without the cases would put values into the wrong
// fields.
constexpr unsigned kMemberCount = 12;
constexpr std::string_view kNames[kMemberCount] = {"format", "v",     "name",   "color", "icon", "mode",
                                                   "speed",  "reps",  "gap",    "screen", "win", "steps"};
// The position of "win" in kNames, the one member an object may leave out; it must follow if the
// names move.
constexpr unsigned kWinIndex = 10;

std::string quote_name(std::string_view s) {
  std::string t;
  t.reserve(s.size() + 2);
  t += '"';
  t += s;
  t += '"';
  return t;
}

// The limit given to read_uint makes the cast lossless: 4294967295 is accepted, 4294967296 is an
// error.
Status read_u32(JsonReader& r, std::uint32_t& out) {
  auto v = r.read_uint(std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::move(v).take_error();
  out = static_cast<std::uint32_t>(*v);
  return {};
}

Status read_member(JsonReader& r, MacroFile& f, unsigned i) {
  switch (i) {
    case 0: return r.read_string_into(f.format);
    case 1: return read_u32(r, f.v);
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
    case 7: return read_u32(r, f.reps);
    case 8: return read_u32(r, f.gap);
    case 9: {
      auto m = read_mons_json(r);
      if (!m) return std::move(m).take_error();
      f.screen = std::move(*m);
      return {};
    }
    // A null window is valid and clears the field, so the array form, which can't skip an element,
    // can still say there is none.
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

Result<MacroFile> read_body(JsonReader& r) {
  auto k = r.peek();
  if (!k) return std::move(k).take_error();
  MacroFile f;
  if (*k == JsonKind::Object) {
    if (auto s = r.begin_object(); !s) return std::move(s).take_error();
    MemberSet seen;
    std::string name;
    for (;;) {
      // Taken before the name is read, so that an unknown or repeated member is reported where it
      // starts and not where the reader stands afterwards.
      const std::size_t at = r.offset();
      auto more = r.next_member(name);
      if (!more) return std::move(more).take_error();
      if (!*more) break;
      unsigned i = 0;
      while (i < kMemberCount && kNames[i] != name) ++i;
      if (i == kMemberCount)
        return JsonReader({}, at).error("thanh vien khong hop le " + quote_name(name) + " cua tai lieu macro");
      // Marked before the value is read: a second "name" is refused at once and can't overwrite
      // the first.
      if (!seen.mark(i)) return JsonReader({}, at).error("thanh vien lap lai: " + quote_name(name));
      if (auto s = read_member(r, f, i); !s) return Error{quote_name(name) + ": " + s.error()};
    }
    for (unsigned i = 0; i < kMemberCount; ++i)
      if (i != kWinIndex && !seen.has(i))
        return r.error("thieu thanh vien " + quote_name(kNames[i]) + " cua tai lieu macro");
    return f;
  }
  if (*k == JsonKind::Array) {
    if (auto s = r.begin_array(); !s) return std::move(s).take_error();
    for (unsigned i = 0; i < kMemberCount; ++i) {
      auto more = r.next_element();
      if (!more) return std::move(more).take_error();
      // Every place must be filled here, "win" too. An array that ends after 11 elements fails at
      // i = 11 with "co 11 phan tu, can 12".
      if (!*more)
        return r.error("mang tai lieu macro co " + std::to_string(i) + " phan tu, can " +
                       std::to_string(kMemberCount));
      if (auto s = read_member(r, f, i); !s) return Error{quote_name(kNames[i]) + ": " + s.error()};
    }
    auto more = r.next_element();
    if (!more) return std::move(more).take_error();
    if (*more) return r.error("mang tai lieu macro co nhieu hon " + std::to_string(kMemberCount) + " phan tu");
    return f;
  }
  return r.error("tai lieu macro phai la doi tuong hoac mang");
}

}  // namespace

// Appends to `out` without clearing it. The members go out in the order of kNames, and each is
// written, so the reader finds none missing.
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
  // The skipped bytes are passed on as the starting offset, so error positions count from the
  // start of the whole text: after one mark the reader starts at 3.
  JsonReader r(text.substr(skip), skip);
  auto f = read_body(r);
  if (!f) return f;
  // Anything left after the document makes the whole read fail, even though the body was well
  // formed.
  if (auto s = r.expect_end(); !s) return std::move(s).take_error();
  return f;
}

}  // namespace vorn
