#include "store/model/summary.h"

#include <bitset>
#include <vector>

#include "common/json_write.h"
#include "common/utf8.h"
#include "store/model/validate.h"

namespace vorn {
namespace {

using json = nlohmann::json;

std::int32_t rel(std::int32_t v, std::int32_t origin) {
  // A signed 32-bit difference (wrapping, never undefined).
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) - static_cast<std::uint32_t>(origin));
}

std::uint64_t path_ms(const Path& path) {
  std::uint64_t t = 0;
  for (const PathPoint& p : path) t += p.dt;
  return t;
}

struct KeysSummary {
  std::string s;
  std::uint64_t n = 1;
  std::string p;
};

KeysSummary keys_summary(const KeyEvents& ev) {
  bool any_press = false;
  for (const KeyEvent& e : ev) any_press |= !e.up;

  std::vector<std::string> mods;
  std::vector<std::string> keys;
  std::uint64_t count = 0;
  for (const KeyEvent& e : ev) {
    if (any_press && e.up) continue;
    std::string name = key_name_of_vk(e.vk);
    if (is_modifier_vk(e.vk)) {
      bool have = false;
      for (const auto& m : mods) have |= m == name;
      if (!have) mods.push_back(std::move(name));
    } else {
      ++count;
      if ((keys.empty() || keys.back() != name) && keys.size() < 12) keys.push_back(std::move(name));
    }
  }
  std::string s;
  for (const auto* list : {&mods, &keys})
    for (const auto& name : *list) {
      if (!s.empty()) s += " + ";
      s += name;
    }

  std::string p;
  if (!any_press) {
    p = "up";
  } else {
    // A press is left held when no release of its key follows it: scan from the end.
    std::bitset<65536> released;
    for (auto it = ev.rbegin(); it != ev.rend(); ++it) {
      if (it->up) {
        released.set(it->vk);
      } else if (!released.test(it->vk)) {
        p = "down";
        break;
      }
    }
  }
  return KeysSummary{std::move(s), keys.size() == 1 ? count : std::uint64_t{1}, std::move(p)};
}

// The text writer's sink: members appended in the order given, each `"name":` and its value;
// they are listed in name order, as the DOM's dump writes them.
class Members {
 public:
  explicit Members(std::string& out) : out_(out) { out_.push_back('{'); }
  void close() { out_.push_back('}'); }
  // False once a text was not well-formed UTF-8 (which the DOM's dump refuses).
  bool ok() const { return ok_; }
  Members& num(const char* name, std::int64_t v) {
    key(name);
    append_json_int(out_, v);
    return *this;
  }
  Members& flag(const char* name, bool v) {
    key(name);
    append_json_bool(out_, v);
    return *this;
  }
  Members& text(const char* name, std::string_view v) {
    key(name);
    ok_ = ok_ && is_valid_utf8(v);
    append_json_string(out_, v);
    return *this;
  }

 private:
  void key(const char* name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_ += name;
    out_ += "\":";
  }
  std::string& out_;
  bool first_ = true;
  bool ok_ = true;
};

}  // namespace

std::string key_name_of_vk(std::uint16_t vk) {
  if (vk >= 48 && vk <= 57) return std::string(1, static_cast<char>(vk));
  if (vk >= 65 && vk <= 90) return std::string(1, static_cast<char>(vk));
  if (vk >= 96 && vk <= 105) return std::string("Num ").append(std::to_string(vk - 96));
  if (vk >= 112 && vk <= 135) return std::string("F").append(std::to_string(vk - 111));
  switch (vk) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 13: return "Enter";
    case 16:
    case 160:
    case 161: return "Shift";
    case 17:
    case 162:
    case 163: return "Ctrl";
    case 18:
    case 164:
    case 165: return "Alt";
    case 19: return "Pause";
    case 20: return "Caps Lock";
    case 27: return "Esc";
    case 32: return "Space";
    case 33: return "Page Up";
    case 34: return "Page Down";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "\xE2\x86\x90";  // U+2190
    case 38: return "\xE2\x86\x91";  // U+2191
    case 39: return "\xE2\x86\x92";  // U+2192
    case 40: return "\xE2\x86\x93";  // U+2193
    case 44: return "Print Screen";
    case 45: return "Insert";
    case 46: return "Delete";
    case 91:
    case 92: return "Win";
    case 93: return "Menu";
    case 106: return "Num *";
    case 107: return "Num +";
    case 109: return "Num -";
    case 110: return "Num .";
    case 111: return "Num /";
    case 144: return "Num Lock";
    case 145: return "Scroll Lock";
    case 173: return "Mute";
    case 174: return "Volume -";
    case 175: return "Volume +";
    case 176: return "Next";
    case 177: return "Prev";
    case 179: return "Play/Pause";
    case 186: return ";";
    case 187: return "=";
    case 188: return ",";
    case 189: return "-";
    case 190: return ".";
    case 191: return "/";
    case 192: return "`";
    case 219: return "[";
    case 220: return "\\";
    case 221: return "]";
    case 222: return "'";
    default: return std::string("#").append(std::to_string(vk));
  }
}

namespace {

// Lists the summary's members, in name order, to a sink with num, flag and text (the DOM's or
// the text writer's).
template <class Sink>
void list_summary(Sink& m, const Step& step, std::int32_t ox, std::int32_t oy) {
  const Act& a = step.a;
  const std::int64_t w = step.w;
  switch (a.kind()) {
    case ActKind::Wait: m.text("k", "wait").num("ms", a.as<Act::Wait>().ms).num("w", w); break;
    case ActKind::Move: {
      const Path& path = a.as<Act::Move>().path;
      const PathPoint last = path.empty() ? PathPoint{} : path.back();
      m.text("k", "move").num("ms", static_cast<std::int64_t>(path_ms(path))).num("w", w);
      m.num("x", rel(last.x, ox)).num("y", rel(last.y, oy));
      break;
    }
    case ActKind::Click: {
      const auto& c = a.as<Act::Click>();
      m.num("b", c.b).text("k", "click").num("n", c.n).num("w", w).num("x", rel(c.x, ox)).num("y", rel(c.y, oy));
      break;
    }
    case ActKind::Drag: {
      const auto& d = a.as<Act::Drag>();
      const PathPoint first = d.path.empty() ? PathPoint{} : d.path.front();
      const PathPoint last = d.path.empty() ? PathPoint{} : d.path.back();
      m.num("b", d.b).text("k", "drag").num("ms", static_cast<std::int64_t>(path_ms(d.path))).num("w", w);
      m.num("x", rel(first.x, ox)).num("x2", rel(last.x, ox)).num("y", rel(first.y, oy)).num("y2", rel(last.y, oy));
      break;
    }
    case ActKind::Down:
    case ActKind::Up: {
      const bool down = a.kind() == ActKind::Down;
      const std::uint8_t b = down ? a.as<Act::Down>().b : a.as<Act::Up>().b;
      const std::int32_t x = down ? a.as<Act::Down>().x : a.as<Act::Up>().x;
      const std::int32_t y = down ? a.as<Act::Down>().y : a.as<Act::Up>().y;
      m.num("b", b).text("k", down ? "down" : "up").num("w", w).num("x", rel(x, ox)).num("y", rel(y, oy));
      break;
    }
    case ActKind::Wheel: {
      const auto& wh = a.as<Act::Wheel>();
      m.num("d", wh.d).flag("h", wh.h).text("k", "wheel").num("n", wh.n).num("w", w);
      m.num("x", rel(wh.x, ox)).num("y", rel(wh.y, oy));
      break;
    }
    case ActKind::Keys: {
      const auto& k = a.as<Act::Keys>();
      if (k.txt) {
        m.text("k", "type").text("s", *k.txt).num("w", w);
      } else {
        const KeysSummary ks = keys_summary(k.ev);
        m.text("k", "keys").num("n", static_cast<std::int64_t>(ks.n)).text("p", ks.p).text("s", ks.s).num("w", w);
      }
      break;
    }
    case ActKind::Text: m.text("k", "text").text("s", a.as<Act::Text>().s).num("w", w); break;
    case ActKind::Pause: m.text("k", "pause").num("w", w); break;
  }
}

// The DOM's sink: members set on an object (which keeps them in name order itself).
class DomMembers {
 public:
  explicit DomMembers(json& o) : o_(o) {}
  DomMembers& num(const char* name, std::int64_t v) {
    o_[name] = v;
    return *this;
  }
  DomMembers& flag(const char* name, bool v) {
    o_[name] = v;
    return *this;
  }
  DomMembers& text(const char* name, std::string_view v) {
    o_[name] = std::string(v);
    return *this;
  }

 private:
  json& o_;
};

}  // namespace

json step_summary_text(const Step& step, std::int32_t ox, std::int32_t oy) {
  json o = json::object();
  DomMembers m(o);
  list_summary(m, step, ox, oy);
  return o;
}

bool append_step_summary(std::string& out, const Step& step, std::int32_t ox, std::int32_t oy) {
  const std::size_t start = out.size();
  Members m(out);
  list_summary(m, step, ox, oy);
  if (!m.ok()) {
    out.resize(start);
    return false;
  }
  m.close();
  return true;
}

}  // namespace vorn
