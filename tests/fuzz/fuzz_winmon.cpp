// libFuzzer harness: the stored window and monitor columns; what reads must write back and read
// again to the same value. Build: tests/fuzz/build.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_reader.h"
#include "vocab/winmon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto w = vorn::parse_win_json(text); w.ok()) {
    auto again = vorn::parse_win_json(vorn::write_win_json(w.value()));
    if (!again.ok() || !(again.value() == w.value())) std::abort();
  }
  if (auto m = vorn::parse_mon_json(text); m.ok()) {
    auto again = vorn::parse_mon_json(vorn::write_mons_json(m.value()));
    if (!again.ok() || !(again.value() == m.value())) std::abort();
  }
  if (auto v = vorn::parse_json_strict(text); v.ok()) (void)vorn::read_win_json_value(v.value());
  return 0;
}
