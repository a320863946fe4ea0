// libFuzzer harness: a .vornmacro document read, written back and read again; the second read
// must succeed and give the same record. Build: tests/fuzz/build.sh.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/model/macro_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = vorn::read_macro_file_json(text);
  if (!first.ok()) return 0;
  const std::string written = vorn::write_macro_file_json(first.value());
  auto second = vorn::read_macro_file_json(written);
  if (!second.ok()) {
    std::fprintf(stderr, "written document does not read back: %s\n%s\n", second.error().c_str(), written.c_str());
    std::abort();
  }
  if (!(second.value() == first.value())) {
    std::fprintf(stderr, "round trip differs:\n%s\n%s\n", written.c_str(),
                 vorn::write_macro_file_json(second.value()).c_str());
    std::abort();
  }
  return 0;
}
