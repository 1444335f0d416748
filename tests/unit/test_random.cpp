#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "distribution/roll_deal.hpp"
#include "distribution/stream.hpp"
#include "eval_harness.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

// A stream of given words, counting what it hands out.
struct Words {
  std::vector<uint64_t> words;
  size_t used = 0;
  uint64_t next_u64() { return words.at(used++); }
  uint32_t next_u32() { return uint32_t(next_u64() >> 32); }
};

Xoshiro seeded(uint64_t seed) {
  Xoshiro x;
  const auto w = splitmix64_words(seed);
  for (int i = 0; i < 4; ++i) x.s[i] = w[i];
  return x;
}

// The twelve-round block of a counter under the key 1 … 8, nonce zero.
std::array<uint32_t, 16> portable_block(uint64_t c) {
  uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 1, 2, 3, 4, 5, 6, 7, 8,
                     uint32_t(c), uint32_t(c >> 32), 0, 0};
  std::array<uint32_t, 16> out;
  chacha_block(in, *reinterpret_cast<uint32_t(*)[16]>(out.data()), 6);
  return out;
}

const uint32_t KEY[8] = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(RandomStreams, ChaChaBlockKnownAnswer) {
  // The twenty-round block of the published test: key 00..1f, counter 1,
  // nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
  uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i)
    in[4 + i] = uint32_t(4 * i) | uint32_t(4 * i + 1) << 8 | uint32_t(4 * i + 2) << 16 | uint32_t(4 * i + 3) << 24;
  in[12] = 1, in[13] = 0x09000000, in[14] = 0x4a000000, in[15] = 0;
  uint32_t out[16];
  chacha_block(in, out, 10);
  const uint32_t want[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                             0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                             0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

TEST(RandomStreams, SessionStreamLayoutAndRefills) {
  SessionStream s{std::span<const uint32_t, 8>(KEY)};
  // Block c of the stream is the twelve-round block of counter c, nonce zero.
  std::vector<uint32_t> got;
  for (int i = 0; i < 63; ++i) got.push_back(s.next_u32());
  EXPECT_EQ(s.counter(), 4u);  // four blocks per refill
  // The last word of a buffer is the low half, the refill's first the high.
  const uint64_t straddling = s.next_u64();
  EXPECT_EQ(s.counter(), 8u);
  for (uint64_t c = 0; c < 4; ++c)
    for (int w = 0; w < 16; ++w)
      if (16 * c + w < 63) {
        EXPECT_EQ(got[16 * c + w], portable_block(c)[w]);
      }
  EXPECT_EQ(straddling, uint64_t(portable_block(3)[15]) | uint64_t(portable_block(4)[0]) << 32);
  // A fresh key after 1024 blocks: the counter starts again.
  for (int i = 0; i < 1024 * 16 - 65; ++i) s.next_u32();
  EXPECT_EQ(s.counter(), 1024u);
  s.next_u32();
  EXPECT_EQ(s.counter(), 4u);
}

TEST(RandomStreams, VectorBlocksAreThePortableBlocks) {
  for_each_target([](const simd::Target&) {
    const simd::ChaChaBlocks blocks = simd::chacha_blocks();
    if (!blocks) return;
    // The second start carries into the counter's high word inside a step.
    for (uint64_t first : {uint64_t(0), uint64_t(0xFFFFFFFF) - 6}) {
      uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 1, 2, 3, 4, 5, 6, 7, 8,
                         uint32_t(first), uint32_t(first >> 32), 0, 0};
      for (size_t n : {0, 1, 3, 4, 5, 8, 12, 15, 16, 17, 31, 32, 33, 45}) {
        std::vector<uint32_t> got(16 * n + 16, 0xA5A5A5A5);
        blocks(in, got.data(), n, 6);
        for (size_t b = 0; b < n; ++b) {
          const std::array<uint32_t, 16> want = portable_block(first + b);
          ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 16 * b))
              << "block " << b << " of " << n << " from " << first;
        }
        for (size_t w = 16 * n; w < got.size(); ++w) ASSERT_EQ(got[w], 0xA5A5A5A5u) << "past " << n;
      }
    }
  });
}

// fill and unread against single draws of a twin stream, in pieces of every
// size around the refills', up to the fresh key and past it.
TEST(RandomStreams, FillAndUnreadKeepToTheSingleDraws) {
  for_each_target([](const simd::Target&) {
    SessionStream one{std::span<const uint32_t, 8>(KEY)}, bulk{std::span<const uint32_t, 8>(KEY)};
    Xoshiro sizes{{11, 12, 13, 14}};
    std::vector<uint32_t> got;
    uint64_t given = 0;
    const uint64_t epoch = SessionStream::REKEY_BLOCKS * 16;
    while (given < epoch) {
      const size_t n = size_t(std::min<uint64_t>(bounded_u64(sizes, 0, 700), epoch - given));
      got.assign(n, 0);
      bulk.fill(got.data(), n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], one.next_u32()) << "word " << given + i;
      given += n;
      ASSERT_EQ(bulk.counter(), one.counter()) << given;
      ASSERT_EQ(bulk.words_before_rekey(), epoch - given);
      // The words given back come again, and the state is as before.
      const size_t back = size_t(bounded_u64(sizes, 0, n + 1));
      bulk.unread(back);
      std::vector<uint32_t> again(back);
      bulk.fill(again.data(), back);
      ASSERT_TRUE(std::equal(again.begin(), again.end(), got.end() - back)) << given << " back " << back;
      ASSERT_EQ(bulk.counter(), one.counter()) << given << " back " << back;
    }
    // At the key's end both take a fresh one before the next word.
    got.assign(100, 0);
    bulk.fill(got.data(), 100);
    for (int i = 0; i < 100; ++i) one.next_u32();
    EXPECT_EQ(bulk.counter(), 8u);
    EXPECT_EQ(one.counter(), 8u);
  });
}

// Draws through a hold, words and halves mixed, then the stream's own: the
// same as single draws all along.
TEST(RandomStreams, AHoldLeavesTheStreamAsSingleDrawsWould) {
  for (size_t n : {0, 1, 31, 32, 33, 511, 512, 513, 2000}) {
    SessionStream held{std::span<const uint32_t, 8>(KEY)}, one{std::span<const uint32_t, 8>(KEY)};
    Xoshiro seeded_held = seeded(4), seeded_one = seeded(4);
    held.next_u32(), one.next_u32();  // an odd start: u64s straddle the chunks
    {
      StreamHold<SessionStream> h(held);
      StreamHold<Xoshiro> g(seeded_held);
      for (size_t i = 0; i < n; ++i) {
        if (i % 3 == 0) {
          ASSERT_EQ(h.next_u32(), one.next_u32()) << n << " at " << i;
          ASSERT_EQ(g.next_u32(), seeded_one.next_u32()) << n << " at " << i;
        } else {
          ASSERT_EQ(h.next_u64(), one.next_u64()) << n << " at " << i;
          ASSERT_EQ(g.next_u64(), seeded_one.next_u64()) << n << " at " << i;
        }
      }
    }
    EXPECT_EQ(held.counter(), one.counter()) << n;
    EXPECT_EQ(held.next_u64(), one.next_u64()) << n;
    EXPECT_EQ(seeded_held.next_u64(), seeded_one.next_u64()) << n;
  }
}

TEST(RandomStreams, SplitMixAndXoshiroKnownAnswers) {
  EXPECT_EQ(splitmix64_words(0), (std::array<uint64_t, 4>{0xe220a8397b1dcdaf, 0x6e789e6aa1b965f4,
                                                          0x06c45d188009454f, 0xf88bb8a8724c81ec}));
  EXPECT_EQ(splitmix64_words(1), (std::array<uint64_t, 4>{0x910a2dec89025cc1, 0xbeeb8da1658eec67,
                                                          0xf893a2eefb32555e, 0x71c18690ee42c90b}));
  const uint64_t want[2][4] = {{0x53175d61490b23df, 0x61da6f3dc380d507, 0x5c0fdf91ec9a7bfc, 0x02eebf8c3bbe5e1a},
                               {0xcfc5d07f6f03c29b, 0xbf424132963fe08d, 0x19a37d5757aaf520, 0xbf08119f05cd56d6}};
  for (uint64_t seed = 0; seed < 2; ++seed) {
    Xoshiro x = seeded(seed);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(x.next_u64(), want[seed][i]);
    Xoshiro y = seeded(seed);
    EXPECT_EQ(y.next_u32(), uint32_t(want[seed][0] >> 32));  // the upper half
  }
}

TEST(RandomStreams, FloatFormsAndTheirEnds) {
  const uint64_t top = ~uint64_t(0);
  Words w{{0, top, 0, top, 0, top, uint64_t(1) << 11}};
  EXPECT_EQ(float53(w), 0.0);
  EXPECT_EQ(float53(w), 1.0 - 0x1p-53);
  EXPECT_EQ(float52(w), 0.0);
  EXPECT_EQ(float52(w), 1.0 - 0x1p-52);
  EXPECT_EQ(open01(w), 0x1p-53);
  EXPECT_EQ(open01(w), 1.0 - 0x1p-53);
  EXPECT_EQ(float53(w), 0x1p-53);
}

TEST(RandomStreams, BoundedDrawsTakeOneOrTwoWords) {
  const uint64_t top = ~uint64_t(0);
  struct Row {
    uint64_t low, high;
    std::vector<uint64_t> words;
    uint64_t want;
    size_t used;
  };
  const Row rows[] = {
      {0, 1, {top}, 0, 1},               // a range of one still takes a word
      {0, top, {1, top}, 1, 2},          // the low half in the biased zone, corrected upward
      {0, top, {1, 0}, 0, 2},            // corrected, no carry
      {10, 13, {top}, 12, 1},            // lo = 2^64 − 3 is not above 2^64 − 3
      {5, 5 + (uint64_t(1) << 63), {uint64_t(3) << 62}, 5 + (uint64_t(3) << 61), 1},
  };
  for (const Row& r : rows) {
    Words w{r.words};
    EXPECT_EQ(bounded_u64(w, r.low, r.high), r.want) << r.low << " " << r.high;
    EXPECT_EQ(w.used, r.used) << r.low << " " << r.high;
  }
  // 32-bit: words are the upper halves.
  Words w{{uint64_t(1) << 32, top}};
  EXPECT_EQ(bounded_u32_incl(w, 0, UINT32_MAX - 1), 1u);
  EXPECT_EQ(w.used, 2u);
}

// The thread's stream at the start of a fresh key, so that a copy of it
// draws the same words for the key's 16384.
SessionStream fresh_session_stream() {
  SessionStream& s = session_stream();
  while (s.words_before_rekey()) s.next_u32();
  s.next_u32();  // the fresh key
  s.unread(1);
  return s;
}

// A typed roll draws one bounded_u64 per count in order, on either stream,
// and leaves the stream where those draws would; counts near 2^63 take a
// second word about every other draw, so the chunks' edges fall mid-draw.
TEST(RandomRoll, TypedRollsAreSingleBoundedDraws) {
  auto session = session_new();
  const CallContext ctx{*session, SourceSpan{}};
  for (int64_t count : {int64_t(1000), INT64_MAX}) {
    SessionStream one = fresh_session_stream();
    Xoshiro seeded_one = seeded(9), seeded_roll = seeded(9);
    // The session stream continues from one call to the next.
    for (size_t n : {0, 1, 63, 64, 65, 511, 512, 513, 1500}) {
      Buf<int64_t> counts;
      counts.fill_n(n, count);
      const Item v = *array_from_i64s(Dims{n}, counts);
      const Item got = *primitive_roll(v, ctx);
      const Item seeded_got = *generator_roll(v, seeded_roll, ctx);
      ASSERT_EQ(value_count(got), n);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(uint64_t(value_ravel_item(got, i).as_int()), bounded_u64(one, 0, uint64_t(count))) << n << " " << i;
        ASSERT_EQ(uint64_t(value_ravel_item(seeded_got, i).as_int()), bounded_u64(seeded_one, 0, uint64_t(count)))
            << n << " " << i;
      }
    }
    EXPECT_GT(session_stream().words_before_rekey(), 0u);  // still the key of the copy
    EXPECT_EQ(session_stream().counter(), one.counter());
    EXPECT_EQ(session_stream().next_u64(), one.next_u64());
    EXPECT_EQ(seeded_roll.next_u64(), seeded_one.next_u64());
  }
}

TEST(RandomDeal, MethodsOnEachSideOfTheirThresholds) {
  // Expected lists from a separate implementation of the four methods, seed 7:
  // the first entries and the sum modulo 1000003 of all of them.
  struct Row {
    uint64_t n, m;
    const char* method;
    std::vector<uint64_t> first;
    uint64_t sum;
  };
  const Row rows[] = {
      {10, 10, "floyd", {3, 9, 6, 1, 4, 7}, 45},  // replacements of duplicates
      {20, 11, "floyd", {0, 18, 8, 16, 13, 6}, 97},
      {20, 12, "shuffle", {1, 4, 14, 10, 19, 11}, 108},
      {17001, 100, "floyd", {935, 2909, 12129, 7221, 16291, 7873}, 795425},
      {16999, 100, "shuffle", {941, 2926, 12198, 7263, 16381, 7919}, 800069},
      {43800, 162, "floyd", {2415, 7511, 31315, 18644, 42056, 20325}, 411572},
      {43800, 163, "shuffle", {2424, 7539, 31430, 18713, 42208, 20400}, 460016},
      {499999, 2000, "shuffle", {27680, 86058, 358787, 213606, 481828, 232854}, 329730},
      {500000, 2000, "rejection 32", {27680, 86057, 358788, 213604, 481829, 232851}, 234769},
      {4294967295, 3, "floyd", {237771264, 3081966001, 4138886129}, 601020},
      {4294967296, 3, "rejection 64", {237771264, 739231965, 3081966003}, 957058},
      {uint64_t(1) << 40, 2, "rejection 64", {60869443626, 189243383290}, 76580},
      // The shuffle with the displaced positions in a table, not a list.
      {20000000, 1000000, "sparse shuffle", {1107208, 3442317, 14351523, 8544198, 19273190, 9314076},
       9997776346232 % 1000003},
  };
  for (const Row& r : rows) {
    Xoshiro x = seeded(7);
    Buf<uint64_t> got = sample_indices(x, r.n, r.m);
    ASSERT_EQ(got.size(), r.m) << r.method;
    EXPECT_EQ(std::vector<uint64_t>(got.begin(), got.begin() + r.first.size()), r.first) << r.n << " " << r.method;
    uint64_t sum = 0;
    for (uint64_t v : got) sum = (sum + v) % 1000003;
    EXPECT_EQ(sum, r.sum) << r.n << " " << r.method;
    EXPECT_EQ(std::set<uint64_t>(got.begin(), got.end()).size(), r.m) << r.method;
  }
}

// Exact integers show with ₓ, floats without.
TEST(RandomRoll, PrimitiveRollAndDeal) {
  const Case cases[] = {
      {"¿1ₓ", "0ₓ"},
      {"¿1", "0"},  // a float count draws floats
      {"r←¿3r1 ⋄ r-r", "0ₓ"},
      {"r←¿0 ⋄ (0<r)∧1>r", "$t"},
      {"¿1 1ₓ", "<0 0ₓ>"},
      {"¿1 1ₓ=1 1ₓ", "<0 0>"},  // a Boolean store is inexact
      {"(¿6.0)∊⍳6", "$t"},
      {"⍴¿2 3⍴6ₓ", "<2ₓ 3ₓ>"},
      {"r←¿0 6ₓ ⋄ ((0<0⊃r)∧1>0⊃r),(1⊃r)∊⍳6", "<$t $t>"},
      {"¿0⍴0ₓ", "<>"},
      {"¿(\"a\" \"b\"):1 1ₓ", "<a:0 b:0ₓ>"},  // keys stay
      {"¿¯1", "DOMAIN roll needs a nonnegative integer @0-2"},
      {"¿2.5", "DOMAIN roll needs a nonnegative integer @0-2"},
      {"¿\"ab\"", "DOMAIN roll needs a nonnegative integer @0-2"},
      {"¿'a'", "DOMAIN expected numeric elements @0-2"},
      {"¿2ₓ*64ₓ", "LIMIT roll needs a nonnegative integer @0-2"},
      {"r←3ₓ¿10ₓ ⋄ (≢∪r),∧/r<10", "<3ₓ 1ₓ>"},
      {"r←10ₓ¿10ₓ ⋄ (≢∪r),(+/r),∧/r<10", "<10ₓ 45ₓ 1ₓ>"},
      {"0ₓ¿0ₓ", "<>"},
      {"11ₓ¿10ₓ", "DOMAIN cannot deal more items than the population @5-7"},
      {"1 2ₓ¿10ₓ", "LENGTH deal needs one count per argument @6-8"},
      {"(2 1⍴3ₓ)¿10ₓ", "RANK deal needs units or singleton vectors @12-14"},
      {"∧/(3¿10ₓ)∊⍳10", "$t"},
      {"≢∪2ₓ¿2ₓ*40ₓ", "2ₓ"},
  };
  run_cases(cases);
}

TEST(RandomRoll, SeededGenerators) {
  const Case cases[] = {
      // The first word of seed 0 through bounded_u64(0, 2^63): its upper 63 bits.
      {"(•rand 0).roll 2ₓ*63ₓ", "2993678451015520751ₓ"},
      {"((•rand 0).roll 1000⍴1000ₓ)≡(•rand 0ₓ).roll 1000⍴1000ₓ", "$t"},
      {"((•rand ,5).roll 9⍴9ₓ)≡(•rand 5).roll 9⍴9ₓ", "$t"},
      {"g←•rand 5 ⋄ a←g.roll 6 6 6ₓ ⋄ b←3ₓ g.deal 52ₓ ⋄ h←•rand 5 ⋄ c←h.roll 6 6 6ₓ ⋄ e←3ₓ h.deal 52ₓ ⋄ (a≡c)∧b≡e",
       "$t"},
      // Copies share one stream: the second copy draws the second word.
      {"g←•rand 3 ⋄ h←g ⋄ a←g.roll 6ₓ ⋄ b←h.roll 6ₓ ⋄ (a,b)≡(•rand 3).roll 6 6ₓ", "$t"},
      // Depth first into nested items, in ravel order.
      {"(∊(•rand 2).roll 6ₓ (6 6ₓ) 6ₓ)≡(•rand 2).roll 4⍴6ₓ", "$t"},
      {"•rand ¯1", "DOMAIN •rand needs a nonnegative integer seed @0-7"},
      {"•rand 1.5", "DOMAIN •rand needs a nonnegative integer seed @0-7"},
      {"•rand 'a'", "DOMAIN expected numeric elements @0-7"},
      {"•rand 1 2", "LENGTH •rand needs one seed @0-7"},
      {"•rand 2 1⍴1", "RANK •rand needs a unit or vector seed @0-7"},
      {"•rand 2ₓ*64ₓ", "LIMIT •rand needs a nonnegative integer seed @0-7"},
      {"1 •rand 2", "SYNTAX •rand is monadic @2-9"},
      {"(•rand 1).deal 5", "SYNTAX deal needs a left argument @0-16"},
      {"1 (•rand 1).roll 5", "SYNTAX roll is monadic @2-18"},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace kavrel
