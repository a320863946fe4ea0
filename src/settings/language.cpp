#include "settings/language.h"

#include <mutex>

namespace vorn {
namespace {

struct LanguageCell {
  std::mutex mu;
  std::string code;  // empty until set-up sets it
};

LanguageCell& cell() {
  static LanguageCell* c = new LanguageCell;  // never destroyed: threads may read it at exit
  return *c;
}

}  // namespace

bool is_language_code(std::string_view code) {
  for (const auto& l : LANGUAGES)
    if (l.code == code) return true;
  return false;
}

void set_language(std::string_view code) {
  std::string copy(code);  // allocate before taking the lock
  auto& c = cell();
  std::lock_guard lock(c.mu);
  c.code.swap(copy);
}

std::string current_language() {
  std::string out;
  {
    auto& c = cell();
    std::lock_guard lock(c.mu);
    out = c.code;
  }
  if (out.empty()) out = "vi";
  return out;
}

}  // namespace vorn
