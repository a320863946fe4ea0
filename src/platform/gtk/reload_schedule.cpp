#include "platform/gtk/reload_schedule.h"

#include <algorithm>

namespace vorn::gtk {

namespace {

constexpr std::int64_t kMinute = 60'000'000;  // µs
constexpr unsigned kAtOnce = 3;               // ends within a minute answered at once
constexpr unsigned kLongestWait = 60;         // s

}  // namespace

ReloadSchedule::Plan ReloadSchedule::on_end(std::int64_t now) {
  if (ends_ > 0 && now - last_ >= kMinute) {
    // Quiet for a minute since the last reload: what came before is forgotten.
    recent_.clear();
    ends_ = 0;
    waits_ = 0;
  }
  std::erase_if(recent_, [now](std::int64_t t) { return now - t >= kMinute; });
  recent_.push_back(now);
  ++ends_;
  last_ = std::max(last_, now);
  if (waits_ == 0 && recent_.size() <= kAtOnce) return Plan{0, ends_};
  // 2 s doubled with each end that waited before; 2^6 would pass the longest wait.
  waits_ = std::min(waits_ + 1, 6u);
  return Plan{std::min(kLongestWait, 1u << waits_), ends_};
}

void ReloadSchedule::reloaded(std::int64_t now) {
  if (ends_ > 0) last_ = std::max(last_, now);
}

}  // namespace vorn::gtk
