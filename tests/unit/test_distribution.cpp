#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "distribution/samplers.hpp"
#include "draws_fingerprint.hpp"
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


// Recorded samples of every method: a change of a value, or of the words a
// method takes, shows here. The Poisson rows cover Atkinson's method near its
// start, with ln n! from the table and from log-gamma, and far out.
TEST(Distribution, SamplesKeepTheirRecordedValues) {
  auto session = session_new();
  const CallContext ctx{*session, SourceSpan{}};
  struct Row {
    DistributionParameters d;
    uint64_t seeded, seeded_state, session;  // fingerprints, and the seeded stream's next word
  };
  const Row rows[] = {
      {{K::Normal, 1, 2}, 0x1bb8c0758caaaf75, 0x7d061a49f1e568f4, 0xfef59241f2a3b4d8},
      {{K::Lognormal, 0.5, 0.3}, 0xe11abeba7f599a36, 0x7d061a49f1e568f4, 0x8edf659ec53c5275},
      {{K::Uniform, -2, 3}, 0xd1610a04dd941aa6, 0x344ce8c5f706f46a, 0x098f9b6b4c34c779},
      {{K::Exponential, 1.5}, 0xa9b06d53f342d6e3, 0x85654e477fcb6e9b, 0xe587dc734ab2232c},
      {{K::Gamma, 2.5, 1}, 0xd7ba815c14aedfd0, 0x0263a0c6f9207269, 0x2e8ae9e2b1e988fd},
      {{K::Gamma, 0.4, 2}, 0xffe5299384dde39d, 0xfe8892d8ae3fb9f1, 0x07f147d57b28b5f3},
      {{K::Chisquared, 1.5, 0.5}, 0xbf2538df15881ba8, 0x7be5ee59e840453a, 0x8f5e31a736492081},
      {{K::Beta, 2, 3}, 0x1ab04bbbf279810f, 0x215c9ba9148e398d, 0x3d6a019cf612c51d},
      {{K::Inversegamma, 3, 2}, 0xa65f6d33531020ba, 0x96980c280dd6cc75, 0x1db61362be616992},
      {{K::Fisher, 5, 7}, 0x9005db9ec8090e02, 0x7d1cff9f7df91fc5, 0xcd44270bd90e113d},
      {{K::Student, 0, 1, 4}, 0xacab232dfafcbd3e, 0x484679b835eb1804, 0x781f38350e98df65},
      {{K::Cauchy, 0, 1}, 0x161606266c1dac62, 0x344ce8c5f706f46a, 0x468a2300c3ed6a3d},
      {{K::Laplace, 0, 1}, 0x7a51579ff3657c9c, 0x344ce8c5f706f46a, 0xbc991cc44ff626ec},
      {{K::Weibull, 1.5, 2}, 0xd84b851f9e119afe, 0x344ce8c5f706f46a, 0x6652f8ef6b482759},
      {{K::Logistic, 0, 1}, 0xd642d7414cf580bc, 0x344ce8c5f706f46a, 0x61d3677f4f22d1c1},
      {{K::Poisson, 4}, 0xfdcee4791fc9700f, 0x811974a4e35eec63, 0x70d46970189bbf24},
      {{K::Poisson, 29.9}, 0x45e1b64d9f09d51f, 0x4aa560e883f2de20, 0x3b9df978461cfb05},
      {{K::Poisson, 30}, 0x765804c768146476, 0x1f78e9e3967c479a, 0x04f47d9e62e1dac1},
      {{K::Poisson, 100}, 0x178ebed2b73d4d2c, 0xa67b8e0264b24987, 0xb388828081a15105},
      {{K::Poisson, 1000}, 0x9e0f36dfe282c7c7, 0x4a6f104e3ebb699a, 0x1e35579a1b9cafdc},
      {{K::Poisson, 1e6}, 0x3618493558324312, 0x06bcd27b78418eb9, 0x90caa86a45d85574},
      {{K::Poisson, 1e12}, 0x19aebcf69a635ce5, 0xce871393ac858bc8, 0x724b9319f2dccef9},
      {{K::Binomial, 0.3, 1000}, 0x1b473e9409b73354, 0x1ee6eac1d49ac35c, 0x096f94e09ae281b4},
      {{K::Binomial, 0.7, 1000}, 0xe3c97e8c10c82b47, 0x1ee6eac1d49ac35c, 0xefa16efd49530216},
      {{K::Binomial, 0.4, 20}, 0xd738ba88208290fb, 0x344ce8c5f706f46a, 0x48f8da119497e008},
      {{K::Binomial, 1e-17, 1e9}, 0x8fed60f1e1889625, 0x344ce8c5f706f46a, 0x14d5bceae7b5b1a5},
  };
  const uint32_t key[8] = {3, 1, 4, 1, 5, 9, 2, 6};
  for (const Row& r : rows) {
    const std::string kind = std::to_string(int(r.d.kind)) + " " + std::to_string(r.d.a) + " " + std::to_string(r.d.b);
    Xoshiro x;
    const auto w = splitmix64_words(11);
    for (int i = 0; i < 4; ++i) x.s[i] = w[i];
    const Item seeded = *distribution_sample(r.d, 3000, Dims{3000}, x, ctx);
    // The session stream's 100 values stay within one key.
    SessionStream s{std::span<const uint32_t, 8>(key)};
    const Item on_session = *distribution_sample(r.d, 100, Dims{100}, s, ctx);
    EXPECT_GT(s.counter(), 0u);
    const uint64_t got[3] = {fingerprint(seeded), x.next_u64(), fingerprint(on_session)};
    EXPECT_EQ(got[0], r.seeded) << kind;
    EXPECT_EQ(got[1], r.seeded_state) << kind;
    EXPECT_EQ(got[2], r.session) << kind;
  }
}

// Atkinson's method with its tables against the plain trials: random words,
// and words chosen where the tables could err: u at the edges between two n
// (and at the edges of every bucket size near them), each with a v at, just
// inside and just outside the test's margin around acceptance.
TEST(Distribution, PoissonTablesMakeThePlainTrialsDecisions) {
  auto session = session_new();
  const CallContext ctx{*session, SourceSpan{}};
  for (double lambda : {30.0, 30.5, 47.3, 100.0, 170.5, 250.0, 1000.0, 12345.6, 1e6, 1e9, 0x1p53}) {
    const std::string what = std::to_string(lambda);
    const DistributionParameters d{K::Poisson, lambda};
    Xoshiro bulk{{5, 6, 7, 8}}, single = bulk;
    expect_same_sample(*distribution_sample(d, 200000, Dims{200000}, bulk, ctx),
                       *distribution_sample_direct(d, 200000, Dims{200000}, single, ctx), what + " random");
    ASSERT_EQ(bulk.next_u64(), single.next_u64()) << what;

    const double beta = std::numbers::pi / std::sqrt(3 * lambda), alpha = beta * lambda;
    const double k = std::log(0.767 - 3.36 / lambda) - lambda - std::log(beta);
    Xoshiro noise{{9, 10, 11, 12}};
    std::vector<uint64_t> words;
    auto trial = [&](uint64_t u_word) {
      words.push_back(u_word);
      const double u = double(u_word >> 11) * 0x1p-53;
      const double n = std::floor((alpha - std::log((1 - u) / u)) / beta + 0.5);
      // v·u·(1 − u) = e^bound at the edge of acceptance.
      const double edge = std::exp(k + n * std::log(lambda) - std::lgamma(n + 1)) / (u * (1 - u));
      for (double offset : {-1e-7, -1e-11, -1e-14, 0.0, 1e-14, 1e-11, 1e-7}) {
        const double v = edge * (1 + offset);
        words.push_back(n >= 0 && v > 0 && v < 1 ? uint64_t(v * 0x1p53) << 11 : noise.next_u64());
        words.push_back(u_word);
      }
      words.push_back(noise.next_u64());
    };
    const double spread = 6 * std::sqrt(lambda) + 10, step = std::max(1.0, std::floor(spread / 60));
    for (double m = std::max(0.0, std::floor(lambda - spread)); m < lambda + spread; m += step) {
      const double u = 1 / (1 + std::exp(alpha - beta * (m - 0.5)));  // where x = m − ½
      if (!(u > 0x1p-40 && u < 1 - 0x1p-40)) continue;
      const uint64_t at = uint64_t(u * 0x1p53);
      for (int64_t off : {-1000, -2, -1, 0, 1, 2, 1000}) trial((at + uint64_t(off)) << 11);
      for (int bits = 8; bits <= 18; ++bits) {
        const uint64_t edge = uint64_t(std::llround(u * std::ldexp(1.0, bits))) << (53 - bits);
        trial(edge << 11);
        trial((edge - 1) << 11);
      }
    }
    const uint64_t count = std::max<uint64_t>(words.size() / 2, 70000);  // tables of every size
    ListedWords tabled{words, Xoshiro{{1, 2, 3, 4}}}, plain = tabled;
    expect_same_sample(*distribution_sample(d, count, Dims{count}, tabled, ctx),
                       *distribution_sample_direct(d, count, Dims{count}, plain, ctx), what + " chosen");
    ASSERT_EQ(tabled.used, plain.used) << what;
    EXPECT_GT(plain.used, words.size()) << what;
  }
}

}  // namespace
}  // namespace kavrel
