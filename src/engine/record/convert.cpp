#include "engine/record/convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/platform.h"
#include "engine/state.h"
#include "store/model/validate.h"
#include "platform/capture.h"
#include "common/utf8.h"

namespace vorn {

namespace {

constexpr std::uint32_t kWaitSplitMs = 200;
constexpr std::uint32_t kLongestWaitMs = 3600000;
constexpr std::uint32_t kPathBreakMs = 200;
constexpr std::int32_t kStillPathPx = 3;
constexpr double kPathTolerancePx = 2.0;
constexpr std::int32_t kClickRadiusPx = 4;
constexpr std::uint32_t kMultiClickGapMs = 400;
constexpr std::uint8_t kMostClicks = 3;
constexpr std::uint32_t kLongestHoldMs = 60000;
constexpr std::uint32_t kWheelGapMs = 249;
constexpr std::uint32_t kMostWheelEvents = 2000;
constexpr std::int32_t kTypingMotionPx = 40;
constexpr std::uint32_t kKeyJoinGapMs = 1000;
constexpr std::size_t kMostSteps = 20000;
constexpr std::uint64_t kMostWeight = 200000;

std::uint32_t sub_sat(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

std::int64_t absdiff(std::int32_t a, std::int32_t b) {
  return std::llabs(static_cast<long long>(a) - static_cast<long long>(b));
}

// A kept event of the filters: the captured event, or a hidden key made by the password filter.
struct Kept {
  HookEvent e;
  bool hidden = false;
  std::size_t orig = 0;  // position in the captured list
};

bool is_move(const Kept& k) { return !k.hidden && k.e.kind == HookKind::move; }
bool is_key(const Kept& k) { return !k.hidden && k.e.kind == HookKind::key; }

// The sample search of the password filter.
bool typed_into_password(const std::vector<FocusSample>& samples, std::uint32_t t) {
  // a: the last sample whose end is at or before t.
  auto after_a = std::partition_point(samples.begin(), samples.end(), [t](const FocusSample& s) { return s.end <= t; });
  bool pw = false;
  if (after_a != samples.begin() && std::prev(after_a)->password) pw = true;
  // b: the first sample after a (or of all) whose start is at or after t.
  auto b = std::partition_point(after_a, samples.end(), [t](const FocusSample& s) { return s.start < t; });
  if (b != samples.end() && b->password) pw = true;
  return pw;
}

// ---- presses of the record hotkey --------------------------------------------------------

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

std::uint32_t key_code(const HookEvent& e) { return (e.ext ? 65536u : 0u) + e.vk; }

std::size_t find_hotkey_press(const std::vector<HookEvent>& events, const HotkeyPress& p,
                              const std::vector<bool>& taken) {
  // Only the key event the facility reported is the program's: the one with its stamp. Without
  // a stamp no captured event can be told to be it, and every one stays the user's.
  if (p.server_time == 0) return kNotFound;
  // Its key, or any key that is not a modifier, should the key's virtual key read differently on
  // the two sides.
  std::size_t other = kNotFound;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const HookEvent& e = events[i];
    if (e.kind != HookKind::key || e.up || taken[i] || e.server_time != p.server_time) continue;
    if (e.vk == p.vk) return i;
    if (other == kNotFound && modifier_bit_of_vk(e.vk) == 0) other = i;
  }
  return other;
}

// Marks the events of the key `code` from `from` on, up to and including its first release.
void mark_until_release(const std::vector<HookEvent>& events, std::vector<bool>& drop, std::size_t from,
                        std::uint32_t code) {
  for (std::size_t i = from; i < events.size(); ++i) {
    const HookEvent& e = events[i];
    if (e.kind != HookKind::key || key_code(e) != code) continue;
    drop[i] = true;
    if (e.up) return;
  }
}

// The password filter: of the keys typed into a password field, Tab and Enter stay as they are
// (they move on from the field), releases, Escape and the modifiers are dropped, and every other
// press stays as a hidden key. Every other event stays.
std::vector<Kept> hide_password_keys(const std::vector<HookEvent>& events, const std::vector<FocusSample>& samples) {
  std::vector<Kept> kept;
  kept.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const HookEvent& e = events[i];
    if (e.kind == HookKind::key && typed_into_password(samples, e.ms)) {
      if (e.vk == kVkTab || e.vk == kVkReturn) {
        kept.push_back({e, false, i});
      } else if (e.up) {
        continue;
      } else if (e.vk == kVkEscape || modifier_bit_of_vk(e.vk) != 0) {
        continue;
      } else {
        kept.push_back({e, true, i});
      }
      continue;
    }
    kept.push_back({e, false, i});
  }
  return kept;
}

// What the own-window filter kept, and the last press it dropped.
struct WithoutOwnClicks {
  std::vector<Kept> kept;
  bool dropped = false;        // some press on one of the program's own windows was dropped
  std::size_t last_press = 0;  // the captured position of the last one
};

// The own-window filter: a button press on one of the program's own windows is dropped with the
// events of that button up to and including its release.
WithoutOwnClicks drop_own_window_clicks(const std::vector<Kept>& events) {
  std::array<bool, 256> own{};
  WithoutOwnClicks out;
  out.kept.reserve(events.size());
  for (const Kept& k : events) {
    if (!k.hidden && k.e.kind == HookKind::button) {
      if (k.e.pressed && k.e.own_window) {
        own[k.e.button] = true;
        out.dropped = true;
        out.last_press = k.orig;
        continue;
      }
      if (own[k.e.button]) {
        own[k.e.button] = k.e.pressed;
        continue;
      }
    }
    out.kept.push_back(k);
  }
  return out;
}

// The pairing: a release without its press, and a press that is never released, are dropped
// (buttons and keys alike; hidden keys are left as they are).
std::vector<Kept> drop_unpaired(const std::vector<Kept>& events) {
  struct Open {
    std::uint32_t code;
    std::size_t index;
  };
  std::vector<Open> open;
  std::vector<bool> drop(events.size(), false);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Kept& k = events[i];
    if (k.hidden) continue;
    std::uint32_t code;
    bool press;
    if (k.e.kind == HookKind::button) {
      code = 0x100000u + k.e.button;
      press = k.e.pressed;
    } else if (k.e.kind == HookKind::key) {
      code = key_code(k.e);
      press = !k.e.up;
    } else {
      continue;
    }
    if (press) {
      open.push_back({code, i});
    } else {
      auto it = std::remove_if(open.begin(), open.end(), [code](const Open& o) { return o.code == code; });
      if (it == open.end()) {
        drop[i] = true;
      } else {
        open.erase(it, open.end());
      }
    }
  }
  for (const Open& o : open) drop[o.index] = true;
  std::vector<Kept> kept;
  kept.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!drop[i]) kept.push_back(events[i]);
  }
  return kept;
}

// The trailing cut: when nothing but pointer moves came after the last dropped press on the
// program's own windows (such as the click on the bar that stopped the recording), the moves at
// the end go too.
void cut_trailing_moves(std::vector<Kept>& events, std::size_t last_own_press) {
  for (const Kept& k : events) {
    if (k.orig > last_own_press && !is_move(k)) return;
  }
  std::size_t keep = 0;
  for (std::size_t i = events.size(); i > 0; --i) {
    if (!is_move(events[i - 1])) {
      keep = i;
      break;
    }
  }
  events.resize(keep);
}

// The filters, in their order.
std::vector<Kept> run_filters(const std::vector<HookEvent>& events, const std::vector<FocusSample>& samples) {
  WithoutOwnClicks own = drop_own_window_clicks(hide_password_keys(events, samples));
  std::vector<Kept> kept = drop_unpaired(own.kept);
  if (own.dropped) cut_trailing_moves(kept, own.last_press);
  return kept;
}

bool within(std::int32_t ax, std::int32_t ay, std::int32_t bx, std::int32_t by, std::int32_t r) {
  return absdiff(ax, bx) <= r && absdiff(ay, by) <= r;
}

std::size_t utf8_chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char ch : s) {
    if ((ch & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Removes n whole characters from the end of a UTF-8 text.
void drop_last_chars(std::string& s, std::size_t n) {
  while (n > 0 && !s.empty()) {
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    s.resize(i);
    --n;
  }
}

// One key run: the key entries, the moves apart, which key entries are repeats.
void handle_key_run(StepBuilder& b, const std::vector<Kept>& ev, std::size_t& i) {
  std::vector<KeyEntry> keys;
  std::vector<TimedPoint> moves;
  std::vector<bool> repeat;
  // Order of key and move events within the run, for the replay: true = key (index into keys).
  std::vector<std::pair<bool, std::size_t>> order;
  std::vector<std::uint32_t> held;
  std::size_t j = i;
  for (; j < ev.size(); ++j) {
    const Kept& k = ev[j];
    if (j > i && held.empty()) break;
    if (is_key(k)) {
      std::uint32_t code = (k.e.ext ? 65536u : 0u) + k.e.vk;
      bool rep = false;
      auto it = std::find(held.begin(), held.end(), code);
      if (!k.e.up) {
        if (it == held.end()) {
          held.push_back(code);
        } else {
          rep = true;
        }
      } else if (it != held.end()) {
        held.erase(it);
      }
      order.emplace_back(true, keys.size());
      keys.push_back({k.e.ms, k.e.vk, k.e.scan, k.e.ext, k.e.up, k.e.typed_kind, k.e.typed});
      repeat.push_back(rep);
    } else if (is_move(k)) {
      order.emplace_back(false, moves.size());
      moves.push_back({k.e.ms, k.e.x, k.e.y});
    } else {
      break;
    }
  }
  i = j;
  flush_move_path(b);
  bool moved = false;
  if (b.record_path && !moves.empty()) {
    for (const TimedPoint& p : moves) {
      if (absdiff(p.x, moves.front().x) >= kTypingMotionPx || absdiff(p.y, moves.front().y) >= kTypingMotionPx) {
        moved = true;
        break;
      }
    }
  }
  if (moved) {
    for (const auto& [is_key_entry, idx] : order) {
      if (!is_key_entry) {
        b.path.push_back(moves[idx]);
      } else if (!repeat[idx]) {
        flush_move_path(b);
        add_key_group(b, {keys[idx]});
      }
    }
  } else {
    add_key_group(b, keys);
  }
}

}  // namespace

std::optional<char32_t> key_to_text(std::uint64_t layout, std::uint16_t vk, std::uint16_t scan, bool shift, bool caps) {
  auto p = current_platform();
  if (!p->keyboard) return std::nullopt;
  auto c = p->keyboard->key_to_text(layout, vk, scan, shift, caps);
  if (!c || (*c >= 0xD800 && *c <= 0xDFFF) || *c > 0xFFFF) return std::nullopt;
  return c;
}

void push_step(StepBuilder& b, std::uint32_t start, std::uint32_t end, Act act) {
  Step s;
  s.a = std::move(act);
  if (!b.steps.empty()) {
    std::uint32_t gap = sub_sat(start, b.last_end);
    if (gap >= kWaitSplitMs) {
      Step wait;
      wait.a = Act::Wait{std::min(gap, kLongestWaitMs)};
      b.steps.push_back(std::move(wait));
      s.w = 0;
    } else {
      s.w = gap;
    }
  }
  b.steps.push_back(std::move(s));
  b.last_end = std::max(start, end);
}

Path simplify_path(const std::vector<TimedPoint>& pts) {
  Path out;
  if (pts.empty()) return out;
  std::vector<bool> keep(pts.size(), pts.size() <= 2);
  keep.front() = true;
  keep.back() = true;
  if (pts.size() > 2) {
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, pts.size() - 1}};
    while (!stack.empty()) {
      auto [a, z] = stack.back();
      stack.pop_back();
      if (z <= a + 1) continue;
      const TimedPoint& pa = pts[a];
      const TimedPoint& pz = pts[z];
      double best = -1;
      std::size_t best_k = a;
      for (std::size_t k = a + 1; k < z; ++k) {
        const TimedPoint& pk = pts[k];
        double f = 1.0;
        if (pz.ms > pa.ms) f = (static_cast<double>(pk.ms) - pa.ms) / (static_cast<double>(pz.ms) - pa.ms);
        double ex = pa.x + f * (static_cast<double>(pz.x) - pa.x) - pk.x;
        double ey = pa.y + f * (static_cast<double>(pz.y) - pa.y) - pk.y;
        double d = std::sqrt(ex * ex + ey * ey);
        if (d > best) {
          best = d;
          best_k = k;
        }
      }
      if (best > kPathTolerancePx) {
        keep[best_k] = true;
        stack.emplace_back(best_k, z);
        stack.emplace_back(a, best_k);
      }
    }
  }
  std::uint32_t prev = 0;
  bool first = true;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (!keep[i]) continue;
    PathPoint p;
    p.dt = first ? 0 : sub_sat(pts[i].ms, prev);
    p.x = pts[i].x;
    p.y = pts[i].y;
    out.push_back(p);
    prev = pts[i].ms;
    first = false;
  }
  return out;
}

void flush_move_path(StepBuilder& b) {
  std::vector<TimedPoint> pts = std::move(b.path);
  b.path.clear();
  if (pts.empty() || !b.record_path) return;
  bool still = true;
  for (const TimedPoint& p : pts) {
    if (!within(p.x, p.y, pts.front().x, pts.front().y, kStillPathPx)) {
      still = false;
      break;
    }
  }
  if (still) return;
  push_step(b, pts.front().ms, pts.back().ms, Act::Move{simplify_path(pts)});
}

namespace {

// ---- a key group, in its parts -------------------------------------------------------------

// What a key group types.
struct TypedKeys {
  std::string text;
  bool typing = false;        // only characters (or a dead key), Shift and level keys, all released
  bool all_released = false;  // every key pressed in the group is released in it
};

// Whether a key's character can be typed as text: no control character, surrogate or value past
// the last character.
bool typable(std::optional<char32_t> c) {
  return c && *c >= 0x20 && !(*c >= 0x7F && *c <= 0x9F) && *c <= 0x10FFFF && !(*c >= 0xD800 && *c <= 0xDFFF);
}

// The text a group types, as the capture read each key or the keyboard answers; Shift and Caps
// Lock follow the group's presses and releases (they go on into the next group).
TypedKeys typed_keys(StepBuilder& b, const std::vector<KeyEntry>& entries) {
  TypedKeys out;
  std::vector<std::uint16_t> held;
  bool typing = true;
  bool composing = false;  // a dead key: typing whose character comes with a later key
  for (const KeyEntry& k : entries) {
    std::uint8_t bit = modifier_bit_of_vk(k.vk);
    // A level key (AltGr) only picks the level of the keys pressed with it, as Shift does.
    bool level = k.typed_kind == static_cast<std::uint8_t>(KeyText::level);
    if (k.up) {
      auto it = std::remove(held.begin(), held.end(), k.vk);
      if (it == held.end()) {
        typing = false;
      } else {
        held.erase(it, held.end());
      }
      if (bit == 4) {
        b.shift = false;
      } else if (bit != 0 && !level) {
        typing = false;
      }
      continue;
    }
    held.push_back(k.vk);
    if (bit == 4) {
      b.shift = true;
    } else if (level) {
    } else if (bit != 0) {
      typing = false;
    } else if (k.typed_kind == static_cast<std::uint8_t>(KeyText::dead)) {
      // The first key of a compose sequence: its character comes with the key that ends it.
      composing = true;
    } else {
      std::optional<char32_t> c;
      if (k.typed_kind == static_cast<std::uint8_t>(KeyText::character))
        c = k.typed;
      else if (k.typed_kind == static_cast<std::uint8_t>(KeyText::unknown))
        c = key_to_text(b.layout, k.vk, k.scan, b.shift, b.caps);
      if (typable(c))
        append_utf8(out.text, *c);
      else
        typing = false;
    }
    if (k.vk == 20) b.caps = !b.caps;
  }
  out.all_released = held.empty();
  out.typing = typing && out.all_released && (!out.text.empty() || composing);
  return out;
}

// The group's key events, each with the time since the one before it.
KeyEvents key_events_of(const std::vector<KeyEntry>& entries) {
  KeyEvents evs;
  evs.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    KeyEvent e;
    e.dt = i == 0 ? 0 : sub_sat(entries[i].ms, entries[i - 1].ms);
    e.vk = entries[i].vk;
    e.scan = entries[i].scan;
    e.ext = entries[i].ext;
    e.up = entries[i].up;
    evs.push_back(e);
  }
  return evs;
}

// Whether a group goes into the keys step `last` before it, whose text it then changes: typing
// joins typing (its text added); Backspaces join typing longer than they take away (that many
// characters taken off); keys that type nothing join keys of the same plain key run.
bool joins_keys_step(Act::Keys& last, const KeyEvents& evs, const TypedKeys& typed) {
  if (last.txt) {
    if (typed.typing) {
      *last.txt += typed.text;
      return true;
    }
    auto run = is_plain_key_run(evs, evs.size());
    if (!run || *run != 8) return false;
    std::size_t presses = 0;
    for (const KeyEvent& e : evs) presses += e.up ? 0 : 1;
    if (utf8_chars(*last.txt) <= presses) return false;
    drop_last_chars(*last.txt, presses);
    return true;
  }
  if (typed.typing) return false;
  auto mine = is_plain_key_run(evs, evs.size());
  auto theirs = is_plain_key_run(last.ev, last.ev.size());
  return mine && theirs && *mine == *theirs;
}

// A group that comes within kKeyJoinGapMs of the keys step before it, with every key released,
// joins that step when it may (joins_keys_step). True when it did.
bool join_last_keys_step(StepBuilder& b, const std::vector<KeyEntry>& entries, KeyEvents& evs, const TypedKeys& typed) {
  const std::uint32_t gap = sub_sat(entries.front().ms, b.last_end);
  if (gap >= kKeyJoinGapMs || !typed.all_released || b.steps.empty()) return false;
  auto* last = b.steps.back().a.get_if<Act::Keys>();
  if (!last || !joins_keys_step(*last, evs, typed)) return false;
  evs.front().dt = gap;
  last->ev.insert(last->ev.end(), evs.begin(), evs.end());
  b.last_end = entries.back().ms;
  return true;
}

}  // namespace

void add_key_group(StepBuilder& b, const std::vector<KeyEntry>& entries) {
  if (entries.empty()) return;
  TypedKeys typed = typed_keys(b, entries);
  KeyEvents evs = key_events_of(entries);
  if (join_last_keys_step(b, entries, evs, typed)) return;
  Act::Keys keys;
  keys.ev = std::move(evs);
  if (typed.typing) keys.txt = std::move(typed.text);
  push_step(b, entries.front().ms, entries.back().ms, std::move(keys));
}

std::vector<FilteredEvent> filter_events(const std::vector<HookEvent>& events,
                                         const std::vector<FocusSample>& samples) {
  std::vector<FilteredEvent> out;
  for (const Kept& k : run_filters(events, samples)) out.push_back({k.e, k.hidden});
  return out;
}

void drop_hotkey_presses(std::vector<HookEvent>& events, const std::vector<HotkeyPress>& presses) {
  if (presses.empty() || events.empty()) return;
  const std::size_t n = events.size();
  std::vector<bool> is_hotkey(n, false);
  std::vector<std::pair<std::size_t, HotkeyPress>> found;
  for (const HotkeyPress& p : presses) {
    if (p.up) continue;
    std::size_t i = find_hotkey_press(events, p, is_hotkey);
    if (i == kNotFound) continue;
    is_hotkey[i] = true;
    found.emplace_back(i, p);
  }
  if (found.empty()) return;
  std::vector<bool> drop(n, false);
  for (const auto& [at, p] : found) {
    // The keys held at the press: where each went down, and whether a key of the user's own (not
    // a modifier, not a hotkey press) went down while it was held.
    struct Held {
      std::uint32_t code;
      std::size_t press;
      bool used;
    };
    std::vector<Held> held;
    for (std::size_t j = 0; j < at; ++j) {
      const HookEvent& e = events[j];
      if (e.kind != HookKind::key) continue;
      std::uint32_t code = key_code(e);
      auto it = std::find_if(held.begin(), held.end(), [code](const Held& h) { return h.code == code; });
      if (e.up) {
        if (it != held.end()) held.erase(it);
        continue;
      }
      if (it != held.end()) continue;  // a repeat
      if (modifier_bit_of_vk(e.vk) == 0 && !is_hotkey[j])
        for (Held& h : held) h.used = true;
      held.push_back({code, j, false});
    }
    mark_until_release(events, drop, at, key_code(events[at]));
    for (const Held& h : held) {
      std::uint8_t bit = modifier_bit_of_vk(static_cast<std::uint16_t>(h.code));
      if (bit == 0 || (bit & p.mods) == 0 || h.used) continue;
      mark_until_release(events, drop, h.press, h.code);
    }
  }
  std::size_t w = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!drop[i]) events[w++] = events[i];
  events.resize(w);
}

void drop_held_start_key(std::vector<HookEvent>& events, const HotkeyPress& start,
                         const std::vector<HotkeyPress>& noted) {
  if (start.server_time == 0) return;  // not a press the facility reported with its stamp
  std::uint32_t released_at = 0;
  for (const HotkeyPress& p : noted)
    if (p.up && p.vk == start.vk) {
      released_at = p.server_time;
      break;
    }
  std::size_t w = 0;
  bool done = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const HookEvent& e = events[i];
    bool drop = false;
    if (!done && e.kind == HookKind::key && e.vk == start.vk) {
      if (released_at != 0 && e.server_time != 0) {
        // Up to the reported release (stamps wrap at 2^32: compared as a signed distance).
        drop = static_cast<std::int32_t>(e.server_time - released_at) <= 0;
        done = !drop;
      } else {
        drop = true;
        done = e.up;
      }
    }
    if (!drop) events[w++] = e;
  }
  events.resize(w);
}

namespace {

// ---- the steps of the kept events, one kind of event at a time -------------------------------

// A key typed into a password field (hidden by the filter): one pause step for each run of them.
void add_password_pause(StepBuilder& b, const HookEvent& e) {
  flush_move_path(b);
  if (!b.steps.empty() && b.steps.back().a.is<Act::Pause>()) {
    b.last_end = e.ms;
  } else {
    push_step(b, e.ms, e.ms, Act::Pause{});
  }
}

// A pointer move: a point of the path being gathered; one that comes kPathBreakMs or more after
// the path's last point starts a path of its own.
void add_move_point(StepBuilder& b, const HookEvent& e) {
  if (!b.path.empty() && sub_sat(e.ms, b.path.back().ms) >= kPathBreakMs) flush_move_path(b);
  b.path.push_back({e.ms, e.x, e.y});
}

// A press and its release that stayed within kClickRadiusPx: one more click of the click step
// before it (a double or triple click) when that is of the same button, near it and at most
// kMultiClickGapMs before it, else a click step of its own.
void add_click(StepBuilder& b, const HookEvent& press, const HookEvent& rel) {
  const std::uint32_t gap = sub_sat(press.ms, b.last_end);
  Act::Click* last = b.steps.empty() ? nullptr : b.steps.back().a.get_if<Act::Click>();
  if (last && last->b == press.button && gap <= kMultiClickGapMs && last->n < kMostClicks &&
      within(press.x, press.y, last->x, last->y, kClickRadiusPx)) {
    last->n = static_cast<std::uint8_t>(last->n + 1);
    last->gap = gap;
    b.last_end = rel.ms;
    return;
  }
  Act::Click c;
  c.b = press.button;
  c.x = press.x;
  c.y = press.y;
  c.hold = std::min(sub_sat(rel.ms, press.ms), kLongestHoldMs);
  c.gap = 0;
  c.n = 1;
  push_step(b, press.ms, rel.ms, c);
}

// The button event at ev[i]: a release alone is a release step; a press whose release follows
// after nothing but moves is a click (the pointer stayed near the press) or a drag along the
// moves; any other press is a press step. Gives the place of the next event.
std::size_t add_button(StepBuilder& b, const std::vector<Kept>& ev, std::size_t i) {
  const HookEvent& e = ev[i].e;
  flush_move_path(b);
  if (!e.pressed) {
    push_step(b, e.ms, e.ms, Act::Up{e.button, e.x, e.y});
    return i + 1;
  }
  std::size_t j = i + 1;
  while (j < ev.size() && is_move(ev[j])) ++j;
  const bool released = j < ev.size() && !ev[j].hidden && ev[j].e.kind == HookKind::button && !ev[j].e.pressed &&
                        ev[j].e.button == e.button;
  if (!released) {
    push_step(b, e.ms, e.ms, Act::Down{e.button, e.x, e.y});
    return i + 1;
  }
  const HookEvent& rel = ev[j].e;
  std::vector<TimedPoint> pts;
  pts.push_back({e.ms, e.x, e.y});
  for (std::size_t m = i + 1; m < j; ++m) pts.push_back({ev[m].e.ms, ev[m].e.x, ev[m].e.y});
  pts.push_back({rel.ms, rel.x, rel.y});
  const bool click = std::all_of(pts.begin(), pts.end(),
                                 [&](const TimedPoint& p) { return within(p.x, p.y, e.x, e.y, kClickRadiusPx); });
  if (click)
    add_click(b, e, rel);
  else
    push_step(b, e.ms, rel.ms, Act::Drag{e.button, simplify_path(pts)});
  return j + 1;
}

// A wheel event: one more of the wheel step before it when that turns the same way on the same
// axis, at most kWheelGapMs before it and with fewer than kMostWheelEvents, else a wheel step of
// its own.
void add_wheel(StepBuilder& b, const HookEvent& e) {
  flush_move_path(b);
  const std::uint32_t gap = sub_sat(e.ms, b.last_end);
  const bool h = e.axis == HookWheelAxis::horizontal;
  Act::Wheel* last = b.steps.empty() ? nullptr : b.steps.back().a.get_if<Act::Wheel>();
  if (last && last->h == h && gap <= kWheelGapMs && ((last->d > 0) == (e.delta > 0)) && last->n < kMostWheelEvents) {
    const std::int64_t d = static_cast<std::int64_t>(last->d) + e.delta;
    last->d = static_cast<std::int32_t>(std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX));
    last->n += 1;
    last->ms += gap;
    b.last_end = e.ms;
    return;
  }
  Act::Wheel w;
  w.x = e.x;
  w.y = e.y;
  w.h = h;
  w.d = e.delta;
  w.n = 1;
  w.ms = 0;
  push_step(b, e.ms, e.ms, w);
}

// A dead key that nothing followed typed nothing: no text to show.
void drop_empty_texts(StepList& steps) {
  for (Step& s : steps)
    if (auto* k = s.a.get_if<Act::Keys>(); k && k->txt && k->txt->empty()) k->txt.reset();
}

// The steps cut at the limits of a macro: at most kMostSteps, of at most kMostWeight together; a
// step that fails validation ends them. True when steps were left out.
bool cut_at_limits(StepList& steps) {
  std::uint64_t total = 0;
  std::size_t keep = 0;
  for (const Step& s : steps) {
    StepCheck c = validate_step(s);
    total += c.ok() ? c.weight : kMostWeight + 1;
    if (total > kMostWeight || keep >= kMostSteps) break;
    ++keep;
  }
  const bool cut = keep < steps.size();
  steps.resize(keep);
  return cut;
}

}  // namespace

ConvertResult convert_events(const std::vector<HookEvent>& events, const std::vector<FocusSample>& samples,
                             std::uint64_t layout, bool caps, bool record_path) {
  std::vector<Kept> ev = run_filters(events, samples);
  StepBuilder b;
  b.layout = layout;
  b.caps = caps;
  b.record_path = record_path;

  std::size_t i = 0;
  while (i < ev.size()) {
    const Kept& k = ev[i];
    if (k.hidden) {
      add_password_pause(b, k.e);
      ++i;
      continue;
    }
    switch (k.e.kind) {
      case HookKind::move:
        add_move_point(b, k.e);
        ++i;
        break;
      case HookKind::button: i = add_button(b, ev, i); break;
      case HookKind::wheel:
        add_wheel(b, k.e);
        ++i;
        break;
      case HookKind::key: handle_key_run(b, ev, i); break;
    }
  }
  flush_move_path(b);
  drop_empty_texts(b.steps);

  ConvertResult r;
  r.cut = cut_at_limits(b.steps);
  r.steps = std::move(b.steps);
  return r;
}

}  // namespace vorn
