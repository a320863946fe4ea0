#include "vocab/step.h"

#include <utility>

#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/record_read.h"

namespace vorn {
using namespace record;
namespace {

constexpr std::string_view kTags[kActKindCount] = {"wait", "move",  "click", "drag", "down",
                                                   "up",   "wheel", "keys",  "text", "pause"};
constexpr std::string_view kTagList = "wait, move, click, drag, down, up, wheel, keys, text, pause";

// Members of each alternative after "k", in declaration order; the first `required` of them
// must be present, the others have values for their absence (the defaults of Act's fields).
struct Fields {
  std::string_view names[6];
  unsigned count;
  unsigned required;
};
constexpr Fields kFields[kActKindCount] = {
    {{"ms"}, 1, 1},                               // wait
    {{"path"}, 1, 1},                             // move
    {{"b", "x", "y", "hold", "n", "gap"}, 6, 4},  // click
    {{"b", "path"}, 2, 2},                        // drag
    {{"b", "x", "y"}, 3, 3},                      // down
    {{"b", "x", "y"}, 3, 3},                      // up
    {{"x", "y", "h", "d", "n", "ms"}, 6, 6},      // wheel
    {{"ev", "txt"}, 2, 1},                        // keys
    {{"s"}, 1, 1},                                // text
    {{}, 0, 0},                                   // pause
};

// The object form of a step (its array form has texts of its own): "a" is required, "w" may be
// left out (no wait).
constexpr std::string_view kStepNames[2] = {"w", "a"};
constexpr Form kStepForm{
    .what = "buoc", .names = kStepNames, .required = std::uint64_t{1} << 1, .array_required = 2, .list_names = true};

// ---- typed values ----------------------------------------------------------------------------

// Reads `count` elements of a fixed-length array with `read(i)`; the array must hold exactly
// that many.
template <class F>
Status read_tuple(JsonReader& r, unsigned count, std::string_view what, F&& read) {
  if (auto s = r.begin_array(); !s) return s;
  for (unsigned i = 0; i < count; ++i) {
    auto more = r.next_element();
    if (!more) return std::move(more).take_error();
    if (!*more)
      return r.error(std::string(what) + " can dung " + std::to_string(count) + " phan tu, co " + std::to_string(i));
    if (auto s = read(i); !s) return s;
  }
  auto more = r.next_element();
  if (!more) return std::move(more).take_error();
  if (*more) return r.error(std::string(what) + " can dung " + std::to_string(count) + " phan tu, co nhieu hon");
  return {};
}

// An array of such tuples, each read into a new entry of `list` with `read(entry, i)`; an entry's
// error gets "<item> <index>" as context.
template <class T, class F>
Status read_tuple_list(JsonReader& r, std::vector<T>& list, unsigned count, std::string_view what,
                       std::string_view item, F&& read) {
  list.clear();
  if (auto s = r.begin_array(); !s) return s;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::move(more).take_error();
    if (!*more) return {};
    T& entry = list.emplace_back();
    auto s = read_tuple(r, count, what, [&](unsigned i) { return read(entry, i); });
    if (!s) return with_context(std::string(item) + " " + std::to_string(list.size() - 1), s.error());
  }
}

Status read_path(JsonReader& r, Path& path) {
  return read_tuple_list(r, path, 3, "diem duong di [dt, x, y]", "diem", [&](PathPoint& p, unsigned i) -> Status {
    switch (i) {
      case 0: return read_integer(r, p.dt);
      case 1: return read_integer(r, p.x);
      default: return read_integer(r, p.y);
    }
  });
}

Status read_key_events(JsonReader& r, KeyEvents& ev) {
  return read_tuple_list(r, ev, 5, "phim [dt, vk, scan, ext, up]", "phim", [&](KeyEvent& e, unsigned i) -> Status {
    switch (i) {
      case 0: return read_integer(r, e.dt);
      case 1: return read_integer(r, e.vk);
      case 2: return read_integer(r, e.scan);
      case 3: return read_bool_into(r, e.ext);
      default: return read_bool_into(r, e.up);
    }
  });
}

// ---- actions ---------------------------------------------------------------------------------

Act default_act(ActKind kind) {
  switch (kind) {
    case ActKind::Wait: return Act::Wait{};
    case ActKind::Move: return Act::Move{};
    case ActKind::Click: return Act::Click{};
    case ActKind::Drag: return Act::Drag{};
    case ActKind::Down: return Act::Down{};
    case ActKind::Up: return Act::Up{};
    case ActKind::Wheel: return Act::Wheel{};
    case ActKind::Keys: return Act::Keys{};
    case ActKind::Text: return Act::Text{};
    case ActKind::Pause: return Act::Pause{};
  }
  return Act::Pause{};
}

// Reads the value of member `index` of the act's alternative.
Status read_field(JsonReader& r, Act& act, unsigned index) {
  switch (act.kind()) {
    case ActKind::Wait: return read_integer(r, act.as<Act::Wait>().ms);
    case ActKind::Move: return read_path(r, act.as<Act::Move>().path);
    case ActKind::Click: {
      auto& c = act.as<Act::Click>();
      switch (index) {
        case 0: return read_integer(r, c.b);
        case 1: return read_integer(r, c.x);
        case 2: return read_integer(r, c.y);
        case 3: return read_integer(r, c.hold);
        case 4: return read_integer(r, c.n);
        default: return read_integer(r, c.gap);
      }
    }
    case ActKind::Drag: {
      auto& d = act.as<Act::Drag>();
      return index == 0 ? read_integer(r, d.b) : read_path(r, d.path);
    }
    case ActKind::Down: {
      auto& d = act.as<Act::Down>();
      return index == 0 ? read_integer(r, d.b) : read_integer(r, index == 1 ? d.x : d.y);
    }
    case ActKind::Up: {
      auto& u = act.as<Act::Up>();
      return index == 0 ? read_integer(r, u.b) : read_integer(r, index == 1 ? u.x : u.y);
    }
    case ActKind::Wheel: {
      auto& w = act.as<Act::Wheel>();
      switch (index) {
        case 0: return read_integer(r, w.x);
        case 1: return read_integer(r, w.y);
        case 2: return read_bool_into(r, w.h);
        case 3: return read_integer(r, w.d);
        case 4: return read_integer(r, w.n);
        default: return read_integer(r, w.ms);
      }
    }
    case ActKind::Keys: {
      auto& k = act.as<Act::Keys>();
      if (index == 0) return read_key_events(r, k.ev);
      auto is_null = r.read_null_if();
      if (!is_null) return std::move(is_null).take_error();
      if (*is_null) {
        k.txt.reset();
        return {};
      }
      std::string s;
      if (auto st = r.read_string_into(s); !st) return st;
      k.txt = std::move(s);
      return {};
    }
    case ActKind::Text: return r.read_string_into(act.as<Act::Text>().s);
    case ActKind::Pause: break;
  }
  return r.error("khong co thanh vien");
}

Result<ActKind> read_tag(JsonReader& r) {
  auto k = r.peek();
  if (!k) return std::move(k).take_error();
  if (*k != JsonKind::String) return r.error("the hanh dong \"k\" phai la chuoi");
  const std::size_t at = r.offset();
  auto tag = r.read_string();
  if (!tag) return std::move(tag).take_error();
  auto kind = act_kind_of_tag(*tag);
  if (!kind) {
    JsonReader here(std::string_view{}, at);
    return here.error("the hanh dong khong hop le " + quote_name(*tag) + "; chi nhan: " + std::string(kTagList));
  }
  return *kind;
}

std::string accepted_names(ActKind kind) {
  std::string t = "k";
  const Fields& f = kFields[static_cast<unsigned>(kind)];
  for (unsigned i = 0; i < f.count; ++i) {
    t += ", ";
    t += f.names[i];
  }
  return t;
}

// One member of an action object other than "k", once the alternative is known.
Status read_act_member(JsonReader& r, Act& act, const std::string& name, MemberSet& seen, std::size_t at) {
  const ActKind kind = act.kind();
  const Fields& f = kFields[static_cast<unsigned>(kind)];
  unsigned index = 0;
  while (index < f.count && f.names[index] != name) ++index;
  JsonReader here(std::string_view{}, at);
  if (index == f.count)
    return here.error("thanh vien khong hop le " + quote_name(name) + " cho " + quote_name(act_tag(kind)) +
                      "; chi nhan: " + accepted_names(kind));
  if (!seen.mark(index)) return here.error("thanh vien lap lai: " + quote_name(name));
  if (auto s = read_field(r, act, index); !s) return with_context(quote_name(name), s.error());
  return {};
}

Status check_required(JsonReader& r, const Act& act, const MemberSet& seen) {
  const Fields& f = kFields[static_cast<unsigned>(act.kind())];
  for (unsigned i = 0; i < f.required; ++i)
    if (!seen.has(i)) return r.error("thieu thanh vien " + quote_name(f.names[i]) + " cho " + quote_name(act.tag()));
  return {};
}

Result<Act> read_act_object(JsonReader& r) {
  if (auto s = r.begin_object(); !s) return std::move(s).take_error();
  // The tag may come after other members: those are kept as their text until it is known.
  struct Pending {
    std::string name;
    std::string_view text;
    std::size_t at;
  };
  std::vector<Pending> pending;
  bool have_kind = false;
  Act act;
  MemberSet seen;
  std::string name;
  for (;;) {
    const std::size_t at = r.offset();
    auto more = r.next_member(name);
    if (!more) return std::move(more).take_error();
    if (!*more) break;
    if (name == "k") {
      if (have_kind) return JsonReader({}, at).error("thanh vien lap lai: \"k\"");
      auto kind = read_tag(r);
      if (!kind) return with_context("\"k\"", kind.error());
      have_kind = true;
      act = default_act(*kind);
      for (auto& p : pending) {
        JsonReader sub(p.text, p.at);
        if (auto s = read_act_member(sub, act, p.name, seen, p.at); !s) return std::move(s).take_error();
      }
      pending.clear();
    } else if (have_kind) {
      if (auto s = read_act_member(r, act, name, seen, at); !s) return std::move(s).take_error();
    } else {
      auto text = r.skip_value();
      if (!text) return std::move(text).take_error();
      pending.push_back({name, *text, r.offset() - text->size()});
    }
  }
  if (!have_kind) return r.error("thieu thanh vien \"k\" cua hanh dong");
  if (auto s = check_required(r, act, seen); !s) return std::move(s).take_error();
  return act;
}

Result<Act> read_act_array(JsonReader& r) {
  if (auto s = r.begin_array(); !s) return std::move(s).take_error();
  auto more = r.next_element();
  if (!more) return std::move(more).take_error();
  if (!*more) return r.error("mang hanh dong rong: thieu the hanh dong");
  auto kind = read_tag(r);
  if (!kind) return std::move(kind).take_error();
  Act act = default_act(*kind);
  const Fields& f = kFields[static_cast<unsigned>(*kind)];
  for (unsigned i = 0; i < f.count; ++i) {
    more = r.next_element();
    if (!more) return std::move(more).take_error();
    if (!*more) {
      if (i < f.required)
        return r.error("mang hanh dong " + quote_name(act_tag(*kind)) + " thieu phan tu " + quote_name(f.names[i]));
      return act;
    }
    if (auto s = read_field(r, act, i); !s) return with_context(quote_name(f.names[i]), s.error());
  }
  more = r.next_element();
  if (!more) return std::move(more).take_error();
  if (*more)
    return r.error("mang hanh dong " + quote_name(act_tag(*kind)) + " co nhieu hon " + std::to_string(f.count + 1) +
                   " phan tu");
  return act;
}

// ---- writing ---------------------------------------------------------------------------------

// `,"name":`, before a member's value.
void write_name(std::string& out, std::string_view name) {
  out += ",\"";
  out += name;
  out += "\":";
}

void write_path(const Path& path, std::string& out) {
  out += '[';
  bool first = true;
  for (const PathPoint& p : path) {
    if (!first) out += ',';
    first = false;
    out += '[';
    append_json_uint(out, p.dt);
    out += ',';
    append_json_int(out, p.x);
    out += ',';
    append_json_int(out, p.y);
    out += ']';
  }
  out += ']';
}

void write_button_xy(std::string& out, std::uint8_t b, std::int32_t x, std::int32_t y) {
  write_name(out, "b");
  append_json_uint(out, b);
  write_name(out, "x");
  append_json_int(out, x);
  write_name(out, "y");
  append_json_int(out, y);
}

// ---- the members of each kind of action, after "k" -------------------------------------------

void write_click_members(const Act::Click& c, std::string& out) {
  write_button_xy(out, c.b, c.x, c.y);
  write_name(out, "hold");
  append_json_uint(out, c.hold);
  write_name(out, "n");
  append_json_uint(out, c.n);
  write_name(out, "gap");
  append_json_uint(out, c.gap);
}

void write_drag_members(const Act::Drag& d, std::string& out) {
  write_name(out, "b");
  append_json_uint(out, d.b);
  write_name(out, "path");
  write_path(d.path, out);
}

void write_wheel_members(const Act::Wheel& w, std::string& out) {
  write_name(out, "x");
  append_json_int(out, w.x);
  write_name(out, "y");
  append_json_int(out, w.y);
  write_name(out, "h");
  append_json_bool(out, w.h);
  write_name(out, "d");
  append_json_int(out, w.d);
  write_name(out, "n");
  append_json_uint(out, w.n);
  write_name(out, "ms");
  append_json_uint(out, w.ms);
}

// The key events as [dt, vk, scan, ext, up] each, then the text (null: none).
void write_keys_members(const Act::Keys& k, std::string& out) {
  write_name(out, "ev");
  out += '[';
  bool first = true;
  for (const KeyEvent& e : k.ev) {
    if (!first) out += ',';
    first = false;
    out += '[';
    append_json_uint(out, e.dt);
    out += ',';
    append_json_uint(out, e.vk);
    out += ',';
    append_json_uint(out, e.scan);
    out += ',';
    append_json_bool(out, e.ext);
    out += ',';
    append_json_bool(out, e.up);
    out += ']';
  }
  out += ']';
  write_name(out, "txt");
  if (k.txt)
    append_json_string(out, *k.txt);
  else
    out += "null";
}

}  // namespace

std::string_view act_tag(ActKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kActKindCount ? kTags[i] : std::string_view{};
}

std::optional<ActKind> act_kind_of_tag(std::string_view tag) {
  for (std::size_t i = 0; i < kActKindCount; ++i)
    if (kTags[i] == tag) return static_cast<ActKind>(i);
  return std::nullopt;
}

void write_act_json(const Act& act, std::string& out) {
  out += "{\"k\":\"";
  out += act.tag();
  out += '"';
  switch (act.kind()) {
    case ActKind::Wait:
      write_name(out, "ms");
      append_json_uint(out, act.as<Act::Wait>().ms);
      break;
    case ActKind::Move:
      write_name(out, "path");
      write_path(act.as<Act::Move>().path, out);
      break;
    case ActKind::Click: write_click_members(act.as<Act::Click>(), out); break;
    case ActKind::Drag: write_drag_members(act.as<Act::Drag>(), out); break;
    case ActKind::Down: {
      const auto& d = act.as<Act::Down>();
      write_button_xy(out, d.b, d.x, d.y);
      break;
    }
    case ActKind::Up: {
      const auto& u = act.as<Act::Up>();
      write_button_xy(out, u.b, u.x, u.y);
      break;
    }
    case ActKind::Wheel: write_wheel_members(act.as<Act::Wheel>(), out); break;
    case ActKind::Keys: write_keys_members(act.as<Act::Keys>(), out); break;
    case ActKind::Text:
      write_name(out, "s");
      append_json_string(out, act.as<Act::Text>().s);
      break;
    case ActKind::Pause: break;
  }
  out += '}';
}

void write_step_json(const Step& step, std::string& out) {
  out += "{\"w\":";
  append_json_uint(out, step.w);
  out += ",\"a\":";
  write_act_json(step.a, out);
  out += '}';
}

void write_steps_json(const StepList& steps, std::string& out) {
  out += '[';
  bool first = true;
  for (const Step& s : steps) {
    if (!first) out += ',';
    first = false;
    write_step_json(s, out);
  }
  out += ']';
}

std::string write_steps_json(const StepList& steps) {
  std::string out;
  write_steps_json(steps, out);
  return out;
}

Result<Act> read_act_json(JsonReader& reader) {
  auto k = reader.peek();
  if (!k) return std::move(k).take_error();
  if (*k == JsonKind::Object) return read_act_object(reader);
  if (*k == JsonKind::Array) return read_act_array(reader);
  return reader.error("hanh dong phai la doi tuong hoac mang");
}

Result<Step> read_step_json(JsonReader& reader) {
  auto k = reader.peek();
  if (!k) return std::move(k).take_error();
  Step step;
  if (*k == JsonKind::Object) {
    auto s = read_object_members(reader, kStepForm, [&](unsigned i) -> Status {
      if (i == 0) return read_integer(reader, step.w);
      auto act = read_act_json(reader);
      if (!act) return std::move(act).take_error();
      step.a = std::move(*act);
      return {};
    });
    if (!s) return std::move(s).take_error();
    return step;
  }
  if (*k == JsonKind::Array) {
    if (auto s = reader.begin_array(); !s) return std::move(s).take_error();
    auto more = reader.next_element();
    if (!more) return std::move(more).take_error();
    if (!*more) return reader.error("mang buoc can dung 2 phan tu [w, a], co 0");
    if (auto s = read_integer(reader, step.w); !s) return with_context("\"w\"", s.error());
    more = reader.next_element();
    if (!more) return std::move(more).take_error();
    if (!*more) return reader.error("mang buoc can dung 2 phan tu [w, a], co 1");
    auto act = read_act_json(reader);
    if (!act) return with_context("\"a\"", act.error());
    step.a = std::move(*act);
    more = reader.next_element();
    if (!more) return std::move(more).take_error();
    if (*more) return reader.error("mang buoc can dung 2 phan tu [w, a], co nhieu hon");
    return step;
  }
  return reader.error("buoc phai la doi tuong hoac mang");
}

Result<StepList> read_steps_json(JsonReader& reader) {
  return read_list<Step>(reader, "danh sach buoc phai la mang", "buoc", read_step_json);
}

Result<StepList> parse_steps_json(std::string_view text) { return read_whole(text, read_steps_json); }

}  // namespace vorn
