// Stores converted to vectors of one fixed machine type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "number/convert.hpp"
#include "number/fixed.hpp"
#include "number/rational.hpp"

namespace kavrel {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// TARGETS is the number of targets and sizes the tables and loops. Expectations are listed in this
// order, count first. A new target needs a name, a case in convert and a column in each row: a
// column left out is zero-initialised and would expect an error.
enum Target { Count, Integer, TARGETS };
const char* const TARGET_NAMES[TARGETS] = {"count", "integer"};

// The outcome of one conversion: the elements widened to a common type, or the error code.
struct Outcome {
  // 128 bits hold both the unsigned range of a count, up to 2^64-1, and negative 64-bit integers,
  // so one table can serve both targets.
  std::vector<__int128> values;
  // Tells failure apart from an empty result, since values is empty in both cases.
  std::optional<ErrorCode> error;
};

template <class T>
Outcome outcome(const KindResult<Buf<T>>& r) {
  Outcome o;
  if (!r) {
    o.error = r.error().code();
    return o;
  }
  for (T x : *r) o.values.push_back(__int128(x));
  return o;
}

// Integer is handled by the default branch, so a target added without its own case would be
// converted as a 64-bit integer.
Outcome convert(Target t, const TypedView& v) {
  switch (t) {
    case Count: return outcome(view_to_count_vector(v));
    default: return outcome(view_to_i64_vector(v));
  }
}

// One expectation per target: either a value or an error.
struct Expect {
  // Decides which of the next two members is compared; the other is ignored.
  bool ok;
  __int128 value;
  ErrorCode error;
};
// The error code only fills the member and is not compared while ok is true.
Expect val(__int128 v) { return {true, v, ErrorCode::Domain}; }
constexpr Expect DOMAIN_{false, 0, ErrorCode::Domain};
constexpr Expect LIMIT_{false, 0, ErrorCode::Limit};

// Converts a view of one element and compares the outcome with one expectation. A failed ASSERT
// leaves this helper only, so the caller's loops go on with the remaining cases.
void expect_single(Target t, const TypedView& v, const Expect& e, const std::string& what) {
  SCOPED_TRACE(what + " → " + TARGET_NAMES[t]);
  Outcome o = convert(t, v);
  if (e.ok) {
    // The error is dereferenced only when the assertion fails, which is exactly when it is
    // present.
    ASSERT_FALSE(o.error.has_value()) << "error " << int(*o.error);
    ASSERT_EQ(o.values.size(), 1u);
    // The comparison uses all 128 bits, but the message narrows to 64, so 2^63 would be printed as
    // a negative number.
    EXPECT_TRUE(o.values[0] == e.value) << int64_t(o.values[0]);
  } else {
    ASSERT_TRUE(o.error.has_value());
    EXPECT_EQ(*o.error, e.error);
  }
}

struct FloatCase {
  double x;
  Expect by_target[TARGETS];
};

// Rule F applied to floats, and to complex elements with a zero imaginary part.
TEST(FixedConversion, FloatsFollowTheTolerantIntegerRule) {
  const auto two63 = __int128(1) << 63;
  // Rounding tolerates a relative error: 2.9999999999999996 becomes 3, but 1e-300 and -1e-15 do
  // not become 0. Whole numbers out of range give LIMIT: 2^63 still fits a count but is one past
  // the largest integer, and 2^64 fits neither. For a count the sign is judged before the size, so
  // -1e300 is DOMAIN there and LIMIT as an integer. NaN and the infinities are DOMAIN, not LIMIT.
  const FloatCase cases[] = {
      {2.9999999999999996, {val(3), val(3)}},
      {3.0000000000000004, {val(3), val(3)}},
      {255.4, {DOMAIN_, DOMAIN_}},
      {2.5, {DOMAIN_, DOMAIN_}},
      {255.0, {val(255), val(255)}},
      {256.0, {val(256), val(256)}},
      {4294967296.0, {val(4294967296), val(4294967296)}},
      {9223372036854775808.0, {val(two63), LIMIT_}},
      {18446744073709551616.0, {LIMIT_, LIMIT_}},
      {1e300, {LIMIT_, LIMIT_}},
      {-1e300, {DOMAIN_, LIMIT_}},
      {-0.0, {val(0), val(0)}},
      {-1e-15, {DOMAIN_, DOMAIN_}},
      {1e-300, {DOMAIN_, DOMAIN_}},
      {-0.4, {DOMAIN_, DOMAIN_}},
      {-3.0, {DOMAIN_, val(-3)}},
      {-9223372036854775808.0, {DOMAIN_, val(-two63)}},
      {NaN, {DOMAIN_, DOMAIN_}},
      {INF, {DOMAIN_, DOMAIN_}},
      {-INF, {DOMAIN_, DOMAIN_}},
  };
  for (const FloatCase& c : cases) {
    double x = c.x;
    // Negative zero compares equal to zero, so this imaginary part must not change any outcome.
    Complex z{c.x, -0.0};
    Item mixed[] = {Item::real(c.x)};
    for (int t = 0; t < TARGETS; t++) {
      std::string name = std::to_string(c.x);
      expect_single(Target(t), TypedView{StorageKind::Float, &x, 1}, c.by_target[t], "float " + name);
      expect_single(Target(t), TypedView{StorageKind::Complex, &z, 1}, c.by_target[t], "complex " + name);
      expect_single(Target(t), TypedView{StorageKind::Mixed, mixed, 1}, c.by_target[t], "mixed float " + name);
    }
  }
}

TEST(FixedConversion, ComplexNeedsAnExactlyZeroImaginaryPart) {
  // The tolerance for real parts does not extend here: even 1e-20 beside 3.0 is refused.
  for (double im : {1e-20, -1e-300, NaN, INF}) {
    Complex z{3.0, im};
    for (int t = 0; t < TARGETS; t++)
      expect_single(Target(t), TypedView{StorageKind::Complex, &z, 1}, DOMAIN_, "complex 3 with " + std::to_string(im));
  }
}

struct IntCase {
  int64_t v;
  Expect by_target[TARGETS];
};

// The same table holds for 64-bit, sentinel and (where the value fits) narrow stores.
TEST(FixedConversion, IntegersByWidth) {
  // The table stops two short of each 64-bit extreme, because each row also runs through the
  // sentinel store, where the two outermost values at either end are not numbers.
  const IntCase cases[] = {
      {0, {val(0), val(0)}},
      {255, {val(255), val(255)}},
      {256, {val(256), val(256)}},
      {-1, {DOMAIN_, val(-1)}},
      {-32768, {DOMAIN_, val(-32768)}},
      {INT32_MAX, {val(INT32_MAX), val(INT32_MAX)}},
      {INT32_MIN, {DOMAIN_, val(INT32_MIN)}},
      {int64_t(1) << 32, {val(int64_t(1) << 32), val(int64_t(1) << 32)}},
      {INT64_MAX - 2, {val(INT64_MAX - 2), val(INT64_MAX - 2)}},
      {INT64_MIN + 2, {DOMAIN_, val(INT64_MIN + 2)}},
  };
  for (const IntCase& c : cases) {
    std::string name = std::to_string(c.v);
    int64_t v64 = c.v;
    for (int t = 0; t < TARGETS; t++) {
      expect_single(Target(t), TypedView{StorageKind::I64, &v64, 1}, c.by_target[t], "i64 " + name);
      expect_single(Target(t), TypedView{StorageKind::I64Sentinel, &v64, 1}, c.by_target[t], "sentinel store " + name);
      Item mixed[] = {Item::integer(c.v)};
      expect_single(Target(t), TypedView{StorageKind::Mixed, mixed, 1}, c.by_target[t], "mixed " + name);
      // A value is tried in a narrow store only if it fits, as the cast would otherwise change it:
      // 255 runs in all five stores, 2^32 in just three.
      if (c.v >= INT32_MIN && c.v <= INT32_MAX) {
        int32_t v32 = int32_t(c.v);
        expect_single(Target(t), TypedView{StorageKind::I32, &v32, 1}, c.by_target[t], "i32 " + name);
      }
      if (c.v >= INT16_MIN && c.v <= INT16_MAX) {
        int16_t v16 = int16_t(c.v);
        expect_single(Target(t), TypedView{StorageKind::I16, &v16, 1}, c.by_target[t], "i16 " + name);
      }
    }
  }
}

TEST(FixedConversion, SentinelsAreNotNumbers) {
  // In a sentinel store these four values mark something other than a number, so both targets give
  // DOMAIN, not LIMIT.
  for (int64_t s : {INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1}) {
    int64_t v = s;
    for (int t = 0; t < TARGETS; t++) {
      expect_single(Target(t), TypedView{StorageKind::I64Sentinel, &v, 1}, DOMAIN_, "sentinel " + std::to_string(s));
    }
    // Without the flag the extremes are plain integers.
    expect_single(Integer, TypedView{StorageKind::I64, &v, 1}, val(s), "plain " + std::to_string(s));
  }
}

TEST(FixedConversion, BytesAndBooleansCopy) {
  // 128 and 255 would turn negative if the store were read as signed bytes.
  const uint8_t bytes[] = {0, 1, 127, 128, 255};
  const uint8_t bools[] = {1, 0, 1};
  for (int t = 0; t < TARGETS; t++) {
    SCOPED_TRACE(TARGET_NAMES[t]);
    // A failed conversion leaves values empty, so comparing the values also catches an error.
    Outcome a = convert(Target(t), TypedView{StorageKind::U8, bytes, 5});
    EXPECT_EQ(a.values, (std::vector<__int128>{0, 1, 127, 128, 255}));
    // Booleans in a view take one byte each and are not packed into bits.
    Outcome b = convert(Target(t), TypedView{StorageKind::Boolean, bools, 3});
    EXPECT_EQ(b.values, (std::vector<__int128>{1, 0, 1}));
  }
}

TEST(FixedConversion, FirstFailingElementDecides) {
  // The same two elements in either order give different errors: as a count, -1 is DOMAIN and
  // 1e300 is LIMIT, and the earlier one wins. The conversion must therefore report errors in
  // element order, even if it works on several elements at once.
  const double neg_first[] = {-1, 1e300};
  const double big_first[] = {1e300, -1};
  EXPECT_EQ(convert(Count, TypedView{StorageKind::Float, neg_first, 2}).error, ErrorCode::Domain);
  EXPECT_EQ(convert(Count, TypedView{StorageKind::Float, big_first, 2}).error, ErrorCode::Limit);
  // 2.5 stops the conversion before 1e300 is reached, and the valid 1 in front does not lead to a
  // partial result.
  const double floats[] = {1, 2.5, 1e300};
  EXPECT_EQ(convert(Count, TypedView{StorageKind::Float, floats, 3}).error, ErrorCode::Domain);
  const double ok[] = {1, 2.0000000000000004, 7};
  EXPECT_EQ(convert(Count, TypedView{StorageKind::Float, ok, 3}).values, (std::vector<__int128>{1, 2, 7}));
  const int16_t shorts[] = {-5, 7, 32767};
  EXPECT_EQ(convert(Integer, TypedView{StorageKind::I16, shorts, 3}).values, (std::vector<__int128>{-5, 7, 32767}));
}

TEST(FixedConversion, CharactersAndEmptyViews) {
  const char32_t chars[] = {U'a'};
  for (int t = 0; t < TARGETS; t++) {
    SCOPED_TRACE(TARGET_NAMES[t]);
    EXPECT_EQ(convert(Target(t), TypedView{StorageKind::Character, chars, 1}).error, ErrorCode::Domain);
    // Characters are refused by kind, before any element is looked at, so even an empty view
    // fails.
    EXPECT_EQ(convert(Target(t), TypedView{StorageKind::Character, nullptr, 0}).error, ErrorCode::Domain);
    for (StorageKind k : {StorageKind::U8, StorageKind::I64, StorageKind::Float, StorageKind::Complex, StorageKind::Mixed}) {
      // An empty view of these kinds succeeds, and its data pointer may be null, so it must not be
      // read when the length is 0.
      Outcome o = convert(Target(t), TypedView{k, nullptr, 0});
      EXPECT_FALSE(o.error.has_value());
      EXPECT_TRUE(o.values.empty());
    }
  }
}

TEST(FixedConversion, MixedItems) {
  // Parts are given as decimal text because 2^70 fits no 64-bit integer. The optional results are
  // dereferenced unchecked, so the arguments must be valid decimals.
  auto rational = [](const char* num, const char* den) {
    return Item::rational_box(Rational::from_parts(*BigInt::from_decimal(num), *BigInt::from_decimal(den)));
  };
  struct Case {
    Item item;
    const char* name;
    Expect by_target[TARGETS];
  };
  const auto two64 = __int128(1) << 64;
  // Rationals follow the order used for floats: a fraction is DOMAIN, and for a count the sign
  // comes before the size, so -2^70 is DOMAIN there but LIMIT as an integer. 2^64-1 is the largest
  // count. A complex item is refused even as 3j0, unlike an element of a Complex store with a zero
  // imaginary part.
  const Case cases[] = {
      {rational("7", "2"), "7/2", {DOMAIN_, DOMAIN_}},
      {rational("-7", "2"), "-7/2", {DOMAIN_, DOMAIN_}},
      {rational("1180591620717411303424", "1"), "2^70", {LIMIT_, LIMIT_}},
      {rational("-1180591620717411303424", "1"), "-2^70", {DOMAIN_, LIMIT_}},
      {rational("18446744073709551615", "1"), "2^64-1", {val(two64 - 1), LIMIT_}},
      {Item::boolean(true), "$t", {val(1), val(1)}},
      {Item::character(U'a'), "'a'", {DOMAIN_, DOMAIN_}},
      {Item::complex(3, 0), "3j0", {DOMAIN_, DOMAIN_}},
      {Item::complex(3, 1), "3j1", {DOMAIN_, DOMAIN_}},
  };
  for (const Case& c : cases) {
    // The valid 1 in front puts the case second, so a success must keep both elements in order and
    // a failure in a later item must fail the whole vector.
    std::vector<Item> items{Item::integer(1), c.item};
    for (int t = 0; t < TARGETS; t++) {
      SCOPED_TRACE(std::string(c.name) + " → " + TARGET_NAMES[t]);
      Outcome o = convert(Target(t), TypedView{StorageKind::Mixed, items.data(), items.size()});
      const Expect& e = c.by_target[t];
      if (e.ok) {
        ASSERT_FALSE(o.error.has_value());
        EXPECT_TRUE(o.values == (std::vector<__int128>{1, e.value}));
      } else {
        ASSERT_TRUE(o.error.has_value());
        EXPECT_EQ(*o.error, e.error);
      }
    }
  }
}

}  // namespace
}  // namespace kavrel
