#include "store/model/validate.h"

#include <chrono>

#include "common/json_reader.h"

namespace vorn {
namespace {

bool coord_ok(std::int32_t v) { return v >= -limits::kMaxCoord && v <= limits::kMaxCoord; }
bool point_ok(std::int32_t x, std::int32_t y) { return coord_ok(x) && coord_ok(y); }

std::uint64_t path_time(const Path& path) {
  std::uint64_t sum = 0;
  for (const PathPoint& p : path) sum += p.dt;
  return sum;
}

std::uint64_t keys_time(const KeyEvents& ev) {
  std::uint64_t sum = 0;
  for (const KeyEvent& e : ev) sum += e.dt;
  return sum;
}

StepCheck fail(std::string_view code) { return StepCheck{0, code}; }
StepCheck weight(std::uint64_t w) { return StepCheck{w, {}}; }

StepCheck check_path(const Path& path) {
  if (path.empty()) return fail(kBadStep);
  if (path_time(path) > limits::kMaxWaitMs) return fail(kBadTime);
  for (const PathPoint& p : path)
    if (!point_ok(p.x, p.y)) return fail(kBadPoint);
  return weight(path.size());
}

}  // namespace

StepCheck validate_step(const Step& step) {
  if (step.w > limits::kMaxWaitMs) return fail(kBadTime);
  const Act& a = step.a;
  switch (a.kind()) {
    case ActKind::Wait:
      if (a.as<Act::Wait>().ms > limits::kMaxWaitMs) return fail(kBadTime);
      return weight(0);
    case ActKind::Move: return check_path(a.as<Act::Move>().path);
    case ActKind::Click: {
      const auto& c = a.as<Act::Click>();
      if (c.b > limits::kMaxButton) return fail(kBadStep);
      if (c.n < limits::kMinClicks || c.n > limits::kMaxClicks) return fail(kBadStep);
      if (c.hold > limits::kMaxHoldMs) return fail(kBadTime);
      if (c.gap > limits::kMaxClickGapMs) return fail(kBadTime);
      if (!point_ok(c.x, c.y)) return fail(kBadPoint);
      return weight(1);
    }
    case ActKind::Drag: {
      const auto& d = a.as<Act::Drag>();
      if (d.b > limits::kMaxButton) return fail(kBadStep);
      return check_path(d.path);
    }
    case ActKind::Down: {
      const auto& d = a.as<Act::Down>();
      if (d.b > limits::kMaxButton) return fail(kBadStep);
      if (!point_ok(d.x, d.y)) return fail(kBadPoint);
      return weight(1);
    }
    case ActKind::Up: {
      const auto& u = a.as<Act::Up>();
      if (u.b > limits::kMaxButton) return fail(kBadStep);
      if (!point_ok(u.x, u.y)) return fail(kBadPoint);
      return weight(1);
    }
    case ActKind::Wheel: {
      const auto& w = a.as<Act::Wheel>();
      if (w.n < limits::kMinWheelEvents || w.n > limits::kMaxWheelEvents) return fail(kBadStep);
      // In 64 bits: the magnitude of -2147483648 does not fit a 32-bit integer.
      const std::int64_t d = w.d;
      if ((d < 0 ? -d : d) > limits::kMaxWheelDelta) return fail(kBadStep);
      if (w.ms > limits::kMaxWaitMs) return fail(kBadTime);
      if (!point_ok(w.x, w.y)) return fail(kBadPoint);
      return weight(w.n);
    }
    case ActKind::Keys: {
      const auto& k = a.as<Act::Keys>();
      if (k.ev.empty()) return fail(kBadStep);
      for (const KeyEvent& e : k.ev)
        if (e.vk < limits::kMinVk || e.vk > limits::kMaxVk || e.scan > limits::kMaxScan) return fail(kBadStep);
      if (k.txt && utf8_length(*k.txt) > k.ev.size()) return fail(kBadStep);
      if (keys_time(k.ev) > limits::kMaxWaitMs) return fail(kBadTime);
      return weight(k.ev.size());
    }
    case ActKind::Text: {
      const std::string& s = a.as<Act::Text>().s;
      const std::size_t chars = utf8_length(s);
      if (chars < limits::kMinTextChars || chars > limits::kMaxTextChars) return fail(kBadText);
      if (sanitize_text(s) != s) return fail(kBadText);
      return weight(chars);
    }
    case ActKind::Pause: return weight(0);
  }
  return fail(kBadStep);
}

std::string sanitize_text(std::string_view text) {
  // Ill-formed UTF-8 is first replaced by U+FFFD, so that the result is always valid text.
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  const std::size_t n = valid.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c == '\r') {
      if (i + 1 < n && valid[i + 1] == '\n') {
        out.push_back('\n');
        ++i;
      }
      continue;  // a lone carriage return is dropped
    }
    if (c < 0x20) {
      if (c == '\t' || c == '\n') out.push_back(static_cast<char>(c));
      continue;
    }
    if (c == 0x7F) continue;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < n) {
      const auto c2 = static_cast<unsigned char>(valid[i + 1]);
      if (c2 >= 0x80 && c2 <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::uint64_t step_duration_ms(const Step& step) {
  std::uint64_t t = step.w;
  const Act& a = step.a;
  switch (a.kind()) {
    case ActKind::Wait: t += a.as<Act::Wait>().ms; break;
    case ActKind::Move: t += path_time(a.as<Act::Move>().path); break;
    case ActKind::Drag: t += path_time(a.as<Act::Drag>().path); break;
    case ActKind::Click: {
      const auto& c = a.as<Act::Click>();
      const std::uint64_t n = c.n;
      t += std::uint64_t{c.hold} * n + (n > 0 ? std::uint64_t{c.gap} * (n - 1) : 0);
      break;
    }
    case ActKind::Wheel: t += a.as<Act::Wheel>().ms; break;
    case ActKind::Keys: t += keys_time(a.as<Act::Keys>().ev); break;
    case ActKind::Text: t += 15 * std::uint64_t{utf8_length(a.as<Act::Text>().s)}; break;
    case ActKind::Down:
    case ActKind::Up:
    case ActKind::Pause: break;
  }
  return t;
}

std::int64_t unix_now_secs() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

bool is_modifier_vk(std::uint16_t vk) {
  switch (vk) {
    case 16:
    case 160:
    case 161:  // Shift
    case 17:
    case 162:
    case 163:  // Ctrl
    case 18:
    case 164:
    case 165:  // Alt
    case 91:
    case 92:  // Win
      return true;
    default: return false;
  }
}

std::optional<std::uint16_t> is_plain_key_run(const KeyEvents& ev, std::size_t n) {
  if (n == 0 || n > ev.size()) return std::nullopt;
  const std::uint16_t k = ev[0].vk;
  if (is_modifier_vk(k) || ev[0].up) return std::nullopt;
  for (std::size_t i = 1; i < n; ++i)
    if (ev[i].vk != k) return std::nullopt;
  return k;
}

}  // namespace vorn
