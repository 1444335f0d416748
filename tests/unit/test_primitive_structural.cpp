/*
 * Checks the primitives that build, reshape, turn and join arrays, with the helpers beneath them.
 * Table tests evaluate source text in the fixture's session and compare the printed result, so one
 * string covers storage kind, shape, elements and error text: "u8 2,1,:<0ₓ 1ₓ>" is a 2 by 1 array
 * of bytes. Larger tests build matrices and check them element by element, or send the same
 * arguments down two paths and demand equal text. The session's control block is shared state:
 * tests set its countdown before a call to count looks for an interrupt, and clear the interrupt
 * flag after raising it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>

#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/keys.hpp"
#include "array/rebuild.hpp"
#include "base/utf8.hpp"
#include "eval/session.hpp"
#include "number/convert.hpp"
#include "number/text.hpp"
#include "base/quick_roads.hpp"
#include "array/growing.hpp"
#include "primitive/catenate.hpp"
#include "primitive/characters.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"
#include "items.hpp"
#include "simd_targets.hpp"
#include "structural_fixture.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

using namespace structural_test;

// A negative length counts down, so ⍳¯3 is 2 1 0, and in ⍳2 ¯2 just the second coordinate runs
// backwards. A vector argument gives an array of coordinate vectors: ⍳⍬ is a rank-0 array holding
// one empty vector, while ⍳2 0 holds none.
TEST_F(Structural, IndexGenerator) {
  // Two different limits are reached here. 100000 100000 asks for 10^10 elements, but 129 ones
  // multiply to a single element, so that refusal can come from the number of axes alone.
  const Case cases[] = {
      {"⍳5", "f64 <0 1 2 3 4>"},
      {"⍳5ₓ", "u8 <0ₓ 1ₓ 2ₓ 3ₓ 4ₓ>"},
      {"⍳0", "f64 <>"},
      {"⍳¯3", "f64 <2 1 0>"},
      {"⍳¯3ₓ", "u8 <2ₓ 1ₓ 0ₓ>"},
      {"⍳,5", "f64 <0 1 2 3 4>"},
      {"⍳2 2", "mixed 2,2,:<f64 <0 0> f64 <0 1> f64 <1 0> f64 <1 1>>"},
      {"⍳2 ¯2", "mixed 2,2,:<f64 <0 1> f64 <0 0> f64 <1 1> f64 <1 0>>"},
      {"⍳2ₓ 1ₓ", "mixed 2,1,:<u8 <0ₓ 0ₓ> u8 <1ₓ 0ₓ>>"},
      {"⍳⍬", "mixed :<f64 <>>"},
      {"⍳2 0", "mixed 2,0,:<>"},
      {"⍳2 2⍴1", "RANK iota needs a unit or vector shape"},
      {"⍳2.5", "DOMAIN invalid iota dimension"},
      {"⍳'a'", "DOMAIN invalid iota dimension"},
      {"⍳100000 100000", "LIMIT iota exceeds array limits"},
      {"⍳129⍴1", "LIMIT iota exceeds array limits"},
      {"⍳¯9223372036854775808ₓ", "LIMIT iota exceeds array limits"},
      {"⍳1ₑ30", "LIMIT invalid iota dimension"},
  };
  run_cases(cases);
}

// The store is chosen by the largest index, which is one less than the length: ⍳256ₓ ends at 255
// and fits u8, ⍳257ₓ ends at 256 and needs i16. In the same way 32768 ends at 32767, the top of
// i16, and 32769 needs i32.
TEST_F(Structural, IndexGeneratorWidthFollowsTheBound) {
  const std::pair<const char*, const char*> widths[] = {
      {"⍳256ₓ", "u8"}, {"⍳257ₓ", "i16"}, {"⍳32768ₓ", "i16"}, {"⍳32769ₓ", "i32"}, {"⍳1ₓ", "u8"},
  };
  for (auto [source, kind] : widths) EXPECT_EQ(kind_of(eval(source).as_array()), kind) << source;
  // Counting down puts the largest value first, so a width taken from the last element, 0, would
  // be too narrow for the 299 at position 0.
  Item v = eval("⍳¯300ₓ");
  EXPECT_EQ(describe(value_ravel_item(v, 0)), "299ₓ");
  EXPECT_EQ(describe(value_ravel_item(v, 299)), "0ₓ");
  // The fill of a coordinate array is the zero vector of the same exactness.
  EXPECT_EQ(describe(fill_item(eval("⍳0ₓ 2ₓ"))), "u8 <0ₓ 0ₓ>");
  EXPECT_EQ(describe(fill_item(eval("⍳0 2"))), "f64 <0 0>");
}

// Elements are taken in row order and start again when they run out: 2 3⍴1 2 repeats the pair
// three times. An empty source has nothing to repeat and gives its fill instead, a space for text
// and 0 for numbers. An empty shape gives a rank-0 array of the first element.
TEST_F(Structural, Reshape) {
  // 2.0000000000000004 is the next double above 2 and still counts as 2, while 2.5 is refused. One
  // zero length makes the element count 0, which is why 0 100000 100000 passes although 100000
  // 100000 alone is over the limit.
  const Case cases[] = {
      {"2 3⍴1 2", "f64 2,3,:<1 2 1 2 1 2>"},
      {"5⍴⍳3ₓ", "u8 <0ₓ 1ₓ 2ₓ 0ₓ 1ₓ>"},
      {"2⍴⍳3ₓ", "u8 <0ₓ 1ₓ>"},
      {"3⍴\"\"", "char <' ' ' ' ' '>"},
      {"3⍴⍬", "f64 <0 0 0>"},
      {"⍬⍴1 2", "f64 :<1>"},
      {"3⍴7", "f64 <7 7 7>"},
      {"2 2⍴\"ab\" 3", "mixed 2,2,:<char <'a' 'b'> 3 char <'a' 'b'> 3>"},
      {"0 2⍴1 2", "f64 0,2,:<>"},
      {"3 2⍴2 3⍴⍳6", "f64 3,2,:<0 1 2 3 4 5>"},
      {"2 3⍴2 3⍴⍳6ₓ", "u8 2,3,:<0ₓ 1ₓ 2ₓ 3ₓ 4ₓ 5ₓ>"},
      {"2 ¯3⍴0", "DOMAIN invalid dimension"},
      {"2 2.5⍴0", "DOMAIN invalid dimension"},
      {"1ₑ30⍴0", "LIMIT invalid dimension"},
      {"(2.0000000000000004)⍴7", "f64 <7 7>"},
      {"(2 2⍴1)⍴0", "RANK shape must be a unit or vector"},
      {"100000 100000⍴0", "LIMIT shape exceeds array limits"},
      {"0 100000 100000⍴0", "f64 0,100000,100000,:<>"},
  };
  run_cases(cases);
}

// Text is never a list of counts, however short: an empty one fails before
// its emptiness could mean "no counts", while an empty number list still does.
TEST_F(Structural, EmptyTextIsNoListOfCounts) {
  // The refusal follows the type of the argument, not its rank: ⍸ rejects the 0 by 0 text matrix
  // just as it does the empty string. The ⍬ rows are the counterpart, where no counts leave the
  // argument of ↑ and ⍉ as it is.
  const Case cases[] = {
      {"\"\"⍴1ₓ", "DOMAIN invalid dimension"},
      {"⍳\"\"", "DOMAIN invalid iota dimension"},
      {"⍸\"\"", "DOMAIN where needs nonnegative integer counts"},
      {"⍸0 0⍴\"\"", "DOMAIN where needs nonnegative integer counts"},
      {"\"\"↑⍳3ₓ", "DOMAIN invalid take/drop count"},
      {"\"\"↓⍳3ₓ", "DOMAIN invalid take/drop count"},
      {"\"\"⍉1ₓ", "DOMAIN invalid transpose axis"},
      {"(•distribution \"normal\").sample \"\"", "DOMAIN invalid sample dimension"},
      {"⍬⍴1ₓ", "u8 :<1ₓ>"},
      {"⍬↑⍳3ₓ", "u8 <0ₓ 1ₓ 2ₓ>"},
      {"⍬⍉1ₓ", "1ₓ"},
      // Non-empty text keeps its place behind the checks of shape.
      {"\"ab\"↑,1", "RANK counts exceed argument rank"},
      {"\"abc\"⍉2 3⍴1", "LENGTH transpose needs one axis per dimension"},
  };
  run_cases(cases);
}

TEST_F(Structural, ErrorsCarryTheCallsSpan) {
  // Spans in bytes: each error points at its primitive's glyph.
  const Case cases[] = {
      {"1+⍳2.5", "2-5"}, {"1+(2 2⍴1)⍴0", "11-14"}, {"1+0 5⍉2 3⍴1", "5-8"}, {"1+(2 3⍴1),1 2 3", "11-12"}};
  // These sources go through run_source because the error's span is needed, not just its text. In
  // "1+⍳2.5" the ⍳ begins at byte 2 and takes three bytes in UTF-8, giving 2-5; the comma is a
  // single byte, hence 11-12.
  for (const Case& c : cases) {
    RunResult r = run_source(*session, c.source, RunOptions{});
    ASSERT_TRUE(r.error) << c.source;
    EXPECT_EQ(std::to_string(r.error->span.start) + "-" + std::to_string(r.error->span.end), c.expected) << c.source;
  }
}

// The position keys of the shape vector become the axis names of the result, so a shape keyed city
// and month names the two axes it creates.
TEST_F(Structural, ReshapeNamesAxesByTheShapesKeys) {
  Item s = keyed("2 3", {{"city", "month"}});
  Result<Item> r = primitive_reshape(s, eval("⍳6"), ctx());
  ASSERT_TRUE(r);
  EXPECT_EQ(describe(*r), "f64 2,3,:<0 1 2 3 4 5>");
  EXPECT_EQ(names_text(*r), "city month");
  // A position without a key leaves its axis unnamed.
  r = primitive_reshape(keyed("2 3", {{"-", "month"}}), eval("⍳6"), ctx());
  ASSERT_TRUE(r);
  EXPECT_EQ(names_text(*r), "- month");

  // Reshaping to its own shape keeps Y itself with its position keys.
  Item y = keyed("1 2 3", {{"a", "b", "c"}});
  r = primitive_reshape(eval(",3"), y, ctx());
  ASSERT_TRUE(r);
  // Comparing addresses tells a shared array from an equal copy, which the printed form could not.
  EXPECT_EQ(&r->as_array(), &y.as_array());
  EXPECT_EQ(keys_text(*r, 0), "a b c");
  // Any other reshape drops them.
  r = primitive_reshape(eval("2"), y, ctx());
  ASSERT_TRUE(r);
  EXPECT_EQ(keys_text(*r, 0), "none");
  EXPECT_EQ(describe(*r), "f64 <1 2>");
}

// The left argument says, for each axis of Y, which result axis it goes to. A repeated number
// folds axes into a diagonal as long as the shortest of them. For 0 1 0⍉2 3 4⍴⍳24 the element at
// i,j is Y[i;j;i], that is 13i+4j, which gives 0 4 8 and then 13 17 21.
TEST_F(Structural, Transpose) {
  // The error rows also fix the order of the checks. 0 1 2 on a matrix reports LENGTH although
  // axis 2 is beyond the rank as well, so the number of axes is compared first. 0 2 2 on rank 3
  // stays within the rank and fails because no axis goes to 1.
  const Case cases[] = {
      {"⍉2 3⍴⍳6", "f64 3,2,:<0 3 1 4 2 5>"},
      {"1 0⍉2 3⍴⍳6", "f64 3,2,:<0 3 1 4 2 5>"},
      {"0 1⍉2 3⍴⍳6", "f64 2,3,:<0 1 2 3 4 5>"},
      {"0 0⍉3 3⍴⍳9", "f64 <0 4 8>"},
      {"0 0⍉2 3⍴⍳6", "f64 <0 4>"},
      {"0 1 0⍉2 3 4⍴⍳24", "f64 2,3,:<0 4 8 13 17 21>"},
      {"2 0 1⍉2 3 4⍴⍳24ₓ", "u8 3,4,2,:<0ₓ 12ₓ 1ₓ 13ₓ 2ₓ 14ₓ 3ₓ 15ₓ 4ₓ 16ₓ 5ₓ 17ₓ 6ₓ 18ₓ 7ₓ 19ₓ 8ₓ 20ₓ 9ₓ 21ₓ 10ₓ 22ₓ 11ₓ 23ₓ>"},
      {"⍉2 2⍴\"abcd\"", "char 2,2,:<'a' 'c' 'b' 'd'>"},
      {"⍉2 1⍴'a' 2", "mixed 1,2,:<'a' 2>"},
      {"⍉0 3⍴0", "f64 3,0,:<>"},
      {"0⍉1 2 3", "f64 <1 2 3>"},
      {"⍉1 2 3", "f64 <1 2 3>"},
      {"⍉5", "5"},
      {"⍬⍉5", "5"},
      {"0 2 2⍉2 3 4⍴⍳24", "RANK transpose axes must be consecutive from 0"},
      {"0 2⍉2 3⍴⍳6", "RANK transpose axis exceeds argument rank"},
      {"1 1⍉2 3⍴⍳6", "RANK transpose axes must be consecutive from 0"},
      {"0 1 2⍉2 3⍴⍳6", "LENGTH transpose needs one axis per dimension"},
      {"0⍉2 3⍴⍳6", "LENGTH transpose needs one axis per dimension"},
      {"0⍉5", "LENGTH transpose needs one axis per dimension"},
      {"0 5⍉2 3⍴⍳6", "RANK transpose axis exceeds argument rank"},
      {"¯1 0⍉2 3⍴⍳6", "DOMAIN invalid transpose axis"},
      {"0.5 0⍉2 3⍴⍳6", "DOMAIN invalid transpose axis"},
  };
  run_cases(cases);
}

TEST_F(Structural, TransposeByInverse) {
  // Axis p[i] of the result comes from axis i: the inverse of 2 0 1 is 1 2 0.
  const uint64_t perm[] = {1, 2, 0};
  Item y = eval("2 3 4⍴⍳24ₓ");
  // Result axis k takes axis perm[k] of y, so lengths 2 3 4 become 3 4 2. The left argument of ⍉
  // states the same move from the other side, and both must print alike.
  EXPECT_EQ(describe(transpose_by_inverse(y, perm, ctx())), describe(eval("2 0 1⍉2 3 4⍴⍳24ₓ")));
  // The first twelve characters hold the kind, the shape and the first element. Writing them out
  // pins the shape itself, where the line above would pass if both roads were wrong in the same
  // way.
  EXPECT_EQ(describe(transpose_by_inverse(y, perm, ctx())).substr(0, 12), "u8 3,4,2,:<0");
}

// Names and keys belong to an axis and travel with it: the row keys r0 r1 are found on axis 1
// after the turn, and the unkeyed columns on axis 0.
TEST_F(Structural, TransposeMovesNamesAndKeysWithTheAxes) {
  Item m = named(keyed("2 3⍴⍳6", {{"r0", "r1"}, {}}), {"row", "col"});
  Result<Item> t = primitive_transpose(std::nullopt, m, ctx());
  ASSERT_TRUE(t);
  EXPECT_EQ(names_text(*t), "col row");
  EXPECT_EQ(keys_text(*t, 0), "none");
  EXPECT_EQ(keys_text(*t, 1), "r0 r1");

  // Taking the diagonal folds both axes into one. It keeps the name of the first, row, but neither
  // list of keys, since position 0 would answer to both a and c. The elements are those at 0,0 and
  // 1,1, namely 0 and 3.
  Item sq = named(keyed("2 2⍴⍳4", {{"a", "b"}, {"c", "d"}}), {"row", "col"});
  Result<Item> d = primitive_transpose(eval("0 0"), sq, ctx());
  ASSERT_TRUE(d);
  EXPECT_EQ(describe(*d), "f64 <0 3>");
  EXPECT_EQ(names_text(*d), "row");
  EXPECT_EQ(keys_text(*d, 0), "none");

  // The renderer stays while the rank does.
  Item shown = value_axis_info_update(eval("2 3⍴⍳6"), function("+")).value();
  EXPECT_TRUE(primitive_transpose(std::nullopt, shown, ctx())->as_array().axis_info()->renderer);
  EXPECT_FALSE(primitive_transpose(eval("0 0"), eval("3 3⍴⍳9"), ctx())->as_array().axis_info());
  // The diagonal lowers the rank from 2 to 1, so the renderer is dropped, and with no names or
  // keys beside it the result has no axis information at all.
  Result<Item> diag = primitive_transpose(eval("0 0"), value_axis_info_update(eval("3 3⍴⍳9"), function("+")).value(),
                                          ctx());
  EXPECT_FALSE(diag->as_array().axis_info());
}

// A rows × cols matrix of each store kind, its elements counting from
// start (characters, Booleans and complexes of the same counts; the
// sentinel store holding its two codes among them).
Item counting_matrix(StorageKind kind, size_t rows, size_t cols, int64_t start) {
  const size_t n = rows * cols;
  // T appears in no parameter and can't be deduced, which is why each call below spells out
  // fill.operator()<T>. The count goes to make as int64_t, and make alone decides how it is
  // narrowed.
  auto fill = [&]<class T>(auto make) {
    Buf<T> b(n);
    for (size_t i = 0; i < n; ++i) b.push_back(make(start + int64_t(i)));
    return b;
  };
  // The lambda is called on the spot so that store can be initialised from a switch. Narrow kinds
  // wrap: the byte matrix repeats after 256 counts, which is enough to tell neighbours apart.
  Storage store = [&] {
    switch (kind) {
      case StorageKind::U8: return Storage::integers(fill.operator()<uint8_t>([](int64_t i) { return uint8_t(i); }));
      case StorageKind::I16: return Storage::integers(fill.operator()<int16_t>([](int64_t i) { return int16_t(i * 7); }));
      // The product is formed in 64 bits and narrowed afterwards, so a large count wraps in the
      // cast instead of overflowing the multiplication.
      case StorageKind::I32: return Storage::integers(fill.operator()<int32_t>([](int64_t i) { return int32_t(i * 99991); }));
      case StorageKind::I64:
      case StorageKind::I64Sentinel:
        return Storage::integers(fill.operator()<int64_t>([&](int64_t i) {
                                   // Each count divisible by five becomes a sentinel: 5 is odd and
                                   // gives the high code, 10 is even and gives the low one, so
                                   // both codes appear in any matrix with enough elements.
                                   if (kind == StorageKind::I64Sentinel && i % 5 == 0)
                                     return i % 2 ? SENTINEL_NAN_HIGH : SENTINEL_NAN_LOW;
                                   // Shifting by 40 bits puts values from 1 upwards beyond the
                                   // range of i32, so a path that cuts elements to 32 bits would
                                   // lose them entirely.
                                   return i << 40;
                                 }),
                                 kind == StorageKind::I64Sentinel);
      case StorageKind::Boolean: return Storage::booleans(fill.operator()<uint8_t>([](int64_t i) { return uint8_t(i % 3 == 0); }));
      case StorageKind::Float: return Storage::floats(fill.operator()<double>([](int64_t i) { return double(i) + 0.25; }));
      case StorageKind::Complex:
        return Storage::complexes(fill.operator()<Complex>([](int64_t i) { return Complex{double(i), -double(i)}; }));
      // The code points run from 0x41 to 0x41+899, or 964. They pass one byte, so a narrowed
      // character shows, and stay well below the surrogates.
      default: return Storage::characters(fill.operator()<char32_t>([](int64_t i) { return char32_t(0x41 + i % 900); }));
    }
  }();
  Item m = array_item_new(Dims{rows, cols}, std::move(store));
  // Both 64-bit kinds share one case above, and the mark goes only to the one that was filled with
  // sentinel codes.
  return kind == StorageKind::I64Sentinel ? mark_i64_sentinels(std::move(m)) : m;
}

// Alike as numbers, a store's conversion apart: a Boolean and an integer
// of one value are, and a number and the float or complex it became.
bool same_element(const Item& a, const Item& b) {
  auto whole = [](const Item& x) { return x.is(Tag::Boolean) || x.is(Tag::Integer); };
  auto as_int = [](const Item& x) { return x.is(Tag::Boolean) ? int64_t(x.as_bool()) : x.as_int(); };
  // Two whole numbers are compared as int64 before doubles come into play, because doubles merge
  // neighbouring integers above 2^53.
  if (whole(a) && whole(b)) return as_int(a) == as_int(b);
  // Gives a complex value for whole numbers, floats and complexes, and nothing for other items
  // such as characters. When either side gives nothing, the comparison falls through to same_item.
  auto number = [&](const Item& x) -> std::optional<Complex> {
    if (whole(x)) return Complex{double(as_int(x)), 0.0};
    if (x.is(Tag::Float)) return Complex{x.as_f64(), 0.0};
    if (x.is(Tag::Complex)) return x.as_complex();
    return std::nullopt;
  };
  const std::optional<Complex> p = number(a), q = number(b);
  if (p && q) return test::same_double(p->re, q->re) && test::same_double(p->im, q->im);
  return test::same_item(a, b);
}

const StorageKind STORE_KINDS[] = {StorageKind::U8,      StorageKind::I16,   StorageKind::I32,
                                   StorageKind::I64,     StorageKind::I64Sentinel, StorageKind::Boolean,
                                   StorageKind::Float,   StorageKind::Complex,     StorageKind::Character};

// A matrix turned whole: every kind on every target, shapes around the
// vector blocks' four, eight and sixteen and the strips and runs a look for an
// interrupt cuts, the store's kind and sentinel mark kept.
TEST_F(Structural, TransposeOfAMatrixHoldsEveryElement) {
  // 9 by 17 is one past eight and sixteen, so whole blocks meet a remainder of one. 1003 by 3 and
  // 2 by 9000 stretch a single direction, which the small shapes can't do.
  const std::pair<size_t, size_t> shapes[] = {{1, 1},    {3, 5},    {8, 8},   {9, 17},  {32, 24},
                                              {13, 1003}, {1003, 3}, {67, 70}, {2, 9000}};
  for_each_target([&](const simd::Target&) {
    for (StorageKind kind : STORE_KINDS)
      for (auto [rows, cols] : shapes) {
        const Item y = counting_matrix(kind, rows, cols, 1);
        const Result<Item> t = primitive_transpose(std::nullopt, y, ctx());
        // In a lambda a failed ASSERT returns from the lambda alone: it ends the remaining kinds
        // and shapes of this call without leaving the test function.
        ASSERT_TRUE(t) << describe(t);
        const std::string what = std::string(kind_info(kind).name) + " " + std::to_string(rows) + "×" + std::to_string(cols);
        ASSERT_EQ(t->as_array().dims(), (Dims{cols, rows})) << what;
        EXPECT_EQ(t->as_array().store().kind(), y.as_array().store().kind()) << what;
        EXPECT_EQ(t->as_array().store().sentinels(), y.as_array().store().sentinels()) << what;
        // Elements are compared as raw bytes of the kind's width, so sentinel codes and both
        // halves of a complex must arrive bit for bit, with no numeric comparison to hide a
        // change.
        const size_t width = kind_info(kind).size;
        const auto* in = static_cast<const unsigned char*>(value_typed_view(y).data);
        const auto* out = static_cast<const unsigned char*>(value_typed_view(*t).data);
        size_t wrong = 0;
        // The element at row i, column j lies at i*cols+j before the turn and at j*rows+i after
        // it. In a 3 by 5 matrix, row 1, column 3 moves from 8 to 10. Mismatches are counted so
        // that a failure gives one message for each shape.
        for (size_t i = 0; i < rows; ++i)
          for (size_t j = 0; j < cols; ++j) wrong += std::memcmp(in + (i * cols + j) * width, out + (j * rows + i) * width, width) != 0;
        EXPECT_EQ(wrong, 0u) << what;
      }
  });
}

// Rows of two matrices side by side, each row's runs short: every pair of
// kinds, runs of none, one and three, frames across several blocks.
TEST_F(Structural, CatenateOfShortRowsHoldsEveryElement) {
  for (StorageKind xk : STORE_KINDS)
    for (StorageKind yk : STORE_KINDS)
      for (auto [a, b] : {std::pair<size_t, size_t>{1, 1}, {3, 1}, {0, 3}, {3, 0}})
        for (size_t rows : {1, 5, 20000}) {
          // The sides count from different starts, 1 and 500, so that small matrices of numbers
          // hold different values left and right and a swapped side shows.
          const Item x = counting_matrix(xk, rows, a, 1), y = counting_matrix(yk, rows, b, 500);
          const Result<Item> r = primitive_catenate(x, y, std::nullopt, false, ctx());
          ASSERT_TRUE(r) << describe(r);
          const std::string what = std::string(kind_info(xk).name) + "," + std::string(kind_info(yk).name) + " " +
                                   std::to_string(rows) + "×" + std::to_string(a) + "," + std::to_string(b);
          ASSERT_EQ(r->as_array().dims(), (Dims{rows, a + b})) << what;
          size_t wrong = 0;
          for (size_t f = 0; f < rows; ++f)
            for (size_t c = 0; c < a + b; ++c) {
              // Columns below a come from x, the rest from y with a taken off. With a=3 and b=1,
              // row 2, column 3 of the result is element 11 and must equal element 2*1+3-3 = 2 of
              // y.
              const Item want = c < a ? value_ravel_item(x, f * a + c) : value_ravel_item(y, f * b + c - a);
              // The joined store may be of a wider kind than either argument, so an element is
              // compared by value and not by tag.
              wrong += !same_element(value_ravel_item(*r, f * (a + b) + c), want);
            }
          EXPECT_EQ(wrong, 0u) << what;
        }
}

// X,Y over an X the evaluator gives up, held once: what the copy gives, to
// the store's kind, and as many looks; the vector grows in its own store.
// A look that meets an interrupt leaves X as it was.
TEST_F(Structural, CatenateOverASpareVectorGivesWhatTheCopyGives) {
  const char* xs[] = {"⍳5ₓ",    "300ₓ+⍳5ₓ", "100000ₓ+⍳5ₓ", "1000000000000ₓ+⍳3ₓ", "1ₓ ∞", "1=1 0 1", "0.5+⍳3",
                      "∞ ¯∞",   "1J2 3",    "\"abc\"",   "(1 2)(3 4)", "⍳20000ₓ"};
  // These cover single elements that fit x's store, single elements that don't (300ₓ after the
  // bytes of ⍳5ₓ), and whole vectors that are appended in one go.
  const char* ys[] = {"7ₓ",       "300ₓ",      "1000000000000ₓ",    "1=1",  "0.5",        "∞",    "'c'",      "1J1",
                      "1ₓ÷3ₓ",    "⊂1 2",      "2ₓ 3ₓ",    "1=1 0", "0.5 1.5",   "\"de\"", "(1 2)(3 4)",
                      "⍳20000ₓ",  "9223372036854775807ₓ"};
  const QuickRoads on(true);
  for (const char* xt : xs)
    for (const char* yt : ys) {
      const Item x = eval(xt), y = eval(yt);
      const std::string what = std::string(xt) + " , " + yt;
      // Both runs start the countdown at 1000, so equal remainders mean that they looked for an
      // interrupt equally often.
      session->control.countdown = 1000;
      const Result<Item> copy = primitive_catenate(x, y, std::nullopt, false, ctx());
      const uint32_t copy_looks = session->control.countdown;
      // At first own shares its array with x. Making it private leaves it the single holder, so
      // growing it can't disturb x, and x stays fit for comparison.
      Item own = x;
      array_private(own);
      // The address is taken after array_private, which may have moved own to a new array, and
      // before the call that is expected to keep it.
      const Storage* store = &own.as_array().store();
      // Picks the pairs that must grow in place: x is not mixed, y is a single item, and joining
      // y's class to x's leaves x's class as it was. 0.5 after ⍳5ₓ fails this, as the result turns
      // to floats. For float vectors and the other pairs just the equal outcome is demanded.
      const bool typed_alike = !store->is_mixed() && !y.is(Tag::Array) &&
                               numeric_class_join(storage_class_of(*store), element_class(y), false) ==
                                   storage_class_of(*store) && storage_class_of(*store) != NumericClass::Float;
      session->control.countdown = 1000;
      CallContext spare = ctx();
      // spare_left tells the call which argument it may use up. It points at own itself, so own
      // has to outlive the call, and the copying run above must not be given it.
      spare.spare_left = &own;
      const Result<Item> grown = primitive_catenate(own, y, std::nullopt, false, spare);
      EXPECT_EQ(describe(grown), describe(copy)) << what;
      EXPECT_EQ(session->control.countdown, copy_looks) << what;
      // grown is tested first because a failed result has no array to take an address from.
      if (typed_alike && grown && store->kind() != StorageKind::I64Sentinel) {
        EXPECT_EQ(&grown->as_array().store(), store) << what << ": not grown in its own store";
      }
    }
  // Interrupted between its blocks, the vector is cut back.
  Item own = eval("⍳3ₓ");
  array_private(own);
  const Item y = eval("40000⍴7ₓ");
  CallContext spare = ctx();
  spare.spare_left = &own;
  // With the flag raised and the countdown at 0, the very next look meets the interrupt. The 40000
  // elements of y make the append long enough to take such a look partway.
  session->control.interrupt->store(true);
  session->control.countdown = 0;
  const Result<Item> stopped = primitive_catenate(own, y, std::nullopt, false, spare);
  // The flag belongs to the session, so it is lowered before anything else is run or evaluated
  // there.
  session->control.interrupt->store(false);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(describe(own), "u8 <0ₓ 1ₓ 2ₓ>");
}

// X⍪Y over an array X of rank 2 or more that the evaluator gives up, held
// once: what the copy gives (kinds, shapes, errors, looks), the cells added
// in X's own store where their kind fits it. A look that meets an interrupt
// leaves X as it was.
TEST_F(Structural, CatenateFirstOverASpareArrayGivesWhatTheCopyGives) {
  // This local type hides the fixture's Case, since each row needs two sources and a flag in place
  // of one source and its expected text.
  struct Case {
    const char* x;
    const char* y;
    bool in_place;  // in X's own store
  };
  // Bytes can't hold 300 or 0.5, so those rows are not expected to stay in place. A y one rank
  // lower counts as a single cell, while 3 2 2⍴⍳4ₓ adds three cells at once. Rows with a wrong
  // length are here to compare the error text.
  const Case cases[] = {
      {"2 3⍴⍳6ₓ", "7ₓ 8ₓ 9ₓ", true},        {"2 3⍴⍳6ₓ", "2 3⍴300ₓ", false},   {"2 3⍴⍳6ₓ", "0.5 1 2", false},
      {"2 2⍴1=1", "1=1 0", true},           {"1 2⍴\"ab\"", "\"cd\"", true}, {"1 1⍴⊂⍳3", "⊂⍳2", false},
      {"1 2 2⍴⍳4ₓ", "2 2⍴⍳4ₓ", true},       {"1 2 2⍴⍳4ₓ", "3 2 2⍴⍳4ₓ", true}, {"2 3⍴⍳6ₓ", "1 2", false},
      {"2 3⍴⍳6ₓ", "2 2⍴1", false},          {"2 3⍴⍳6ₓ", "7ₓ", false},         {"2 3⍴⍳6ₓ", "0 3⍴0", false},
      {"20000 2⍴⍳7ₓ", "20000 2⍴5ₓ", true},  {"2 3⍴⍳6ₓ", R"(["a":1 "b":2 "c":3])", false}};
  const QuickRoads on(true);
  for (const auto& [xt, yt, in_place] : cases) {
    const Item x = eval(xt), y = eval(yt);
    const std::string what = std::string(xt) + " ⍪ " + yt;
    session->control.countdown = 1000;
    const Result<Item> copy = primitive_catenate(x, y, std::nullopt, true, ctx());
    const uint32_t copy_looks = session->control.countdown;
    Item own = x;
    array_private(own);
    const Storage* store = &own.as_array().store();
    session->control.countdown = 1000;
    CallContext spare = ctx();
    spare.spare_left = &own;
    const Result<Item> grown = primitive_catenate(own, y, std::nullopt, true, spare);
    EXPECT_EQ(describe(grown), describe(copy)) << what;
    EXPECT_EQ(session->control.countdown, copy_looks) << what;
    // A row marked false asks only for the same outcome as the copy and says nothing about where
    // the result is stored.
    if (in_place) {
      ASSERT_TRUE(grown) << what;
      EXPECT_EQ(&grown->as_array().store(), store) << what << ": not grown in its own store";
    }
  }
  // Interrupted between its blocks, the array is cut back.
  Item own = eval("2 2⍴⍳4ₓ");
  array_private(own);
  const Item y = eval("20000 2⍴7ₓ");
  CallContext spare = ctx();
  spare.spare_left = &own;
  session->control.interrupt->store(true);
  session->control.countdown = 0;
  const Result<Item> stopped = primitive_catenate(own, y, std::nullopt, true, spare);
  session->control.interrupt->store(false);
  EXPECT_FALSE(stopped);
  // The printed form includes the shape, so this also checks that the first axis is back at 2 and
  // not just that the old elements survive.
  EXPECT_EQ(describe(own), describe(eval("2 2⍴⍳4ₓ")));
}

// The copies of vectors as they lie (a take or drop within the vector, a
// catenation of two long ones) give what the general road gives, with as
// many looks for an interrupt; a deferred or mixed store, a fill or a count
// that is no integer goes the general road.
TEST_F(Structural, VectorCopiesGiveWhatTheGeneralRoadGives) {
  const char* ys[] = {"20000⍴1=1 0 0", "20000⍴⍳200ₓ",  "20000⍴300ₓ+⍳5ₓ", "20000⍴100000ₓ+⍳5ₓ",
                      "20000⍴1000000000000ₓ 3ₓ", "20000⍴0.5 1.5", "20000⍴1J2 3", "20000⍴\"abc\"",
                      "20000⍴1ₓ ∞", "⍋20000⍴3 1 2", "20000⍴(1 2)3", "16384⍴⍳7ₓ", "1 2 3", "'a'"};
  // The counts sit on both sides of the length 20000: 20000 takes everything, 20001 and ¯20001
  // reach one past either end and need a fill. The last two are a Boolean and a fraction. For the
  // short arguments at the end of ys, most of these overrun by far.
  const char* counts[] = {"5", "¯5", "17000", "¯19000", "20000", "20001", "¯20001", "0", "3ₓ", "(1=1)", "2.5"};
  // Runs op with the quick roads on and then off, and files each outcome under the bool as index,
  // so got[1] is the quick road and got[0] the general one. It returns whether text and looks
  // agree, with the general text for the failure message.
  const auto both = [&](auto op) {
    std::string got[2];
    uint32_t looks[2];
    for (const bool on : {true, false}) {
      // The setting is tied to this object's scope, so it must be declared inside the loop and
      // before op runs.
      const QuickRoads roads(on);
      session->control.countdown = 1000;
      got[on] = describe(op());
      looks[on] = session->control.countdown;
    }
    return std::pair{got[1] == got[0] && looks[1] == looks[0], got[0]};
  };
  for (const char* yt : ys) {
    const Item y = eval(yt);
    for (const char* ct : counts) {
      const Item c = eval(ct);
      for (const bool take : {true, false}) {
        const auto [same, general] = both([&] { return primitive_take_drop(take, c, y, std::nullopt, ctx()); });
        EXPECT_TRUE(same) << ct << (take ? "↑" : "↓") << yt << " = " << general.substr(0, 60);
      }
    }
    for (const char* xt : ys) {
      const Item x = eval(xt);
      const auto [same, general] = both([&] { return primitive_catenate(x, y, std::nullopt, false, ctx()); });
      EXPECT_TRUE(same) << xt << " , " << yt << " = " << general.substr(0, 60);
    }
  }
  // A copy interrupted stops with the general road's error.
  const Item y = eval("100000⍴⍳200ₓ"), n = eval("90000");
  session->control.interrupt->store(true);
  session->control.countdown = 0;
  const Result<Item> taken = primitive_take_drop(true, n, y, std::nullopt, ctx());
  // The countdown is set to 0 again because the take before it may have wound it up, and the join
  // must meet the raised flag at its first look too.
  session->control.countdown = 0;
  const Result<Item> joined = primitive_catenate(y, y, std::nullopt, false, ctx());
  session->control.interrupt->store(false);
  EXPECT_FALSE(taken);
  EXPECT_FALSE(joined);
}

TEST_F(Structural, Catenate) {
  // A single item is repeated along the other axes: 9 joined to a 2 by 3 matrix adds a column with
  // , and a row with ⍪. A vector may stand for a missing row or column, but ranks two apart are
  // refused. In the last row the message is that of ⍴, which fails before the comma has an
  // argument.
  const Case cases[] = {
      {"1 2 3,4", "f64 <1 2 3 4>"},
      {"0,⍬", "f64 <0>"},
      {"⍬,⍬", "f64 <>"},
      {"1,2", "f64 <1 2>"},
      {"1⍪2", "f64 <1 2>"},
      {"(2 3⍴⍳6),9", "f64 2,4,:<0 1 2 9 3 4 5 9>"},
      {"9⍪2 3⍴⍳6", "f64 3,3,:<9 9 9 0 1 2 3 4 5>"},
      {"(2 3⍴⍳6)⍪10 11 12", "f64 3,3,:<0 1 2 3 4 5 10 11 12>"},
      {"(2 3⍴⍳6),7 8", "f64 2,4,:<0 1 2 7 3 4 5 8>"},
      {"(2 2⍴⍳4),2 2⍴4+⍳4", "f64 2,4,:<0 1 4 5 2 3 6 7>"},
      {"(2 2⍴⍳4)⍪2 2⍴4+⍳4", "f64 4,2,:<0 1 2 3 4 5 6 7>"},
      {"(0 3⍴0)⍪1 2 3", "f64 1,3,:<1 2 3>"},
      {"(2 0⍴0),2 1⍴5", "f64 2,1,:<5 5>"},
      {"(⍳3ₓ),⍳300ₓ", "i16"},
      {"(⍳3ₓ),2.5", "f64 <0 1 2 2.5>"},
      // Columns of kinds side by side.
      {"(⍪2⍴1ₓ),⍪2⍴300ₓ", "i16 2,2,:<1ₓ 300ₓ 1ₓ 300ₓ>"},
      {"(⍪2⍴1=1),⍪2⍴2ₓ", "u8 2,2,:<1ₓ 2ₓ 1ₓ 2ₓ>"},
      {"(⍪2⍴1ₓ),⍪2⍴0.5", "f64 2,2,:<1 0.5 1 0.5>"},
      {"(⍪\"ab\"),⍪1 2", "mixed 2,2,:<'a' 1 'b' 2>"},
      {"\"ab\",'c'", "char <'a' 'b' 'c'>"},
      {"1 2,'a'", "mixed <1 2 'a'>"},
      {"(2 3⍴⍳6),1 2 3", "LENGTH catenate frames differ"},
      {"(2 3⍴⍳6)⍪1 2", "LENGTH catenate frames differ"},
      {"(2 2⍴1),2 2 2 2⍴1", "RANK catenate ranks differ by more than one"},
      {"1 2,2 2 2⍴1", "RANK catenate ranks differ by more than one"},
      {"1,100000 100000⍴0", "LIMIT shape exceeds array limits"},
  };
  for (const Case& c : cases) {
    std::string got = run(c.source);
    // The joined vector has 303 elements, so only its kind is compared: 299 doesn't fit u8, and
    // the result must widen to i16.
    if (std::string_view(c.expected) == "i16") got = got.substr(0, 3);
    EXPECT_EQ(got, c.expected) << c.source;
  }
}

TEST_F(Structural, CatenateAlongAnAxis) {
  Item a = eval("2 2⍴⍳4"), b = eval("2 2⍴4+⍳4");
  // The axis given here overrules the flag after it, which otherwise picks the first axis when
  // true and the last when false. The two calls set them against each other on purpose.
  EXPECT_EQ(describe(primitive_catenate(a, b, 0, false, ctx())), "f64 4,2,:<0 1 2 3 4 5 6 7>");
  EXPECT_EQ(describe(primitive_catenate(a, b, 1, true, ctx())), "f64 2,4,:<0 1 4 5 2 3 6 7>");
  EXPECT_EQ(describe(primitive_catenate(a, b, 2, false, ctx())), "DOMAIN catenate axis is outside result rank");
  // A vector one rank short gains its length-1 axis where the axis says.
  EXPECT_EQ(describe(primitive_catenate(a, eval("8 9"), 1, false, ctx())), "f64 2,3,:<0 1 8 2 3 9>");
  EXPECT_EQ(describe(primitive_catenate(eval("8 9"), a, 0, false, ctx())), "f64 3,2,:<8 9 0 1 2 3>");
  // Two scalars join into a vector, so the result has rank 1: axis 0 exists, and axis 1 in the
  // next call is already outside.
  EXPECT_EQ(describe(primitive_catenate(eval("7"), eval("8"), 0, false, ctx())), "f64 <7 8>");
  EXPECT_EQ(describe(primitive_catenate(eval("7"), eval("8"), 1, false, ctx())),
            "DOMAIN catenate axis is outside result rank");
}

// Two plain vectors or scalars of one element type take a short road: it
// must give what the general road gives the same elements as rows of a
// matrix (kind, values, prototype), and leave every other pair to it.
TEST_F(Structural, CatenateOfPlainVectorsMatchesTheGeneralRoad) {
  const std::pair<const char*, const char*> pairs[] = {
      {"\"ab\"", "\"cde\""}, {"'a'", "\"bc\""},   {"\"ab\"", "'c'"},    {"1.5 2", "3.25"},  {"0 1 1", "1 0"},
      {"⍳3", "7 8"},         {"1000 2000", "3"},  {"0J1 2", "3J4"},     {"\"ab\"", "1 2"}, {"1 2", "1.5"},
      {"\"\"", "\"ab\""},    {"⍬", "⍬"},          {"⊂\"ab\"", "'c'"},   {"1 0", "2 3"},     {"\"ab\"", "⊂\"cd\""},
  };
  // Lays a vector out as a 1 by n matrix, with a scalar as 1 by 1. At rank 2 the join along axis 1
  // can't take the short road for plain vectors, yet it puts the same elements in the same order.
  auto as_row = [](const Item& v) {
    const uint64_t n = value_rank(v) == 0 ? 1 : value_count(v);
    return value_reshaped(v, Dims{1, n}).value();
  };
  for (const auto& [left, right] : pairs) {
    const Item x = eval(left), y = eval(right);
    Result<Item> rows = primitive_catenate(as_row(x), as_row(y), 1, false, ctx());
    ASSERT_TRUE(rows.has_value()) << left << "," << right;
    const Item want = value_reshaped(*rows, Dims{value_count(*rows)}).value();
    EXPECT_EQ(describe(primitive_catenate(x, y, std::nullopt, false, ctx())), describe(want)) << left << "," << right;
    // A vector has a single axis, so joining along the first must give the same as joining along
    // the last.
    EXPECT_EQ(describe(primitive_catenate(x, y, 0, true, ctx())), describe(want)) << left << "⍪" << right;
  }
}

TEST_F(Structural, CatenateJoinsKeys) {
  auto cat = [&](const Item& x, const Item& y) { return primitive_catenate(x, y, std::nullopt, false, ctx()); };
  Item ab = keyed("1 2", {{"a", "b"}}), bc = keyed("3 4", {{"b", "c"}}), cd = keyed("3 4", {{"c", "d"}});
  // Both sides hold the key b. Joined, it would name two positions of one axis, so the call fails
  // and drops neither.
  EXPECT_EQ(describe(cat(ab, bc)), "DOMAIN catenate has duplicate axis keys");
  Result<Item> r = cat(ab, cd);
  ASSERT_TRUE(r);
  EXPECT_EQ(describe(*r), "f64 <1 2 3 4>");
  EXPECT_EQ(keys_text(*r, 0), "a b c d");
  r = cat(eval("5 6"), cd);
  ASSERT_TRUE(r);
  // Once one side has keys the result has them too, and the positions from the other side are left
  // without a key, printed as "-".
  EXPECT_EQ(keys_text(*r, 0), "- - c d");
  r = cat(ab, eval("9"));
  ASSERT_TRUE(r);
  EXPECT_EQ(keys_text(*r, 0), "a b -");

  // Rows keyed in another order follow the first argument's keys.
  Item m1 = keyed("2 2⍴1 2 3 4", {{"x", "y"}, {}}), m2 = keyed("2 1⍴20 10", {{"y", "x"}, {}});
  r = cat(m1, m2);
  ASSERT_TRUE(r);
  // The rows of m2 are y with 20 and x with 10. Put into the order x y they become 10 and 20,
  // which is why 10 ends the first row.
  EXPECT_EQ(describe(*r), "f64 2,3,:<1 2 10 3 4 20>");
  EXPECT_EQ(keys_text(*r, 0), "x y");
  // Aligning needs the same set of keys on both sides, and z has no partner among x and y.
  EXPECT_EQ(describe(cat(m1, keyed("2 1⍴5 6", {{"x", "z"}, {}}))), "LENGTH catenate axis keys differ");
  // The keys of an unkeyed side come from the other.
  r = cat(eval("2 1⍴7 8"), m1);
  ASSERT_TRUE(r);
  EXPECT_EQ(keys_text(*r, 0), "x y");
}

TEST_F(Structural, CatenateNamesAndRenderer) {
  auto cat = [&](const Item& x, const Item& y) { return primitive_catenate(x, y, std::nullopt, true, ctx()); };
  Item rc = named(eval("1 2⍴1 2"), {"row", "col"});
  EXPECT_EQ(names_text(*cat(rc, named(eval("1 2⍴3 4"), {"row", "col"}))), "row col");
  // Names that disagree leave the axis unnamed, as row against line does here, while col agrees
  // and stays. A side without names, in the next call, doesn't disagree with anything.
  EXPECT_EQ(names_text(*cat(rc, named(eval("1 2⍴3 4"), {"line", "col"}))), "- col");
  EXPECT_EQ(names_text(*cat(rc, eval("1 2⍴3 4"))), "row col");

  Ref<FunctionValue> plus = function("+"), minus = function("-");
  auto shown = [&](const char* text, const Ref<FunctionValue>& f) {
    return value_axis_info_update(eval(text), f).value();
  };
  // The axis information can be null when an array has no names, keys or renderer, so it is tested
  // before the renderer is read.
  auto renderer = [](const Result<Item>& r) -> bool {
    const AxisInfo* info = r->as_array().axis_info();
    return info && info->renderer;
  };
  EXPECT_TRUE(renderer(cat(shown("1 2", plus), eval("3"))));
  EXPECT_TRUE(renderer(cat(eval("3"), shown("1 2", plus))));
  EXPECT_TRUE(renderer(cat(shown("1 2", plus), shown("3", plus))));
  // A renderer survives when just one side has it or both share it. Two different ones cancel, as
  // neither can speak for the whole result.
  EXPECT_FALSE(renderer(cat(shown("1 2", plus), shown("3", minus))));
}

TEST_F(Structural, AppendPlan) {
  // The answer has three levels: an error when the join is wrong, an empty optional when no append
  // plan applies, and otherwise a plan with the addition made ready, the new shape and any keys.
  // That is why the checks below test both p and *p.
  auto plan = [&](const Item& a, const Item& b, bool first) { return catenate_keyed_axes(a, b, first, ctx()); };
  Result<std::optional<AppendPlan>> p = plan(eval("1 2"), eval("3"), false);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ(describe((*p)->addition), "f64 <3>");
  EXPECT_EQ((*p)->dims, (Dims{3}));
  EXPECT_FALSE((*p)->keys);

  // Rows join a matrix only through ⍪, aligned to its column keys.
  Item m = keyed("1 2⍴1 2", {{}, {"p", "q"}});
  p = plan(m, keyed("2 1", {{"q", "p"}}), true);
  ASSERT_TRUE(p && *p);
  // The addition arrives as q 2, p 1. It is put into the column order p q, giving 1 2, and shaped
  // as a 1 by 2 row, ready to follow the target's only row.
  EXPECT_EQ(describe((*p)->addition), "f64 1,2,:<1 2>");
  EXPECT_EQ((*p)->dims, (Dims{2, 2}));
  EXPECT_TRUE(plan(m, eval("3 4"), false) && !*plan(m, eval("3 4"), false));
  EXPECT_EQ(plan(m, eval("3 4 5"), true).error().message, "catenate frames differ");

  Item ab = keyed("1 2", {{"a", "b"}});
  p = plan(ab, eval("3"), false);
  ASSERT_TRUE(p && *p && (*p)->keys);
  // The target has keys and the addition has none, so the plan carries a list whose single entry
  // is empty. For 1 2 and 3 at the top, where neither side is keyed, there is no list at all.
  EXPECT_EQ((*p)->keys->size(), 1u);
  EXPECT_FALSE((*p)->keys->front());
  EXPECT_EQ(describe_error(plan(ab, keyed(",3", {{"b"}}), false).error()), "DOMAIN catenate has duplicate axis keys");

  // Not applicable: a higher-ranked addition, two empty arrays, a scalar target.
  EXPECT_FALSE(*plan(eval("1 2"), eval("2 2⍴1"), false));
  EXPECT_FALSE(*plan(eval("⍬"), eval("⍬"), false));
  EXPECT_FALSE(*plan(eval("1"), eval("2"), false));
}

TEST_F(Structural, AssembleFromViews) {
  Item y = eval("2 3⍴⍳6ₓ");
  // Invalid table entries read the fill; the kind is the source's.
  IndexView::Table t;
  // Each entry is a validity mark followed by an offset. The second entry is invalid although its
  // offset 0 lies within the source, so the mark decides and not the range.
  t.entries = {{1, 3}, {0, 0}};
  std::vector<IndexView> views{IndexView{std::move(t)}, IndexView{IndexView::Linear{0, 3, 1}}};
  // The offsets of the views are added. Row 0 starts at 3 and the linear view steps 0 1 2, reading
  // 3 4 5; row 1 is invalid and filled with zeros throughout.
  EXPECT_EQ(describe(assemble_from_views(y, Shape(Dims{2, 3}), views, ctx())), "u8 2,3,:<3ₓ 4ₓ 5ₓ 0ₓ 0ₓ 0ₓ>");
  // An empty result reads nothing, so its views may point anywhere.
  std::vector<IndexView> nowhere{IndexView{IndexView::Linear{999, 0, 1}}};
  EXPECT_EQ(describe(assemble_from_views(eval("\"ab\" 3"), Shape(Dims{0}), nowhere, ctx())), "mixed <>");
  std::vector<IndexView> none;
  EXPECT_EQ(describe(assemble_from_views(eval("7"), Shape(), none, ctx())), "7");
  // With step 0 both views keep reading element 0, so no offset is at fault. The refusal comes
  // from the 10^10 elements of the result.
  std::vector<IndexView> huge(2, IndexView{IndexView::Linear{0, 100000, 0}});
  EXPECT_EQ(describe(assemble_from_views(eval("7"), Shape(Dims{100000, 100000}), huge, ctx())),
            "LIMIT result exceeds array limits");
  // Mixed sources go item by item, with the source's fill.
  IndexView::Table mixed;
  mixed.entries = {{1, 1}, {0, 0}};
  std::vector<IndexView> mv{IndexView{std::move(mixed)}};
  // The fill follows the first item of the source, \"ab\", and is therefore two spaces and not a
  // zero.
  EXPECT_EQ(describe(assemble_from_views(eval("\"ab\" 3"), Shape(Dims{2}), mv, ctx())), "mixed <3 char <' ' ' '>>");
}

TEST(StructuralHelpers, StridesAndOffsets) {
  EXPECT_EQ(row_major_strides(Dims{5}), (std::vector<uint64_t>{1}));
  // Each stride is the product of the lengths after its axis: 3*4 = 12, then 4, then 1.
  EXPECT_EQ(row_major_strides(Dims{2, 3, 4}), (std::vector<uint64_t>{12, 4, 1}));
  EXPECT_TRUE(row_major_strides(Dims{}).empty());

  const WindowPlacement centred[] = {{3, 1, true}, {3, 1, true}};
  const uint64_t counts[] = {2, 3};
  // Position 5 in a grid of 2 by 3 is row 1, column 2. A centred window of three starts one before
  // its point, so the offsets are 1-1 = 0 and 2-1 = 1.
  EXPECT_EQ(window_offsets(centred, counts, 5), (std::vector<int64_t>{0, 1}));
  const WindowPlacement stepped[] = {{2, 2, false}, {4, 3, true}};
  // Position 4 is row 1, column 1. The first window isn't centred and starts at 1*2 = 2. The
  // second has the even size 4 and starts one before its point, not two: 1*3-1 = 2.
  EXPECT_EQ(window_offsets(stepped, counts, 4), (std::vector<int64_t>{2, 2}));
}

TEST(StructuralHelpers, PositionsToArray) {
  // The only position stored is 0, so the kind can follow nothing but the bound. The bound is
  // exclusive: 256 allows positions up to 255, which still fit u8.
  auto make = [](uint64_t bound) {
    Buf<int64_t> b;
    b.grow(1)[0] = 0;
    return kind_of(positions_to_array({1}, std::move(b), bound)->as_array());
  };
  EXPECT_EQ(make(256), "u8");
  EXPECT_EQ(make(257), "i16");
  EXPECT_EQ(make(32768), "i16");
  EXPECT_EQ(make(32769), "i32");
  // The shift is done on uint64_t because 1 shifted by 31 as an int would be negative and turn
  // into a huge bound.
  EXPECT_EQ(make(uint64_t(1) << 31), "i32");
  EXPECT_EQ(make((uint64_t(1) << 31) + 1), "i64");
}

TEST(CharacterArithmetic, Table) {
  const Item a = Item::character(U'a'), b = Item::character(U'b');
  struct Row {
    // 0 adds and 1 subtracts. An offset may stand on either side of an addition, but a number
    // minus a character is refused. The difference of two characters is an exact integer.
    uint8_t variant;
    Item x, y;
    // Asks for the fill of the result's type, a space or 0ₓ, in place of its value. The checks
    // still run first: a plus ¯98 fails even here.
    bool prototype;
    const char* expected;
  };
  // The letter a is 97, so taking 98 away falls below zero. 0xD7FF plus 1 and 0xE000 minus 1 land
  // among the surrogates, and 0x10FFFF is the last code point. The INT64_MAX and INT64_MIN rows
  // must give the same error, although adding or negating them in 64 bits would overflow. 1+1e-15
  // still counts as 1, while 1.5 doesn't.
  const Row rows[] = {
      {0, a, Item::real(1), false, "'b'"},
      {0, Item::integer(1), a, false, "'b'"},
      {1, b, Item::integer(1), false, "'a'"},
      {1, b, a, false, "1ₓ"},
      {1, a, b, false, "¯1ₓ"},
      {0, a, Item::real(1 + 1e-15), false, "'b'"},
      {0, a, Item::boolean(true), false, "'b'"},
      {1, Item::integer(1), a, false, "unsupported character arithmetic"},
      {0, a, b, false, "unsupported character arithmetic"},
      {0, a, Item::real(1.5), false, "character offset must be a finite real integer"},
      {0, a, Item::real(INFINITY), false, "character offset must be a finite real integer"},
      {0, a, Item::complex(1, 1), false, "character offset must be a finite real integer"},
      {1, a, Item::integer(98), false, "character result is not a Unicode scalar value"},
      {0, Item::character(0xD7FF), Item::integer(1), false, "character result is not a Unicode scalar value"},
      {1, Item::character(0xE000), Item::integer(1), false, "character result is not a Unicode scalar value"},
      {0, Item::character(0x10FFFE), Item::integer(1), false, "'\U0010FFFF'"},
      {0, Item::character(0x10FFFF), Item::integer(1), false, "character result is not a Unicode scalar value"},
      {0, a, Item::integer(INT64_MAX), false, "character result is not a Unicode scalar value"},
      {1, a, Item::integer(INT64_MIN), false, "character result is not a Unicode scalar value"},
      {0, a, Item::integer(1), true, "' '"},
      {1, b, a, true, "0ₓ"},
      {0, a, Item::integer(-98), true, "character result is not a Unicode scalar value"},
  };
  for (const Row& r : rows) {
    MsgResult<Item> got = primitive_character_arithmetic(r.variant, r.x, r.y, r.prototype);
    EXPECT_EQ(got ? describe(*got) : std::string(got.error()), r.expected)
        << describe(r.x) << " " << int(r.variant) << " " << describe(r.y);
  }
}

TEST_F(Structural, SmallArgumentHelpers) {
  Item v = keyed("10 20 30", {{"a", "-", "c"}});
  EXPECT_EQ(describe(position_label(v, 0, 0)), "char <'a'>");
  EXPECT_EQ(describe(position_label(v, 0, 1)), "1ₓ");
  EXPECT_EQ(describe(position_label(eval("10 20"), 0, 1)), "1ₓ");
  // A position without a key is labelled by its own index, and an index above INT64_MAX has to
  // come out as a large positive integer, not as ¯1.
  EXPECT_EQ(number_text(position_label(eval("10 20"), 0, UINT64_MAX)), "18446744073709551615ₓ");

  auto as_real = [](const Item& it) -> Result<double> { return item_as_real(it, SourceSpan{0, 0}); };
  // The matrix comes back as one flat vector in row order, each element passed through the given
  // conversion.
  Result<std::vector<double>> m = expect_numeric_matrix(eval("2 2⍴1 2 3 4"), as_real, ctx());
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::vector<double>{1, 2, 3, 4}));
  // Text is turned away with a message of its own. For the mixed vector in the next check only the
  // error's code is fixed, not its wording.
  EXPECT_EQ(expect_numeric_matrix(eval("\"ab\""), as_real, ctx()).error().message, "expected numeric elements");
  EXPECT_EQ(expect_numeric_matrix(eval("1 'a'"), as_real, ctx()).error().kind.code(), ErrorCode::Domain);
}

}  // namespace
}  // namespace kavrel
