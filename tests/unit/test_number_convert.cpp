// The canonical form of exact numbers and the conversions between numbers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "array/array.hpp"
#include "number/convert.hpp"
#include "number/rational.hpp"

namespace kavrel {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();
// Both powers of two are exact as doubles, so they mark the integer limits precisely. INT64_MAX
// and UINT64_MAX have no double of their own and round up to these values.
constexpr double TWO_63 = 9223372036854775808.0;
constexpr double TWO_64 = 18446744073709551616.0;

// Dereferences the parse result without a check, so the text must be a valid decimal integer.
BigInt dec(std::string_view s) { return *BigInt::from_decimal(s); }

// A boxed rational as it is, without the canonical form.
Item boxed(std::string_view num, std::string_view den = "1") {
  // Skips the step that turns a small whole rational into Tag::Integer. The conversions can
  // therefore be given a boxed -9223372036854775808, which item_from_rational would return as an
  // integer.
  return Item::rational_box(Rational::from_parts(dec(num), dec(den)));
}

// Compares bit patterns because == cannot do the job here: it treats -0.0 and 0.0 as equal and a
// NaN as different from itself.
bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

std::string describe(const Item& it) {
  // The text serves both as an expected value and as a failure message. The trailing "r" keeps a
  // boxed whole rational distinct from an integer with the same digits. Floats go through
  // std::to_string with six decimals, so 1e-300 prints as 0.000000 and float text suits messages
  // rather than comparisons.
  switch (it.tag()) {
    case Tag::Boolean: return it.as_bool() ? "$t" : "$f";
    case Tag::Integer: return std::to_string(it.as_int());
    case Tag::Float: return std::to_string(it.as_f64());
    case Tag::Rational: return it.as_rational().to_text() + "r";
    case Tag::Complex: return std::to_string(it.as_complex().re) + "j" + std::to_string(it.as_complex().im);
    case Tag::Char: return "char";
    default: return "other";
  }
}

// Integer results: a value, or an error code.
template <class T>
struct Expect {
  // A present value means success is wanted, and the error field is then ignored.
  std::optional<T> value;
  ErrorCode error = ErrorCode::Domain;
};
// Integer tables spell out T, as in ok<int64_t>(1), because deduction from the literal would give
// int and a different Expect type.
template <class T>
Expect<T> ok(T v) { return {v, ErrorCode::Domain}; }
// T appears only in the return type, so callers must name it.
template <class T>
Expect<T> err(ErrorCode c) { return {std::nullopt, c}; }

// An ASSERT failure returns from this helper alone, so the caller's loop still goes on to the next
// row. The ASSERTs are needed before *got or got.error() is read.
template <class T>
void check(const KindResult<T>& got, const Expect<T>& want, const Item& in) {
  if (want.value) {
    ASSERT_TRUE(got.has_value()) << describe(in);
    EXPECT_EQ(*got, *want.value) << describe(in);
  } else {
    ASSERT_FALSE(got.has_value()) << describe(in) << " gave " << *got;
    EXPECT_EQ(got.error().code(), want.error) << describe(in);
  }
}

constexpr ErrorCode DOMAIN = ErrorCode::Domain;
constexpr ErrorCode LIMIT = ErrorCode::Limit;

TEST(CanonicalForm, ItemFromRational) {
  struct Case {
    Rational q;
    Tag tag;
    const char* text;
  };
  // The rows sit on both edges of int64_t: 9223372036854775807 becomes an integer and
  // 9223372036854775808 stays rational, with the matching pair on the negative side. 6/3 shows
  // that reduction comes before the choice of tag.
  const Case cases[] = {
      {Rational::from_i64_pair(6, 3), Tag::Integer, "2"},
      {Rational(dec("-9223372036854775808")), Tag::Integer, "-9223372036854775808"},
      {Rational(dec("9223372036854775807")), Tag::Integer, "9223372036854775807"},
      {Rational(dec("9223372036854775808")), Tag::Rational, "9223372036854775808r"},
      {Rational(dec("-9223372036854775809")), Tag::Rational, "-9223372036854775809r"},
      {Rational::from_i64_pair(1, 3), Tag::Rational, "1/3r"},
      {Rational(0), Tag::Integer, "0"},
  };
  for (const Case& c : cases) {
    Item it = item_from_rational(c.q);
    EXPECT_EQ(it.tag(), c.tag) << c.text;
    EXPECT_EQ(describe(it), c.text);
  }
}

TEST(CanonicalForm, RationalItemFromPair) {
  // A zero denominator is an error even when the numerator is zero too.
  EXPECT_EQ(rational_item_from_pair(BigInt(1), BigInt(0)).error().code(), DOMAIN);
  EXPECT_EQ(rational_item_from_pair(BigInt(0), BigInt(0)).error().code(), DOMAIN);
  // The sign ends up in the numerator and common factors go: 4/-6 becomes -2/3.
  EXPECT_EQ(describe(*rational_item_from_pair(BigInt(4), BigInt(-6))), "-2/3r");
  EXPECT_EQ(describe(*rational_item_from_pair(BigInt(-12), BigInt(-4))), "3");
  // The range test applies to the reduced quotient. 2^64/2 is 2^63, one too large for int64_t, so
  // it stays rational, while -2^64/2 is exactly INT64_MIN and becomes an integer.
  EXPECT_EQ(describe(*rational_item_from_pair(dec("18446744073709551616"), BigInt(2))), "9223372036854775808r");
  EXPECT_EQ(describe(*rational_item_from_pair(dec("-18446744073709551616"), BigInt(2))), "-9223372036854775808");
}

TEST(WholeNumbers, FloatWholeValue) {
  struct Case {
    double x;
    // Holds the nearby whole number, not x itself: 2.9999999999999996 must come back as 3.0. Empty
    // means x is not whole within the tolerance, or not finite.
    std::optional<double> whole;
  };
  const Case cases[] = {
      {3.0, 3.0},
      {2.9999999999999996, 3.0},
      {2.5, std::nullopt},
      {-2.5, std::nullopt},
      {-0.5, std::nullopt},  // r = -1
      {0.4, std::nullopt},
      {1e-300, std::nullopt},  // r = 0: the tolerance of zero is zero
      {-0.0, -0.0},
      {1e300, 1e300},
      {0.99999999999999, 1.0},  // the tolerance on both sides of 1
      {1.00000000000001, 1.0},
      {0.99999999999998, std::nullopt},
      {1.00000000000002, std::nullopt},
      {INF, std::nullopt},
      {-INF, std::nullopt},
      {NaN, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = float_whole_value(c.x);
    ASSERT_EQ(got.has_value(), c.whole.has_value()) << c.x;
    // A bitwise comparison, since the row for -0.0 must keep its sign.
    if (got) { EXPECT_TRUE(same(*got, *c.whole)) << c.x; }
  }
}

TEST(IntegerConversions, ItemToInteger) {
  struct Case {
    Item in;
    Expect<int64_t> want;
  };
  // Wholeness is judged before range, so 2.5 is a Domain error while 1e300, which is whole, is a
  // Limit error. Infinities count as Domain, not as too large. The float edge is uneven: -2^63
  // fits, 2^63 does not, and 9223372036854774784 is 2^63 - 1024, the largest double below it. A
  // complex number is refused here even with a zero imaginary part.
  const Case cases[] = {
      {Item::boolean(true), ok<int64_t>(1)},
      {Item::integer(INT64_MIN), ok<int64_t>(INT64_MIN)},
      {Item::real(2.9999999999999996), ok<int64_t>(3)},
      {Item::real(-0.0), ok<int64_t>(0)},
      {Item::real(2.5), err<int64_t>(DOMAIN)},
      {Item::real(-0.5), err<int64_t>(DOMAIN)},
      {Item::real(1e300), err<int64_t>(LIMIT)},
      {Item::real(-TWO_63), ok<int64_t>(INT64_MIN)},
      {Item::real(TWO_63), err<int64_t>(LIMIT)},
      {Item::real(9223372036854775807.0), err<int64_t>(LIMIT)},  // the float 2^63
      {Item::real(9223372036854774784.0), ok<int64_t>(9223372036854774784)},
      {Item::real(INF), err<int64_t>(DOMAIN)},
      {Item::real(-INF), err<int64_t>(DOMAIN)},
      {Item::real(NaN), err<int64_t>(DOMAIN)},
      {boxed("1", "3"), err<int64_t>(DOMAIN)},
      {boxed("18446744073709551616"), err<int64_t>(LIMIT)},
      {boxed("9223372036854775808"), err<int64_t>(LIMIT)},
      {boxed("-9223372036854775809"), err<int64_t>(LIMIT)},
      {boxed("-9223372036854775808"), ok<int64_t>(INT64_MIN)},  // not canonical, still read
      {Item::complex(1, 0), err<int64_t>(DOMAIN)},
      {Item::character(U'1'), err<int64_t>(DOMAIN)},
  };
  for (const Case& c : cases) check(item_to_integer(c.in), c.want, c.in);
}

TEST(IntegerConversions, ItemToCount) {
  struct Case {
    Item in;
    Expect<uint64_t> count;
  };
  // A negative value is a Domain error however large it is, so -1e300 and -2^64 never reach the
  // Limit test. The upper edge is 2^64 - 1 for exact input. For floats it is 18446744073709549568,
  // which is 2^64 - 2048, the largest double below 2^64.
  const Case cases[] = {
      {Item::boolean(false), ok<uint64_t>(0)},
      {Item::integer(INT64_MAX), ok<uint64_t>(INT64_MAX)},
      {Item::integer(-1), err<uint64_t>(DOMAIN)},
      {Item::real(-0.0), ok<uint64_t>(0)},
      {Item::real(-1.0), err<uint64_t>(DOMAIN)},
      {Item::real(-1e300), err<uint64_t>(DOMAIN)},
      {Item::real(0.5), err<uint64_t>(DOMAIN)},
      {Item::real(1e19), ok<uint64_t>(10000000000000000000u)},
      {Item::real(TWO_63), ok<uint64_t>(uint64_t(1) << 63)},
      {Item::real(18446744073709549568.0), ok<uint64_t>(18446744073709549568u)},
      {Item::real(TWO_64), err<uint64_t>(LIMIT)},
      {Item::real(INF), err<uint64_t>(DOMAIN)},
      {Item::real(NaN), err<uint64_t>(DOMAIN)},
      {boxed("9223372036854775808"), ok<uint64_t>(uint64_t(1) << 63)},
      {boxed("18446744073709551615"), ok<uint64_t>(UINT64_MAX)},
      {boxed("18446744073709551616"), err<uint64_t>(LIMIT)},
      {boxed("-1", "2"), err<uint64_t>(DOMAIN)},
      {boxed("-18446744073709551616"), err<uint64_t>(DOMAIN)},  // sign first
      {boxed("7", "2"), err<uint64_t>(DOMAIN)},
      {Item::complex(3, 0), err<uint64_t>(DOMAIN)},
      {Item::character(U'3'), err<uint64_t>(DOMAIN)},
  };
  for (const Case& c : cases) check(item_to_count(c.in), c.count, c.in);
}

TEST(RealConversions, ItemRealValueAndComplex) {
  struct Case {
    Item in;
    double real;  // NaN here: refused with "expected a real number"
  };
  // Conversion to double may round or overflow without failing. 9007199254740993 is 2^53 + 1,
  // halfway between two doubles, and goes to the even one, 2^53. INT64_MAX rounds up to 2^63, and
  // 10^400 becomes infinity.
  const Case cases[] = {
      {Item::boolean(true), 1.0},
      {Item::integer(9007199254740993), 9007199254740992.0},
      {Item::integer(INT64_MAX), TWO_63},
      {Item::real(-0.0), -0.0},
      {boxed("1", "3"), 1.0 / 3.0},
      {Item::rational_box(Rational(dec("1" + std::string(400, '0')))), INF},
      {Item::rational_box(Rational(dec("-1" + std::string(400, '0')))), -INF},
      {Item::complex(1, 2), NaN},
      {Item::complex(1, 0), NaN},
      {Item::character(U'a'), NaN},
  };
  for (const Case& c : cases) {
    auto got = item_real_value(c.in);
    // NaN marks refusal and has to be detected with isnan, as it equals nothing.
    if (std::isnan(c.real)) {
      ASSERT_FALSE(got) << describe(c.in);
      EXPECT_STREQ(got.error(), "expected a real number");
    } else {
      ASSERT_TRUE(got) << describe(c.in);
      EXPECT_TRUE(same(*got, c.real)) << describe(c.in);
      // Where a real value exists, item_to_complex must give the same real part and an imaginary
      // part of positive zero.
      auto z = item_to_complex(c.in);
      ASSERT_TRUE(z);
      EXPECT_TRUE(same(z->re, c.real));
      EXPECT_TRUE(same(z->im, 0.0));
    }
  }
  // An item that is already complex passes through with both parts unchanged, including a negative
  // zero and a NaN.
  auto z = item_to_complex(Item::complex(-0.0, NaN));
  ASSERT_TRUE(z);
  EXPECT_TRUE(same(z->re, -0.0));
  EXPECT_TRUE(std::isnan(z->im));
}

TEST(RealConversions, ItemAsReal) {
  struct Case {
    Item in;
    double value;
    const char* message;  // nullptr: succeeds
  };
  // Unlike item_real_value, this accepts a complex number whose imaginary part is zero of either
  // sign. There is no tolerance: 1e-300 is refused, and so is NaN. Characters get a message of
  // their own.
  const Case cases[] = {
      {Item::complex(2, -0.0), 2.0, nullptr},
      {Item::complex(-3, 0.0), -3.0, nullptr},
      {Item::complex(2, NaN), 0, "expected real numbers"},
      {Item::complex(2, 1e-300), 0, "expected real numbers"},
      {Item::character(U'x'), 0, "expected numeric elements"},
      {boxed("1", "4"), 0.25, nullptr},
      {Item::integer(-7), -7.0, nullptr},
  };
  // Covers the middle digit of the text. The failing rows check that the error carries this span
  // back.
  const SourceSpan span{make_source("<test>", "1 2 3"), 2, 3};
  for (const Case& c : cases) {
    auto got = item_as_real(c.in, span);
    if (!c.message) {
      ASSERT_TRUE(got) << describe(c.in);
      EXPECT_TRUE(same(*got, c.value));
    } else {
      ASSERT_FALSE(got) << describe(c.in);
      EXPECT_EQ(got.error().kind.code(), DOMAIN);
      EXPECT_EQ(got.error().message, c.message);
      EXPECT_EQ(got.error().span.start, 2u);
      EXPECT_EQ(got.error().span.end, 3u);
    }
  }
}

TEST(BooleanConversions, ItemToBoolean) {
  struct Case {
    Item in;
    std::optional<bool> value;
    const char* message;
  };
  const char* NOT_BOOL = "expected a Boolean";
  // Values near 1 are accepted within a tolerance, but near 0 only a true zero counts, so 1e-300
  // is refused. A complex number with a zero imaginary part is read as its real part. A character
  // fails with the message for non-numbers, not with the Boolean one.
  const Case cases[] = {
      {Item::boolean(true), true, nullptr},
      {Item::integer(0), false, nullptr},
      {Item::real(0.0), false, nullptr},
      {Item::real(-0.0), false, nullptr},
      {Item::integer(1), true, nullptr},
      {Item::real(1.0), true, nullptr},
      {Item::real(0.999999999999999), true, nullptr},
      {Item::real(1.000000000000001), true, nullptr},
      {Item::complex(1, 0), true, nullptr},
      {Item::complex(0, -0.0), false, nullptr},
      {Item::real(1e-300), std::nullopt, NOT_BOOL},
      {Item::real(-1e-300), std::nullopt, NOT_BOOL},
      {Item::integer(2), std::nullopt, NOT_BOOL},
      {Item::integer(-1), std::nullopt, NOT_BOOL},
      {boxed("1", "3"), std::nullopt, NOT_BOOL},
      {boxed("9223372036854775808"), std::nullopt, NOT_BOOL},
      {Item::complex(1, 1), std::nullopt, NOT_BOOL},
      {Item::real(NaN), std::nullopt, NOT_BOOL},
      {Item::real(INF), std::nullopt, NOT_BOOL},
      {Item::character(U'1'), std::nullopt, "expected a real number"},
  };
  for (const Case& c : cases) {
    auto got = item_to_boolean(c.in);
    if (c.value) {
      ASSERT_TRUE(got) << describe(c.in);
      EXPECT_EQ(*got, *c.value) << describe(c.in);
    } else {
      ASSERT_FALSE(got) << describe(c.in);
      EXPECT_STREQ(got.error(), c.message) << describe(c.in);
    }
  }
}

TEST(BooleanConversions, ValueSingleBoolean) {
  auto array = [](Dims dims, std::vector<Item> items) { return *array_from_items(std::move(dims), std::move(items)); };
  struct Case {
    Item in;
    Expect<bool> want;
  };
  // What matters is the number of elements, not the number of axes: shapes {}, {1} and {1, 1, 1}
  // all hold one. Two elements or none give a Length error, while a single element of the wrong
  // kind or value gives a Domain error.
  const Case cases[] = {
      {array({1}, {Item::integer(1)}), ok(true)},
      {array({1, 1, 1}, {Item::integer(0)}), ok(false)},
      {array({}, {Item::real(1.0)}), ok(true)},
      {Item::boolean(true), ok(true)},
      {Item::real(-0.0), ok(false)},
      {array({2}, {Item::integer(1), Item::integer(0)}), err<bool>(ErrorCode::Length)},
      {*array_empty({0}, Item::integer(0), false), err<bool>(ErrorCode::Length)},
      {Item::character(U'a'), err<bool>(DOMAIN)},
      {array({1}, {Item::character(U'a')}), err<bool>(DOMAIN)},
      {Item::integer(2), err<bool>(DOMAIN)},
      {array({1}, {array({1}, {Item::integer(1)})}), err<bool>(DOMAIN)},  // a nested array is not a number
  };
  for (const Case& c : cases) check(value_single_boolean(c.in), c.want, c.in);
}

TEST(ExactConversions, ItemToBigInteger) {
  struct Case {
    Item in;
    const char* value;  // nullptr: none
  };
  // Floats pass through the same tolerant whole test, so 2.9999999999999996 gives 3, and there is
  // no upper limit of 64 bits: 1e20 converts digit for digit. Failure is an empty result with no
  // reason attached.
  const Case cases[] = {
      {Item::boolean(true), "1"},
      {Item::integer(INT64_MIN), "-9223372036854775808"},
      {Item::real(1e20), "100000000000000000000"},
      {Item::real(-0.0), "0"},
      {Item::real(2.9999999999999996), "3"},
      {Item::real(-TWO_64), "-18446744073709551616"},
      {Item::real(0.5), nullptr},
      {Item::real(INF), nullptr},
      {Item::real(NaN), nullptr},
      {boxed("1180591620717411303424"), "1180591620717411303424"},  // 2^70
      {boxed("1", "2"), nullptr},
      {Item::complex(1, 0), nullptr},
      {Item::character(U'1'), nullptr},
  };
  for (const Case& c : cases) {
    auto got = item_to_big_integer(c.in);
    ASSERT_EQ(got.has_value(), c.value != nullptr) << describe(c.in);
    if (got) { EXPECT_EQ(got->to_decimal(), c.value); }
  }
}

TEST(ExactConversions, FloatToIntegerItem) {
  struct Case {
    double x;
    const char* exact;
  };
  // The result is in canonical form: -2^63 fits an integer, while 2^63 and 1e20 become rationals.
  // Negative zero loses its sign.
  const Case cases[] = {
      {3.0, "3"},
      {-0.0, "0"},
      {1e20, "100000000000000000000r"},
      {-TWO_63, "-9223372036854775808"},
      {TWO_63, "9223372036854775808r"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(float_to_integer_item(c.x)), c.exact) << c.x;
  // Infinities and NaN have no integer form and come back as the same float, bit for bit.
  for (double x : {INF, -INF, NaN}) {
    Item f = float_to_integer_item(x);
    ASSERT_TRUE(f.is(Tag::Float));
    EXPECT_TRUE(same(f.as_f64(), x));
  }
}

TEST(ExactConversions, ItemToRational) {
  EXPECT_EQ(item_to_rational(Item::boolean(true))->to_text(), "1");
  EXPECT_EQ(item_to_rational(Item::integer(INT64_MIN))->to_text(), "-9223372036854775808");
  // The result is in lowest terms, although the item was boxed from -2 and 6.
  EXPECT_EQ(item_to_rational(boxed("-2", "6"))->to_text(), "-1/3");
  // A float is refused even though 0.5 is exactly 1/2; this conversion takes exact kinds.
  EXPECT_FALSE(item_to_rational(Item::real(0.5)));
  EXPECT_FALSE(item_to_rational(Item::complex(1, 0)));
  EXPECT_FALSE(item_to_rational(Item::character(U'1')));
}

}  // namespace
}  // namespace kavrel
