// libFuzzer harness: a stored step list read, each step validated and, when valid, summarised;
// the list written back must read again to the same list. Build: tests/fuzz/build.sh.
#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vocab/step.h"
#include "store/model/summary.h"
#include "store/model/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto steps = vorn::parse_steps_json(text);
  if (!steps.ok()) return 0;
  for (const vorn::Step& s : steps.value()) {
    (void)vorn::step_duration_ms(s);
    vorn::StepCheck check = vorn::validate_step(s);
    if (!check.ok()) continue;
    (void)vorn::step_summary_text(s, 0, 0).dump();
    (void)vorn::step_summary_text(s, -100000, 100000).dump();
    (void)vorn::step_summary_text(s, INT32_MIN, INT32_MAX).dump();  // any window origin of a file
    if (auto* k = s.a.get_if<vorn::Act::Keys>()) (void)vorn::is_plain_key_run(k->ev, k->ev.size());
    if (auto* t = s.a.get_if<vorn::Act::Text>()) (void)vorn::sanitize_text(t->s);
  }
  const std::string written = vorn::write_steps_json(steps.value());
  auto again = vorn::parse_steps_json(written);
  if (!again.ok() || !(again.value() == steps.value())) std::abort();
  return 0;
}
