/*
 * Turns one recorded step into a list of input actions, each with the delay in ms that precedes
 * it. build_step_actions empties the list, works out the pace and hands the step to the builder
 * for its kind; the builders map recorded points through the PointMapping and append in playing
 * order. Waits and pauses append nothing: their time is the return value, which is 0 for the other
 * kinds because their time is in the list. Nothing is sent from here.
 */
#include "engine/play/actions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vorn {
namespace {

// The UTF-16 code units of a UTF-8 text (invalid bytes become U+FFFD).
std::vector<std::uint16_t> utf16_units(const std::string& s) {
  std::vector<std::uint16_t> out;
  std::size_t i = 0;
  // Skips a single byte, so decoding resumes at the very next one: a text ending in the cut-off
  // sequence E2 82 gives two U+FFFD.
  auto bad = [&] {
    out.push_back(0xFFFD);
    ++i;
  };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      bad();
      continue;
    }
    if (i + len > s.size()) {
      bad();
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point for each sequence length; a lower value is an overlong form, such as C0
    // 80 for 0, and is refused. Surrogate values and those past 0x10FFFF are refused too.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      bad();
      continue;
    }
    i += len;
    // Above the 16-bit range the value is split into a surrogate pair: U+1F600 less 0x10000 is
    // 0xF600, giving D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

InputAction move_to(const PointMapping& m, std::int32_t x, std::int32_t y) {
  auto [mx, my] = map_point(m, x, y);
  return InputAction::move(mx, my);
}

}  // namespace

// Appends the moves from the path's first point to its last. The first point itself is not
// emitted, so the caller must already have put the pointer there; its dt is not used.
void path_to_moves(const Path& path, const PointMapping& m, double s, double floor_ms, bool drag,
                   std::vector<TimedInput>& out) {
  (void)drag;
  if (path.size() < 2) return;
  auto [cx, cy] = map_point(m, path[0].x, path[0].y);
  for (std::size_t j = 1; j < path.size(); ++j) {
    auto [tx, ty] = map_point(m, path[j].x, path[j].y);
    double dx = static_cast<double>(tx) - cx;
    double dy = static_cast<double>(ty) - cy;
    double t = floor_ms;
    if (s > 0) {
      double v = static_cast<double>(path[j].dt) / s;
      t = std::isnan(v) ? floor_ms : std::max(v, floor_ms);
    }
    // At least 1, so a point that maps to the same pixel still gets one move and its time is still
    // spent.
    double pixels = std::max({std::fabs(dx), std::fabs(dy), 1.0});
    // About one move per 8 ms, but no more than there are pixels to cross and at most 250. With t
    // = 40 and dx = 3, ceil(5) is cut to 3 moves of 13.3 ms each. The caps come before the cast to
    // int, so a huge t cannot overflow it.
    double c = std::ceil(t * 0.125);
    c = std::max(c, 1.0);
    c = std::min(c, pixels);
    c = std::min(c, 250.0);
    auto count = static_cast<int>(c);
    for (int u = 1; u <= count; ++u) {
      double f = static_cast<double>(u) / count;
      // Each position is computed from the segment's start, not from the previous move, so
      // rounding errors do not add up and the last move (f = 1) ends on the target.
      std::int64_t nx = static_cast<std::int64_t>(cx) + round_sat(f * dx);
      std::int64_t ny = static_cast<std::int64_t>(cy) + round_sat(f * dy);
      auto sx = static_cast<std::int32_t>(std::clamp<std::int64_t>(nx, INT32_MIN, INT32_MAX));
      auto sy = static_cast<std::int32_t>(std::clamp<std::int64_t>(ny, INT32_MIN, INT32_MAX));
      out.push_back({t / count, InputAction::move(sx, sy)});
    }
    cx = tx;
    cy = ty;
  }
}

namespace {

// ---- the actions of each kind of step ----------------------------------------------------------

// How a step is played: at speed s (0 or less: as fast as it goes), after the step's wait (`lead`,
// in ms at that speed; 0 as fast as it goes).
struct Pace {
  double s;
  bool fast;
  double lead;
};

void move_actions(const Act::Move& a, const PointMapping& m, const Pace& p, std::vector<TimedInput>& out) {
  if (a.path.empty()) throw BadStepError("move without points");
  // Played as fast as it goes, the path is skipped and the pointer jumps to its last point.
  if (p.fast) {
    out.push_back({0, move_to(m, a.path.back().x, a.path.back().y)});
    return;
  }
  out.push_back({p.lead, move_to(m, a.path.front().x, a.path.front().y)});
  path_to_moves(a.path, m, p.s, 0, false, out);
}

// The presses and releases of a click, the later presses after the click's gap.
void click_actions(const Act::Click& a, const PointMapping& m, const Pace& p, std::vector<TimedInput>& out) {
  out.push_back({p.lead, move_to(m, a.x, a.y)});
  // The fast case is chosen before dividing, since the speed may be 0 there. Otherwise the
  // recorded time is scaled with a lower bound: at speed 2 a gap of 100 becomes 50, while a hold
  // of 10 would be 5 and is raised to 10.
  const double later_press = p.fast ? 20.0 : std::max(static_cast<double>(a.gap) / p.s, 20.0);
  const double release = p.fast ? 10.0 : std::max(static_cast<double>(a.hold) / p.s, 10.0);
  for (unsigned i = 0; i < a.n; ++i) {
    out.push_back({i == 0 ? 2.0 : later_press, InputAction::button(a.b, true)});
    out.push_back({release, InputAction::button(a.b, false)});
  }
}

void drag_actions(const Act::Drag& a, const PointMapping& m, const Pace& p, std::vector<TimedInput>& out) {
  if (a.path.empty()) throw BadStepError("drag without points");
  out.push_back({p.lead, move_to(m, a.path.front().x, a.path.front().y)});
  out.push_back({2.0, InputAction::button(a.b, true)});
  // The floor of 4 ms also applies at full speed, where each further point gets one move, so a
  // drag keeps its whole path, unlike a plain move.
  path_to_moves(a.path, m, p.s, 4, true, out);
  out.push_back({4.0, InputAction::button(a.b, false)});
}

// A press (down) or a release alone, where it was.
void button_actions(std::uint8_t b, std::int32_t x, std::int32_t y, bool down, const PointMapping& m, const Pace& p,
                    std::vector<TimedInput>& out) {
  out.push_back({p.lead, move_to(m, x, y)});
  out.push_back({2.0, InputAction::button(b, down)});
}

// The wheel's turn spread over its events.
void wheel_actions(const Act::Wheel& a, const PointMapping& m, const Pace& p, std::vector<TimedInput>& out) {
  out.push_back({p.lead, move_to(m, a.x, a.y)});
  const auto n = static_cast<std::int32_t>(a.n);
  // Leaves before the division by a.n below; the pointer has still been moved.
  if (n <= 0) return;
  std::int32_t rest = a.d;
  const double later = p.fast ? 4.0 : std::max(static_cast<double>(a.ms / a.n) / p.s, 4.0);
  for (std::int32_t j = 0; j < n; ++j) {
    // Dividing what is left by the events left loses nothing to rounding: 100 over 3 events gives
    // 33, 33 and 34. The last event divides by 1 and takes the rest.
    const std::int32_t part = rest / (n - j);
    rest -= part;
    out.push_back({j == 0 ? 2.0 : later, InputAction::wheel(part, a.h)});
  }
}

void key_actions(const Act::Keys& a, const Pace& p, std::vector<TimedInput>& out) {
  for (std::size_t i = 0; i < a.ev.size(); ++i) {
    const KeyEvent& e = a.ev[i];
    double d;
    // The first event waits for the step's lead; its own dt is not used.
    if (i == 0)
      d = p.fast ? 0.0 : p.lead;
    else
      d = p.fast ? 3.0 : std::max(static_cast<double>(e.dt) / p.s, 1.0);
    // Virtual key in the low 16 bits, scan code above them: vk 65 with scan 30 gives 0x1E0041.
    std::int32_t code =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(e.vk) | (static_cast<std::uint32_t>(e.scan) << 16));
    out.push_back({d, InputAction::key(code, e.ext, e.up)});
  }
}

// A text's characters as UTF-16 units (the second of a surrogate pair at once), Tab and line feed
// as their keys.
void text_actions(const Act::Text& a, const Pace& p, std::vector<TimedInput>& out) {
  const double char_delay = p.fast ? 2.0 : std::max(15.0 / p.s, 2.0);
  std::vector<std::uint16_t> units = utf16_units(a.s);
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint16_t u = units[i];
    if (u == '\t' || u == '\n') {
      std::int32_t vk = u == '\t' ? 9 : 13;
      out.push_back({char_delay, InputAction::key(vk, false, false)});
      out.push_back({2.0, InputAction::key(vk, false, true)});
    } else if (u >= 0xDC00 && u <= 0xDFFF && i > 0 && units[i - 1] >= 0xD800 && units[i - 1] <= 0xDBFF) {
      out.push_back({0.0, InputAction::character(u)});
    } else {
      out.push_back({char_delay, InputAction::character(u)});
    }
  }
  // The step's lead replaces the first unit's delay instead of adding to it. This relies on the
  // list having been empty on entry, so that its front belongs to this text.
  if (!out.empty()) out.front().delay = p.lead;
}

}  // namespace

double build_step_actions(const Step& step, const PointMapping& m, double s, std::vector<TimedInput>& out) {
  out.clear();
  // Written as a negation so that a NaN speed also counts as fast and never reaches a division.
  const bool fast = !(s > 0);
  const Pace p{s, fast, fast ? 0.0 : static_cast<double>(step.w) / s};
  const Act& act = step.a;
  // With w = 300, ms = 500 and speed 2 this returns 150 + 250 = 400.
  if (auto* a = act.get_if<Act::Wait>()) return fast ? 0.0 : p.lead + std::max(static_cast<double>(a->ms) / s, 0.0);
  if (act.is<Act::Pause>()) return p.lead;
  if (auto* a = act.get_if<Act::Move>())
    move_actions(*a, m, p, out);
  else if (auto* a = act.get_if<Act::Click>())
    click_actions(*a, m, p, out);
  else if (auto* a = act.get_if<Act::Drag>())
    drag_actions(*a, m, p, out);
  else if (auto* a = act.get_if<Act::Down>())
    button_actions(a->b, a->x, a->y, true, m, p, out);
  else if (auto* a = act.get_if<Act::Up>())
    button_actions(a->b, a->x, a->y, false, m, p, out);
  else if (auto* a = act.get_if<Act::Wheel>())
    wheel_actions(*a, m, p, out);
  else if (auto* a = act.get_if<Act::Keys>())
    key_actions(*a, p, out);
  else if (auto* a = act.get_if<Act::Text>())
    text_actions(*a, p, out);
  return 0;
}

}  // namespace vorn
