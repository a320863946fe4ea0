/*
 * Turns recorded points into present desktop points and sends playback input while tracking what
 * is held down. map_point picks one of three mappings, and its results become the coordinates of
 * move actions. send_input_event updates the caller's HeldInputs and then passes the action to
 * inject_input, which picks the injector call for its kind. release_held_inputs reads the same
 * record to let everything go and returns the presses that put it back, as a pause needs.
 */
#include "engine/play/input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/inject.h"

namespace vorn {
namespace {

std::int32_t sat64(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

const Mon* first_main(const MonList& l) {
  for (const Mon& m : l)
    if (m.main) return &m;
  return nullptr;
}

// Keeps the relative position along one axis: v 960 on a source at 0 of length 1920 lands at 1920
// + 1280 * 960 / 1920 = 2560 on a target at 1920 of length 1280. The clamp then holds it within
// 1920 to 3199.
std::int32_t fit_axis(std::int32_t v, std::int32_t src_pos, std::int32_t src_len, std::int32_t dst_pos,
                      std::int32_t dst_len) {
  // Avoids dividing by a zero or negative length.
  double len = src_len < 2 ? 1.0 : static_cast<double>(src_len);
  double r = static_cast<double>(dst_pos) +
             static_cast<double>(dst_len) * (static_cast<double>(v) - static_cast<double>(src_pos)) / len;
  std::int64_t out = round_sat(r);
  std::int64_t lo = dst_pos;
  std::int64_t hi = static_cast<std::int64_t>(dst_pos) + dst_len - 1;
  // std::clamp requires lo <= hi, which a target length of 0 would break.
  if (hi < lo) hi = lo;
  return sat64(std::clamp(out, lo, hi));
}

}  // namespace

std::int32_t round_sat(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // The limits are tested as doubles because casting an out-of-range double to an integer is
  // undefined; infinities end here too.
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::pair<std::int32_t, std::int32_t> map_point(const PointMapping& m, std::int32_t x, std::int32_t y) {
  switch (m.form) {
    case PointMapping::Form::identity: return {x, y};
    case PointMapping::Form::window: {
      // With scale 1.25, rec_x 100 and now_x 300, x 180 gives 80 * 1.25 = 100, then 400. The sum
      // is made in 64 bits so it cannot overflow before sat64.
      double dx = (static_cast<double>(x) - m.rec_x) * m.scale;
      double dy = (static_cast<double>(y) - m.rec_y) * m.scale;
      return {sat64(static_cast<std::int64_t>(round_sat(dx)) + m.now_x),
              sat64(static_cast<std::int64_t>(round_sat(dy)) + m.now_y)};
    }
    case PointMapping::Form::fit: {
      if (m.rec_mons.empty()) return {x, y};
      const Mon* src = nullptr;
      std::size_t src_index = 0;
      for (std::size_t i = 0; i < m.rec_mons.size(); ++i) {
        const Mon& r = m.rec_mons[i];
        if (r.x <= x && static_cast<std::int64_t>(x) < static_cast<std::int64_t>(r.x) + r.w && r.y <= y &&
            static_cast<std::int64_t>(y) < static_cast<std::int64_t>(r.y) + r.h) {
          src = &r;
          src_index = i;
          break;
        }
      }
      // A point outside every recorded monitor is measured against the main one, and fit_axis
      // later clamps it to the target's edge.
      if (!src) {
        for (std::size_t i = 0; i < m.rec_mons.size(); ++i)
          if (m.rec_mons[i].main) {
            src = &m.rec_mons[i];
            src_index = i;
            break;
          }
      }
      if (!src) {
        src = &m.rec_mons[0];
        src_index = 0;
      }
      const Mon* dst = nullptr;
      if (src->main) {
        dst = first_main(m.now_mons);
      } else {
        // Secondary monitors are paired by their rank among the non-main ones. If the recorded
        // list is secondary, main, secondary, a point on the last has k = 1 and goes to the second
        // non-main monitor of now.
        std::size_t k = 0;
        for (std::size_t i = 0; i < src_index; ++i)
          if (!m.rec_mons[i].main) ++k;
        std::size_t seen = 0;
        for (const Mon& n : m.now_mons) {
          if (n.main) continue;
          if (seen == k) {
            dst = &n;
            break;
          }
          ++seen;
        }
      }
      if (!dst) dst = first_main(m.now_mons);
      if (!dst && !m.now_mons.empty()) dst = &m.now_mons[0];
      if (!dst) return {x, y};
      return {fit_axis(x, src->x, src->w, dst->x, dst->w), fit_axis(y, src->y, src->h, dst->y, dst->h)};
    }
  }
  return {x, y};
}

Status inject_input(InputInjector* injector, const InputAction& a) {
  if (!injector) return {};
  switch (a.kind) {
    case kActMove: return injector->move(a.a, a.b);
    case kActButton: return injector->button(a.sub, a.flag == 1);
    case kActWheel: return injector->wheel(a.a, a.sub == 1);
    case kActKey: {
      // Unsigned, so the shift brings in no sign bits: 0x001E0041 splits into vk 0x41 and scan
      // 0x1E.
      auto code = static_cast<std::uint32_t>(a.a);
      return injector->key(static_cast<std::uint16_t>(code & 0xFFFF), static_cast<std::uint16_t>(code >> 16),
                           a.sub == 1, a.flag == 1);
    }
    case kActChar: return injector->unicode(a.flag);
    default: return err("unknown input action");
  }
}

// The record changes before the injection, so a press that fails still counts as held and is
// released later.
Status send_input_event(HeldInputs& held, InputInjector* injector, const InputAction& a) {
  if (a.kind == kActMove) {
    held.pos_known = true;
    held.x = a.a;
    held.y = a.b;
  } else if (a.kind == kActButton) {
    // Erasing first keeps one entry per button when a press repeats, and moves it to the end of
    // the press order.
    std::erase(held.buttons, a.sub);
    if (a.flag == 1) held.buttons.push_back(a.sub);
  } else if (a.kind == kActKey) {
    auto vk = static_cast<std::uint32_t>(a.a) & 0xFFFF;
    std::erase_if(held.keys, [&](const HeldKey& k) {
      // The scan code is left out of the match, so a release with another scan still clears the
      // key.
      return (static_cast<std::uint32_t>(k.code) & 0xFFFF) == vk && k.ext == a.sub;
    });
    if (a.flag == 0) held.keys.push_back({a.a, a.sub});
  }
  return inject_input(injector, a);
}

std::vector<InputAction> release_held_inputs(HeldInputs& held, InputInjector* injector, Status* failure) {
  std::vector<InputAction> restore;
  auto note = [&](Status s) {
    if (!s.ok() && failure && failure->ok()) *failure = std::move(s);
  };
  for (auto it = held.buttons.rbegin(); it != held.buttons.rend(); ++it) {
    // Goes straight to inject_input, since send_input_event would erase from the list being
    // walked.
    note(inject_input(injector, InputAction::button(*it, false)));
    restore.push_back(InputAction::button(*it, true));
  }
  for (auto it = held.keys.rbegin(); it != held.keys.rend(); ++it) {
    note(inject_input(injector, InputAction::key(it->code, it->ext != 0, true)));
    restore.push_back(InputAction::key(it->code, it->ext != 0, false));
  }
  // The pointer position stays, because pause_playback moves back to it before pressing again.
  held.buttons.clear();
  held.keys.clear();
  // Keys K1, K2 and button 0 are released as 0, K2, K1; reversed, the presses run K1, K2, 0.
  std::reverse(restore.begin(), restore.end());
  return restore;
}

}  // namespace vorn
