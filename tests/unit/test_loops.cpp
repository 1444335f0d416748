// The collection loops of the numeric functions, the structural primitives,
// the data formats, the display and the plots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "array/kernels/kernels.hpp"
#include "execution/control.hpp"
#include "items.hpp"
#include "pervasive/loops_formats.hpp"
#include "pervasive/loops_numeric.hpp"
#include "pervasive/loops_structural.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

using namespace test;

template <class T>
std::vector<T> vec_of(const Buf<T>& b) {
  return std::vector<T>(b.begin(), b.end());
}

Item booleans(std::vector<uint8_t> xs) {
  Buf<uint8_t> b(xs.size());
  for (uint8_t x : xs) b.push_back(x);
  Dims d{b.size()};
  return array_item_new(std::move(d), Storage::booleans(std::move(b)));
}

void expect_items(const std::vector<Item>& got, const std::vector<Item>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same_item(got[i], want[i]))
        << "at " << i << ": " << item_debug(got[i]) << " vs " << item_debug(want[i]);
}

// ---- Inner-product result cells ----

TEST(ConcatResults, CellsJoinInOrderScalarsCountingOne) {
  std::vector<Item> bools{B(true), booleans({0, 1, 1}), booleans({}), B(false)};
  EXPECT_EQ(vec_of(concat_bool_results(bools)), (std::vector<uint8_t>{1, 0, 1, 1, 0}));

  std::vector<Item> floats{F(1.5), typed<double>({-0.0, NaN}), typed<double>({})};
  Buf<double> f = concat_float_results(floats);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], 1.5);
  EXPECT_TRUE(same_double(f[1], -0.0));
  EXPECT_TRUE(std::isnan(f[2]));

  std::vector<Item> cplx{Z(1, 2), typed<double>({3.0}), typed<Complex>({}), typed<int32_t>({-4}), B(true)};
  Buf<Complex> z = concat_complex_results(cplx);
  ASSERT_EQ(z.size(), 4u);
  const double want[4][2] = {{1, 2}, {3, 0}, {-4, 0}, {1, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(z[i].re, want[i][0]);
    EXPECT_EQ(z[i].im, want[i][1]);
  }
}

TEST(ConcatResults, IntegerViewsWidenedAtEveryWidth) {
  Item u8 = typed<uint8_t>({255, 0}), i16 = typed<int16_t>({-32768}), i32 = typed<int32_t>({-5, 70000});
  Item i64 = typed<int64_t>({INT64_MIN + 2}), b = booleans({1, 0}), s = I(-7), none = typed<int32_t>({});
  std::vector<TypedView> views{value_typed_view(u8),  value_typed_view(i16), value_typed_view(none),
                               value_typed_view(i32), value_typed_view(i64), value_typed_view(b),
                               value_typed_view(s)};
  EXPECT_EQ(vec_of(concat_int_results(views)),
            (std::vector<int64_t>{255, 0, -32768, -5, 70000, INT64_MIN + 2, 1, 0, -7}));
}

TEST(ConcatResults, CellOfTheWrongKindIsAnInternalFault) {
  std::vector<Item> chars{F(1), typed<char32_t>({U'a'})};
  EXPECT_THROW(concat_float_results(chars), InternalFault);
  EXPECT_THROW(concat_bool_results(std::vector<Item>{I(1)}), InternalFault);
  EXPECT_THROW(concat_complex_results(chars), InternalFault);
  Item f = typed<double>({1.0});
  EXPECT_THROW(concat_int_results(std::vector<TypedView>{value_typed_view(f)}), InternalFault);
  // Infinity codes read as integers would turn ∞ into a finite number.
  Item inf = typed<int64_t>({1, I64_MAX}, true);
  EXPECT_THROW(concat_int_results(std::vector<TypedView>{value_typed_view(inf)}), InternalFault);
}

TEST(CellItemsAsFloats, AllOrNothing) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::optional<std::vector<double>> want;
  } cases[] = {
      {"numbers", {I(3), B(true), F(2.5)}, std::vector<double>{3, 1, 2.5}},
      {"empty", {}, std::vector<double>{}},
      {"complex", {I(1), Z(1, 1)}, std::nullopt},
      {"character last", {I(1), F(2), C(U'a')}, std::nullopt},
      {"vector", {I(1), vec({I(1), I(2)})}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Buf<double>> got = cell_items_as_floats(c.items);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(vec_of(*got), *c.want) << c.name;
    }
  }
}

// ---- Matrix results ----

TEST(ComplexEntry, ZeroImaginaryOfEitherSignGivesAFloat) {
  struct Case {
    Complex z;
    Item want;
  } cases[] = {
      {{3, 0.0}, F(3)},         {{3, -0.0}, F(3)},           {{-0.0, 0.0}, F(-0.0)},
      {{NaN, 0.0}, F(NaN)},     {{3, NaN}, Z(3, NaN)},       {{1, 2}, Z(1, 2)},
      {{0, -1e-300}, Z(0, -1e-300)},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(same_item(complex_entry_item(c.z), c.want)) << c.z.re << "," << c.z.im;
}

TEST(MatrixItems, StridedViewsReadRowByRow) {
  // A 3 × 2 matrix stored row-major: element (i, j) at 2i + j.
  std::vector<Complex> d{{1, 0}, {2, 5}, {3, -0.0}, {4, 0}, {5, NaN}, {6, 1}};
  MatrixView<Complex> rows{d, 3, 2, 2, 1};
  expect_items(complex_matrix_items(rows), {F(1), Z(2, 5), F(3), F(4), Z(5, NaN), Z(6, 1)});
  expect_items(complex_column_items(rows, 1, 1, 3), {F(4), Z(6, 1)});
  expect_items(complex_column_items(rows, 0, 2, 2), {});
  // The same data read as its 2 × 3 transpose.
  MatrixView<Complex> cols{d, 2, 3, 1, 2};
  expect_items(complex_matrix_items(cols), {F(1), F(3), Z(5, NaN), Z(2, 5), F(4), Z(6, 1)});

  std::vector<double> r{1, 2, 3, 4, 5, 6};
  expect_items(real_matrix_items(MatrixView<double>{r, 2, 3, 1, 2}), {F(1), F(3), F(5), F(2), F(4), F(6)});
  expect_items(real_matrix_items(MatrixView<double>{r, 0, 3, 3, 1}), {});
}

TEST(MatrixItems, DivideResultIsStoredByColumns) {
  // 2 × 2 with a column stride of 3 (one padding entry per column).
  std::vector<Complex> d{{1, 0}, {2, 0}, {99, 99}, {3, 1}, {4, -0.0}};
  expect_items(divide_result_items(d, 2, 2, 3), {F(1), Z(3, 1), F(2), F(4)});
}

TEST(MatrixItems, PositionsOutsideTheViewAreInternalFaults) {
  std::vector<Complex> d{{1, 0}, {2, 0}, {3, 0}};
  EXPECT_THROW(complex_matrix_items(MatrixView<Complex>{d, 2, 2, 2, 1}), InternalFault);  // data too short
  EXPECT_THROW(complex_column_items(MatrixView<Complex>{d, 3, 1, 1, 1}, 1, 0, 1), InternalFault);
  EXPECT_THROW(complex_column_items(MatrixView<Complex>{d, 3, 1, 1, 1}, 0, 2, 4), InternalFault);
  EXPECT_THROW(divide_result_items(d, 2, 2, 2), InternalFault);
}

// ---- Exact normal equations ----

ExactMatrix exact(size_t rows, size_t cols, std::vector<Rational> xs) { return ExactMatrix{std::move(xs), rows, cols}; }

Rational q(int64_t n, int64_t d = 1) { return Rational::from_i64_pair(n, d); }

void expect_rationals(const std::vector<Rational>& got, const std::vector<Rational>& want, const char* name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(got[i] == want[i]) << name << " at " << i << ": " << got[i].to_text() << " vs " << want[i].to_text();
}

TEST(ExactNormalEquations, GramMatrixIsExact) {
  ExactMatrix a = exact(3, 2, {q(1), q(2), q(3), q(4), q(5), q(6)});
  expect_rationals(exact_gram_entries(a), {q(35), q(44), q(44), q(56)}, "integers");
  // Three ninths make exactly one third, which no float sum gives.
  ExactMatrix t = exact(3, 1, {q(1, 3), q(-1, 3), q(1, 3)});
  expect_rationals(exact_gram_entries(t), {q(1, 3)}, "thirds");
  expect_rationals(exact_gram_entries(exact(0, 2, {})), {q(0), q(0), q(0), q(0)}, "no rows");
}

TEST(ExactNormalEquations, RightSideByShapeAndOperand) {
  ExactMatrix tall = exact(3, 2, {q(1), q(2), q(3), q(4), q(5), q(6)});
  ExactMatrix sq = exact(2, 2, {q(1), q(2), q(3), q(4)});
  ExactMatrix b3 = exact(3, 1, {q(1), q(1), q(1, 2)});
  ExactMatrix b2 = exact(2, 2, {q(7), q(8), q(9), q(10)});
  struct Case {
    const char* name;
    const ExactMatrix* a;
    const ExactMatrix* b;
    std::vector<Rational> want;
  } cases[] = {
      {"tall inverse: Aᵀ", &tall, nullptr, {q(1), q(3), q(5), q(2), q(4), q(6)}},
      {"square inverse: I", &sq, nullptr, {q(1), q(0), q(0), q(1)}},
      {"square with B: B", &sq, &b2, {q(7), q(8), q(9), q(10)}},
      {"tall with B: AᵀB", &tall, &b3, {q(13, 2), q(9)}},
  };
  for (const Case& c : cases) expect_rationals(exact_normal_rhs_entries(*c.a, c.b), c.want, c.name);
  EXPECT_THROW(exact_normal_rhs_entries(tall, &b2), InternalFault);
}

// ---- Factors and primes ----

TEST(Factors, PrimesRepeatedByMultiplicity) {
  std::vector<std::pair<BigInt, uint64_t>> twelve{{BigInt(2), 2}, {BigInt(3), 1}, {BigInt(7), 0}};
  expect_items(factor_items(twelve), {I(2), I(2), I(3)});
  EXPECT_TRUE(factor_items(std::vector<std::pair<BigInt, uint64_t>>{}).empty());

  // Beyond 64 bits the prime stays exact.
  BigInt big = BigInt::from_u64(UINT64_MAX) + BigInt(14);
  std::vector<std::pair<BigInt, uint64_t>> large{{BigInt(5), 1}, {big, 2}};
  std::vector<Item> got = factor_items(large);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(same_item(got[0], I(5)));
  for (size_t i : {1, 2}) {
    ASSERT_TRUE(got[i].is(Tag::Rational));
    EXPECT_TRUE(got[i].as_rational() == Rational(big));
  }
}

TEST(Sieve, FlagBitZeroSelects) {
  const uint8_t flags[] = {0, 1, 1, 0, 2, 3, 0xFF};
  EXPECT_EQ(vec_of(sieve_primes(flags, 100)), (std::vector<int64_t>{101, 102, 105, 106}));
  EXPECT_EQ(vec_of(sieve_primes(std::span<const uint8_t>(flags, 3), 0)), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(sieve_primes({}, 7).empty());
}

// ---- Random draws ----

Buf<int64_t> bounds_of(std::vector<int64_t> xs) {
  Buf<int64_t> b(xs.size());
  for (int64_t x : xs) b.push_back(x);
  return b;
}

TEST(RollDraws, EachBoundReplacedInPlaceByItsDraw) {
  std::vector<uint64_t> asked;
  auto top = [&](uint64_t n) {
    asked.push_back(n);
    return n - 1;
  };
  Buf<int64_t> in = bounds_of({1, 6, INT64_MAX});
  const int64_t* storage = in.data();
  Buf<int64_t> out = roll_draws_generator(std::move(in), top);
  EXPECT_EQ(out.data(), storage);
  EXPECT_EQ(vec_of(out), (std::vector<int64_t>{0, 5, INT64_MAX - 1}));
  EXPECT_EQ(asked, (std::vector<uint64_t>{1, 6, uint64_t(INT64_MAX)}));

  auto zero = [](uint64_t) { return uint64_t(0); };
  EXPECT_EQ(vec_of(roll_draws_session(bounds_of({3, 3}), zero)), (std::vector<int64_t>{0, 0}));
  EXPECT_TRUE(roll_draws_session(bounds_of({}), zero).empty());
}

TEST(RollDraws, CallerFaultsAreInternal) {
  auto zero = [](uint64_t) { return uint64_t(0); };
  EXPECT_THROW(roll_draws_session(bounds_of({2, 0}), zero), InternalFault);
  auto past = [](uint64_t n) { return n; };
  EXPECT_THROW(roll_draws_generator(bounds_of({2}), past), InternalFault);
}

struct SampleDraws : ::testing::Test {
  EvalControl control;
  SourceSpan span{source_new("<test>", "x"), 0, 1};
  InterruptFlag flag = make_interrupt_flag();
  void SetUp() override {
    RunOptions o;
    o.interrupt = flag;
    begin_execution(control, std::move(o));
  }
};

TEST_F(SampleDraws, DrawsInOrderAndNoneForZero) {
  double next = 0;
  auto sample = [&] { return next += 0.5; };
  Result<Buf<double>> r = sample_draws(4, sample, control, span);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(vec_of(*r), (std::vector<double>{0.5, 1.0, 1.5, 2.0}));

  flag->store(true);  // zero draws make no check, so a set flag goes unseen
  int calls = 0;
  auto counted = [&] { return double(++calls); };
  Result<Buf<double>> none = sample_draws(0, counted, control, span);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(SampleDraws, InterruptBeforeTheFirstDraw) {
  flag->store(true);
  int calls = 0;
  auto counted = [&] { return double(++calls); };
  expect_error(sample_draws(5, counted, control, span), ErrorCode::Interrupt, "evaluation interrupted");
  EXPECT_EQ(calls, 0);
}

TEST_F(SampleDraws, InterruptDuringALongRunStopsIt) {
  int calls = 0;
  auto counted = [&] {
    if (++calls == 1000) flag->store(true);
    return 1.0;
  };
  expect_error(sample_draws(1'000'000, counted, control, span), ErrorCode::Interrupt, "evaluation interrupted");
  EXPECT_GE(calls, 1000);
  EXPECT_LE(calls, 1000 + 64);
}

TEST(PolynomialRows, OneExponentPerTerm) {
  std::vector<std::vector<Item>> rows = polynomial_exponent_rows(3);
  ASSERT_EQ(rows.size(), 3u);
  for (int64_t i = 0; i < 3; ++i) expect_items(rows[size_t(i)], {I(i)});
  EXPECT_TRUE(polynomial_exponent_rows(0).empty());
}

// ---- Structural loops ----

TEST(Classify, DistinctCellsAndTheirTable) {
  struct Case {
    const char* name;
    std::vector<uint64_t> table;
    std::vector<uint64_t> distinct;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"mixed", {0, 1, 0, 3, 1}, {0, 1, 3}, {1, 0, 1, 0, 0, /**/ 0, 1, 0, 0, 1, /**/ 0, 0, 0, 1, 0}},
      {"all equal", {0, 0, 0}, {0}, {1, 1, 1}},
      {"all distinct", {0, 1, 2}, {0, 1, 2}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"no cells", {}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> d = first_occurrence_positions(c.table);
    EXPECT_EQ(d, c.distinct) << c.name;
    EXPECT_EQ(vec_of(classification_table(d, c.table)), c.bytes) << c.name;
  }
}

TEST(AxisLoops, SelectionByRule) {
  using L = AxisList;
  const uint64_t targets[] = {1, 0, 1};
  EXPECT_EQ(transpose_sources_of_axis(targets, 1), (L{0, 2}));
  EXPECT_EQ(transpose_sources_of_axis(targets, 0), (L{1}));
  EXPECT_EQ(transpose_sources_of_axis(targets, 2), L{});

  struct Order {
    uint64_t rank;
    L listed, appended, want;
  } orders[] = {
      {4, {}, {7, 5}, {0, 1, 2, 3, 7, 5}},
      {4, {3, 1}, {2}, {0, 2, 2}},
      {2, {0, 1}, {}, {}},
      {0, {}, {1}, {1}},
  };
  for (const Order& o : orders) EXPECT_EQ(cell_axis_order(o.rank, o.listed, o.appended), o.want);

  EXPECT_EQ(axes_not_listed(2, 6, L{3, 5, 9}), (L{2, 4}));
  EXPECT_EQ(axes_not_listed(5, 5, L{}), L{});
  EXPECT_EQ(axes_not_listed(6, 2, L{}), L{});
}

TEST(AxisLoops, UnpairedAxesOfFrameAgreement) {
  using L = AxisList;
  std::vector<std::optional<uint64_t>> some{std::nullopt, 2, 0, std::nullopt};
  EXPECT_EQ(unpaired_left_axes(4, some), (L{1, 3}));
  EXPECT_EQ(unpaired_right_axes(4, some), (L{0, 3}));
  std::vector<std::optional<uint64_t>> all{1, 0};
  EXPECT_EQ(unpaired_left_axes(2, all), L{});
  EXPECT_EQ(unpaired_right_axes(2, all), L{});
  EXPECT_THROW(unpaired_right_axes(3, all), InternalFault);
}

TEST(AxisLoops, ListsWithPrefixes) {
  using L = AxisList;
  const std::vector<L> lists{{3}, {}, {4, 5}};
  EXPECT_EQ(prefix_axis_lists(L{0, 1}, lists), (std::vector<L>{{0, 1, 3}, {0, 1}, {0, 1, 4, 5}}));
  EXPECT_EQ(prefix_axis_lists(L{}, lists), lists);
  EXPECT_EQ(single_axis_lists(L{2, 0}), (std::vector<L>{{2}, {0}}));
  EXPECT_EQ(prefix_single_axis_lists(L{9}, L{2, 0}), (std::vector<L>{{9, 2}, {9, 0}}));
  EXPECT_TRUE(prefix_single_axis_lists(L{9}, L{}).empty());
}

IndexView linear(uint64_t base, uint64_t length, int64_t stride) {
  return IndexView{IndexView::Linear{base, length, stride}};
}

TEST(ComposeIndexViews, EveryBaseTimesEveryPosition) {
  // Rows 1 and 2 of a 4 × 3 matrix, then columns 2 0: ravel positions 5 3 8 6.
  std::vector<uint64_t> p = compose_index_views(std::vector<uint64_t>{0}, linear(3, 2, 3));
  EXPECT_EQ(p, (std::vector<uint64_t>{3, 6}));
  p = compose_index_views(p, linear(2, 2, -2));
  EXPECT_EQ(p, (std::vector<uint64_t>{5, 3, 8, 6}));

  IndexView table{IndexView::Table{{{1, 4}, {1, 0}}}};
  EXPECT_EQ(compose_index_views(std::vector<uint64_t>{10, 20}, table), (std::vector<uint64_t>{14, 10, 24, 20}));
  // An empty view empties every later step.
  EXPECT_TRUE(compose_index_views(std::vector<uint64_t>{0, 1}, linear(0, 0, 1)).empty());
  EXPECT_TRUE(compose_index_views(std::vector<uint64_t>{}, linear(0, 3, 1)).empty());
}

TEST(ComposeIndexViews, ViewWithoutAnEntryIsAnInternalFault) {
  IndexView holes{IndexView::Table{{{1, 4}, {0, 0}}}};
  EXPECT_THROW(compose_index_views(std::vector<uint64_t>{0}, holes), InternalFault);
}

TEST(ClassDecidingItems, EmptyArraysOfAKnownClassStaySilent) {
  Item one = I(1), empty_f = typed<double>({}), empty_i = typed<int16_t>({}), empty_c = typed<char32_t>({});
  Item empty_mixed = array_item_new(Dims{0}, Storage::mixed({}));
  Item full = typed<double>({1.5}), nested = vec({vec({I(1)}), I(2)});
  std::vector<const Item*> in{&one, &empty_f, &empty_mixed, &full, &empty_i, &empty_c, &nested};
  std::vector<const Item*> want{&one, &empty_mixed, &full, &nested};
  EXPECT_EQ(class_deciding_items(in), want);
  EXPECT_EQ(class_deciding_items(std::vector<const Item*>{&empty_f}), std::vector<const Item*>{});
}

// ---- Data formats ----

// A stand-in for the reader's JSON values: a number, or a "bad" value.
struct FakeJson {
  int value;
};
using Decoded = std::expected<Item, std::string>;

TEST(JsonLoops, RequestArgsDecodedWithFloatsOff) {
  std::vector<bool> flags;
  auto decode = [&](const FakeJson& j, bool floats) -> Decoded {
    flags.push_back(floats);
    if (j.value < 0) return std::unexpected("bad " + std::to_string(j.value));
    return I(j.value);
  };
  std::vector<FakeJson> good{{1}, {2}};
  auto r = request_args_from_json(std::span<const FakeJson>(good), decode);
  ASSERT_TRUE(r.has_value());
  expect_items(*r, {I(1), I(2)});
  EXPECT_EQ(flags, (std::vector<bool>{false, false}));

  EXPECT_TRUE(request_args_from_json(std::span<const FakeJson>(), decode)->empty());

  flags.clear();
  std::vector<FakeJson> bad{{1}, {-2}, {-3}};
  auto e = request_args_from_json(std::span<const FakeJson>(bad), decode);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "bad -2");
  EXPECT_EQ(flags.size(), 2u);  // stops at the first failure
}

TEST(JsonLoops, ObjectValuesInEntryOrderWithTheContext) {
  struct Context {
    int depth;
    int calls = 0;
  } ctx{3};
  auto convert = [](const FakeJson& j, Context& c) -> Decoded {
    ++c.calls;
    if (j.value < 0) return std::unexpected("bad at depth " + std::to_string(c.depth));
    return I(j.value * 10 + c.depth);
  };
  using Entry = std::pair<std::string, FakeJson>;
  std::vector<Entry> entries{{"z", {1}}, {"a", {2}}};
  auto r = json_object_values(std::span<const Entry>(entries), ctx, convert);
  ASSERT_TRUE(r.has_value());
  expect_items(*r, {I(13), I(23)});

  std::vector<Entry> bad{{"x", {-1}}, {"y", {1}}};
  ctx.calls = 0;
  auto e = json_object_values(std::span<const Entry>(bad), ctx, convert);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "bad at depth 3");
  EXPECT_EQ(ctx.calls, 1);
}

TEST(CodePoints, CharactersOnly) {
  SourceSpan span{source_new("<test>", "•ucs x"), 0, 4};
  std::vector<Item> chars{C(U'a'), C(U'\u2373'), C(U'\U0001F600')};
  Result<Buf<char32_t>> r = code_points_of_items(chars, span);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(vec_of(*r), (std::vector<char32_t>{97, 0x2373, 0x1F600}));
  EXPECT_TRUE(code_points_of_items({}, span)->empty());

  std::vector<Item> mixed{C(U'a'), I(98), C(U'c')};
  Result<Buf<char32_t>> e = code_points_of_items(mixed, span);
  expect_error(e, ErrorCode::Domain, "invalid Unicode conversion");
  EXPECT_EQ(e.error().span.end, 4u);
}

TEST(CodePoints, DecimalTextPerCharacter) {
  EXPECT_EQ(code_point_texts("a\a\u2373\U0001F600"), (std::vector<std::string>{"97", "7", "9075", "128512"}));
  EXPECT_EQ(code_point_texts(std::string_view("\0", 1)), (std::vector<std::string>{"0"}));
  EXPECT_TRUE(code_point_texts("").empty());
}

// ---- Display rows ----

DisplayRow row(RowBlock b, std::vector<uint64_t> index) { return DisplayRow{b, false, std::move(index)}; }
DisplayRow mark(RowBlock b) { return DisplayRow{b, true, {}}; }

std::vector<DisplayRow> start() { return {row(RowBlock::first_row(), {})}; }

TEST(DisplayRows, ElisionKeepsTheEdges) {
  const RowBlock f = RowBlock::first_row(), n0 = RowBlock::new_block(0);
  struct Case {
    const char* name;
    uint64_t length;
    bool elide;
    uint64_t edge;
    std::vector<DisplayRow> want;
  } cases[] = {
      {"7 by 3", 7, true, 3,
       {row(f, {0}), row(n0, {1}), row(n0, {2}), mark(n0), row(n0, {4}), row(n0, {5}), row(n0, {6})}},
      {"6 by 3: no mark", 6, true, 3,
       {row(f, {0}), row(n0, {1}), row(n0, {2}), row(n0, {3}), row(n0, {4}), row(n0, {5})}},
      {"switch off", 3, false, 1, {row(f, {0}), row(n0, {1}), row(n0, {2})}},
      {"edge 0", 4, true, 0, {mark(f)}},
      {"edge huge", 2, true, UINT64_MAX, {row(f, {0}), row(n0, {1})}},
      {"empty axis", 0, true, 3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(display_row_tuples(start(), 0, c.length, c.elide, c.edge), c.want) << c.name;
}

TEST(DisplayRows, MarksOfOuterAxesPassInnerAxesUnchanged) {
  const RowBlock f = RowBlock::first_row(), n0 = RowBlock::new_block(0), n1 = RowBlock::new_block(1);
  std::vector<DisplayRow> rows = display_row_tuples(start(), 0, 5, true, 1);
  rows = display_row_tuples(std::move(rows), 1, 2, true, 1);
  EXPECT_EQ(rows,
            (std::vector<DisplayRow>{row(f, {0, 0}), row(n1, {0, 1}), mark(n0), row(n0, {4, 0}), row(n1, {4, 1})}));
  rows = display_row_tuples(std::move(rows), 2, 0, false, 0);
  EXPECT_EQ(rows, (std::vector<DisplayRow>{mark(n0)}));
}

// ---- Plots ----

TEST(LogTicks, DecadesThenMantissas) {
  const double m125[] = {1, 2, 5}, m1[] = {1};
  struct Case {
    const char* name;
    int32_t k0, k1;
    std::span<const double> mantissas;
    std::vector<std::string> labels;
  } cases[] = {
      {"10 to 100", 1, 2, m125, {"10", "20", "50", "100", "200", "500"}},
      {"wide", 0, 3, m1, {"1", "10", "100", "1000"}},
      {"below one", -2, -1, m125, {"0.01", "0.02", "0.05", "0.1", "0.2", "0.5"}},
      {"reversed", 2, 1, m1, {}},
  };
  for (const Case& c : cases) {
    std::vector<Tick> t = log_scale_ticks(c.k0, c.k1, c.mantissas);
    std::vector<std::string> labels;
    for (const Tick& x : t) labels.push_back(x.label);
    EXPECT_EQ(labels, c.labels) << c.name;
  }
  std::vector<Tick> t = log_scale_ticks(1, 1, m125);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].position, 1.0);
  EXPECT_EQ(t[1].position, std::log10(20.0));
  EXPECT_EQ(t[2].position, std::log10(50.0));
  EXPECT_EQ(log_scale_ticks(INT32_MAX, INT32_MAX, std::span<const double>()).size(), 0u);  // the k loop ends
}

TEST(PlotRanges, FlipExchangesTheTwo) {
  const PlotRange a{0, 1}, b{-5, 5};
  std::vector<PlotRangesOf> plots{{a, b, false}, {a, b, true}};
  auto r = figure_plot_ranges(plots);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], std::make_pair(a, b));
  EXPECT_EQ(r[1], std::make_pair(b, a));
}

TEST(LabelBoxes, AboveAndRightOfTheAnchor) {
  auto measure = [](std::string_view text) -> std::optional<TextExtent> {
    if (text.empty()) return std::nullopt;
    return TextExtent{int32_t(text.size()) * 5 + 1, 9};  // odd sizes show the truncating halves
  };
  std::vector<PlotLabel> labels{{"ab", 100, 50}, {"", 7, 8}, {"x", -3, -4}};
  EXPECT_EQ(label_boxes_above(labels, measure),
            (std::vector<LabelBox>{{95, 35, 106, 44}, {7, 2, 7, 2}, {-6, -19, 0, -10}}));
  EXPECT_EQ(label_boxes_right(labels, measure),
            (std::vector<LabelBox>{{108, 46, 119, 55}, {15, 8, 15, 8}, {5, -8, 11, 1}}));
}

}  // namespace
}  // namespace kavrel
