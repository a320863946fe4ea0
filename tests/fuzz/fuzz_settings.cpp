// libFuzzer harness: the settings file's text; a read record is normalised and written in both
// forms, and the file form must read back. Build: tests/fuzz/build.sh.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto s = vorn::read_settings_text(text);
  if (!s.ok()) return 0;
  (void)vorn::settings_json_text(s.value());
  (void)vorn::settings_to_json(s.value()).dump();
  vorn::Settings n = vorn::normalize_settings(s.value());
  auto file = vorn::settings_file_text(n);
  if (!file.ok()) return 0;
  auto again = vorn::read_settings_text(file.value());
  if (!again.ok()) {
    std::fprintf(stderr, "file text does not read back: %s\n%s\n", again.error().c_str(), file.value().c_str());
    std::abort();
  }
  if (!(vorn::normalize_settings(again.value()) == n)) {
    std::fprintf(stderr, "file text reads back different:\n%s\n", file.value().c_str());
    std::abort();
  }
  return 0;
}
