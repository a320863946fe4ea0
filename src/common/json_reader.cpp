/*
 * Reads JSON text strictly, one value at a time or whole into a DOM, and turns each failure into a
 * message carrying a byte position. The readers first call peek, which skips white space and
 * judges the next value by its first byte, and then a scanner that moves pos_ past it. Containers
 * share need_comma_, a stack with one entry per open object or array: opening pushes, and the
 * next_member or next_element call that meets the closing bracket pops. A caller therefore has to
 * read or skip exactly one value after each true answer and go on until false. read_value and
 * skip_value do this with their own stack of open containers instead of recursion, so deep nesting
 * does not deepen the call stack. An error leaves pos_ and need_comma_ where they stood, so
 * reading cannot simply go on after one.
 */
#include "common/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "common/record_read.h"
#include "common/utf8.h"

namespace vorn {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* kind_name(JsonKind k) {
  switch (k) {
    case JsonKind::Object: return "doi tuong";
    case JsonKind::Array: return "mang";
    case JsonKind::String: return "chuoi";
    case JsonKind::Number: return "so";
    case JsonKind::Bool: return "true/false";
    case JsonKind::Null: return "null";
  }
  return "?";
}

}  // namespace

JsonReader::JsonReader(std::string_view text, std::size_t base) : text_(text), base_(base) {}

Error JsonReader::error(std::string_view what) const { return error_at(pos_, what); }

// The position counts bytes, not characters. base_ is added so that a reader over a piece of a
// larger text reports places in the whole: base 100 and text_pos 7 give "(vi tri 107)".
Error JsonReader::error_at(std::size_t text_pos, std::string_view what) const {
  std::string t(what);
  t += " (vi tri ";
  t += std::to_string(base_ + text_pos);
  t += ')';
  return Error{std::move(t)};
}

void JsonReader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Consumes only white space, so pos_ ends on the value's first byte, where the raw scanners need
// it. The kind is a guess from that byte alone: "tru" counts as Bool here and fails later in
// expect_literal.
Result<JsonKind> JsonReader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return error("JSON ket thuc giua chung, thieu gia tri");
  const char c = text_[pos_];
  switch (c) {
    case '{': return JsonKind::Object;
    case '[': return JsonKind::Array;
    case '"': return JsonKind::String;
    case 't':
    case 'f': return JsonKind::Bool;
    case 'n': return JsonKind::Null;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return JsonKind::Number;
  }
  return error("ky tu khong hop le trong JSON, can mot gia tri");
}

Status JsonReader::expect_byte(char c, std::string_view what) {
  skip_ws();
  if (pos_ >= text_.size()) return error("JSON ket thuc giua chung, can " + std::string(what));
  if (text_[pos_] != c) return error("can " + std::string(what));
  ++pos_;
  return {};
}

// Looks at nothing after the word: "nullx" passes here, and the "x" is refused by whatever reads
// next, which wants a comma, a closing bracket or the end. Near the end of the text substr gives a
// shorter piece, which simply differs from the word.
Status JsonReader::expect_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return error("gia tri khong hop le, can " + std::string(word));
  pos_ += word.size();
  return {};
}

// Called right after peek, so the position in the message is the first byte of the offending
// value.
static Error wrong_kind(const JsonReader& r, JsonKind want, JsonKind got) {
  return r.error(std::string("sai kieu: can ") + kind_name(want) + ", gap " + kind_name(got));
}

Status JsonReader::begin_container(JsonKind want) {
  auto k = peek();
  if (!k) return std::move(k).take_error();
  if (*k != want) return wrong_kind(*this, want, *k);
  ++pos_;
  // False means that nothing has been read in this container yet, so the first member or element
  // must come without a comma.
  need_comma_.push_back(false);
  return {};
}

Status JsonReader::begin_object() { return begin_container(JsonKind::Object); }

Status JsonReader::begin_array() { return begin_container(JsonKind::Array); }

// On true, `name` holds the unescaped name and pos_ is past the colon, before the value. Duplicate
// names are not noticed here; next_value_slot and skip_value check for them.
Result<bool> JsonReader::next_member(std::string& name) {
  skip_ws();
  if (pos_ >= text_.size()) return error("JSON ket thuc giua doi tuong");
  if (text_[pos_] == '}' && !need_comma_.empty()) {
    ++pos_;
    need_comma_.pop_back();
    return false;
  }
  if (need_comma_.empty()) return error("khong o trong doi tuong");
  if (need_comma_.back()) {
    if (text_[pos_] != ',') return error("can ',' hoac '}'");
    ++pos_;
    skip_ws();
  } else {
    need_comma_.back() = true;
  }
  // Checked again because the white space after a comma may have run to the end. Demanding a
  // quotation mark here also refuses a trailing comma, as in {"a":1,}.
  if (pos_ >= text_.size()) return error("JSON ket thuc giua doi tuong");
  if (text_[pos_] != '"') return error("can ten thanh vien (chuoi)");
  if (auto s = read_string_raw(name); !s) return std::move(s).take_error();
  if (auto s = expect_byte(':', "':'"); !s) return std::move(s).take_error();
  return true;
}

// Unlike next_member, this does not look at what follows the comma. In [1,] it answers true, and
// the peek of the value then fails on the closing bracket.
Result<bool> JsonReader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) return error("JSON ket thuc giua mang");
  if (need_comma_.empty()) return error("khong o trong mang");
  if (text_[pos_] == ']') {
    ++pos_;
    need_comma_.pop_back();
    return false;
  }
  if (need_comma_.back()) {
    if (text_[pos_] != ',') return error("can ',' hoac ']'");
    ++pos_;
  } else {
    need_comma_.back() = true;
  }
  return true;
}

Status JsonReader::read_string_raw(std::string& out) {
  // pos_ stands on the opening quotation mark.
  const std::size_t start = pos_;
  ++pos_;
  // The old content goes first, so after a failure `out` holds the part decoded up to the error.
  out.clear();
  // Read as unsigned bytes, since plain char may be signed and bytes from 0x80 up would then
  // compare as negative, below 0x20.
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t end = text_.size();
  for (;;) {
    // Plain ASCII is gathered as a run and appended at once; the run stops at a quotation mark, a
    // backslash, a control character or a byte of a multi-byte sequence, which the code below
    // handles one by one.
    std::size_t run = pos_;
    while (pos_ < end) {
      const unsigned char c = p[pos_];
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(text_.data() + run, pos_ - run);
    // Reported at the opening quotation mark, as the end of the text says little about which
    // string was left open.
    if (pos_ >= end) return error_at(start, "chuoi khong dong");
    const unsigned char c = p[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) return error("ky tu dieu khien chua thoat trong chuoi");
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(text_.data() + pos_, end - pos_);
      if (n == 0) return error("chuoi khong phai UTF-8 hop le");
      out.append(text_.data() + pos_, n);
      pos_ += n;
      continue;
    }
    // A backslash escape.
    if (pos_ + 1 >= end) return error_at(start, "chuoi khong dong");
    const char e = text_[pos_ + 1];
    // Both bytes of the escape are passed before it is decoded, so errors below point behind the
    // escape letter, and read_hex4 starts on the first hex digit.
    pos_ += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Moves pos_ only when all four digits are good.
        auto read_hex4 = [&](std::uint32_t& v) {
          if (pos_ + 4 > end) return false;
          v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(text_[pos_ + i]);
            if (h < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        std::uint32_t cp = 0;
        if (!read_hex4(cp)) return error("thoat \\u khong hop le");
        // A low half is tested first: one that belongs to a pair is consumed together with its
        // high half below, so one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("thoat \\u: nua sau cap thay the dung mot minh");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t lo = 0;
          if (pos_ + 2 > end || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return error("thoat \\u: nua dau cap thay the dung mot minh");
          pos_ += 2;
          if (!read_hex4(lo)) return error("thoat \\u khong hop le");
          if (lo < 0xDC00 || lo > 0xDFFF) return error("thoat \\u: nua dau cap thay the dung mot minh");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return error("thoat khong hop le trong chuoi");
    }
  }
}

Status JsonReader::read_string_into(std::string& out) {
  auto k = peek();
  if (!k) return std::move(k).take_error();
  if (*k != JsonKind::String) return wrong_kind(*this, JsonKind::String, *k);
  return read_string_raw(out);
}

Result<std::string> JsonReader::read_string() {
  std::string s;
  if (auto st = read_string_into(s); !st) return std::move(st).take_error();
  return s;
}

// Checks the JSON grammar and returns the number's own characters without converting them.
// `integral` tells how it is written, not its value: 1.0 and 1e2 both clear it.
Result<std::string_view> JsonReader::scan_number(bool& integral) {
  // pos_ stands on '-' or a digit.
  const std::size_t start = pos_;
  const std::size_t end = text_.size();
  auto digit = [&](std::size_t i) { return i < end && text_[i] >= '0' && text_[i] <= '9'; };
  integral = true;
  if (text_[pos_] == '-') ++pos_;
  if (!digit(pos_)) return error("so khong hop le");
  // A leading zero stands alone. For "01" the scan ends after "0", and the "1" left over is
  // refused by the next read.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < end && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (!digit(pos_)) return error("so khong hop le: thieu chu so sau dau cham");
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < end && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < end && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return error("so khong hop le: thieu chu so mu");
    while (digit(pos_)) ++pos_;
  }
  return text_.substr(start, pos_ - start);
}

namespace {

// Magnitude of an integer text (optional '-', digits); false when it exceeds 64 bits.
bool integer_magnitude(std::string_view t, bool& negative, std::uint64_t& mag) {
  // The sign is kept apart from the digits so that the full unsigned range and the lowest signed
  // value both fit in `mag`. For "-0" `negative` is true and `mag` is 0. When the digits overflow,
  // from_chars leaves `mag` unchanged.
  negative = !t.empty() && t[0] == '-';
  if (negative) t.remove_prefix(1);
  auto r = std::from_chars(t.data(), t.data() + t.size(), mag);
  return r.ec == std::errc{};
}

std::string range_text(std::int64_t lo, std::uint64_t hi) {
  std::string t = "[";
  t += std::to_string(lo);
  t += ", ";
  t += std::to_string(hi);
  t += ']';
  return t;
}

}  // namespace

// `start` is set after peek has skipped white space, so callers can point a range error at the
// number although pos_ is already behind it.
Result<std::string_view> JsonReader::read_number_text(std::size_t& start, bool& integral) {
  auto k = peek();
  if (!k) return std::move(k).take_error();
  if (*k != JsonKind::Number) return wrong_kind(*this, JsonKind::Number, *k);
  start = pos_;
  return scan_number(integral);
}

Result<std::uint64_t> JsonReader::read_uint(std::uint64_t max) {
  std::size_t start = 0;
  bool integral = false;
  auto t = read_number_text(start, integral);
  if (!t) return std::move(t).take_error();
  // Numbers written with a fraction or an exponent are refused even when their value is whole,
  // such as 1.0 or 1e2.
  if (!integral) return error_at(start, "can so nguyen (khong co phan le hay so mu): " + std::string(*t));
  bool neg = false;
  std::uint64_t mag = 0;
  // "-0" is accepted as 0; any other negative number is out of range.
  if (!integer_magnitude(*t, neg, mag) || (neg && mag != 0) || mag > max)
    return error_at(start, "so ngoai khoang " + range_text(0, max) + ": " + std::string(*t));
  return mag;
}

Result<std::int64_t> JsonReader::read_int(std::int64_t min, std::int64_t max) {
  std::size_t start = 0;
  bool integral = false;
  auto t = read_number_text(start, integral);
  if (!t) return std::move(t).take_error();
  if (!integral) return error_at(start, "can so nguyen (khong co phan le hay so mu): " + std::string(*t));
  bool neg = false;
  std::uint64_t mag = 0;
  auto out_of_range = [&] {
    return error_at(start,
                    "so ngoai khoang [" + std::to_string(min) + ", " + std::to_string(max) + "]: " + std::string(*t));
  };
  if (!integer_magnitude(*t, neg, mag)) return out_of_range();
  std::int64_t v = 0;
  if (neg) {
    if (mag > std::uint64_t{1} << 63) return out_of_range();
    // The lowest value needs its own case: 2^63 does not fit a signed 64-bit integer, so it cannot
    // be converted first and negated afterwards.
    v = mag == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
  } else {
    if (mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return out_of_range();
    v = static_cast<std::int64_t>(mag);
  }
  if (v < min || v > max) return out_of_range();
  return v;
}

namespace {

// True when the magnitude of a JSON number text is below 1: the decimal position of its first
// significant digit, shifted by the exponent, is negative (a text of zeros counts as below 1).
bool magnitude_below_one(std::string_view t) {
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  const std::size_t e = t.find_first_of("eE");
  const std::string_view mantissa = t.substr(0, e);
  // Without a point, it counts as standing behind the last digit: in "250" point is 3 and first is
  // 0, so order is 2. In "0.001e2" point is 1 and first is 4, giving order -3, and the exponent
  // raises it to -1: below 1.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  // 10^order <= |mantissa| < 10^(order + 1)
  std::int64_t order =
      first < point ? static_cast<std::int64_t>(point - first) - 1 : -static_cast<std::int64_t>(first - point);
  if (e != std::string_view::npos) {
    std::string_view exp = t.substr(e + 1);
    const bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
    std::int64_t value = 0;
    // Capped at a billion so that an exponent of many digits cannot overflow. The sign of the
    // order stays right as long as the mantissa has fewer digits than that.
    for (char c : exp) value = std::min<std::int64_t>(value * 10 + (c - '0'), 1'000'000'000);
    order += negative ? -value : value;
  }
  return order < 0;
}

// A JSON number text as a double; false when its magnitude is too large for one (unless `huge`
// says that such a number is an infinity).
bool number_to_double(std::string_view t, double& out, JsonHugeNumbers huge) {
  // from_chars also knows "inf" and "nan", but scan_number lets neither through. It answers
  // result_out_of_range for both overflow and underflow without setting `out`, so the code below
  // has to tell them apart.
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  if (r.ec == std::errc{}) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  const bool negative = !t.empty() && t[0] == '-';
  // Out of range: too large, or so small that it is zero.
  if (!magnitude_below_one(t)) {
    if (huge != JsonHugeNumbers::Infinite) return false;
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  // A number too small for a double is not an error: 1e-400 becomes 0.0 and -1e-400 becomes -0.0,
  // in either mode.
  out = negative ? -0.0 : 0.0;
  return true;
}

}  // namespace

Result<double> JsonReader::read_double() {
  std::size_t start = 0;
  bool integral = false;
  auto t = read_number_text(start, integral);
  if (!t) return std::move(t).take_error();
  double v = 0;
  if (!number_to_double(*t, v, huge_)) return error_at(start, "so qua lon: " + std::string(*t));
  return v;
}

Result<bool> JsonReader::read_bool() {
  auto k = peek();
  if (!k) return std::move(k).take_error();
  if (*k != JsonKind::Bool) return wrong_kind(*this, JsonKind::Bool, *k);
  if (text_[pos_] == 't') {
    if (auto s = expect_literal("true"); !s) return std::move(s).take_error();
    return true;
  }
  if (auto s = expect_literal("false"); !s) return std::move(s).take_error();
  return false;
}

Status JsonReader::read_null() {
  auto k = peek();
  if (!k) return std::move(k).take_error();
  if (*k != JsonKind::Null) return wrong_kind(*this, JsonKind::Null, *k);
  return expect_literal("null");
}

// On false the value is still unread, so the caller can go on to read it as the kind it expects.
Result<bool> JsonReader::read_null_if() {
  auto k = peek();
  if (!k) return std::move(k).take_error();
  if (*k != JsonKind::Null) return false;
  if (auto s = expect_literal("null"); !s) return std::move(s).take_error();
  return true;
}

// ---- read_value, in its parts ------------------------------------------------------------------

// One value of the kind `kind` into `slot`: a scalar whole, a container only opened (it goes on
// `open` and is filled as the members or elements come).
Status JsonReader::read_value_start(JsonKind kind, nlohmann::json& slot, std::vector<OpenValue>& open) {
  // pos_ must stand on the value's first byte, as peek leaves it, because the string, number and
  // null branches scan from there without skipping white space.
  switch (kind) {
    case JsonKind::Object:
    case JsonKind::Array: {
      const bool object = kind == JsonKind::Object;
      ++pos_;
      need_comma_.push_back(false);
      slot = object ? nlohmann::json::object() : nlohmann::json::array();
      // Keeps a pointer to the slot, so the slot must not move while its container is open.
      open.push_back({&slot, object});
      return {};
    }
    case JsonKind::String: {
      std::string s;
      if (auto st = read_string_raw(s); !st) return st;
      slot = std::move(s);
      return {};
    }
    case JsonKind::Number: return read_number_value(slot);
    case JsonKind::Bool: {
      auto b = read_bool();
      if (!b) return std::move(b).take_error();
      slot = *b;
      return {};
    }
    case JsonKind::Null:
      if (auto st = expect_literal("null"); !st) return st;
      slot = nullptr;
      return {};
  }
  return {};
}

// A number: an integer without fraction or exponent that fits 64 bits as an integer (unsigned
// when not negative), any other as a float.
Status JsonReader::read_number_value(nlohmann::json& slot) {
  const std::size_t start = pos_;
  bool integral = false;
  auto t = scan_number(integral);
  if (!t) return std::move(t).take_error();
  bool neg = false;
  std::uint64_t mag = 0;
  // Integers beyond 64 bits fall through to the float branch: 18446744073709551615 stays an
  // unsigned integer, while 18446744073709551616 and -9223372036854775809 become doubles.
  if (integral && integer_magnitude(*t, neg, mag) && (!neg || mag <= std::uint64_t{1} << 63)) {
    if (!neg) {
      slot = mag;
    } else {
      slot =
          mag == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
    }
    return {};
  }
  double d = 0;
  if (!number_to_double(*t, d, huge_)) return error_at(start, "so qua lon: " + std::string(*t));
  slot = d;
  return {};
}

// The place of the next value: a new member (a name given twice is an error) or element of the
// innermost open container; the containers that end here are closed. Null when the outermost
// one has ended.
Result<nlohmann::json*> JsonReader::next_value_slot(std::vector<OpenValue>& open, std::string& name) {
  while (!open.empty()) {
    OpenValue& f = open.back();
    if (f.object) {
      // Taken before the separator is read, so a repeated name is reported where the previous
      // value ended: {"a":1,"a":2} gives position 6, the comma, plus base_.
      const std::size_t at = pos_;
      auto more = next_member(name);
      if (!more) return std::move(more).take_error();
      if (*more) {
        // emplace leaves an existing member alone and reports it, which is how a repeated name is
        // found. The null is a placeholder that the next round of read_value fills.
        auto [it, inserted] = f.value->get_ref<nlohmann::json::object_t&>().emplace(name, nullptr);
        if (!inserted) {
          skip_ws();
          return error_at(at, "thanh vien lap lai: \"" + name + "\"");
        }
        return &it->second;
      }
    } else {
      auto more = next_element();
      if (!more) return std::move(more).take_error();
      if (*more) {
        auto& arr = f.value->get_ref<nlohmann::json::array_t&>();
        // Growing the array may move its earlier elements, but those are finished. Only the newest
        // element can be open or hold open containers, and this array grows only once that element
        // is closed, so no pointer in `open` is left dangling.
        arr.emplace_back();
        return &arr.back();
      }
    }
    // need_comma_ was already popped by the call that met the closing bracket; this keeps `open`
    // in step. The loop then asks the parent, so several closings in a row, as in ]]}, are handled
    // in one call.
    open.pop_back();
  }
  return nullptr;
}

Result<nlohmann::json> JsonReader::read_value() {
  nlohmann::json root;
  std::vector<OpenValue> open;  // containers being filled, innermost last
  std::string name;
  // For {"a":[1]} the slot goes from the root to member "a" to the array's first element; after
  // the 1 both containers close, the next slot is null and the loop ends.
  for (nlohmann::json* slot = &root; slot;) {
    auto k = peek();
    if (!k) return std::move(k).take_error();
    if (auto st = read_value_start(*k, *slot, open); !st) return std::move(st).take_error();
    auto next = next_value_slot(open, name);
    if (!next) return std::move(next).take_error();
    slot = *next;
  }
  return root;
}

// Walks the value as read_value does but builds nothing, and returns its exact characters as a
// view into the reader's text. Grammar, string encoding and repeated names are checked; the size
// of numbers is not, so 1e999 passes here even where read_double would refuse it.
Result<std::string_view> JsonReader::skip_value() {
  skip_ws();
  const std::size_t start = pos_;
  struct Frame {
    bool object;
    // One set per open object, so the same name may appear again in a nested or neighbouring
    // object.
    std::set<std::string> names;
  };
  std::vector<Frame> open;
  std::string scratch;
  for (;;) {
    auto k = peek();
    if (!k) return std::move(k).take_error();
    switch (*k) {
      case JsonKind::Object:
      case JsonKind::Array:
        ++pos_;
        need_comma_.push_back(false);
        open.push_back({*k == JsonKind::Object, {}});
        break;
      case JsonKind::String:
        if (auto st = read_string_raw(scratch); !st) return std::move(st).take_error();
        break;
      case JsonKind::Number: {
        bool integral = false;
        if (auto t = scan_number(integral); !t) return std::move(t).take_error();
        break;
      }
      case JsonKind::Bool:
        if (auto b = read_bool(); !b) return std::move(b).take_error();
        break;
      case JsonKind::Null:
        if (auto st = expect_literal("null"); !st) return std::move(st).take_error();
        break;
    }
    bool have_slot = false;
    while (!open.empty() && !have_slot) {
      Frame& f = open.back();
      if (f.object) {
        const std::size_t at = pos_;
        auto more = next_member(scratch);
        if (!more) return std::move(more).take_error();
        if (*more) {
          if (!f.names.insert(scratch).second) {
            skip_ws();
            return error_at(at, "thanh vien lap lai: \"" + scratch + "\"");
          }
          have_slot = true;
          break;
        }
      } else {
        auto more = next_element();
        if (!more) return std::move(more).take_error();
        if (*more) {
          have_slot = true;
          break;
        }
      }
      open.pop_back();
    }
    // A scalar at the top never enters the loop above and ends here at once; a container ends here
    // when its own closing bracket has emptied the stack.
    if (open.empty()) return text_.substr(start, pos_ - start);
  }
}

Status JsonReader::expect_end() {
  skip_ws();
  if (pos_ != text_.size()) return error("con du lieu sau gia tri JSON");
  return {};
}

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  return parse_json_strict(text, JsonHugeNumbers::Refuse);
}

Result<nlohmann::json> parse_json_strict(std::string_view text, JsonHugeNumbers huge) {
  return record::read_whole(text, [huge](JsonReader& r) {
    // Has to come before read_value, which consults the setting at each number that is too large
    // for a double.
    r.set_huge_numbers(huge);
    return r.read_value();
  });
}

// Only counts brackets outside strings and does not validate: the kinds of brackets need not
// match, and surplus closing ones are ignored. [{"a":"["}] gives 2, a lone scalar 0.
std::size_t json_text_nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quotation mark does not end
      // the string, and the second of two backslashes does not escape what follows.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace vorn
