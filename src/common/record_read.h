#pragma once
// Pieces shared by the model's record readers (steps, windows and monitors, macro documents):
// error texts, typed members, records in object or array form, lists, whole texts.
// For the model module's own use.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json_reader.h"
#include "common/result.h"

namespace vorn::record {

// A name in quotation marks, as names stand in error texts.
std::string quote_name(std::string_view s);

// "context: error".
Error with_context(std::string_view context, const std::string& error);

// An integer member within the whole range of T.
template <class T>
Status read_integer(JsonReader& r, T& out) {
  if constexpr (std::is_signed_v<T>) {
    auto v = r.read_int(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!v) return std::move(v).take_error();
    out = static_cast<T>(*v);
  } else {
    auto v = r.read_uint(std::numeric_limits<T>::max());
    if (!v) return std::move(v).take_error();
    out = static_cast<T>(*v);
  }
  return {};
}

inline Status read_bool_into(JsonReader& r, bool& out) {
  auto v = r.read_bool();
  if (!v) return std::move(v).take_error();
  out = *v;
  return {};
}

// How a record is written: its members by name in an object, or by position in an array.
struct Form {
  std::string_view what;                    // the record in error texts ("cua so")
  std::span<const std::string_view> names;  // members in declaration order (= array positions)
  std::uint64_t required;                   // members an object must hold: bit i for names[i]
  unsigned array_required;                  // elements an array must hold at least
  bool list_names;                          // an unknown member's error lists the accepted names
};

// Bits for the first `n` members.
constexpr std::uint64_t first_members(unsigned n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// The error for a member `name` at offset `at` that is not one of form.names.
Error unknown_member(const Form& form, std::string_view name, std::size_t at);

// An object whose members are form.names, each at most once, in any order; read_member(i) reads
// the value of names[i] (its error gets the name as context).
template <class F>
Status read_object_members(JsonReader& r, const Form& form, F&& read_member) {
  if (auto s = r.begin_object(); !s) return s;
  const std::size_t n = form.names.size();
  MemberSet seen;
  std::string name;
  for (;;) {
    const std::size_t at = r.offset();
    auto more = r.next_member(name);
    if (!more) return std::move(more).take_error();
    if (!*more) break;
    unsigned i = 0;
    while (i < n && form.names[i] != name) ++i;
    if (i == n) return unknown_member(form, name, at);
    if (!seen.mark(i)) return JsonReader({}, at).error("thanh vien lap lai: " + quote_name(name));
    if (auto s = read_member(i); !s) return with_context(quote_name(name), s.error());
  }
  for (unsigned i = 0; i < n; ++i)
    if (((form.required >> i) & 1u) && !seen.has(i))
      return r.error("thieu thanh vien " + quote_name(form.names[i]) + " cua " + std::string(form.what));
  return {};
}

// An array holding the members in declaration order: at least form.array_required of them, at
// most all; read_member(i) reads element i (its error gets the member's name as context).
template <class F>
Status read_array_members(JsonReader& r, const Form& form, F&& read_member) {
  if (auto s = r.begin_array(); !s) return s;
  const std::size_t n = form.names.size();
  const unsigned required = form.array_required;
  for (unsigned i = 0; i < n; ++i) {
    auto more = r.next_element();
    if (!more) return std::move(more).take_error();
    if (!*more) {
      if (i < required)
        return r.error("mang " + std::string(form.what) + " co " + std::to_string(i) + " phan tu, can " +
                       (required == n ? std::to_string(n) : std::to_string(required) + " den " + std::to_string(n)));
      return {};
    }
    if (auto s = read_member(i); !s) return with_context(quote_name(form.names[i]), s.error());
  }
  auto more = r.next_element();
  if (!more) return std::move(more).take_error();
  if (*more) return r.error("mang " + std::string(form.what) + " co nhieu hon " + std::to_string(n) + " phan tu");
  return {};
}

// A record T in object or array form; read_field(r, rec, i) reads member i into rec.
template <class T, class F>
Result<T> read_record(JsonReader& r, const Form& form, F&& read_field) {
  auto k = r.peek();
  if (!k) return std::move(k).take_error();
  T rec{};
  auto read_member = [&](unsigned i) { return read_field(r, rec, i); };
  Status s;
  if (*k == JsonKind::Object)
    s = read_object_members(r, form, read_member);
  else if (*k == JsonKind::Array)
    s = read_array_members(r, form, read_member);
  else
    return r.error(std::string(form.what) + " phai la doi tuong hoac mang");
  if (!s) return std::move(s).take_error();
  return rec;
}

// An array of items, each read by read_item(r) (a Result<T>); `not_array` is the error when the
// value is no array, and an item's error gets "<item> <index>" as context.
template <class T, class F>
Result<std::vector<T>> read_list(JsonReader& r, std::string_view not_array, std::string_view item, F&& read_item) {
  auto k = r.peek();
  if (!k) return std::move(k).take_error();
  if (*k != JsonKind::Array) return r.error(not_array);
  if (auto s = r.begin_array(); !s) return std::move(s).take_error();
  std::vector<T> list;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::move(more).take_error();
    if (!*more) return list;
    auto v = read_item(r);
    if (!v) return with_context(std::string(item) + " " + std::to_string(list.size()), v.error());
    list.push_back(std::move(*v));
  }
}

// A whole text (its offsets counted from `base`) holding one value read by read(reader); only
// JSON white space may follow it.
template <class F>
std::invoke_result_t<F&, JsonReader&> read_whole(std::string_view text, F&& read, std::size_t base = 0) {
  JsonReader r(text, base);
  auto v = read(r);
  if (!v) return v;
  if (auto s = r.expect_end(); !s) return std::move(s).take_error();
  return v;
}

}  // namespace vorn::record
