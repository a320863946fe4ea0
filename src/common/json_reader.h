#pragma once
// Strict JSON reading (RFC 8259): a pull reader that the record readers drive value by value,
// and a strict parse into a general nlohmann::json value.
//
// Strict means: a member name that occurs twice in one object is an error; strings must be valid
// UTF-8 (escapes included: a lone surrogate is an error); no byte-order mark or any other byte
// outside the grammar is skipped; integers of typed fields are written without fraction or
// exponent and must lie in the field's range.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/utf8.h"

namespace vorn {

enum class JsonKind : std::uint8_t { Object, Array, String, Number, Bool, Null };

// What a number whose magnitude is too large for a 64-bit float gives: an error (the default), or
// an infinity of its sign (for readers whose own rules then deal with infinite values).
enum class JsonHugeNumbers : std::uint8_t { Refuse, Infinite };

// Pull reader over one text. Every read either consumes one complete value (or one delimiter)
// or gives an error; after an error the reader should not be used further.
//
//   JsonReader r(text);
//   if (auto s = r.begin_object(); !s) return s.take_error();
//   std::string name;
//   for (;;) {
//     auto more = r.next_member(name);      // reads the name and the colon
//     if (!more) return more.take_error();
//     if (!*more) break;                    // '}' consumed
//     ... read the member's value ...
//   }
class JsonReader {
 public:
  // `base` is added to offsets in error texts (for a reader over a part of a larger text).
  explicit JsonReader(std::string_view text, std::size_t base = 0);

  void set_huge_numbers(JsonHugeNumbers h) { huge_ = h; }

  // Skips JSON white space (space, tab, line feed, carriage return) and tells what kind of value
  // comes next. The end of the text or any byte that cannot start a value is an error.
  Result<JsonKind> peek();

  Status begin_object();
  // Inside an object: reads the next member's name (escapes decoded) and its colon and gives true;
  // gives false when the object ends here (the closing brace is consumed). Duplicate names are
  // not detected here: the caller knows its members (see MemberSet), read_value detects them.
  Result<bool> next_member(std::string& name);

  Status begin_array();
  // Inside an array: gives true when another element follows (the reader stands before it),
  // false when the array ends here (the closing bracket is consumed).
  Result<bool> next_element();

  Result<std::string> read_string();
  Status read_string_into(std::string& out);  // replaces out's content
  // An integer written without fraction or exponent, within [0, max] / [min, max].
  Result<std::uint64_t> read_uint(std::uint64_t max);
  Result<std::int64_t> read_int(std::int64_t min, std::int64_t max);
  // Any JSON number, as a 64-bit float (an out-of-range magnitude is an error, or an infinity
  // under JsonHugeNumbers::Infinite).
  Result<double> read_double();
  Result<bool> read_bool();
  Status read_null();
  // When the next value is null: consumes it and gives true; otherwise gives false and consumes
  // nothing.
  Result<bool> read_null_if();

  // One complete value of any kind as a general JSON value (duplicate members are errors).
  Result<nlohmann::json> read_value();
  // Checks and steps over one complete value; gives its text.
  Result<std::string_view> skip_value();

  // Only JSON white space remains.
  Status expect_end();

  void skip_ws();
  std::size_t offset() const { return base_ + pos_; }
  std::string_view rest() const { return text_.substr(pos_); }
  // Advances over `n` bytes of the rest (the caller has looked at them through rest()).
  void advance(std::size_t n) { pos_ += n; }

  // An error text that ends with the present position.
  Error error(std::string_view what) const;
  Error error_at(std::size_t text_pos, std::string_view what) const;

 private:
  Status read_string_raw(std::string& out);
  Result<std::string_view> scan_number(bool& integral);
  // Inline, defined in json_reader.cpp (the only place they are used): they lie on the path of
  // every container and number read.
  inline Status begin_container(JsonKind want);
  // The next value's text, which must be a number; `start` is where it begins.
  [[gnu::always_inline]] inline Result<std::string_view> read_number_text(std::size_t& start, bool& integral);
  Status expect_byte(char c, std::string_view what);
  Status expect_literal(std::string_view word);
  // read_value's parts: a container being filled (innermost last on the list), one value begun
  // in its place, a number, the place of the next value.
  struct OpenValue {
    nlohmann::json* value;
    bool object;
  };
  Status read_value_start(JsonKind kind, nlohmann::json& slot, std::vector<OpenValue>& open);
  Status read_number_value(nlohmann::json& slot);
  Result<nlohmann::json*> next_value_slot(std::vector<OpenValue>& open, std::string& name);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t base_ = 0;
  std::vector<bool> need_comma_;  // one entry per open container
  JsonHugeNumbers huge_ = JsonHugeNumbers::Refuse;
};

// Strict parse of a whole text into a general value: exactly one JSON value with only white
// space around it. A byte-order mark is no white space (an error). Integers without fraction or
// exponent become integer values (unsigned when not negative); others, and integers too large
// for 64 bits, become floats.
Result<nlohmann::json> parse_json_strict(std::string_view text);
// As above; with JsonHugeNumbers::Infinite a number too large for a 64-bit float becomes an
// infinite float value instead of an error.
Result<nlohmann::json> parse_json_strict(std::string_view text, JsonHugeNumbers huge);

// Texts nested deeper than this are refused before they are parsed: the lines of vorn-drive, the
// pages' bridge messages and the single-instance hand-over. Nothing the program exchanges comes
// near it; a value nested a million levels deep would overflow the stack of whatever copies it.
inline constexpr std::size_t kMaxTextNesting = 64;

// The deepest nesting of brackets and braces outside strings of a JSON text (a text that is not
// JSON gives some depth, never an error).
std::size_t json_text_nesting(std::string_view text);

// Small helper for record readers: remembers which of up to 64 known members were seen.
class MemberSet {
 public:
  // Marks member `index`; gives false when it was already seen.
  bool mark(unsigned index) {
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (bits_ & bit) return false;
    bits_ |= bit;
    return true;
  }
  bool has(unsigned index) const { return (bits_ >> index) & 1u; }

 private:
  std::uint64_t bits_ = 0;
};

}  // namespace vorn
