// The integer family: its rules at each width against an exact oracle, the
// width-specific failures, the chain of widths as the result store shows
// it, and every pair of edge values along the roads against the item road.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "agreed.hpp"
#include "items.hpp"
#include "number/ops.hpp"
#include "pervasive/entry.hpp"
#include "pervasive/integer_family.hpp"
#include "pervasive/integer_kernel.hpp"
#include "pervasive/integer_width_rules.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/pervasive.hpp"
#include "simd_targets.hpp"
#include "symbols/enums.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;
using i128 = __int128;

// The ends of the 64-bit range. Many table rows below turn on MIN having no positive counterpart
// at its width: -MIN is 2^63, one past MAX.
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr KernelResult::Mark FAILED = KernelResult::Mark::Failed;

// n − 1 copies of v, then last.
template <class T>
std::vector<T> with_at(size_t n, T v, T last) {
  // The vector starts as n copies and the final one is then overwritten, so n must be at least 1:
  // back() on an empty vector is undefined. with_at<int64_t>(3, -3, MIN + 1) gives -3, -3, MIN +
  // 1.
  std::vector<T> xs(n, v);
  xs.back() = last;
  return xs;
}

// The order carries meaning. fn_name indexes its table by the enumerator's number, and
// expect_rules_exact takes the range from Nand to And as the logic functions, so a new function
// has to go outside that range unless it is one of them, and needs its name at the same position.
enum class Fn { Plus, Minus, Times, Divide, Residue, Min, Max, Power, Gcd, Lcm, Nand, Nor, Or, And, Eq, Ne, Lt, Le, Gt, Ge };
// Listed by hand, so an enumerator added to Fn is not tested by the pool and byte loops until it
// is also added here.
constexpr Fn ALL_FNS[] = {Fn::Plus, Fn::Minus, Fn::Times, Fn::Divide, Fn::Residue, Fn::Min, Fn::Max,
                          Fn::Power, Fn::Gcd,   Fn::Lcm,   Fn::Nand,   Fn::Nor,     Fn::Or,  Fn::And,
                          Fn::Eq,   Fn::Ne,    Fn::Lt,    Fn::Le,     Fn::Gt,      Fn::Ge};
// The names stand in the order of Fn. Residue and Magnitude share the sign | in messages, as Or
// and And are written out because ∨ and ∧ are taken by Gcd and Lcm.
const char* fn_name(Fn f) {
  static const char* names[] = {"+", "-", "×", "÷", "|", "⌊", "⌈", "*", "∨", "∧",
                                "⍲", "⍱", "or", "and", "=", "≠", "<", "≤", ">", "≥"};
  return names[int(f)];
}

// One element's result, widened to 64 bits so that all widths compare alike. When ok is false the
// value is an answer to nothing, though expect_rules_exact still checks it for the logic
// functions.
struct Outcome {
  bool ok;
  int64_t value;
};

// The rule of W for one pair, as the kernels apply it.
template <class W>
Outcome rule(Fn fn, W x, W y) {
  using namespace int_rules;
  // The rules report failure by raising bits in f and never by their return value, so f has to
  // start at 0 for each pair; a flag left from an earlier pair would mark this one as failed.
  Fail f = 0;
  int64_t v = 0;
  switch (fn) {
    case Fn::Plus: v = Plus<W>::apply(x, y, f); break;
    case Fn::Minus: v = Minus<W>::apply(x, y, f); break;
    case Fn::Times: v = Times<W>::apply(x, y, f); break;
    case Fn::Divide: v = Divide<W>::apply(x, y, f); break;
    case Fn::Residue: v = Residue<W>::apply(x, y, f); break;
    case Fn::Min: v = Min<W>::apply(x, y, f); break;
    case Fn::Max: v = Max<W>::apply(x, y, f); break;
    case Fn::Power: v = Power<W>::apply(x, y, f); break;
    case Fn::Gcd: v = Gcd<W>::apply(x, y, f); break;
    case Fn::Lcm: v = Lcm<W>::apply(x, y, f); break;
    case Fn::Nand: v = Nand<W>::apply(x, y, f); break;
    case Fn::Nor: v = Nor<W>::apply(x, y, f); break;
    // Or and And share one rule template, and the bool argument picks between them: true is or,
    // false is and.
    case Fn::Or: v = OrAnd<W, true>::apply(x, y, f); break;
    case Fn::And: v = OrAnd<W, false>::apply(x, y, f); break;
    case Fn::Eq: v = Equal<W>::apply(x, y, f); break;
    case Fn::Ne: v = NotEqual<W>::apply(x, y, f); break;
    case Fn::Lt: v = Less<W>::apply(x, y, f); break;
    case Fn::Le: v = LessEqual<W>::apply(x, y, f); break;
    case Fn::Gt: v = Greater<W>::apply(x, y, f); break;
    case Fn::Ge: v = GreaterEqual<W>::apply(x, y, f); break;
  }
  // Any raised bit counts as failure, whichever it is. v is handed back even then, so that a
  // caller can look at what a failed rule leaves behind.
  return {f == 0, v};
}

template <class W>
bool fits_w(i128 v) {
  // The comparison is made in 128 bits because v may lie outside W and outside 64 bits too: MAX +
  // 1 arrives here as 2^63 and is refused, where a cast to W first would have wrapped it into
  // range.
  return v >= i128(std::numeric_limits<W>::min()) && v <= i128(std::numeric_limits<W>::max());
}

// Taken in 128 bits, the magnitude of MIN is 2^63 and exact. In 64 bits the negation would
// overflow.
i128 magnitude(i128 v) { return v < 0 ? -v : v; }
// Plain Euclid on magnitudes, so the sign of either operand never matters and the answer is not
// negative. For 6 and 9 the pair goes (6, 9), (9, 6), (6, 3), (3, 0) and gives 3. If one operand
// is 0 the other's magnitude comes back, and gcd(0, 0) is 0.
i128 gcd128(i128 a, i128 b) {
  a = magnitude(a), b = magnitude(b);
  while (b != 0) {
    const i128 r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// The 64-bit gcd fails beyond 2^63 and where Euclid's floored steps divide
// −2^63 by −1.
bool gcd64_fails(int64_t x, int64_t y) {
  // A gcd of two 64-bit values exceeds MAX only when it is 2^63 itself, which needs each operand
  // to be 0 or MIN and at least one to be MIN: (MIN, 0), (0, MIN) and (MIN, MIN).
  if (gcd128(x, y) > i128(MAX)) return true;
  // These three have the true gcd 1 and fail on the way to it. The floored residue of MAX by MIN
  // is MAX - 2^63 = -1, so the next step divides MIN by -1. The mirrored pair starts with MIN by
  // MAX, whose residue is MAX - 1, and never meets -1; hence the test depends on order.
  return (x == -1 && y == MIN) || (x == MIN && y == -1) || (x == MAX && y == MIN);
}

// The exact answer, from 128-bit arithmetic and the definitions.
template <class W>
std::optional<int64_t> oracle(Fn fn, W xw, W yw) {
  // The oracle is the same mathematics for each width. These two flags mark the places where a
  // width has a rule of its own: the exponent limit, and the 64-bit failures of residue, gcd and
  // lcm.
  constexpr bool u8 = std::is_same_v<W, uint8_t>, i64 = std::is_same_v<W, int64_t>;
  const i128 x = xw, y = yw;
  // Turns an exact value into the expected outcome: the value if W can hold it, none if the rule
  // must fail. A case that calls this gets its overflow rule from here.
  auto at = [](i128 v) -> std::optional<int64_t> {
    if (!fits_w<W>(v)) return std::nullopt;
    return int64_t(v);
  };
  // The logic functions are defined only on 0 and 1. One operand outside that set, such as a 2 or
  // a -1, makes the pair fail whatever the other is.
  const bool bits = (x == 0 || x == 1) && (y == 0 || y == 1);
  switch (fn) {
    case Fn::Plus: return at(x + y);
    case Fn::Minus: return at(x - y);
    case Fn::Times: return at(x * y);
    case Fn::Divide:
      // A zero divisor fails first, 0 ÷ 0 included, which also keeps the remainder test defined.
      // An inexact quotient has no integer value. MIN ÷ -1 passes both tests, becomes 2^63, and is
      // refused by the width check below.
      if (y == 0 || x % y != 0) return std::nullopt;
      return at(x / y);
    case Fn::Residue: {
      // The mathematical residue here is 0, and the narrower widths do give 0 for their own
      // minimum. At 64 bits the rule reports a failure instead, so the oracle has to as well. The
      // opposite order, MIN | -1, is not affected.
      if (i64 && x == -1 && y == MIN) return std::nullopt;
      if (x == 0) return int64_t(y);
      i128 r = y % x;
      // C++ remainders take the dividend's sign, while this residue takes the divisor's. For -3 |
      // 7, 7 % -3 is 1, the signs differ, and adding -3 gives -2. A remainder of 0 must be left
      // alone or it would turn into the divisor.
      if (r != 0 && ((r < 0) != (x < 0))) r += x;
      return at(r);
    }
    case Fn::Min: return int64_t(x < y ? x : y);
    case Fn::Max: return int64_t(x > y ? x : y);
    case Fn::Power: {
      // The accepted exponents differ by width. Bytes take any, 16 bits refuse only negatives, and
      // 32 and 64 bits refuse negatives and anything above 1000000 in one test, since a negative
      // read as unsigned is larger than the limit.
      const bool bad_exponent = u8 ? false
                                : std::is_same_v<W, int16_t> ? y < 0
                                : std::is_same_v<W, int32_t> ? uint32_t(yw) > 1000000u
                                                             : uint64_t(yw) > 1000000u;
      // The limit is tested ahead of the shortcuts, so 1 to the power 1000001 fails at 32 and 64
      // bits although its value would plainly be 1.
      if (bad_exponent) return std::nullopt;
      // Exponent 0 is settled before base 0, which makes 0 to the power 0 equal to 1. With bases
      // 0, 1 and -1 answered here, the loop below sees only magnitudes of 2 and more.
      if (y == 0 || x == 1) return 1;
      if (x == 0) return 0;
      if (x == -1) return y % 2 ? -1 : 1;
      i128 p = 1;
      for (i128 k = 0; k < y; ++k) {
        p *= x;
        // Past 2^64 no further factor of magnitude 2 or more can bring the product back into
        // range, so the loop gives up. This bounds it to about 65 steps even for an exponent of a
        // million, and keeps p inside 128 bits.
        if (magnitude(p) > (i128(1) << 64)) return std::nullopt;
      }
      return at(p);
    }
    case Fn::Gcd:
      if (i64 && gcd64_fails(xw, yw)) return std::nullopt;
      return at(gcd128(x, y));
    case Fn::Lcm: {
      // The lcm inherits the gcd's 64-bit failures, even where its own value would fit: MIN and 0
      // fail here, while the 32-bit pair INT32_MIN and 0 gives 0.
      if (i64 && gcd64_fails(xw, yw)) return std::nullopt;
      const i128 g = gcd128(x, y);
      // The gcd is 0 only if both operands are, and the division below would be undefined.
      if (g == 0) return 0;
      // Dividing before multiplying keeps the intermediate value no larger than the answer. The
      // sign follows the product of the operands: for -4 and 6 the gcd is 2, and -4 / 2 * 6 = -12.
      return at(x / g * y);
    }
    case Fn::Nand: return bits ? std::optional<int64_t>(!(x && y)) : std::nullopt;
    case Fn::Nor: return bits ? std::optional<int64_t>(!(x || y)) : std::nullopt;
    case Fn::Or: return bits ? std::optional<int64_t>(x | y) : std::nullopt;
    case Fn::And: return bits ? std::optional<int64_t>(x & y) : std::nullopt;
    case Fn::Eq: return x == y;
    case Fn::Ne: return x != y;
    case Fn::Lt: return x < y;
    case Fn::Le: return x <= y;
    case Fn::Gt: return x > y;
    case Fn::Ge: return x >= y;
  }
  return std::nullopt;
}

// The integer edge pool and the small values the rules turn on.
const std::vector<int64_t> EDGE_POOL = {0,
                                        1,
                                        -1,
                                        2,
                                        -2,
                                        3,
                                        4,
                                        6,
                                        -6,
                                        7,
                                        9,
                                        15,
                                        16,
                                        17,
                                        24,
                                        63,
                                        181,
                                        182,
                                        255,
                                        256,
                                        32767,
                                        -32767,
                                        -32768,
                                        32768,
                                        65536,
                                        1000000,
                                        1000001,
                                        INT32_MAX,
                                        INT32_MIN,
                                        int64_t(1) << 31,
                                        -(int64_t(1) << 31) - 1,
                                        int64_t(1) << 32,
                                        (int64_t(1) << 31) + 1,
                                        (int64_t(1) << 53) + 1,
                                        (int64_t(1) << 53) - 1,
                                        MAX,
                                        MAX - 1,
                                        MIN,
                                        MIN + 1};

// The edge pool cut down to what W can hold. Values that do not fit are dropped and not wrapped,
// so each entry is the edge value it was meant to be.
template <class W>
std::vector<W> pool_at() {
  std::vector<W> out;
  for (int64_t v : EDGE_POOL)
    if (fits_w<W>(v)) out.push_back(W(v));
  return out;
}

// Runs each function on each ordered pair of the pool. Both orders are needed, because residue,
// power, division and the 64-bit gcd are not symmetric.
template <class W>
void expect_rules_exact(const char* width) {
  const std::vector<W> pool = pool_at<W>();
  size_t checked = 0;
  for (Fn fn : ALL_FNS)
    for (W x : pool)
      for (W y : pool) {
        const Outcome got = rule<W>(fn, x, y);
        const std::optional<int64_t> want = oracle<W>(fn, x, y);
        const std::string what = std::string(width) + " " + std::to_string(int64_t(x)) + " " + fn_name(fn) + " " +
                                 std::to_string(int64_t(y));
        // An assertion, not an expectation: once rule and oracle disagree on whether there is a
        // value, comparing values says nothing, and the function returns at the first such pair.
        ASSERT_EQ(got.ok, want.has_value()) << what;
        if (want) {
          EXPECT_EQ(got.value, *want) << what;
        } else if (fn >= Fn::Nand && fn <= Fn::And) {
          // The logic rules must leave 0 in a failed position. For the other functions the value
          // beside a failure is not looked at here.
          EXPECT_EQ(got.value, 0) << what << ": a failed logic result";
        }
        ++checked;
      }
  // Keeps the loops from passing over nothing. The smallest pool, the one for bytes, has 16
  // values, which makes 16 × 16 × 20 = 5120 checks.
  EXPECT_GT(checked, 1000u);
}

TEST(IntegerRules, EveryWidthAgainstTheExactOracle) {
  expect_rules_exact<uint8_t>("u8");
  expect_rules_exact<int16_t>("i16");
  expect_rules_exact<int32_t>("i32");
  expect_rules_exact<int64_t>("i64");
}

// ÷ and | below 64 bits take their quotient in floating point: random
// pairs of every magnitude, dividends near multiples of their divisors
// included, against the oracle.
template <class W>
void expect_quotients_exact(std::mt19937_64& rng) {
  // Drawn as int64_t and cast to W afterwards. The bounds are those of W, so the cast loses
  // nothing.
  std::uniform_int_distribution<int64_t> any(std::numeric_limits<W>::min(), std::numeric_limits<W>::max());
  std::uniform_int_distribution<int> bits(0, 8 * sizeof(W) - 1);
  for (int i = 0; i < 200000; ++i) {
    // The random right shift spreads the magnitudes. Without it nearly all draws would be close to
    // the width's full size; with it, a 16-bit value shifted by 15 is 0 or -1. The shift keeps the
    // sign.
    const W x = W(any(rng) >> bits(rng));
    W y = W(any(rng) >> bits(rng));
    // Puts y, the dividend of x | y, within 2 of a multiple of x, where a quotient rounded the
    // wrong way shows. With x = 7, y = 100 and i = 3: 100 / 7 * 7 = 98, plus 3, minus 2, is 99. A
    // zero x is skipped because it is divided by; the 64-bit arithmetic keeps the minimum divided
    // by -1 from overflowing.
    if (i % 3 == 0 && x != 0) y = W(int64_t(y) / x * x + int64_t(i % 5) - 2);  // near a multiple
    for (Fn fn : {Fn::Divide, Fn::Residue}) {
      const Outcome got = rule<W>(fn, x, y);
      const std::optional<int64_t> want = oracle<W>(fn, x, y);
      ASSERT_EQ(got.ok, want.has_value()) << int64_t(x) << " " << fn_name(fn) << " " << int64_t(y);
      if (want) {
        ASSERT_EQ(got.value, *want) << int64_t(x) << " " << fn_name(fn) << " " << int64_t(y);
      }
    }
  }
}

TEST(IntegerRules, QuotientsInFloatingPointAreExact) {
  // The seed is fixed so that a failing pair comes up again on the next run. The 32-bit draws
  // continue from where the 16-bit ones stopped, so reordering the two calls changes both.
  std::mt19937_64 rng(2502);
  expect_quotients_exact<int16_t>(rng);
  expect_quotients_exact<int32_t>(rng);
}

// × with one factor bound once gives the same products and failures as
// the rule at every width.
template <class W>
void expect_scaled_products(const std::vector<W>& pool) {
  using int_rules::Times;
  for (W s : pool) {
    const auto left = Times<W>::bind_left(s), right = Times<W>::bind_right(s);
    for (W y : pool) {
      // Three separate flags, fresh for each pair, so that a failure seen by one path cannot hide
      // that another missed it.
      Fail f = 0, g = 0, h = 0;
      const W want = Times<W>::apply(s, y, f);
      const W got = left.apply(y, g), mirrored = right.apply(y, h);
      // The flags are compared whole here and not just as zero or nonzero: the bound forms must
      // raise the same bits as the rule. Products are compared only where the rule succeeded.
      ASSERT_EQ(g, f) << int64_t(s) << " × " << int64_t(y);
      ASSERT_EQ(h, f) << int64_t(y) << " × " << int64_t(s);
      if (!f) {
        ASSERT_EQ(got, want) << int64_t(s) << " × " << int64_t(y);
        ASSERT_EQ(mirrored, want) << int64_t(y) << " × " << int64_t(s);
      }
    }
  }
}

TEST(IntegerRules, BoundProductsAreTheRules) {
  std::vector<uint8_t> bytes;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) bytes.push_back(uint8_t(b));
  expect_scaled_products(bytes);
  std::vector<int16_t> shorts;
  // A step of 61 samples the 16-bit range evenly; the list after it adds the factors around the
  // limit: 181 × 181 = 32761 fits, 182 × 182 = 33124 does not.
  for (int v = -32768; v <= 32767; v += 61) shorts.push_back(int16_t(v));
  for (int v : {-32768, 32767, -181, 181, 182, -182, 128, -128, -256, 255, -1, 0, 1, 2, -2})
    shorts.push_back(int16_t(v));
  expect_scaled_products(shorts);
  std::vector<int32_t> ints = pool_at<int32_t>();
  // 46340 squared is 2147395600 and fits 32 bits, 46341 squared is 2147488281 and does not, so
  // these sit on both sides of the square root of the limit.
  for (int v : {-46341, 46341, 46340, -46340, 65535, -65537, 3, -3, 1 << 30, -(1 << 30)}) ints.push_back(v);
  expect_scaled_products(ints);
  std::vector<int64_t> longs = pool_at<int64_t>();
  // 3037000499 is the largest number whose square fits 64 bits. The factor 1000 is listed together
  // with I64_MAX / 1000 and its successor, so the pairs include a product just inside the range
  // and one just past it.
  for (int64_t v : {int64_t(3037000499), int64_t(3037000500), int64_t(-3037000499), int64_t(-3037000500),
                    int64_t(1000), int64_t(-1000), I64_MAX / 1000, I64_MIN / 1000, I64_MAX / 1000 + 1,
                    I64_MIN / 1000 - 1, int64_t(1) << 62, -(int64_t(1) << 62), int64_t(3), int64_t(-3)})
    longs.push_back(v);
  expect_scaled_products(longs);
}

// Every pair of bytes: the 8-bit rules are unsigned and exact.
TEST(IntegerRules, EveryPairOfBytes) {
  // All 20 functions over all 65536 pairs, 1310720 checks. The operands are counted in int for the
  // loops to end and narrowed only at the call.
  for (Fn fn : ALL_FNS)
    for (int x = 0; x < 256; ++x)
      for (int y = 0; y < 256; ++y) {
        const Outcome got = rule<uint8_t>(fn, uint8_t(x), uint8_t(y));
        const std::optional<int64_t> want = oracle<uint8_t>(fn, uint8_t(x), uint8_t(y));
        ASSERT_EQ(got.ok, want.has_value()) << x << " " << fn_name(fn) << " " << y;
        if (want) {
          ASSERT_EQ(got.value, *want) << x << " " << fn_name(fn) << " " << y;
        }
      }
}

// The failures that differ by width, as a table: width in bits, function,
// x, y, and the value or none for a failed element.
TEST(IntegerRules, WidthSpecificFailures) {
  // Operands are held at 64 bits for all rows and narrowed when the rule is called, so a row's x
  // and y must fit its bits; otherwise the test would run on wrapped values. An empty want means
  // the element must fail.
  struct Case {
    int bits;
    Fn fn;
    int64_t x, y;
    std::optional<int64_t> want;
  };
  const std::optional<int64_t> fails;
  // Read a row as x, function, y at that width. {16, Fn::Lcm, 256, 255, fails}: the gcd is 1, so
  // the lcm is 65280, above 32767. {8, Fn::Lcm, 16, 24, 48}: the gcd is 8, and 16 / 8 * 24 = 48.
  const Case cases[] = {
      {8, Fn::Minus, 5, 3, 2},          {8, Fn::Minus, 3, 5, fails},      {8, Fn::Minus, 5, 5, 0},
      {16, Fn::Minus, 3, 5, -2},        {8, Fn::Plus, 200, 55, 255},      {8, Fn::Plus, 200, 56, fails},
      {8, Fn::Times, 15, 17, 255},      {8, Fn::Times, 16, 16, fails},    {16, Fn::Times, 181, 181, 32761},
      {16, Fn::Times, 182, 181, fails}, {16, Fn::Times, -32768, -1, fails}, {32, Fn::Times, 65536, -32768, INT32_MIN},
      {32, Fn::Times, 65536, 32768, fails}, {64, Fn::Times, -(int64_t(1) << 32), int64_t(1) << 31, MIN},
      {64, Fn::Times, int64_t(1) << 32, int64_t(1) << 31, fails},
      // The six failing 64-bit gcd pairs; the mirror of the last gives 1.
      {64, Fn::Gcd, MIN, 0, fails},     {64, Fn::Gcd, 0, MIN, fails},     {64, Fn::Gcd, MIN, MIN, fails},
      {64, Fn::Gcd, MIN, -1, fails},    {64, Fn::Gcd, -1, MIN, fails},    {64, Fn::Gcd, MAX, MIN, fails},
      {64, Fn::Gcd, MIN, MAX, 1},       {64, Fn::Gcd, MIN, 2, 2},         {16, Fn::Gcd, -32768, 0, fails},
      {16, Fn::Gcd, -32768, -1, 1},     {32, Fn::Gcd, INT32_MIN, 0, fails}, {8, Fn::Gcd, 0, 0, 0},
      {64, Fn::Lcm, MIN, 0, fails},     {64, Fn::Lcm, MIN, 1, MIN},       {32, Fn::Lcm, INT32_MIN, 0, 0},
      {16, Fn::Lcm, 256, 255, fails},   {8, Fn::Lcm, 16, 17, fails},      {8, Fn::Lcm, 16, 24, 48},
      {16, Fn::Lcm, -4, 6, -12},        {64, Fn::Lcm, int64_t(1) << 32, (int64_t(1) << 31) + 1, fails},
      // Exponent limits per width; exponent 0 gives 1 for every base.
      {8, Fn::Power, 2, 7, 128},        {8, Fn::Power, 2, 8, fails},      {8, Fn::Power, 0, 0, 1},
      {16, Fn::Power, 2, -1, fails},    {16, Fn::Power, 2, 15, fails},    {16, Fn::Power, -2, 15, -32768},
      {32, Fn::Power, 1, 1000000, 1},   {32, Fn::Power, 1, 1000001, fails}, {32, Fn::Power, -1, -1, fails},
      {64, Fn::Power, -1, 1000000, 1},  {64, Fn::Power, 1, 1000001, fails}, {64, Fn::Power, -2, 63, MIN},
      {64, Fn::Power, 10, 19, fails},   {64, Fn::Power, 0, 5, 0},
      // ÷ only exact; MIN ÷ −1 at every signed width.
      {64, Fn::Divide, MIN, -1, fails}, {64, Fn::Divide, MIN, 2, -(int64_t(1) << 62)}, {16, Fn::Divide, -32768, -1, fails},
      {32, Fn::Divide, INT32_MIN, -1, fails}, {8, Fn::Divide, 255, 5, 51}, {8, Fn::Divide, 0, 0, fails},
      {16, Fn::Divide, -6, 4, fails},
      // Residue fails only at 64 bits.
      {64, Fn::Residue, -1, MIN, fails}, {64, Fn::Residue, 1, MIN, 0},   {32, Fn::Residue, -1, INT32_MIN, 0},
      {16, Fn::Residue, -1, -32768, 0},  {16, Fn::Residue, -3, 7, -2},   {8, Fn::Residue, 0, 200, 200},
      // or/and on a 2, or on a negative operand.
      {8, Fn::Or, 2, 0, fails},         {16, Fn::And, 1, -1, fails},      {32, Fn::Or, -1, 0, fails},
      {64, Fn::Or, 0, 1, 1},            {64, Fn::Nand, 1, 2, fails},      {8, Fn::Nor, 0, 2, fails},
  };
  for (const Case& c : cases) {
    Outcome got;
    switch (c.bits) {
      case 8: got = rule<uint8_t>(c.fn, uint8_t(c.x), uint8_t(c.y)); break;
      case 16: got = rule<int16_t>(c.fn, int16_t(c.x), int16_t(c.y)); break;
      case 32: got = rule<int32_t>(c.fn, int32_t(c.x), int32_t(c.y)); break;
      default: got = rule<int64_t>(c.fn, c.x, c.y); break;
    }
    const std::string what = std::to_string(c.bits) + "-bit " + std::to_string(c.x) + " " + fn_name(c.fn) + " " +
                             std::to_string(c.y);
    EXPECT_EQ(got.ok, c.want.has_value()) << what;
    // Expectations let the loop go on to the next row after a mismatch, so the value is read only
    // when both sides have one; *c.want on an empty optional would be undefined.
    if (c.want && got.ok) {
      EXPECT_EQ(got.value, *c.want) << what;
    }
  }
}

// Operands narrower than the rule's width are read as they lie.
TEST(IntegerRules, NarrowerOperandsAreExtended) {
  using int_rules::At;
  Fail f = 0;
  // 200 read as a signed byte would be -56 and the sum -61, so 195 shows that the byte is
  // zero-extended while the 16-bit -5 is sign-extended. The inner parentheses keep the commas of
  // the template arguments from splitting the macro's arguments.
  EXPECT_EQ((At<int_rules::Plus<int32_t>, int32_t>::apply(uint8_t(200), int16_t(-5), f)), 195);
  EXPECT_EQ((At<int_rules::Minus<int16_t>, int16_t>::apply(uint8_t(3), uint8_t(255), f)), -252);
  EXPECT_EQ((At<int_rules::Less<int64_t>, int64_t>::apply(int32_t(-1), uint8_t(0), f)), 1);
  // All three calls share f, so this one check covers them: none of the three may have raised a
  // flag.
  EXPECT_EQ(f, 0u);
}

// The block loops that gather their failure flags at the lanes' width,
// against the element rule one position at a time: every result and whether
// any element failed, over runs cut from the edge pool, around the vector
// widths and the engine's block.
template <class Rule, class L, class R>
void expect_blocks_are_the_rule(const char* what) {
  using Res = kernel_detail::dyadic_result<Rule, L, R>;
  const std::vector<L> lp = pool_at<L>();
  const std::vector<R> rp = pool_at<R>();
  std::vector<size_t> lengths;
  // Lengths 1 to 70 give each remainder a loop over up to 64 lanes can leave, as well as runs
  // shorter than one vector.
  for (size_t m = 1; m <= 70; ++m) lengths.push_back(m);
  for (size_t m : {127, 128, 129, 255, 256, 257, 2047, 2048, 2049}) lengths.push_back(m);
  for (size_t m : lengths)
    for (int mix = 0; mix < 3; ++mix) {
      // mix 0: the pool cycled on both sides; 1: 0/1 data with one pool
      // element near the end; 2: 0/1 data only.
      std::vector<L> x(m);
      std::vector<R> y(m);
      for (size_t i = 0; i < m; ++i) {
        // The two sides step through their pools at different strides, 1 and 7, so equal positions
        // meet in changing pairs.
        x[i] = mix == 0 ? lp[i % lp.size()] : L(i % 2);
        // For 0/1 data x has period 2 and y changes each third position, so any six in a row hold
        // all four combinations: (0,0), (1,0), (0,0), (1,1), (0,1), (1,1). The logic rules can
        // then succeed on a whole run, which the pool data seldom allows.
        y[i] = mix == 0 ? rp[(i * 7 + 3) % rp.size()] : R((i / 3) % 2);
      }
      // One odd value is placed on each side at its own position: for length 70, x at 46 and y at
      // 35. This tests that a failure in a single lane of an otherwise good block is noticed. Both
      // indexes are valid from length 1 on.
      if (mix == 1) x[m - 1 - m / 3] = lp[m % lp.size()], y[m / 2] = rp[(m * 5) % rp.size()];
      std::vector<Res> want(m), aa(m), sa(m), as(m);
      Fail fw = 0, fsa = 0, fas = 0;
      for (size_t i = 0; i < m; ++i) want[i] = Rule::apply(x[i], y[i], fw);
      // The block functions take codes by reference, so it has to exist, but these checks do not
      // look at it.
      uint64_t codes = 0;
      const Fail faa = kernel_detail::block_aa<Rule>(aa.data(), x.data(), y.data(), m, codes);
      const std::string at = std::string(what) + " length " + std::to_string(m) + " mix " + std::to_string(mix);
      // A block has to report that something failed, not which bits the element rule raised, so
      // only zero against nonzero is compared.
      ASSERT_EQ(faa != 0, fw != 0) << at;
      // The vectors are compared whole, even if some elements failed. A block must therefore leave
      // in a failed position the same value as the element rule does.
      ASSERT_EQ(aa, want) << at;
      // Each position of the pool as the bound scalar on either side.
      for (size_t k = 0; k < m; k += 1 + m / 4) {
        // The step 1 + m / 4 gives at most four scalar positions per length, for 70 these: 0, 18,
        // 36 and 54. The reference results and their flags are rebuilt for each, since they depend
        // on the scalar.
        std::vector<Res> ws(m), wr(m);
        Fail gs = 0, gr = 0;
        for (size_t i = 0; i < m; ++i) ws[i] = Rule::apply(x[k], y[i], gs), wr[i] = Rule::apply(x[i], y[k], gr);
        fsa = kernel_detail::block_bound<Rule>(kernel_detail::bind_left<Rule>(x[k]), sa.data(), y.data(), m, codes);
        fas = kernel_detail::block_bound<Rule>(kernel_detail::bind_right<Rule>(y[k]), as.data(), x.data(), m, codes);
        ASSERT_EQ(fsa != 0, gs != 0) << at << " left scalar " << k;
        ASSERT_EQ(sa, ws) << at << " left scalar " << k;
        ASSERT_EQ(fas != 0, gr != 0) << at << " right scalar " << k;
        ASSERT_EQ(as, wr) << at << " right scalar " << k;
      }
    }
}

template <class W, class L, class R>
void expect_width_blocks(const char* what) {
  using namespace int_rules;
  // Equal results cannot tell which loop produced them. This stops the build if the two rules
  // named no longer set own_blocks, so that the comparison does not go on passing over another
  // loop.
  static_assert(At<Plus<W>, W>::own_blocks && At<OrAnd<W, true>, W>::own_blocks);
  expect_blocks_are_the_rule<At<Plus<W>, W>, L, R>(what);
  expect_blocks_are_the_rule<At<Minus<W>, W>, L, R>(what);
  expect_blocks_are_the_rule<At<Times<W>, W>, L, R>(what);
  expect_blocks_are_the_rule<At<Divide<W>, W>, L, R>(what);
  expect_blocks_are_the_rule<At<Nand<W>, W>, L, R>(what);
  expect_blocks_are_the_rule<At<Nor<W>, W>, L, R>(what);
  expect_blocks_are_the_rule<At<OrAnd<W, true>, W>, L, R>(what);
  expect_blocks_are_the_rule<At<OrAnd<W, false>, W>, L, R>(what);
}

TEST(IntegerRules, NarrowBlocksAreTheElementRule) {
  expect_width_blocks<uint8_t, uint8_t, uint8_t>("u8");
  expect_width_blocks<int16_t, int16_t, int16_t>("i16");
  // The mixed runs use the 16-bit rules on stores of which one or both are bytes, so the loops
  // must also widen their input correctly.
  expect_width_blocks<int16_t, uint8_t, int16_t>("i16 u8.i16");
  expect_width_blocks<int16_t, int16_t, uint8_t>("i16 i16.u8");
  expect_width_blocks<int16_t, uint8_t, uint8_t>("i16 u8.u8");
}

// The gcd and lcm take a block's gcds in lanes side by side, each lane
// done at its own step: random pairs of every magnitude and sign (lanes of
// long and short runs of steps mixed in one block), each pair also with
// its operands' sign and order turned, against the oracle, on both runs
// and either bound side.
template <class W>
void expect_lane_gcds(std::mt19937_64& rng, const char* what, int least_shift = 0) {
  using namespace int_rules;
  // Results alone do not show that the lanes were used, so the build insists on the trait for both
  // rules.
  static_assert(At<Gcd<W>, W>::lane_blocks && At<Lcm<W>, W>::lane_blocks);
  std::uniform_int_distribution<int64_t> any(std::numeric_limits<W>::min(), std::numeric_limits<W>::max());
  // least_shift sets the least number of bits dropped from a random value. With 12 at 64 bits, the
  // draws lie from -2^51 up to 2^51 - 1. Values taken from the pool are not shifted.
  std::uniform_int_distribution<int> bits(least_shift, 8 * sizeof(W) - 1);
  const std::vector<W> pool = pool_at<W>();
  for (size_t m : {1, 63, 64, 65, 200, 2048}) {
    std::vector<W> x(m), y(m);
    for (size_t i = 0; i < m; ++i) {
      // The multiples of 5 in x, and of 7 in y, take edge values. Position 0 is always the pool's
      // first entry, 0, which the left and right scalar runs below rely on to cover a zero scalar.
      x[i] = i % 5 == 0 ? pool[i % pool.size()] : W(any(rng) >> bits(rng));
      y[i] = i % 7 == 0 ? pool[(i / 7) % pool.size()] : W(any(rng) >> bits(rng));
      // Random pairs are mostly coprime, so each third y is made from x. If x is between 0 and 63
      // the mask leaves it whole and y is a multiple before narrowing: x = 12 with 5 from y gives
      // 60, gcd 12. The product is at most 127 × 63 = 8001; only the byte width can wrap it.
      if (i % 3 == 0) y[i] = W(int64_t(y[i] & 0x7f) * int64_t(x[i] & 0x3f));  // a shared factor
    }
    for (Fn fn : {Fn::Gcd, Fn::Lcm}) {
      // Works out the expected outcome for each position from lhs(i) and rhs(i), which lets one
      // checker serve runs and scalars on either side. The assertions return from this lambda
      // only, so later checks still run.
      auto check = [&](const std::vector<W>& got, Fail f, auto lhs, auto rhs, const std::string& road) {
        bool any_fails = false;
        for (size_t i = 0; i < m; ++i) {
          const std::optional<int64_t> want = oracle<W>(fn, lhs(i), rhs(i));
          any_fails |= !want;
          // Values are compared only when the block as a whole succeeded; unlike
          // expect_blocks_are_the_rule, this makes no demand on the output beside a failure.
          if (want && !f) {
            ASSERT_EQ(int64_t(got[i]), *want) << what << " " << road << " " << int64_t(lhs(i)) << fn_name(fn)
                                              << int64_t(rhs(i));
          }
        }
        ASSERT_EQ(f != 0, any_fails) << what << " " << road << " length " << m;
      };
      // The argument carries nothing but its type, which decltype recovers as the rule to run.
      // That lets one body serve both gcd and lcm.
      auto run = [&](auto rule_tag) {
        using Rule = decltype(rule_tag);
        std::vector<W> out(m);
        uint64_t codes = 0;
        Fail f = kernel_detail::block_aa<Rule>(out.data(), x.data(), y.data(), m, codes);
        check(out, f, [&](size_t i) { return x[i]; }, [&](size_t i) { return y[i]; }, "pairs");
        // The turned order is not a repetition at 64 bits: MAX with MIN fails while MIN with MAX
        // gives 1.
        f = kernel_detail::block_aa<Rule>(out.data(), y.data(), x.data(), m, codes);
        check(out, f, [&](size_t i) { return y[i]; }, [&](size_t i) { return x[i]; }, "pairs turned");
        // First, middle and last of x serve as the bound scalar. For a run of length 1 the three
        // are the same position.
        for (size_t k : {size_t(0), m / 2, m - 1}) {
          const W s = x[k];
          f = kernel_detail::block_bound<Rule>(kernel_detail::bind_left<Rule>(s), out.data(), y.data(), m, codes);
          check(out, f, [&](size_t) { return s; }, [&](size_t i) { return y[i]; }, "left scalar");
          f = kernel_detail::block_bound<Rule>(kernel_detail::bind_right<Rule>(s), out.data(), y.data(), m, codes);
          check(out, f, [&](size_t i) { return y[i]; }, [&](size_t) { return s; }, "right scalar");
        }
      };
      if (fn == Fn::Gcd) run(At<Gcd<W>, W>{});
      else run(At<Lcm<W>, W>{});
    }
  }
}

// Under each target: without AVX-512 the 64-bit lanes narrow their pairs
// below 2^52 first, with AVX-512 they do not.
TEST(IntegerRules, GcdsInLanesAreExact) {
  // One generator runs on through all rounds and widths, so each round draws different pairs while
  // the whole sequence stays repeatable.
  std::mt19937_64 rng(97);
  for_each_target([&](const simd::Target&) {
    for (int round = 0; round < 20; ++round) {
      expect_lane_gcds<uint8_t>(rng, "u8");
      expect_lane_gcds<int16_t>(rng, "i16");
      expect_lane_gcds<int32_t>(rng, "i32");
      expect_lane_gcds<int64_t>(rng, "i64");
      expect_lane_gcds<int64_t>(rng, "i64 below 2^51", 12);  // whole chunks of them
    }
  });
}

// The 16- and 32-bit comparisons' vector blocks (under each target) and the
// rule for the rest.
template <class W>
void expect_comparison_blocks(const char* what) {
  using namespace int_rules;
  // Ensures at build time that the compared rule has the vector path, which equal results would
  // not reveal.
  static_assert(At<Less<W>, W>::simd_compare);
  expect_blocks_are_the_rule<At<Equal<W>, W>, W, W>(what);
  expect_blocks_are_the_rule<At<NotEqual<W>, W>, W, W>(what);
  expect_blocks_are_the_rule<At<Less<W>, W>, W, W>(what);
  expect_blocks_are_the_rule<At<LessEqual<W>, W>, W, W>(what);
  expect_blocks_are_the_rule<At<Greater<W>, W>, W, W>(what);
  expect_blocks_are_the_rule<At<GreaterEqual<W>, W>, W, W>(what);
}

TEST(IntegerRules, ComparisonBlocksAreTheElementRule) {
  for_each_target([](const simd::Target&) {
    expect_comparison_blocks<int16_t>("i16");
    expect_comparison_blocks<int32_t>("i32");
  });
}

// Makes a vector whose store is of Boolean kind, as distinct from a byte store with the same 0s
// and 1s. The entries should be 0 or 1; they are passed on as given.
Item bools(std::vector<uint8_t> xs) {
  Buf<uint8_t> b(xs.size());
  for (uint8_t x : xs) b.push_back(x);
  return array_item_new(Dims{xs.size()}, Storage::booleans(std::move(b)));
}

// Reads Booleans as 0 and 1, so one list of integers can describe any result. The store's kind is
// lost on the way, which is why the tests check it separately.
std::vector<int64_t> values_of(const Item& v) {
  std::vector<int64_t> out;
  for (const Item& it : read_back(v)) out.push_back(it.tag() == Tag::Boolean ? int64_t(it.as_bool()) : it.as_int());
  return out;
}

constexpr PrimitiveCode code_of(DyadicOp op) { return primitive_of(op); }
constexpr PrimitiveCode code_of(MonadicOp op) { return primitive_of(op); }

// ---------------------------------------------------------------------------
// The same-width kernel, called directly.

TEST(IntegerKernel, ResultsCodesAndRoads) {
  const int16_t l[] = {-3, 7, 300, -32768};
  const uint8_t r[] = {2, 255, 0, 1};
  // Position by position: both sides use the identity map over 4 elements, and the last number is
  // the count of result positions.
  const FrameAgreement zip{MAP_IDENTITY, MAP_IDENTITY, Dims{4}, 4};
  auto call = [&](PrimitiveCode code, const FrameAgreement& ag) {
    // The widest of the two operand widths is chosen by hand, 16 bits, with the byte operand left
    // as it lies; there is no retry at a wider width on this path.
    return family_dispatch<IntegerFamily<int16_t>, int16_t, uint8_t>(code, std::span(l), std::span(r), ag);
  };
  KernelResult sum = call(code_of(DyadicOp::Add), zip);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum.value.as_array().store().kind(), StorageKind::I16);
  // -3 + 2, 7 + 255, 300 + 0 and -32768 + 1. The second shows the byte read as unsigned 255.
  EXPECT_EQ(values_of(sum.value), (std::vector<int64_t>{-1, 262, 300, -32767}));
  KernelResult less = call({4, 2}, zip);
  EXPECT_EQ(less.value.as_array().store().kind(), StorageKind::Boolean);
  // -3 < 2 and 7 < 255 hold, 300 < 0 does not, -32768 < 1 does. A comparison yields a Boolean
  // store whatever the operands' width.
  EXPECT_EQ(values_of(less.value), (std::vector<int64_t>{1, 1, 0, 1}));
  // An element without a value at the width fails the call; ⌊ and the
  // comparisons never do.
  EXPECT_EQ(call(code_of(DyadicOp::Power), zip).mark, FAILED);
  // Two of the pairs have no integer quotient: -3 ÷ 2 is inexact and 300 ÷ 0 has a zero divisor.
  EXPECT_EQ(call(code_of(DyadicOp::Divide), zip).mark, FAILED);
  EXPECT_TRUE(call(code_of(DyadicOp::Minimum), zip).has_value());
  // Codes without a rule here are not handled.
  for (DyadicOp op : {DyadicOp::Logarithm, DyadicOp::Circle, DyadicOp::Binomial, DyadicOp::Root})
    EXPECT_EQ(call(code_of(op), zip).mark, KernelResult::Mark::NotHandled);
  // Each left item against the whole right (the outer road) equals the
  // general road's positions.
  const PositionalMap rows{PositionalMap::Repeated, 4}, columns{PositionalMap::Cyclic, 4};
  // Sixteen positions in a 4 by 4 result: the left item stays for four positions while the right
  // runs through all of its four. Position 6 pairs left item 1, which is 7, with right item 2,
  // which is 0.
  const FrameAgreement outer{rows, columns, Dims{4, 4}, 16};
  FrameAgreement general{rows, columns, Dims{4, 4}, 16};
  // The maps stay the same and only the road is forced, so any difference between the two results
  // comes from the outer road.
  general.general_road_only = true;
  for (PrimitiveCode code : {code_of(DyadicOp::Maximum), code_of(DyadicOp::Residue), PrimitiveCode{4, 5}}) {
    KernelResult fast = call(code, outer);
    KernelResult slow = call(code, general);
    ASSERT_TRUE(fast.has_value() && slow.has_value());
    EXPECT_EQ(values_of(fast.value), values_of(slow.value));
  }
}

// ---------------------------------------------------------------------------
// The chain of widths, through the entry.

struct ChainCase {
  const char* what;
  PrimitiveCode code;
  // Left empty for a monadic call, which expect_chain passes on as a null left operand.
  std::optional<Item> left;
  Item right;
  std::optional<StorageKind> kind;  // none: the family declines
  // Not read when kind is empty, since a declined call has no values.
  std::vector<int64_t> values;
};

void expect_chain(const ChainCase& c) {
  // Points into the case itself, so it stays valid for the calls below. A null here selects the
  // monadic meaning of the code.
  const Item* l = c.left ? &*c.left : nullptr;
  const FrameAgreement ag = agreed(l, c.right);
  for (bool skip : {false, true}) {
    // The lambda confines roads to the dispatch: the object is destroyed before the item road
    // below is asked.
    KernelResult r = [&] {
      ForcedRoads roads({.skip_special_routes = skip});
      return pervasive_dispatch(c.code, l, c.right, ag);
    }();
    const std::string what = std::string(c.what) + (skip ? " without the special routes" : "");
    // A decline must happen with and without the special routes. The item road is not consulted
    // then, so these cases say nothing about what it would answer.
    if (!c.kind) {
      EXPECT_EQ(r.mark, FAILED) << what;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << what;
    // The values alone would also match in a store wider than needed, so the kind is what proves
    // the chain stopped at the right width.
    EXPECT_EQ(r.value.as_array().store().kind(), *c.kind) << what;
    EXPECT_EQ(values_of(r.value), c.values) << what;
    // The item road gives the same values.
    auto slow = pervasive_items(c.code, l, c.right, ag);
    ASSERT_TRUE(slow.has_value()) << what;
    EXPECT_EQ(values_of(*slow), c.values) << what << " (item road)";
  }
}

TEST(IntegerFamily, TheChainShowsInTheResultWidth) {
  using K = StorageKind;
  using D = DyadicOp;
  const std::optional<StorageKind> declines;
  // The width belongs to the whole result: for bytes {200, 1} × {2, 3} the first product, 400,
  // passes 255, so 3 is stored at 16 bits as well. Some failures are cured by no width, and those
  // rows decline: 7 ÷ 2, 3 to the power -1, ⍱ of a 2.
  const ChainCase cases[] = {
      {"u8 + 3 stays", code_of(D::Add), typed<uint8_t>({250, 251, 252}), I(3), K::U8, {253, 254, 255}},
      {"u8 + 4 widens", code_of(D::Add), typed<uint8_t>({250, 251, 252}), I(4), K::I16, {254, 255, 256}},
      {"u8 - u8 below 0", code_of(D::Subtract), typed<uint8_t>({3, 5}), typed<uint8_t>({5, 3}), K::I16, {-2, 2}},
      {"u8 × u8 past 255", code_of(D::Multiply), typed<uint8_t>({200, 1}), typed<uint8_t>({2, 3}), K::I16, {400, 3}},
      {"i16 + i16 past 2^15", code_of(D::Add), typed<int16_t>({32767}), typed<int16_t>({1}), K::I32, {32768}},
      // A mixed pair's retry reads both stores as they lie.
      {"i16 × u8 past 2^15", code_of(D::Multiply), typed<int16_t>({30000, -2}), typed<uint8_t>({7, 3}), K::I32, {210000, -6}},
      {"u8 - i16 past 2^15", code_of(D::Subtract), typed<uint8_t>({200, 1}), typed<int16_t>({-32700, 2}), K::I32, {32900, -1}},
      {"i32 × u8 past 2^31", code_of(D::Multiply), typed<int32_t>({INT32_MAX, 3}), typed<uint8_t>({2, 5}), K::I64,
       {int64_t(INT32_MAX) * 2, 15}},
      {"i16 - i32 past 2^31", code_of(D::Subtract), typed<int16_t>({-2, 4}), typed<int32_t>({INT32_MAX, 1}), K::I64,
       {-2 - int64_t(INT32_MAX), 3}},
      {"i32 + 1 past 2^31", code_of(D::Add), typed<int32_t>({INT32_MAX, 0}), I(1), K::I64, {int64_t(INT32_MAX) + 1, 1}},
      {"i64 + 1 past 2^63", code_of(D::Add), typed<int64_t>({MAX}), I(1), declines, {}},
      {"Boolean + Boolean", code_of(D::Add), bools({1, 0, 1}), bools({1, 1, 0}), K::U8, {2, 1, 1}},
      {"Boolean + u8", code_of(D::Add), B(true), typed<uint8_t>({1, 255}), K::I16, {2, 256}},
      {"u8 or", code_of(D::Gcd), typed<uint8_t>({0, 1, 1}), typed<uint8_t>({1, 0, 1}), K::U8, {1, 1, 1}},
      {"u8 and", code_of(D::Lcm), typed<uint8_t>({0, 1, 1}), typed<uint8_t>({1, 0, 1}), K::U8, {0, 0, 1}},
      {"Boolean and u8 0/1", code_of(D::Lcm), B(true), typed<uint8_t>({1, 0}), K::U8, {1, 0}},
      {"u8 gcd", code_of(D::Gcd), typed<uint8_t>({4, 6}), typed<uint8_t>({6, 9}), K::U8, {2, 3}},
      {"i16 lcm", code_of(D::Lcm), typed<int16_t>({4, 6}), typed<int16_t>({6, 9}), K::I16, {12, 18}},
      {"i16 gcd to 2^15", code_of(D::Gcd), typed<int16_t>({-32768}), typed<int16_t>({0}), K::I32, {32768}},
      {"i16 lcm past 2^15", code_of(D::Lcm), typed<int16_t>({256}), typed<int16_t>({255}), K::I32, {65280}},
      {"u8 lcm past 255", code_of(D::Lcm), typed<uint8_t>({16}), typed<uint8_t>({17}), K::I16, {272}},
      {"u8 ÷ inexact", code_of(D::Divide), typed<uint8_t>({6, 7}), I(2), declines, {}},
      {"i16 ÷ exact", code_of(D::Divide), typed<int16_t>({6, -8}), I(2), K::I16, {3, -4}},
      {"u8 * past 255", code_of(D::Power), I(2), typed<uint8_t>({7, 8}), K::I16, {128, 256}},
      {"i16 * negative", code_of(D::Power), typed<int16_t>({2, 3}), I(-1), declines, {}},
      {"i32 | by a scalar", code_of(D::Residue), I(-3), typed<int32_t>({7, -7, 100000}), K::I32, {-2, -1, -2}},
      {"u8 | by a vector", code_of(D::Residue), typed<uint8_t>({0, 3, 7}), typed<uint8_t>({5, 7, 200}), K::U8, {5, 1, 4}},
      {"u8 < unsigned", {4, 2}, typed<uint8_t>({200, 0}), typed<uint8_t>({100, 255}), K::Boolean, {0, 1}},
      {"i16 ⌊", code_of(D::Minimum), typed<int16_t>({-1, 5}), I(0), K::I16, {-1, 0}},
      {"u8 ⍲", code_of(D::Nand), typed<uint8_t>({1, 1, 0}), typed<uint8_t>({1, 0, 0}), K::Boolean, {0, 1, 1}},
      {"u8 ⍱ of a 2", code_of(D::Nor), typed<uint8_t>({1, 2}), typed<uint8_t>({1, 0}), declines, {}},
      {"× Boolean mask", code_of(D::Multiply), bools({1, 0, 1}), typed<int16_t>({-300, 7, 9}), K::I16, {-300, 0, 9}},
      {"binomial", code_of(D::Binomial), typed<uint8_t>({1, 2}), typed<uint8_t>({3, 4}), K::U8, {3, 6}},
      {"binomial of a negative", code_of(D::Binomial), typed<int16_t>({1, 2}), typed<int16_t>({3, -4}), declines, {}},
      // Monadic: the argument's width first; an integer scalar at 64 bits.
      {"- u8 zeros", code_of(MonadicOp::Negate), {}, typed<uint8_t>({0, 0}), K::U8, {0, 0}},
      {"- u8", code_of(MonadicOp::Negate), {}, typed<uint8_t>({1, 2}), K::I16, {-1, -2}},
      {"- i16 MIN", code_of(MonadicOp::Negate), {}, typed<int16_t>({-32768, 5}), K::I32, {32768, -5}},
      {"- i64 MIN", code_of(MonadicOp::Negate), {}, typed<int64_t>({MIN}), declines, {}},
      // In a vector's lanes past the first, where the flags are gathered a lane each.
      {"- i64 MIN in a run", code_of(MonadicOp::Negate), {}, typed(with_at<int64_t>(37, 3, MIN)), declines, {}},
      {"| i64 MIN in a run", code_of(MonadicOp::Magnitude), {}, typed(with_at<int64_t>(37, -3, MIN)), declines, {}},
      {"| i64 run", code_of(MonadicOp::Magnitude), {}, typed(with_at<int64_t>(3, -3, MIN + 1)), K::I64, {3, 3, MAX}},
      {"÷ u8 ones", code_of(MonadicOp::Reciprocal), {}, typed<uint8_t>({1, 1}), K::U8, {1, 1}},
      {"÷ i16 units", code_of(MonadicOp::Reciprocal), {}, typed<int16_t>({1, -1}), K::I16, {1, -1}},
      {"÷ of 2", code_of(MonadicOp::Reciprocal), {}, typed<uint8_t>({1, 2}), declines, {}},
      {"| i32", code_of(MonadicOp::Magnitude), {}, typed<int32_t>({-7, INT32_MIN}), K::I64, {7, int64_t(1) << 31}},
      {"× i16", code_of(MonadicOp::Direction), {}, typed<int16_t>({-7, 0, 9}), K::I16, {-1, 0, 1}},
      {"⌊ u8", code_of(MonadicOp::Floor), {}, typed<uint8_t>({0, 255}), K::U8, {0, 255}},
      {"~ integers", code_of(MonadicOp::Not), {}, typed<int32_t>({0, 1, 1}), K::Boolean, {1, 0, 0}},
      {"~ of 2", code_of(MonadicOp::Not), {}, typed<uint8_t>({0, 2}), declines, {}},
      {"~ Booleans", code_of(MonadicOp::Not), {}, bools({0, 1}), K::Boolean, {1, 0}},
      {"× Booleans", code_of(MonadicOp::Direction), {}, bools({0, 1}), K::U8, {0, 1}},
      {"- Booleans", code_of(MonadicOp::Negate), {}, bools({0, 1}), K::I16, {0, -1}},
      {"- an integer scalar", code_of(MonadicOp::Negate), {}, I(5), K::I64, {-5}},
      {"⍟ of a negative", code_of(MonadicOp::Logarithm), {}, typed<int16_t>({2, -1}), declines, {}},
  };
  for (const ChainCase& c : cases) expect_chain(c);
}

TEST(IntegerFamily, AScalarMonadicCallIsARank0ArrayOf64Bits) {
  Item five = I(5);
  // The class is given by hand as I64, and the left operand is null in both the call and the
  // agreement, which must match.
  KernelResult r = integer_family_dispatch(code_of(MonadicOp::Magnitude), nullptr, five, NumericClass::I64,
                                           agreed(nullptr, five));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r.value.as_array().dims(), Dims{});
  EXPECT_EQ(r.value.as_array().store().kind(), StorageKind::I64);
}

TEST(IntegerFamily, ClassesOutsideTheFamilyFail) {
  Item v = typed<uint8_t>({1, 2});
  // The operands are bytes, but the class asks for floating point, which the integer family has no
  // kernel for. It has to answer Failed.
  EXPECT_EQ(integer_family_dispatch(code_of(DyadicOp::Add), &v, v, NumericClass::Float, agreed(&v, v)).mark, FAILED);
  Item f = typed<double>({1.0, 2.0});
  // The opposite mismatch: the class says bytes while the left store holds doubles. The call must
  // fail and not read that store as integers.
  EXPECT_EQ(integer_family_dispatch(code_of(DyadicOp::Add), &f, v, NumericClass::U8, agreed(&f, v)).mark, FAILED);
}

// ---------------------------------------------------------------------------
// The result width oracle: the first width from the class at which every
// exact result fits, for the functions whose failures are the width's.

template <class T>
Item random_store(std::mt19937_64& rng, size_t n, int64_t lo, int64_t hi) {
  // lo and hi have to lie within T, as the cast below would wrap anything outside. The draw itself
  // is made at 64 bits for all widths.
  std::uniform_int_distribution<int64_t> d(lo, hi);
  std::vector<T> xs;
  for (size_t i = 0; i < n; ++i) xs.push_back(T(d(rng)));
  return typed(xs);
}

int64_t element(const Item& v, size_t i) { return item_at(v.as_array().store(), i).as_int(); }

StorageKind first_width_holding(StorageKind from, i128 lo, i128 hi) {
  for (StorageKind k : {StorageKind::U8, StorageKind::I16, StorageKind::I32, StorageKind::I64}) {
    // Relies on the numeric order of StorageKind, from U8 up to I64. A result is never stored
    // narrower than the class it started from, even when its values would fit.
    if (uint8_t(k) < uint8_t(from)) continue;
    // The least and greatest result are enough, because anything between them fits too. From U8
    // with a range of -2 to 2, U8 is refused for the negative and I16 is returned.
    const bool ok = k == StorageKind::U8    ? lo >= 0 && hi <= 255
                    : k == StorageKind::I16 ? lo >= INT16_MIN && hi <= INT16_MAX
                    : k == StorageKind::I32 ? lo >= INT32_MIN && hi <= INT32_MAX
                                            : lo >= MIN && hi <= MAX;
    if (ok) return k;
  }
  return StorageKind::Mixed;  // beyond 64 bits
}

TEST(IntegerFamily, ResultsLieAtTheFirstWidthThatHoldsThem) {
  std::mt19937_64 rng(2501);
  struct Store {
    StorageKind kind;
    int64_t lo, hi;
  };
  // The ranges are chosen to stop at different widths. Bytes up to 15 have products of at most 225
  // and stay at 8 bits, values up to 300 in magnitude can reach 90000 and pass 16 bits, and the
  // 2^40 store can give products near 2^80, which no integer width holds.
  const Store stores[] = {{StorageKind::U8, 0, 255}, {StorageKind::U8, 0, 15}, {StorageKind::I16, -300, 300},
                          {StorageKind::I16, -32768, 32767}, {StorageKind::I32, -70000, 70000},
                          {StorageKind::I32, INT32_MIN, INT32_MAX}, {StorageKind::I64, -(int64_t(1) << 40), int64_t(1) << 40}};
  auto make = [&](const Store& s) {
    switch (s.kind) {
      case StorageKind::U8: return random_store<uint8_t>(rng, 50, s.lo, s.hi);
      case StorageKind::I16: return random_store<int16_t>(rng, 50, s.lo, s.hi);
      case StorageKind::I32: return random_store<int32_t>(rng, 50, s.lo, s.hi);
      default: return random_store<int64_t>(rng, 50, s.lo, s.hi);
    }
  };
  const Fn fns[] = {Fn::Plus, Fn::Minus, Fn::Times, Fn::Min, Fn::Max, Fn::Lcm};
  // Parallel to fns: entry f of each must mean the same function, or the exact range would be
  // compared with another function's result.
  const PrimitiveCode codes[] = {code_of(DyadicOp::Add), code_of(DyadicOp::Subtract), code_of(DyadicOp::Multiply),
                                 code_of(DyadicOp::Minimum), code_of(DyadicOp::Maximum), code_of(DyadicOp::Lcm)};
  // Stays in force to the end of the test, so all the calls below run without the special routes.
  ForcedRoads unspecial({.skip_special_routes = true});
  size_t answered = 0;
  for (const Store& ls : stores)
    for (const Store& rs : stores)
      for (size_t f = 0; f < std::size(fns); ++f) {
        const Item x = make(ls), y = make(rs);
        i128 lo = 0, hi = 0;
        for (size_t i = 0; i < 50; ++i) {
          const i128 a = element(x, i), b = element(y, i);
          i128 e;
          switch (fns[f]) {
            case Fn::Plus: e = a + b; break;
            case Fn::Minus: e = a - b; break;
            case Fn::Times: e = a * b; break;
            case Fn::Min: e = a < b ? a : b; break;
            case Fn::Max: e = a > b ? a : b; break;
            default: {
              // The lcm written out again in 128 bits: dividing by the gcd first, with a gcd of 0
              // meaning both operands are 0.
              const i128 g = gcd128(a, b);
              e = g == 0 ? 0 : a / g * b;
            }
          }
          // The first element sets both ends. Starting from 0 would let a value into the range
          // that may not occur in the result.
          lo = i ? std::min(lo, e) : e;
          hi = i ? std::max(hi, e) : e;
        }
        // The wider of the two stores is where the chain begins: bytes with a 16-bit store start
        // at 16 bits.
        const StorageKind cls = StorageKind(std::max(uint8_t(ls.kind), uint8_t(rs.kind)));
        const StorageKind want = first_width_holding(cls, lo, hi);
        const KernelResult r = pervasive_dispatch(codes[f], &x, y, agreed(&x, y));
        const std::string what = std::string(fn_name(fns[f])) + " kinds " + std::to_string(int(ls.kind)) + "," +
                                 std::to_string(int(rs.kind));
        if (want == StorageKind::Mixed) {
          // If even 64 bits cannot hold some element, the whole call has to fail. It is not
          // counted as answered.
          EXPECT_EQ(r.mark, FAILED) << what;
          continue;
        }
        ASSERT_TRUE(r.has_value()) << what;
        EXPECT_EQ(r.value.as_array().store().kind(), want) << what;
        ++answered;
      }
  // There are 7 × 7 × 6 = 294 calls, so more than 147 must have produced a value. Otherwise the
  // test could pass on declines alone.
  EXPECT_GT(answered, std::size(stores) * std::size(stores) * std::size(fns) / 2);
}

// ---------------------------------------------------------------------------
// Every pair of edge values for every pair of widths, zipped, with each
// value as a scalar on either side and along the general road, with the
// special routes on and off, against the item road.

enum class Side { Bool, U8, I16, I32, I64 };

// The values must already fit the side, as side_pool ensures: the conversions to narrower elements
// would wrap without a sign. The 64-bit side needs no copy and leaves the switch for the last
// line.
Item pool_store(Side s, const std::vector<int64_t>& vs) {
  switch (s) {
    case Side::Bool: {
      std::vector<uint8_t> b;
      for (int64_t v : vs) b.push_back(uint8_t(v));
      return bools(b);
    }
    case Side::U8: return typed(std::vector<uint8_t>(vs.begin(), vs.end()));
    case Side::I16: return typed(std::vector<int16_t>(vs.begin(), vs.end()));
    case Side::I32: return typed(std::vector<int32_t>(vs.begin(), vs.end()));
    case Side::I64: break;
  }
  return typed(vs);
}

std::vector<int64_t> side_pool(Side s) {
  std::vector<int64_t> out;
  for (int64_t v : EDGE_POOL) {
    const bool in = s == Side::Bool  ? v == 0 || v == 1
                    : s == Side::U8  ? v >= 0 && v <= 255
                    : s == Side::I16 ? v >= INT16_MIN && v <= INT16_MAX
                    : s == Side::I32 ? v >= INT32_MIN && v <= INT32_MAX
                                     : true;
    if (in) out.push_back(v);
  }
  return out;
}

std::vector<PrimitiveCode> integer_codes() {
  std::vector<PrimitiveCode> out;
  for (DyadicOp op : {DyadicOp::Add, DyadicOp::Subtract, DyadicOp::Multiply, DyadicOp::Divide, DyadicOp::Residue,
                      DyadicOp::Minimum, DyadicOp::Maximum, DyadicOp::Power, DyadicOp::Gcd, DyadicOp::Lcm,
                      DyadicOp::Nand, DyadicOp::Nor})
    out.push_back(code_of(op));
  // The six comparisons share the code id 4 and differ in the variant, 0 to 5. With the twelve
  // functions above that makes 18 codes.
  for (uint8_t v = 0; v <= 5; ++v) out.push_back({4, v});
  return out;
}

// Counts calls and answers across the whole test, so that one check at the end can show the
// comparisons were not mostly skipped.
struct Tally {
  size_t calls = 0, answered = 0;
};

void expect_agrees(PrimitiveCode code, const Item& x, const Item& y, const FrameAgreement& ag, const std::string& what,
                   Tally& t) {
  ++t.calls;
  KernelResult fast = pervasive_dispatch(code, &x, y, ag);
  ASSERT_NE(fast.mark, KernelResult::Mark::NotHandled) << what;
  // The check runs one way only. The family may decline a call, but where it does answer, the item
  // road must answer too and agree.
  if (!fast.has_value()) return;
  ++t.answered;
  auto slow = pervasive_items(code, &x, y, ag);
  // Has to be an assertion, because the next comparison dereferences slow.
  ASSERT_TRUE(slow.has_value()) << what << ": the item road fails where the family answered";
  std::string why;
  EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
}

TEST(IntegerFamily, EdgePoolsPairwiseAgainstTheItemRoad) {
  const Side sides[] = {Side::Bool, Side::U8, Side::I16, Side::I32, Side::I64};
  // Each pair is (general road only, skip special routes). The combination of both is not run.
  const std::pair<bool, bool> switches[] = {{false, false}, {true, false}, {false, true}};
  Tally tally;
  for (Side ls : sides)
    for (Side rs : sides) {
      const std::vector<int64_t> lp = side_pool(ls), rp = side_pool(rs);
      // Every pair once, zipped: each left value across the right pool.
      std::vector<int64_t> xs, ys;
      // Builds the full product of the two pools as two equally long lists. For the 2 Boolean and
      // 16 byte values that is 32 positions, each left value repeated across all the right ones.
      for (int64_t a : lp)
        for (int64_t b : rp) xs.push_back(a), ys.push_back(b);
      const Item x = pool_store(ls, xs), y = pool_store(rs, ys);
      const Item lone = pool_store(ls, lp), rone = pool_store(rs, rp);
      const size_t n = xs.size();
      for (PrimitiveCode code : integer_codes()) {
        const std::string what = "code " + std::to_string(code.id) + "/" + std::to_string(code.variant) + " sides " +
                                 std::to_string(int(ls)) + "," + std::to_string(int(rs));
        for (auto [general, skip] : switches) {
          ForcedRoads roads({.skip_special_routes = skip});
          const std::string how = what + (general ? " general" : "") + (skip ? " unspecial" : "");
          // Each agreement on its own roads, or on the general road alone.
          auto agreed = [general](PositionalMap l, PositionalMap r, Dims dims, size_t count) {
            // This local lambda hides the helper of the same name. The maps are given by hand so
            // that each road can be chosen and the general road forced on the same layout.
            FrameAgreement ag{std::move(l), std::move(r), std::move(dims), count};
            ag.general_road_only = general;
            return ag;
          };
          expect_agrees(code, x, y, agreed(MAP_IDENTITY, MAP_IDENTITY, Dims{n}, n), how + " zipped", tally);
          // Each value as a scalar on either side, as an integer item.
          for (size_t i = 0; i < lp.size(); ++i) {
            // The zipped call declines as a whole if one of its pairs fails. Taking each value
            // alone against the other pool confines a failure to fewer pairs, so more of them get
            // compared.
            const Item s = ls == Side::Bool ? B(lp[i] != 0) : I(lp[i]);
            expect_agrees(code, s, rone, agreed(MAP_SINGLE, MAP_IDENTITY, Dims{rp.size()}, rp.size()),
                          how + " left scalar " + std::to_string(lp[i]), tally);
          }
          for (size_t i = 0; i < rp.size(); ++i) {
            const Item s = rs == Side::Bool ? B(rp[i] != 0) : I(rp[i]);
            // Mirrors the calls above with the pool on the left. Both sides are needed, as most of
            // these functions are not symmetric.
            expect_agrees(code, lone, s, agreed(MAP_IDENTITY, MAP_SINGLE, Dims{lp.size()}, lp.size()),
                          how + " right scalar " + std::to_string(rp[i]), tally);
          }
          // The outer road: each left value against the whole right pool.
          expect_agrees(code, lone, rone,
                        agreed(PositionalMap{PositionalMap::Repeated, rp.size()},
                               PositionalMap{PositionalMap::Cyclic, rp.size()}, Dims{lp.size(), rp.size()},
                               lp.size() * rp.size()),
                        how + " outer", tally);
        }
      }
    }
  // More than half of all calls must have been answered and so compared with the item road.
  EXPECT_GT(tally.answered * 2, tally.calls);
}


// ---------------------------------------------------------------------------
// Products at the edges of 32 and 64 bits, one pair placed among small
// values so that the vector blocks take the run whole, or just fail at that
// lane: vector against vector in each mix of widths, and a run of a narrower
// width beside a scalar on either side (where a scalar small enough lets the
// products go untested), under each target, against the general road, with
// the same result width.

// The run of T: n small values with v at position p.
template <class T>
Item run_with(size_t n, size_t p, int64_t v) {
  std::vector<T> xs(n);
  // The filler runs 1, 2, 3 and repeats, so two fillers multiply to at most 9 and only the value
  // at p can decide the width. p must be below n.
  for (size_t i = 0; i < n; ++i) xs[i] = T(1 + i % 3);
  xs[p] = T(v);
  return typed(xs);
}

Item run_of(Side s, size_t n, size_t p, int64_t v) {
  switch (s) {
    case Side::U8: return run_with<uint8_t>(n, p, v);
    case Side::I16: return run_with<int16_t>(n, p, v);
    case Side::I32: return run_with<int32_t>(n, p, v);
    // Everything not named above becomes a 64-bit run, Side::Bool included; the callers here pass
    // only the integer sides.
    default: return run_with<int64_t>(n, p, v);
  }
}

// x null for a monadic call.
void expect_general_road(PrimitiveCode code, const Item* x, const Item& y, const std::string& what) {
  FrameAgreement ag = agreed(x, y);
  const KernelResult fast = pervasive_dispatch(code, x, y, ag);
  // The same agreement is reused with one flag turned, so the two calls differ in the road and
  // nothing else.
  ag.general_road_only = true;
  const KernelResult slow = pervasive_dispatch(code, x, y, ag);
  // Past 64 bits both decline alike.
  ASSERT_EQ(fast.mark, slow.mark) << what;
  if (!fast.has_value()) return;
  // Checked apart from the values so that a product kept in a needlessly wide or different store
  // is reported by itself.
  EXPECT_EQ(fast.value.as_array().store().kind(), slow.value.as_array().store().kind()) << what;
  std::string why;
  EXPECT_TRUE(same_result(fast.value, slow.value, why)) << what << ": " << why;
}

TEST(IntegerFamily, ProductsAtTheWidthsEdgesTakeTheGeneralRoadsResults) {
  constexpr int64_t M31 = int64_t(1) << 31, M32 = int64_t(1) << 32;
  struct Pair {
    Side l, r;
    int64_t a, b;
  };
  // Mostly neighbours across a limit. 46340 × 46341 = 2147441940 fits 32 bits and 46341 × 46341
  // does not; 8421504 × 255 = 2147483520 fits and 8421505 × 255 = 2147483775 does not; 32767 ×
  // 65538 = 2147483646 fits and 65539 passes it.
  const Pair pairs[] = {
      {Side::I32, Side::I32, 46340, 46341},       {Side::I32, Side::I32, 46341, 46341},
      {Side::I32, Side::I32, -46341, 46341},      {Side::I32, Side::I32, 65536, -32768},
      {Side::I32, Side::I32, 65536, 32768},       {Side::I32, Side::I32, -65536, -32768},
      {Side::I32, Side::I32, -M31, 1},            {Side::I32, Side::I32, -M31, -1},
      {Side::I32, Side::I32, M31 - 1, -1},        {Side::I32, Side::I32, M31 - 1, 2},
      {Side::I32, Side::I32, -M31, -M31},         {Side::I32, Side::I32, 0, -M31},
      {Side::I32, Side::U8, 8421504, 255},        {Side::I32, Side::U8, 8421505, 255},
      {Side::I32, Side::U8, -8421504, 255},       {Side::I32, Side::U8, -8421505, 255},
      {Side::U8, Side::I32, 128, 16777216},       {Side::U8, Side::I32, 128, -16777216},
      {Side::I32, Side::I16, 16777216, -128},     {Side::I32, Side::I16, -16777216, -128},
      {Side::I16, Side::I32, -32768, 65536},      {Side::I16, Side::I32, -32768, -65536},
      {Side::I16, Side::I32, 32767, 65538},       {Side::I16, Side::I32, 32767, 65539},
      {Side::U8, Side::U8, 255, 255},             {Side::I16, Side::I16, -32768, -32768},
      {Side::I64, Side::I32, M32, M31 - 1},       {Side::I64, Side::I32, M32, -M31},
      {Side::I64, Side::I32, -M32, -M31},
  };
  for_each_target([&](const simd::Target&) {
    for (const Pair& c : pairs)
      for (size_t n : {size_t(7), size_t(16), size_t(37), size_t(4099)})
        for (size_t p : {size_t(0), n / 2, n - 1}) {
          // Both edge values go to the same position, so they meet as one pair. At different
          // positions each would only be multiplied by a 1, 2 or 3.
          const Item x = run_of(c.l, n, p, c.a), y = run_of(c.r, n, p, c.b);
          expect_general_road(prim::times, &x, y,
                              std::to_string(c.a) + " × " + std::to_string(c.b) + " length " + std::to_string(n) +
                                  " at " + std::to_string(p));
        }
  });
  // A scalar either side of a run holding its width's extremes.
  const int64_t scalars[] = {7,       128,      129,      -128,    -129,       300,        46341,
                             65536,   -65536,   65537,    100000,  8421504,    8421505,    -8421504,
                             -8421505, M31 - 1, -M31,     M32,     M32 + 1,    -M32,       -M32 - 1};
  struct Run {
    Side side;
    int64_t lo, hi;
  };
  // Each run carries its width's extremes in turn, as the scalar's sign decides which one is
  // critical. For 65536, -32768 gives exactly -2^31 and fits 32 bits; for -65536 the same element
  // gives 2^31 and does not.
  const Run runs[] = {{Side::U8, 0, 255}, {Side::I16, -32768, 32767}, {Side::I32, -M31, M31 - 1}};
  for_each_target([&](const simd::Target&) {
    for (const Run& r : runs)
      for (int64_t v : {r.lo, r.hi})
        for (size_t n : {size_t(9), size_t(4099)})
          for (int64_t s : scalars) {
            // The scalar is an integer item, not a one-element array, and the extreme value sits a
            // third of the way into the run.
            const Item run = run_of(r.side, n, n / 3, v), k = I(s);
            const std::string what = std::to_string(s) + " beside " + std::to_string(v) + " length " + std::to_string(n);
            expect_general_road(prim::times, &k, run, what + ", scalar left");
            expect_general_road(prim::times, &run, k, what + ", scalar right");
          }
  });
}

// Products of runs long enough that their results are written past the
// cache: one pair at a width's edge (just inside it, just past it) among
// small values, at the start or in the odd tail, vector against vector and
// beside a scalar, under each target: every product exact, in the store of
// the first width that holds them all. (The general road takes a second a
// call at this length; these results are checked directly.)
template <class T>
std::vector<T> small_run(size_t n, size_t p, int64_t v) {
  std::vector<T> xs(n);
  for (size_t i = 0; i < n; ++i) xs[i] = T(1 + i % 3);
  xs[p] = T(v);
  return xs;
}

// The run as 64-bit numbers, from which the expected products are worked out without wrapping. It
// uses the same filler as the stores under test.
std::vector<int64_t> run_values(size_t n, size_t p, int64_t v) { return small_run<int64_t>(n, p, v); }

void expect_products(const Item& x, const Item& y, const std::vector<int64_t>& want, StorageKind kind,
                     const std::string& what) {
  const KernelResult r = pervasive_dispatch(prim::times, &x, y, agreed(&x, y));
  ASSERT_TRUE(r.has_value()) << what;
  const TypedView t = value_typed_view(r.value);
  // The kind decides how the elements are read below, so a wrong one must stop the check here.
  ASSERT_EQ(t.kind, kind) << what;
  ASSERT_EQ(t.count, want.size()) << what;
  size_t wrong = 0, first = 0;
  for (size_t i = 0; i < t.count; ++i) {
    // Only 16- and 32-bit results are read correctly: any kind other than I16 is taken as int32_t,
    // so callers have to expect I16 or I32.
    const int64_t got = kind == StorageKind::I16 ? t.as<int16_t>()[i] : t.as<int32_t>()[i];
    // Mismatches are counted and only the first position kept. An expectation per element would
    // flood the output at this length. The increment comes after the comparison with 0, so first
    // is set once.
    if (got != want[i] && wrong++ == 0) first = i;
  }
  EXPECT_EQ(wrong, 0u) << what << ": first at " << first;
}

TEST(IntegerFamily, LongNarrowProductsAreExactAtTheirWidth) {
  using K = StorageKind;
  // Long enough for a run of bytes beside a scalar, the fewest bytes an element.
  const size_t n = size_t(integer_detail::STREAMED_PRODUCT_BYTES / 3) + 3;
  // Serves the byte and 16-bit sides only; any other side would be built as 16 bits.
  auto run = [n](Side s, size_t p, int64_t v) {
    return s == Side::U8 ? typed(small_run<uint8_t>(n, p, v)) : typed(small_run<int16_t>(n, p, v));
  };
  struct Pair {
    Side l, r;
    int64_t a, b;
    StorageKind kind;
  };
  // 181 × 181 = 32761 stays within 16 bits, 255 × 255 = 65025 does not. On the negative side -128
  // × 256 = -32768 is the very last that fits, and -182 × 181 = -32942 is past it.
  const Pair pairs[] = {
      {Side::U8, Side::U8, 181, 181, K::I16},          {Side::U8, Side::U8, 255, 255, K::I32},
      {Side::I16, Side::I16, -128, 256, K::I16},       {Side::I16, Side::I16, -182, 181, K::I32},
      {Side::I16, Side::I16, -32768, -32768, K::I32},  {Side::U8, Side::I16, 255, -128, K::I16},
      {Side::I16, Side::U8, 32767, 255, K::I32},
  };
  // 128 and −128 keep a byte's products within 16 bits, 129 does not;
  // 65536 keeps 16-bit products within 32 bits, 65537 is tested in them.
  struct Scaled {
    Side side;
    int64_t v, s;
    StorageKind kind;
  };
  // The products at the edge are 255 × 128 = 32640 and 255 × 129 = 32895, -32768 × 65536 = -2^31,
  // and 32767 × 65537 = 2147450879, which still fits 32 bits. -32768 × -1 = 32768 needs the wider
  // store although its scalar is tiny.
  const Scaled scaled[] = {{Side::U8, 255, 128, K::I16},      {Side::U8, 255, 129, K::I32},
                           {Side::U8, 255, -128, K::I16},     {Side::U8, 255, 7, K::I16},
                           {Side::I16, -32768, 65536, K::I32}, {Side::I16, 32767, 65537, K::I32},
                           {Side::I16, -32768, -1, K::I32}};
  for_each_target([&](const simd::Target&) {
    // A misfit fails its vector at the start, the scalar tail at the end.
    for (const Pair& c : pairs)
      for (size_t p : c.kind == K::I32 ? std::vector<size_t>{0, n - 1} : std::vector<size_t>{n - 1}) {
        // The expected products are formed in 64 bits from the same two runs, so they stay exact
        // whatever width the result takes.
        std::vector<int64_t> want = run_values(n, p, c.a);
        const std::vector<int64_t> other = run_values(n, p, c.b);
        for (size_t i = 0; i < n; ++i) want[i] *= other[i];
        expect_products(run(c.l, p, c.a), run(c.r, p, c.b), want, c.kind,
                        std::to_string(c.a) + " × " + std::to_string(c.b) + " at " + std::to_string(p));
      }
    for (const Scaled& c : scaled) {
      std::vector<int64_t> want = run_values(n, n - 1, c.v);
      // The list is scaled in place and then serves both calls, since the order of the factors
      // does not change the product.
      for (int64_t& w : want) w *= c.s;
      const Item v = run(c.side, n - 1, c.v), k = I(c.s);
      const std::string what = std::to_string(c.s) + " beside " + std::to_string(c.v);
      expect_products(k, v, want, c.kind, what + ", scalar left");
      expect_products(v, k, want, c.kind, what + ", scalar right");
    }
  });
}

// The monadic blocks that gather their failures at the lanes' width.
TEST(IntegerFamily, NegateAndMagnitudeAtTheWidthsEdges) {
  // Both codes are called with a null left operand, so they take their monadic meaning: the second
  // is magnitude here and not residue.
  const PrimitiveCode codes[] = {prim::minus, prim::residue};
  for_each_target([&](const simd::Target&) {
    for (PrimitiveCode code : codes)
      for (Side s : {Side::U8, Side::I16, Side::I32})
        for (int64_t v : {int64_t(0), int64_t(255), int64_t(-128), int64_t(-32768), int64_t(32767),
                          -(int64_t(1) << 31), (int64_t(1) << 31) - 1})
          for (size_t n : {size_t(5), size_t(33), size_t(16387)}) {
            // A value that does not fit the side is skipped; run_of would wrap it and the message
            // would name a number that was never tested.
            if (!fits_w<uint8_t>(v) && s == Side::U8) continue;
            if (!fits_w<int16_t>(v) && s == Side::I16) continue;
            // The edge value lies a fifth of the run before the end: index 3 of 5, 26 of 33, 13109
            // of 16387. For the 32-bit minimum both functions give 2^31, so the result must move
            // to 64 bits on either road.
            const Item y = run_of(s, n, n - 1 - n / 5, v);
            expect_general_road(code, nullptr, y,
                                std::to_string(code.id) + " of " + std::to_string(v) + " length " + std::to_string(n));
          }
  });
}

}  // namespace
}  // namespace kavrel
