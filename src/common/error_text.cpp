#include "common/error_text.h"

#include <string.h>

namespace vorn {
namespace {

// strerror_r's text: the GNU one gives it (perhaps a static text instead of filling the buffer),
// the POSIX one fills the buffer and answers 0.
[[maybe_unused]] const char* message_of(const char* given, const char*) { return given; }
[[maybe_unused]] const char* message_of(int answer, const char* buffer) {
  return answer == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string error_number_text(int error_number) {
  char buffer[256] = {};
  const char* message = message_of(::strerror_r(error_number, buffer, sizeof buffer), buffer);
  return std::string(message) + " (" + std::to_string(error_number) + ")";
}

std::string error_code_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return error_number_text(ec.value());
  return ec.message() + " (" + std::to_string(ec.value()) + ")";
}

}  // namespace vorn
