// A scalar primitive on plain operands of one frame (or a scalar beside an
// array) takes the direct road; the general agreement must give the same
// value, store kind and error, span included, for every pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "eval_harness.hpp"
#include "items.hpp"
#include "kinds_text.hpp"
#include "pervasive/entry.hpp"

namespace kavrel {
namespace {

using test::typed;

Item reshaped(Dims dims, Item v) {
  Array& a = v.as_array();
  return array_item_with_shape(Shape(std::move(dims)), a.storage());
}

// Named operands: every store kind, lengths 3 and 6 (as 2 3), scalars of
// each class, a one-element vector, a rank-0 array and an empty vector.
std::vector<std::pair<std::string, Item>> operands() {
  const int64_t big = std::numeric_limits<int64_t>::max() - 2;
  return {
      {"U", typed<uint8_t>({0, 200, 255})},
      {"H", typed<int16_t>({-300, 5, 32767})},
      {"W", typed<int32_t>({70000, -1, 0})},
      {"L", typed<int64_t>({big, -5, 3})},
      {"S", typed<int64_t>({1, I64_MAX, I64_MIN}, true)},
      {"F", typed<double>({1.5, -0.0, 1e308})},
      {"G", typed<double>({2.0, std::numeric_limits<double>::infinity(), 0.5})},
      {"Z", typed<Complex>({{1, 2}, {0, 0}, {-1, 0.5}})},
      {"T", typed<char32_t>({U'a', U'b', U'c'})},
      {"M", test::mixed({test::I(1), test::F(2.5), test::C(U'x')})},
      {"N", test::vec({test::I(1), test::vec({test::I(2), test::I(3)}), test::I(4)})},
      {"Q", reshaped(Dims{2, 3}, typed<int64_t>({1, 2, 3, 4, 5, 6}))},
      {"R", reshaped(Dims{2, 3}, typed<double>({0.5, 1, 1.5, 2, 2.5, 3}))},
      {"E", typed<double>({4.25})},
      {"K", reshaped(Dims{}, typed<int64_t>({7}))},
      {"V", typed<int64_t>({})},
      {"i", test::I(3)},
      {"f", test::F(0.25)},
      {"b", test::B(true)},
      {"c", test::C(U'q')},
      {"z", test::Z(0, 1)},
  };
}

// The operands bound in a fresh session, with a Boolean vector as the
// language makes one.
std::unique_ptr<Session> bound_session() {
  auto s = session_new();
  for (const auto& [name, value] : operands()) EXPECT_TRUE(session_assign_name(*s, name, value)) << name;
  EXPECT_EQ(test::kinded(run_source(*s, "B←0<1 ¯1 2 ⋄ B", {})), "bool <$t $f $t>");
  return s;
}

// The result text of a program on the direct road and on the general one.
std::pair<std::string, std::string> both_roads(Session& s, const std::string& program) {
  auto text = [&](const RunResult& r) { return r.error ? describe_error(*r.error) : test::kinded(r); };
  const std::string direct = text(run_source(s, program, {}));
  ForcedRoads general({.skip_direct_road = true});
  return {direct, text(run_source(s, program, {}))};
}

TEST(ScalarDirectRoad, EveryPairAgreesWithTheGeneralRoad) {
  auto s = bound_session();
  std::vector<std::string> named{"B"};
  for (const auto& [name, value] : operands()) named.push_back(name);
  const std::vector<std::string> dyadic = {"+", "-", "×", "÷", "⌈", "⌊", "|", "*", "⍟", "○", "!",
                                           "=", "≠", "<", "≥", "∧", "∨", "⍲", "⍱"};
  const std::vector<std::string> monadic = {"-", "×", "÷", "|", "⌊", "⌈", "*", "~", "○", "!", "+"};
  size_t programs = 0, errors = 0;
  for (const std::string& x : named) {
    for (const std::string& f : monadic) {
      const std::string program = f + x;
      const auto [direct, general] = both_roads(*s, program);
      EXPECT_EQ(direct, general) << program;
      ++programs;
    }
    for (const std::string& y : named)
      for (const std::string& f : dyadic) {
        const std::string program = x + f + y;
        const auto [direct, general] = both_roads(*s, program);
        EXPECT_EQ(direct, general) << program;
        errors += direct.find("ERROR") != std::string::npos || direct.rfind(" @") != std::string::npos;
        ++programs;
      }
  }
  // The table reaches the errors too (LENGTH, DOMAIN, the overflows).
  EXPECT_GT(errors, programs / 10);
}

// The results the direct road must give as they stand, kinds included: the
// integer widths, an overflow made exact, a sentinel store, a Boolean, a scalar
// extended on either side and an error with its span (in bytes).
TEST(ScalarDirectRoad, ResultsAndErrorsAsTheyStand) {
  auto s = bound_session();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"U+U", "i16 <0ₓ 400ₓ 510ₓ>"},
      {"F+G", "f64 <3.5 ∞ 1ₑ308>"},
      {"i×F", "f64 <4.5 ¯0 ∞>"},
      {"L+L", "mixed <18446744073709551610ₓ ¯10ₓ 6ₓ>"},
      {"S+1", "f64 <2 ∞ ¯∞>"},
      {"B∧B", "bool <$t $f $t>"},
      {"U=200", "bool <$f $t $f>"},
      {"-K", "i64 :<¯7ₓ>"},
  };
  for (const auto& [program, want] : cases) {
    const auto [direct, general] = both_roads(*s, program);
    EXPECT_EQ(direct, general) << program;
    EXPECT_EQ(direct, want) << program;
  }
  const auto [direct, general] = both_roads(*s, "2 + T×F");
  EXPECT_EQ(direct, general);
  EXPECT_EQ(direct, "DOMAIN expected numeric elements @5-7");
}

// A result as its store kind, shape and the bytes of its elements: a long
// run's bits at once, NaN and ¯0 included.
std::string bits(const RunResult& r) {
  if (r.error || !r.value || !r.value->is(Tag::Array)) return r.error ? describe_error(*r.error) : test::kinded(r);
  const Array& a = r.value->as_array();
  std::string out = test::store_kind_name(a) + " " + test::shape_prefix(a.dims()) + (a.axis_info() ? "keyed " : "");
  if (a.store().kind() == StorageKind::Mixed) return out + test::kinded(*r.value);
  const TypedView v = value_typed_view_b(*r.value);
  return out.append(static_cast<const char*>(v.data), v.count * kind_info(v.kind).size);
}

// Float runs of every length up to past the kernels' polling block, the
// edge values among them, beside runs, units, one-element runs and numbers
// of each class, and in chains whose temporaries are given up: the lean
// road of float runs gives the general agreement's kind and bits.
TEST(ScalarDirectRoad, FloatRunsKeepTheGeneralRoadsBits) {
  const double edges[] = {0.0, -0.0, test::INF, -test::INF, test::NaN, 1.5, -2.25, 1e308, 4.9e-324, 3.0, -1e-300};
  const std::vector<std::string> functions = {"+", "-", "×", "÷", "⌊", "⌈"};
  const std::vector<std::string> forms = {"P f Q", "Q f P", "U f P", "P f U", "O f P", "P f O", "P f 2", "¯0.5 f P",
                                          "P f 1", "0 f P", "(2*70) f P", "M f M", "1 f 2 f P", "(P f Q) f P",
                                          "P f P f Q"};
  for (size_t n : {1, 2, 32, 33, 100, 2048, 16383, 16384}) {
    auto s = session_new();
    auto run_of = [&](size_t shift) {
      std::vector<double> v(n);
      for (size_t i = 0; i < n; ++i) v[i] = edges[(i * 7 + shift) % std::size(edges)];
      return typed<double>(std::move(v));
    };
    const Item p = run_of(0);
    const std::pair<std::string, Item> bound[] = {{"P", p},
                                                  {"Q", run_of(3)},
                                                  {"U", reshaped(Dims{}, typed<double>({2.5}))},
                                                  {"O", typed<double>({-0.5})},
                                                  {"M", reshaped(Dims{1, n}, p)}};
    for (const auto& [name, value] : bound) ASSERT_TRUE(session_assign_name(*s, name, value)) << name;
    for (const std::string& f : functions)
      for (std::string program : forms) {
        for (size_t at; (at = program.find('f')) != std::string::npos;) program.replace(at, 1, f);
        const std::string direct = bits(run_source(*s, program, {}));
        ForcedRoads general({.skip_direct_road = true});
        EXPECT_EQ(direct, bits(run_source(*s, program, {}))) << program << " at " << n;
      }
  }
}

}  // namespace
}  // namespace kavrel
