// Small builders of items and vectors shared by the value-model tests.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <vector>

#include "array/array.hpp"
#include "array/match.hpp"

namespace kavrel::test {

inline const double INF = std::numeric_limits<double>::infinity();
inline const double NaN = std::numeric_limits<double>::quiet_NaN();

inline Item I(int64_t v) { return Item::integer(v); }
inline Item F(double x) { return Item::real(x); }
inline Item B(bool b) { return Item::boolean(b); }
inline Item C(char32_t c) { return Item::character(c); }
inline Item Z(double re, double im) { return Item::complex(re, im); }

// A vector in the tightest store for its items.
inline Item vec(std::vector<Item> xs) {
  Dims d{xs.size()};
  return array_from_items(std::move(d), std::move(xs)).value();
}

// A vector whose items stay in a mixed store whatever they are.
inline Item mixed(std::vector<Item> xs) {
  Dims d{xs.size()};
  return array_item_new(std::move(d), Storage::mixed(std::move(xs)));
}

// An array of these dimensions over a mixed store.
inline Item mixed(Dims dims, std::vector<Item> xs) {
  return array_item_new(std::move(dims), Storage::mixed(std::move(xs)));
}

// An array of these dimensions over a float store.
inline Item floats(Dims dims, const std::vector<double>& xs) {
  Buf<double> b;
  for (double x : xs) b.push_back(x);
  return array_item_new(std::move(dims), Storage::floats(std::move(b)));
}

// A character vector over a character store.
inline Item chars(std::u32string_view s) {
  Buf<char32_t> b;
  for (char32_t c : s) b.push_back(c);
  return array_item_new(Dims{s.size()}, Storage::characters(std::move(b)));
}

// An empty array of these dimensions with this fill.
inline Item empty(Dims dims, Item fill) { return array_empty(std::move(dims), fill, false).value(); }

// A vector over a typed store of exactly these elements.
template <class T>
Item typed(std::vector<T> xs, bool sentinels = false) {
  Buf<T> b(xs.size());
  for (const T& x : xs) b.push_back(x);
  Dims d{b.size()};
  if constexpr (std::is_same_v<T, double>) return array_item_new(std::move(d), Storage::floats(std::move(b)));
  else if constexpr (std::is_same_v<T, Complex>) return array_item_new(std::move(d), Storage::complexes(std::move(b)));
  else if constexpr (std::is_same_v<T, char32_t>) return array_item_new(std::move(d), Storage::characters(std::move(b)));
  else return array_item_new(std::move(d), Storage::integers(std::move(b), sentinels));
}

inline bool same_double(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return x == y && std::signbit(x) == std::signbit(y);
}

// Same kind and value; NaN equals NaN and zeros keep their sign.
inline bool same_item(const Item& a, const Item& b) {
  if (a.tag() != b.tag()) return false;
  if (a.is(Tag::Float)) return same_double(a.as_f64(), b.as_f64());
  if (a.is(Tag::Complex))
    return same_double(a.as_complex().re, b.as_complex().re) && same_double(a.as_complex().im, b.as_complex().im);
  return items_equal(a, b);
}

inline std::string item_debug(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean: return "B" + std::to_string(it.as_bool());
    case Tag::Integer: return "I" + std::to_string(it.as_int());
    case Tag::Float: return "F" + std::to_string(it.as_f64());
    case Tag::Complex: return "Z" + std::to_string(it.as_complex().re) + "," + std::to_string(it.as_complex().im);
    case Tag::Char: return "C" + std::to_string(uint32_t(it.as_char()));
    default: return "?";
  }
}

inline std::vector<Item> read_back(const Storage& s) {
  std::vector<Item> out;
  for (size_t i = 0; i < s.size(); i++) out.push_back(item_at(s, i));
  return out;
}
inline std::vector<Item> read_back(const Item& array) { return read_back(array.as_array().store()); }

// A store kind with the plain integer widths taken as one: the typed
// kernels keep the width they computed at, the item road the narrowest.
inline StorageKind store_class(StorageKind k) {
  return k == StorageKind::U8 || k == StorageKind::I16 || k == StorageKind::I32 ? StorageKind::I64 : k;
}

// Two arrays alike in dimensions, store class and every item; why says where not.
inline bool same_result(const Item& a, const Item& b, std::string& why) {
  if (a.tag() != Tag::Array || b.tag() != Tag::Array) return why = "not arrays", false;
  if (a.as_array().dims() != b.as_array().dims()) return why = "dimensions", false;
  if (store_class(a.as_array().store().kind()) != store_class(b.as_array().store().kind()))
    return why = "store kind " + std::to_string(int(a.as_array().store().kind())) + " vs " +
                 std::to_string(int(b.as_array().store().kind())),
           false;
  std::vector<Item> x = read_back(a), y = read_back(b);
  for (size_t i = 0; i < x.size(); ++i)
    if (!same_item(x[i], y[i]))
      return why = "element " + std::to_string(i) + ": " + item_debug(x[i]) + " vs " + item_debug(y[i]), false;
  return true;
}

// A dims-shaped integer array counting up from first.
inline Item ints(Dims dims, int64_t first = 1) {
  Buf<int64_t> b;
  uint64_t n = 1;
  for (uint64_t d : dims) n *= d;
  for (uint64_t i = 0; i < n; i++) b.push_back(first + int64_t(i));
  return array_from_i64s(std::move(dims), std::move(b)).value();
}

template <class T>
void expect_error(const Result<T>& r, ErrorCode code, std::string_view message) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, code);
  EXPECT_EQ(r.error().message, message);
}

}  // namespace kavrel::test
