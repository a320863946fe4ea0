/*
 * Appends JSON strings and numbers to the end of a caller's string, so a writer builds a document
 * by calling these functions in output order. Nothing here adds commas, colons or brackets, or
 * clears what the string already holds.
 */
#include "common/json_write.h"

#include <charconv>
#include <cmath>

#include "common/utf8.h"

namespace vorn {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // For a"b the quotation mark at index 1 flushes "a", moves run to 2 and adds the escape; the
  // append after the loop then copies "b".
  std::size_t run = 0;  // start of the pending run of bytes copied unchanged
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Well-formed UTF-8 is copied unchanged; an ill-formed byte becomes U+FFFD, so that every
      // written text reads back.
      const std::size_t n = utf8_sequence_length(s.data() + i, s.size() - i);
      if (n != 0) {
        // The loop's own ++i supplies the last step past the sequence.
        i += n - 1;
        continue;
      }
      out.append(s.data() + run, i - run);
      run = i + 1;
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_json_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  // to_chars writes no terminating zero, so r.ptr marks the end; the longest value has 20 digits.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_json_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_json_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  // 1e+30 already reads as a float, but 100 would read back as an integer without the suffix.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

}  // namespace vorn
