#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "distribution/samplers.hpp"
#include "eval/session.hpp"

namespace kavrel {
namespace {

TEST(Distribution, ZigguratTablesHaveTheListedEntries) {
  const ZigguratTable& n = ziggurat_normal_table();
  EXPECT_DOUBLE_EQ(n.x[0], 3.91075795953709);
  EXPECT_EQ(n.x[1], 3.654152885361009);
  EXPECT_DOUBLE_EQ(n.x[2], 3.4492782985609645);
  EXPECT_DOUBLE_EQ(n.x[128], 1.5353425714388431);
  EXPECT_EQ(n.x[256], 0);
  EXPECT_NEAR(n.f[0], 0.000477467764586655, 1e-18);
  EXPECT_EQ(n.f[256], 1);
  const ZigguratTable& e = ziggurat_exponential_table();
  EXPECT_DOUBLE_EQ(e.x[0], 8.697117470131053);
  EXPECT_EQ(e.x[1], 7.69711747013105);
  EXPECT_DOUBLE_EQ(e.x[2], 6.941033629377213);
  EXPECT_EQ(e.x[256], 0);
  EXPECT_NEAR(e.f[0], 0.000167066692307963, 1e-18);
  EXPECT_EQ(e.f[256], 1);
  for (const ZigguratTable* t : {&n, &e})
    for (int i = 1; i < 256; ++i) {
      EXPECT_GT(t->x[i], t->x[i + 1]) << i;
      EXPECT_LT(t->f[i], t->f[i + 1]) << i;
    }
}

TEST(Distribution, LogFactorialOnBothSidesOf170) {
  EXPECT_EQ(log_factorial(0), 0);
  EXPECT_DOUBLE_EQ(log_factorial(10), std::log(3628800.0));
  EXPECT_NEAR(log_factorial(170), 706.5730622457874, 1e-12 * 706);
  EXPECT_NEAR(log_factorial(171), 711.71472580229, 1e-12 * 711);
  EXPECT_NEAR(log_factorial(1000000), 12815518.384658169, 1e-6);
}

using K = DistributionKind;

// Each kind's method, and each branch of one: the shape below 1, Knuth's
// and Atkinson's Poisson, BTPE plain and flipped, inversion, the Poisson
// limit of the binomial and the samples that draw nothing.
const DistributionParameters KINDS[] = {
    {K::Normal, 1, 2},        {K::Lognormal, 0.5, 0.3},  {K::Uniform, -2, 3},       {K::Exponential, 1.5},
    {K::Gamma, 2.5, 1},       {K::Gamma, 0.4, 2},        {K::Chisquared, 1.5, 0.5}, {K::Beta, 2, 3},
    {K::Inversegamma, 3, 2},  {K::Fisher, 5, 7},         {K::Student, 0, 1, 4},     {K::Cauchy, 0, 1},
    {K::Laplace, 0, 1},       {K::Weibull, 1.5, 2},      {K::Logistic, 0, 1},       {K::Poisson, 4},
    {K::Poisson, 29.9},       {K::Poisson, 100},         {K::Binomial, 0.3, 1000},  {K::Binomial, 0.7, 1000},
    {K::Binomial, 0.4, 20},   {K::Binomial, 1e-17, 1e9}, {K::Binomial, 0, 5},       {K::Binomial, 1, 5},
};

// Element by element, floats bit for bit.
void expect_same_sample(const Item& got, const Item& want, const std::string& what) {
  ASSERT_EQ(value_count(got), value_count(want)) << what;
  for (size_t i = 0; i < value_count(want); ++i) {
    const Item g = value_ravel_item(got, i), w = value_ravel_item(want, i);
    ASSERT_EQ(g.tag(), w.tag()) << what << " at " << i;
    if (w.is(Tag::Float)) ASSERT_EQ(std::bit_cast<uint64_t>(g.as_f64()), std::bit_cast<uint64_t>(w.as_f64())) << what << " at " << i;
    else ASSERT_EQ(g.as_int(), w.as_int()) << what << " at " << i;
  }
}

// The long loop against single draws on a twin stream, at lengths around
// the loop's blocks and the hold's chunks: the same values, and the stream
// left at the same word. Samples follow one another on one stream, so each
// also starts where the last one stopped.
TEST(Distribution, SamplesAreTheSingleDrawsOfEveryMethod) {
  auto session = session_new();
  const CallContext ctx{*session, SourceSpan{}};
  const uint32_t key[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  for (const DistributionParameters& d : KINDS) {
    const std::string kind = std::to_string(int(d.kind)) + " " + std::to_string(d.a) + " " + std::to_string(d.b);
    Xoshiro bulk{{1, 2, 3, 4}}, single = bulk;
    for (uint64_t n : {0, 1, 63, 64, 65, 1023, 1024, 1025, 100000}) {
      expect_same_sample(*distribution_sample(d, n, Dims{n}, bulk, ctx),
                         *distribution_sample_direct(d, n, Dims{n}, single, ctx), kind + " seeded " + std::to_string(n));
      ASSERT_EQ(bulk.s[0], single.s[0]) << kind << " " << n;
    }
    // The session stream within one key (its fresh keys are the system's):
    // twins start again where the words of one key run short.
    SessionStream session_bulk{std::span<const uint32_t, 8>(key)}, session_single = session_bulk;
    for (uint64_t n : {0, 1, 63, 64, 65, 200}) {
      if (session_single.words_before_rekey() < 13000) session_bulk = session_single = SessionStream{std::span<const uint32_t, 8>(key)};
      const uint64_t before = session_single.words_before_rekey();
      expect_same_sample(*distribution_sample(d, n, Dims{n}, session_bulk, ctx),
                         *distribution_sample_direct(d, n, Dims{n}, session_single, ctx),
                         kind + " session " + std::to_string(n));
      ASSERT_LE(session_single.words_before_rekey(), before) << kind << " " << n << ": past the key";
      ASSERT_EQ(session_bulk.counter(), session_single.counter()) << kind << " " << n;
      ASSERT_EQ(session_bulk.words_before_rekey(), session_single.words_before_rekey()) << kind << " " << n;
    }
    EXPECT_EQ(session_bulk.next_u64(), session_single.next_u64()) << kind;
  }
}

}  // namespace
}  // namespace kavrel
