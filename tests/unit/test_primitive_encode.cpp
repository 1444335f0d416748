/*
 * Checks encode, decode, inverse decode and the split of numbers into parts or angles, by
 * comparing text that shows a result's kind, shape and items, or its error message. Tables of
 * source programs cover the written forms, while inverse decode and the random comparison call the
 * primitive directly on operands made beforehand. With a vector radix the digits land on a new
 * last axis, and the radix's leading axes pair with those of the value.
 */
#include <gtest/gtest.h>

#include <random>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "items.hpp"
#include "kinds_text.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {
namespace {

using test::I;
using test::KindCase;
using test::kinded;

TEST(Encode, DigitsExactnessAndMessages) {
  // The monadic form picks its own digit count from the largest value: 2 and 5 both get three
  // digits, and 0 alone gets none. The value 1+2*70 needs 71 digits, more than a 64-bit integer
  // holds. A rank-128 value fails because its digits would need one more axis.
  const KindCase cases[] = {
      {"[2 2 2]ₓ⊤[5 ¯5]ₓ", "u8 2,3,:<1ₓ 0ₓ 1ₓ 0ₓ 1ₓ 1ₓ>"},  // floored: ¯5 = ¯1·8 + 3
      {"[0 10]ₓ⊤25ₓ", "u8 <2ₓ 5ₓ>"},                        // a zero radix keeps the rest
      {"2 2 2⊤5", "f64 <1 0 1>"},
      {"[¯2 ¯2 ¯2]ₓ⊤5ₓ", "i16 <¯1ₓ ¯1ₓ ¯1ₓ>"},
      {"9⊤15", "6"},
      {"2 2⊤1.5", "f64 <0 1.5>"},
      {"((2ₓ÷3ₓ),1ₓ)⊤5ₓ", "mixed <1ᵣ3 0ₓ>"},
      {"2 2⊤2.5j1", "c64 <1 0.5ⱼ1>"},
      // Large floats take the tolerant residue with or without the fast path.
      {"2 2⊤1e15+1", "f64 <0 0>"},
      {"(1 2⍴2 2)⊤1e15+1", "f64 1,2,:<0 0>"},
      {"1 2⊤⍳0", "f64 0,2,:<>"},
      {"'a'⊤1", "DOMAIN expected numeric elements"},
      {"1 2⊤1 'a'", "DOMAIN expected numeric elements"},
      {"(2 3⍴2)⊤1 2 3", "LENGTH radix frames do not agree"},
      {"(100000⍴2)⊤⍳100000", "LIMIT encode result is too large"},
      {"⊤5", "f64 <1 0 1>"},
      {"⊤[2 5]ₓ", "u8 2,3,:<0ₓ 1ₓ 0ₓ 1ₓ 0ₓ 1ₓ>"},
      {"⊤0", "f64 <>"},
      {"⊤2.0000000000000004", "f64 <1 0>"},
      {"⊤¯1", "DOMAIN binary encoding needs nonnegative integers"},
      {"⊤0.5", "DOMAIN binary encoding needs nonnegative integers"},
      {"⊤1j1", "DOMAIN binary encoding needs nonnegative integers"},
      {"⊤'a'", "DOMAIN expected numeric elements"},
      {"⊤(1ₓ+2ₓ*70ₓ)", "u8 <1ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ "
                          "0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ "
                          "0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 0ₓ 1ₓ>"},
      {"⊤(128⍴1)⍴1", "LIMIT binary encoding is too large"},
  };
  test::run_kind_cases(cases);
}

// Each step multiplies the running total by the next radix and adds the next digit: 0 60 60 with 1
// 1 1 goes 1, 61, 3661, so the leading radix has no effect on the total. A single radix serves all
// digits, and no digits give a zero, exact when the operands are. Keyed operands need the same key
// set: "x" finds no partner although the lengths match.
TEST(Decode, HornerAlongTheLastAxes) {
  const KindCase cases[] = {
      {"2⊥1 0 1 0", "10"},
      {"⊥1 0 1 0", "10"},
      {"[0 60 60]ₓ⊥[1 1 1]ₓ", "3661ₓ"},
      {"2⊥[1 0 1 ⋄ 0 1 1]", "f64 <5 3>"},
      {"2⊥⍬", "0"},
      {"2ₓ⊥⍳0ₓ", "0ₓ"},
      {"(1ₓ÷2ₓ)⊥1ₓ 1ₓ", "3ᵣ2"},
      {"1 2 3⊥1 2", "LENGTH decode axes do not agree"},
      {"'a'⊥1", "DOMAIN expected numeric elements"},
      {"(2 2⍴2)⊥3 2⍴1", "LENGTH radix frames do not agree"},
      {"[\"h\":24 \"m\":60 \"s\":60]⊥[\"s\":1 \"h\":1 \"m\":1]", "3661"},
      {"[\"h\":24 \"m\":60 \"s\":60]⊥[\"s\":1 \"x\":1 \"m\":1]", "LENGTH decode contraction keys must agree"},
  };
  test::run_kind_cases(cases);
}

TEST(Encode, KeyedFramesNeedPartners) {
  auto s = session_new();
  auto keyed = [](Item v, std::vector<const char*> keys) {
    std::vector<Text> t;
    for (const char* k : keys) t.push_back(make_text(k));
    // Axis 0 gets the given keys, and the loop below adds an empty entry for each further axis, so
    // that the list has one entry per axis. It reads the rank of v, so it must finish before v is
    // moved away.
    std::vector<Ref<AxisKeys>> lists{axis_keys_new(std::move(t)).value()};
    while (lists.size() < value_rank(v)) lists.emplace_back();
    return value_set_axis_keys(std::move(v), std::move(lists)).value();
  };
  const Item bases = keyed(run_source(*s, "2 2⍴10", RunOptions{}).value.value(), {"a", "b"});
  ASSERT_TRUE(session_assign_name(*s, "b", bases));
  ASSERT_TRUE(session_assign_name(*s, "same", keyed(run_source(*s, "12 34", RunOptions{}).value.value(), {"b", "a"})));
  // This shares "a" with the bases but has "c" where they have "b". Encode refuses such a partial
  // match, unlike addition, which keeps unpaired keys.
  ASSERT_TRUE(session_assign_name(*s, "other", keyed(run_source(*s, "12 34", RunOptions{}).value.value(), {"a", "c"})));
  RunResult r = run_source(*s, "b⊤same", RunOptions{});
  ASSERT_TRUE(r.value);
  EXPECT_EQ(kinded(*r.value), "f64 2,2,:<3 4 1 2>");  // rows by B's keys: a holds 34, b holds 12
  EXPECT_EQ(kinded(run_source(*s, "b⊤other", RunOptions{})), "DOMAIN radix frames need matching keys");
}

// Integer stores take the fast path; the same elements in a mixed store go
// the general road, and both must give the same digits.
TEST(Encode, FastPathAgreesWithTheGeneralRoad) {
  // The fixed seed lets a failing round be repeated.
  std::mt19937_64 rng(11);
  auto s = session_new();
  // The pool mixes zero, one, negative radices, powers of two and others, since each calls for a
  // different residue or division.
  const int64_t radix_pool[] = {0, 1, 2, 3, 8, 10, 16, -2, -3, -1, 64, 1000};
  for (int round = 0; round < 200; round++) {
    Buf<int64_t> rs, vs;
    std::vector<Item> ri, vi;
    // Every third round all radices 2, past the 64 bits of a value: bits eight at a time, the sign's above.
    const bool binary = round % 3 == 0;
    // Both lengths start at 1, so no round is empty. Binary rounds reach 70 digits, and the others
    // stop at 5.
    const size_t nr = binary ? 1 + rng() % 70 : 1 + rng() % 5, nv = 1 + rng() % 6;
    for (size_t i = 0; i < nr; i++) rs.push_back(binary ? 2 : radix_pool[rng() % std::size(radix_pool)]);
    // About a third of the binary values are raw 64-bit patterns, negative ones included. The rest
    // lie in ¯1000 to 1000, now and then lowered by 2 to the 62nd, which still fits in an int64_t.
    for (size_t i = 0; i < nv; i++)
      vs.push_back(binary && rng() % 3 == 0 ? int64_t(rng())
                                            : int64_t(rng() % 2001) - 1000 + (rng() % 50 == 0 ? INT64_MIN / 2 : 0));
    // Build the single items before the buffers are moved into the integer arrays below.
    for (int64_t r : rs) ri.push_back(I(r));
    for (int64_t v : vs) vi.push_back(I(v));
    const Item fast_r = array_from_i64s(Dims{nr}, std::move(rs)).value();
    const Item fast_v = array_from_i64s(Dims{nv}, std::move(vs)).value();
    const CallContext ctx{*s, SourceSpan{0, 0}};
    Result<Item> fast = primitive_encode(fast_r, fast_v, ctx);
    Result<Item> general = primitive_encode(test::mixed(std::move(ri)), test::mixed(std::move(vi)), ctx);
    ASSERT_TRUE(fast && general);
    // Equal counts keep the index below within both results.
    ASSERT_EQ(value_count(*fast), value_count(*general));
    // Items are compared one by one because the text of a whole array also names its store kind,
    // which may differ between the two roads.
    for (size_t i = 0; i < value_count(*fast); i++)
      EXPECT_EQ(kinded(value_ravel_item(*fast, i)), kinded(value_ravel_item(*general, i)))
          << kinded(fast_r) << " ⊤ " << kinded(fast_v) << " at " << i;
    // The same numbers as floats, the values within the float reach of the fast path.
    std::vector<double> fr, fv;
    std::vector<Item> fri, fvi;
    for (const Item& r : value_ravel_items(fast_r)) fr.push_back(double(r.as_int()));
    // The remainder keeps the sign and brings the magnitude below 10 to the 12th, where a double
    // holds each integer exactly.
    for (const Item& v : value_ravel_items(fast_v)) fv.push_back(double(v.as_int() % 1000000000000));
    for (double x : fr) fri.push_back(test::F(x));
    for (double x : fv) fvi.push_back(test::F(x));
    Result<Item> fast_f = primitive_encode(test::floats(Dims{fr.size()}, fr), test::floats(Dims{fv.size()}, fv), ctx);
    Result<Item> general_f = primitive_encode(test::mixed(std::move(fri)), test::mixed(std::move(fvi)), ctx);
    ASSERT_TRUE(fast_f && general_f);
    for (size_t i = 0; i < value_count(*fast_f); i++)
      EXPECT_EQ(kinded(value_ravel_item(*fast_f, i)), kinded(value_ravel_item(*general_f, i)))
          << "floats " << kinded(fast_r) << " ⊤ " << kinded(fast_v) << " at " << i;
  }
}

// Base and value are separate source texts because the test passes them to the primitive as two
// operands.
struct UnaryCase {
  const char* base;
  const char* y;
  const char* expected;
};

// A unit base gets as many digits as the largest value needs: 0 120 in base 10 gives 0 0 0 and 1 2
// 0. A longer base fixes the count itself, so 90 in 24 60 is 1 30. Base 1 is refused, as dividing
// by it never shrinks the value.
TEST(InverseDecode, DigitsEnoughForTheLargestValue) {
  const UnaryCase cases[] = {
      {"10", "0 120", "f64 2,3,:<0 0 0 1 2 0>"},
      {"10ₓ", "0ₓ", "u8 <>"},
      {"2", "5", "f64 <1 0 1>"},
      {",2ₓ", "6ₓ", "u8 <1ₓ 1ₓ 0ₓ>"},
      {"24 60", "90", "f64 <1 30>"},
      {"1", "5", "DOMAIN inverse decode base must exceed one"},
      {"1j1", "5", "DOMAIN inverse decode base must exceed one"},
      {"'a'", "5", "DOMAIN expected numeric elements"},
      {"2 2⍴2", "5", "RANK inverse decode needs a unit or vector base"},
      {"10", "¯1", "DOMAIN inverse decode requires nonnegative values"},
      {"10", "0.5", "DOMAIN inverse decode cannot represent this value"},
      {"10", "'a'", "DOMAIN expected numeric elements"},
  };
  for (const UnaryCase& c : cases) {
    auto s = session_new();
    const Item b = run_source(*s, c.base, RunOptions{}).value.value();
    const Item y = run_source(*s, c.y, RunOptions{}).value.value();
    Result<Item> r = primitive_inverse_decode(b, y, CallContext{*s, SourceSpan{0, 0}});
    // A failed result also turns into text, so error cases go through the same comparison as
    // values.
    EXPECT_EQ(kinded(r), c.expected) << c.base << " ⊥⁻¹ " << c.y;
  }
}

// ∨ gives the real and imaginary parts and ∧ the magnitude and angle, on a new last axis of length
// 2 that even an empty argument gets. An exact ¯2 keeps its exact magnitude beside a float angle,
// which makes the result mixed. The angle of ¯0 must be 0, not pi.
TEST(Decomposition, PartsAndAngles) {
  const KindCase cases[] = {
      {"∨3j4", "f64 <3 4>"},
      {"∨3j4 1j2", "f64 2,2,:<3 4 1 2>"},
      {"∨1ₓ÷3ₓ", "mixed <1ᵣ3 0ₓ>"},
      {"∨5ₓ", "u8 <5ₓ 0ₓ>"},
      {"∨2.5", "f64 <2.5 0>"},
      {"∧3j4", "f64 <5 0.9272952180016122>"},
      {"∧0j2", "f64 <2 1.5707963267948966>"},
      {"∧¯2", "f64 <2 3.141592653589793>"},
      {"∧¯0", "f64 <0 0>"},
      {"∧¯2ₓ", "mixed <2ₓ 3.141592653589793>"},
      {"∨⍬", "f64 0,2,:<>"},
      {"∧⍳0ₓ", "u8 0,2,:<>"},
      {"∨'a'", "DOMAIN expected numeric elements"},
      {"∧1 'a'", "DOMAIN expected numeric elements"},
      {"∨(128⍴1)⍴0", "LIMIT decomposition is too large"},
  };
  test::run_kind_cases(cases);
}

}  // namespace
}  // namespace kavrel
