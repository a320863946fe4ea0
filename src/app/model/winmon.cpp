/*
 * Reads and writes the JSON form of a window and of a monitor list. One template reads both record
 * types, as an object or as an array, with a name table and a field reader given by the caller;
 * the public functions differ in the table, the number of required members and the label used in
 * messages. The read functions work on a reader that may stand in the middle of a larger document,
 * while the parse functions take a whole text and refuse anything after the value. Errors gather
 * context on their way out, from the member to the monitor's place in the list.
 */
#include "app/model/winmon.h"

#include <limits>

#include "app/model/json_reader.h"
#include "app/model/json_write.h"

namespace vorn {
namespace {

// Positions in both tables are the case numbers of read_win_field and read_mon_field, and the
// order of the array form. Optional members must come last, since read_record takes the required
// ones as a leading run.
constexpr std::string_view kWinNames[7] = {"exe", "cls", "x", "y", "w", "h", "dpi"};
constexpr std::string_view kMonNames[6] = {"x", "y", "w", "h", "dpi", "main"};

// Puts the place in front of the message. Nested calls build a path, such as man hinh 2: "dpi":
// and then the reader's message.
Error with_context(std::string_view context, const std::string& error) {
  return Error{std::string(context) + ": " + error};
}

std::string quote_name(std::string_view s) {
  std::string t;
  t.reserve(s.size() + 2);
  t += '"';
  t += s;
  t += '"';
  return t;
}

// The bounds passed to read_int make the cast lossless. Negative values are allowed for each
// signed field, width and height included.
Status read_i32(JsonReader& r, std::int32_t& out) {
  auto v = r.read_int(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  if (!v) return std::move(v).take_error();
  out = static_cast<std::int32_t>(*v);
  return {};
}

Status read_u32(JsonReader& r, std::uint32_t& out) {
  auto v = r.read_uint(std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::move(v).take_error();
  out = static_cast<std::uint32_t>(*v);
  return {};
}

// The default case stands for index 6, "dpi"; read_record never passes an index of N or more.
Status read_win_field(JsonReader& r, Win& w, unsigned i) {
  switch (i) {
    case 0: return r.read_string_into(w.exe);
    case 1: return r.read_string_into(w.cls);
    case 2: return read_i32(r, w.x);
    case 3: return read_i32(r, w.y);
    case 4: return read_i32(r, w.w);
    case 5: return read_i32(r, w.h);
    default: return read_u32(r, w.dpi);
  }
}

Status read_mon_field(JsonReader& r, Mon& m, unsigned i) {
  switch (i) {
    case 0: return read_i32(r, m.x);
    case 1: return read_i32(r, m.y);
    case 2: return read_i32(r, m.w);
    case 3: return read_i32(r, m.h);
    case 4: return read_u32(r, m.dpi);
    default: {
      auto b = r.read_bool();
      if (!b) return std::move(b).take_error();
      m.main = *b;
      return {};
    }
  }
}

// Reads a record in object or array form. `names` lists its members in declaration order; the
// first `required` of them must be present (the others keep the record's default).
template <class T, std::size_t N, class ReadField>
Result<T> read_record(JsonReader& r, const char* what, const std::string_view (&names)[N], unsigned required,
                      ReadField read_field) {
  // Peeking leaves the value in place, so the matching begin call below still finds its opening
  // bracket.
  auto k = r.peek();
  if (!k) return std::move(k).take_error();
  T rec{};
  if (*k == JsonKind::Object) {
    if (auto s = r.begin_object(); !s) return std::move(s).take_error();
    MemberSet seen;
    std::string name;
    for (;;) {
      // Kept from before the name, so the two errors below point at the member itself.
      const std::size_t at = r.offset();
      auto more = r.next_member(name);
      if (!more) return std::move(more).take_error();
      if (!*more) break;
      unsigned i = 0;
      while (i < N && names[i] != name) ++i;
      // An unknown member is an error, not skipped, and the message lists the names that are
      // accepted.
      if (i == N) {
        std::string list;
        for (std::size_t j = 0; j < N; ++j) list += (j ? ", " : "") + std::string(names[j]);
        return JsonReader({}, at).error("thanh vien khong hop le " + quote_name(name) + " cua " + what +
                                        "; chi nhan: " + list);
      }
      if (!seen.mark(i)) return JsonReader({}, at).error("thanh vien lap lai: " + quote_name(name));
      if (auto s = read_field(r, rec, i); !s) return with_context(quote_name(name), s.error());
    }
    // Checked after the object has ended, because members may come in any order. The first one
    // missing in table order is the one reported.
    for (unsigned i = 0; i < required; ++i)
      if (!seen.has(i)) return r.error("thieu thanh vien " + quote_name(names[i]) + " cua " + what);
    return rec;
  }
  if (*k == JsonKind::Array) {
    if (auto s = r.begin_array(); !s) return std::move(s).take_error();
    for (unsigned i = 0; i < N; ++i) {
      auto more = r.next_element();
      if (!more) return std::move(more).take_error();
      if (!*more) {
        // The end of the array is fine once the required values are in. A monitor of 5 elements
        // returns with `main` at its default; one of 3 fails with "co 3 phan tu, can 5 den 6". For
        // a window required equals N, so the message gives just 7.
        if (i < required)
          return r.error(std::string("mang ") + what + " co " + std::to_string(i) + " phan tu, can " +
                         (required == N ? std::to_string(N) : std::to_string(required) + " den " + std::to_string(N)));
        return rec;
      }
      if (auto s = read_field(r, rec, i); !s) return with_context(quote_name(names[i]), s.error());
    }
    // All N places are filled; this call must find the closing bracket, and it also moves the
    // reader past it for the caller.
    auto more = r.next_element();
    if (!more) return std::move(more).take_error();
    if (*more) return r.error(std::string("mang ") + what + " co nhieu hon " + std::to_string(N) + " phan tu");
    return rec;
  }
  return r.error(std::string(what) + " phai la doi tuong hoac mang");
}

}  // namespace

// All seven members are required. Null is not accepted here: callers that allow a missing window
// test for it first.
Result<Win> read_win_json(JsonReader& reader) {
  return read_record<Win>(reader, "cua so", kWinNames, 7, read_win_field);
}

// Five of the six members are required; "main" may be left out.
Result<Mon> read_mon_json(JsonReader& reader) {
  return read_record<Mon>(reader, "man hinh", kMonNames, 5, read_mon_field);
}

// The list itself has only the array form, though each monitor in it may be an object or an array.
// An empty array gives an empty list.
Result<MonList> read_mons_json(JsonReader& reader) {
  auto k = reader.peek();
  if (!k) return std::move(k).take_error();
  if (*k != JsonKind::Array) return reader.error("danh sach man hinh phai la mang");
  if (auto s = reader.begin_array(); !s) return std::move(s).take_error();
  MonList mons;
  for (;;) {
    auto more = reader.next_element();
    if (!more) return std::move(more).take_error();
    if (!*more) return mons;
    auto m = read_mon_json(reader);
    // The size is the zero-based index of the monitor that failed, as it was not added: an error
    // in the third reads "man hinh 2".
    if (!m) return with_context("man hinh " + std::to_string(mons.size()), m.error());
    mons.push_back(*m);
  }
}

Result<Win> parse_win_json(std::string_view text) {
  JsonReader r(text);
  auto w = read_win_json(r);
  if (!w) return w;
  if (auto s = r.expect_end(); !s) return std::move(s).take_error();
  return w;
}

Result<MonList> parse_mon_json(std::string_view text) {
  JsonReader r(text);
  auto m = read_mons_json(r);
  if (!m) return m;
  if (auto s = r.expect_end(); !s) return std::move(s).take_error();
  return m;
}

// Three outcomes: null gives a successful result with no window, a readable record gives the
// window, and anything else is an error. Callers must therefore test the result before the
// optional inside it.
Result<std::optional<Win>> read_win_json_value(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<Win>{};
  if (!value.is_object() && !value.is_array()) return err("cua so phai la null, doi tuong hoac mang");
  // Read the value's text by the same rules as a stored window (object members keep no order
  // that matters; floats keep their fraction, so 1.0 is still refused).
  std::string text;
  // dump throws on a string that is not valid UTF-8; that becomes an ordinary error here instead
  // of leaving the function as an exception.
  try {
    text = value.dump();
  } catch (const std::exception& e) {
    return err(std::string("cua so khong doc duoc: ") + e.what());
  }
  auto w = parse_win_json(text);
  if (!w) return std::move(w).take_error();
  return std::optional<Win>(std::move(*w));
}

// Appends to `out`, so the window can be written in the middle of a document. A missing window is
// for the caller to write as null.
void write_win_json(const Win& win, std::string& out) {
  out += "{\"exe\":";
  append_json_string(out, win.exe);
  out += ",\"cls\":";
  append_json_string(out, win.cls);
  out += ",\"x\":";
  append_json_int(out, win.x);
  out += ",\"y\":";
  append_json_int(out, win.y);
  out += ",\"w\":";
  append_json_int(out, win.w);
  out += ",\"h\":";
  append_json_int(out, win.h);
  out += ",\"dpi\":";
  append_json_uint(out, win.dpi);
  out += '}';
}

std::string write_win_json(const Win& win) {
  std::string out;
  write_win_json(win, out);
  return out;
}

// Appends as well. An empty list gives "[]", which read_mons_json reads back as an empty list.
void write_mons_json(const MonList& mons, std::string& out) {
  out += '[';
  bool first = true;
  for (const Mon& m : mons) {
    if (!first) out += ',';
    first = false;
    out += "{\"x\":";
    append_json_int(out, m.x);
    out += ",\"y\":";
    append_json_int(out, m.y);
    out += ",\"w\":";
    append_json_int(out, m.w);
    out += ",\"h\":";
    append_json_int(out, m.h);
    out += ",\"dpi\":";
    append_json_uint(out, m.dpi);
    // Written even when false, although the reader would accept a monitor without it.
    out += ",\"main\":";
    append_json_bool(out, m.main);
    out += '}';
  }
  out += ']';
}

std::string write_mons_json(const MonList& mons) {
  std::string out;
  write_mons_json(mons, out);
  return out;
}

}  // namespace vorn
