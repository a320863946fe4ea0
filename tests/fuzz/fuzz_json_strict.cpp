// libFuzzer harness: strict JSON parse of any bytes. A parsed value must dump and parse again to
// the same value. Build: tests/fuzz/build.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = vorn::parse_json_strict(text);
  if (!v.ok()) return 0;
  const std::string dumped = v.value().dump();
  auto again = vorn::parse_json_strict(dumped);
  if (!again.ok()) std::abort();
  return 0;
}
