/*
 * Builds the error texts of the record readers: names are put in quotation marks, a context goes
 * before an inner error, and an unknown member is answered with the names its form accepts.
 */
#include "common/record_read.h"

namespace vorn::record {

std::string quote_name(std::string_view s) {
  std::string t;
  t.reserve(s.size() + 2);
  t += '"';
  t += s;
  t += '"';
  return t;
}

Error with_context(std::string_view context, const std::string& error) {
  std::string t(context);
  t += ": ";
  t += error;
  return Error{std::move(t)};
}

Error unknown_member(const Form& form, std::string_view name, std::size_t at) {
  std::string t = "thanh vien khong hop le " + quote_name(name) + " cua " + std::string(form.what);
  if (form.list_names) {
    t += "; chi nhan: ";
    for (std::size_t j = 0; j < form.names.size(); ++j) t += (j ? ", " : "") + std::string(form.names[j]);
  }
  // An empty text based at `at` gives the error the member's own offset.
  return JsonReader({}, at).error(t);
}

}  // namespace vorn::record
