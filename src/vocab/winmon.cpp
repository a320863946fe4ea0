#include "vocab/winmon.h"

#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/record_read.h"

namespace vorn {
using namespace record;
namespace {

constexpr std::string_view kWinNames[7] = {"exe", "cls", "x", "y", "w", "h", "dpi"};
constexpr std::string_view kMonNames[6] = {"x", "y", "w", "h", "dpi", "main"};

// Every member of a window is required; a monitor's "main" may be left out.
constexpr Form kWinForm{
    .what = "cua so", .names = kWinNames, .required = first_members(7), .array_required = 7, .list_names = true};
constexpr Form kMonForm{
    .what = "man hinh", .names = kMonNames, .required = first_members(5), .array_required = 5, .list_names = true};

Status read_win_field(JsonReader& r, Win& w, unsigned i) {
  switch (i) {
    case 0: return r.read_string_into(w.exe);
    case 1: return r.read_string_into(w.cls);
    case 2: return read_integer(r, w.x);
    case 3: return read_integer(r, w.y);
    case 4: return read_integer(r, w.w);
    case 5: return read_integer(r, w.h);
    default: return read_integer(r, w.dpi);
  }
}

Status read_mon_field(JsonReader& r, Mon& m, unsigned i) {
  switch (i) {
    case 0: return read_integer(r, m.x);
    case 1: return read_integer(r, m.y);
    case 2: return read_integer(r, m.w);
    case 3: return read_integer(r, m.h);
    case 4: return read_integer(r, m.dpi);
    default: return read_bool_into(r, m.main);
  }
}

}  // namespace

Result<Win> read_win_json(JsonReader& reader) { return read_record<Win>(reader, kWinForm, read_win_field); }

Result<Mon> read_mon_json(JsonReader& reader) { return read_record<Mon>(reader, kMonForm, read_mon_field); }

Result<MonList> read_mons_json(JsonReader& reader) {
  return read_list<Mon>(reader, "danh sach man hinh phai la mang", "man hinh", read_mon_json);
}

Result<Win> parse_win_json(std::string_view text) { return read_whole(text, read_win_json); }

Result<MonList> parse_mon_json(std::string_view text) { return read_whole(text, read_mons_json); }

Result<std::optional<Win>> read_win_json_value(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<Win>{};
  if (!value.is_object() && !value.is_array()) return err("cua so phai la null, doi tuong hoac mang");
  // Read the value's text by the same rules as a stored window (object members keep no order
  // that matters; floats keep their fraction, so 1.0 is still refused).
  std::string text;
  try {
    text = value.dump();
  } catch (const std::exception& e) {
    return err(std::string("cua so khong doc duoc: ") + e.what());
  }
  auto w = parse_win_json(text);
  if (!w) return std::move(w).take_error();
  return std::optional<Win>(std::move(*w));
}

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
