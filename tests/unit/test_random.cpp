#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "array/cells.hpp"
#include "distribution/roll_deal.hpp"
#include "distribution/stream.hpp"
#include "draws_fingerprint.hpp"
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

uint64_t fnv_words(const uint32_t* w, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ w[i]) * 0x100000001b3ull;
  return h;
}

// Recorded words of the key 1 … 8 through its whole 1024 blocks: the
// block function, single words and bulk fills in pieces all give them.
TEST(RandomStreams, ChaCha12KeepsItsRecordedWords) {
  const uint32_t first[4] = {0xf17cd68b, 0xad449681, 0xd0d72650, 0x0aed77ed};
  const uint32_t last[4] = {0xa62f1bcc, 0x76593f6c, 0x2d90cebe, 0x99f30068};
  const uint64_t all = 0x59bc9df7d25bb806;
  std::vector<uint32_t> blockwise;
  for (uint64_t c = 0; c < SessionStream::REKEY_BLOCKS; ++c) {
    const std::array<uint32_t, 16> b = portable_block(c);
    blockwise.insert(blockwise.end(), b.begin(), b.end());
  }
  EXPECT_TRUE(std::equal(first, first + 4, blockwise.begin()));
  EXPECT_TRUE(std::equal(last, last + 4, blockwise.end() - 4));
  EXPECT_EQ(fnv_words(blockwise.data(), blockwise.size()), all);
  for_each_target([&](const simd::Target&) {
    SessionStream one{std::span<const uint32_t, 8>(KEY)}, bulk{std::span<const uint32_t, 8>(KEY)};
    std::vector<uint32_t> got(blockwise.size());
    for (uint32_t& w : got) w = one.next_u32();
    EXPECT_EQ(got, blockwise);
    for (size_t at = 0, piece = 1; at < got.size(); at += piece, piece = piece * 3 + 1) {
      piece = std::min(piece, got.size() - at);
      bulk.fill(got.data() + at, piece);
    }
    EXPECT_EQ(got, blockwise);
  });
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

// The vector bounded draws against the widening multiply, on words chosen
// so that the low half of word × count falls just inside the biased zone,
// on its edge, and among the products whose top 32 bits are all ones but
// stay below it, at every position of a run; with one count for all and
// with a count each.
TEST(RandomStreams, VectorBoundedDrawsStopAtTheFirstBiasedWord) {
  auto inverse = [](uint64_t c) {  // c odd: c·inverse(c) = 1 mod 2^64
    uint64_t x = c;
    for (int i = 0; i < 6; ++i) x *= 2 - c * x;
    return x;
  };
  for_each_target([&](const simd::Target&) {
    const simd::BoundedWordsBlock block = simd::bounded_words_block();
    if (!block) return;
    Xoshiro noise{{21, 22, 23, 24}};
    for (uint64_t c : {uint64_t(1), uint64_t(3), uint64_t(1001), uint64_t(0xFFFFFFFF)}) {
      const uint64_t zone = uint64_t(0) - c;  // a low half above this takes a second word
      // Low halves: in the zone, at its edge, all-ones top word below it, plain.
      const uint64_t lows[] = {zone + 1, ~uint64_t(0), zone, 0xFFFFFFFF00000000ull, zone - 1, 12345};
      for (size_t m : {1, 7, 8, 9, 16, 33, 64}) {
        for (size_t at = 0; at < m; ++at) {
          for (uint64_t low : lows) {
            if (c == 1 && low != 12345) continue;  // no product of 1 reaches the zone
            std::vector<uint64_t> words(m), counts(m);
            for (size_t i = 0; i < m; ++i) {
              counts[i] = c;
              words[i] = noise.next_u64();
              if (words[i] * c > zone - (uint64_t(1) << 33)) words[i] = 0;  // far from the zone
            }
            words[at] = low * inverse(c);
            size_t first_zone = m;
            for (size_t i = 0; i < m && first_zone == m; ++i)
              if (words[i] * c > zone) first_zone = i;
            for (const uint64_t* each : {static_cast<const uint64_t*>(counts.data()), static_cast<const uint64_t*>(nullptr)}) {
              std::vector<uint32_t> out(m, 0xA5A5A5A5);
              const size_t k = block(out.data(), reinterpret_cast<const uint32_t*>(words.data()), each, c, m);
              ASSERT_LE(k, first_zone) << c << " " << m << " " << at << " " << low;
              // Short of the first biased draw only at a run's last few.
              if (k < first_zone) {
                ASSERT_LT(m - k, 16u) << c << " " << m << " " << at << " " << low;
              }
              for (size_t i = 0; i < k; ++i)
                ASSERT_EQ(out[i], uint32_t(((unsigned __int128)words[i] * c) >> 64)) << c << " " << m << " " << i;
            }
          }
        }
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

// Recorded rolls of every road: typed stores narrow and wide, counts that
// take a second word, zero counts, float and Boolean stores, mixed and
// nested items; on a seeded generator and on the session stream of a known
// key (within its first key).
TEST(RandomRoll, RollsKeepTheirRecordedDraws) {
  auto session = session_new();
  const CallContext ctx{*session, SourceSpan{}};
  struct Row {
    const char* counts;
    uint64_t seeded, seeded_next, session, session_next;  // fingerprints, and each stream's next word
  };
  const Row rows[] = {
      {"3000⍴1000ₓ", 0x1fa953dd52265a16, 0x466d43826e39e46e, 0x978b57080a21dc57, 0x4b2b5ad57f481019},
      {"3000⍴6ₓ 200ₓ 40000ₓ 3000000000ₓ", 0x74892e0bdea8fb6c, 0x466d43826e39e46e, 0x7232879a691801d9, 0x4b2b5ad57f481019},
      {"1000⍴1ₓ 6ₓ 1000ₓ (2ₓ*31ₓ) (¯1ₓ+2ₓ*32ₓ) (2ₓ*32ₓ) (2ₓ*40ₓ) (¯1ₓ+2ₓ*63ₓ)", 0x1739531a24d1b407, 0x0b8e411c05740846, 0xce9903b98fe269d0, 0xa7178174522df70c},
      {"1000⍴(2ₓ*63ₓ) (¯1ₓ+2ₓ*64ₓ)", 0x3c3ac3bdef1d0037, 0x1e9502d5a91826aa, 0xcb400e72c51a96ea, 0xca584809bf634f32},
      {"1000⍴0ₓ 6ₓ 1000ₓ", 0xe66a014b4637b2c3, 0x2e176916d3512742, 0xcd224705cc8ab8a1, 0xd6376532557bd760},
      {"1000⍴6.0 1e9 1e15", 0xe2294f7c87db810a, 0x2e176916d3512742, 0xeb8503f51d7d6fed, 0xd6376532557bd760},
      {"1000⍴6.0 100.0", 0x6fcf0520e7ba1606, 0x2e176916d3512742, 0x5c4c56733452da5f, 0xd6376532557bd760},
      {"2000⍴7.0", 0x927dfe7a5972b0d4, 0xa8209e5160549e9c, 0xe2614d869a495075, 0x47ae0cf14221fb1c},
      {"1000⍴0 6.0", 0xb0f5c498846593fc, 0x2e176916d3512742, 0x7233fd7196676301, 0xd6376532557bd760},
      {"2000⍴0ₓ", 0xb4a2144fdf688afa, 0xa8209e5160549e9c, 0xc91911b7da085684, 0x47ae0cf14221fb1c},
      {"2000⍴0.0", 0xb4a2144fdf688afa, 0xa8209e5160549e9c, 0xc91911b7da085684, 0x47ae0cf14221fb1c},
      {"2000⍴1ₓ=0ₓ 1ₓ", 0xeecc50d1cc13a07e, 0xa8209e5160549e9c, 0xc4589d9233e07e83, 0x47ae0cf14221fb1c},
      {"1000⍴1ₓ=1ₓ", 0x51e78e744621f425, 0x2e176916d3512742, 0x51e78e744621f425, 0xd6376532557bd760},
      {"300⍴6ₓ 0ₓ (6ₓ 1000ₓ) 2.5e9", 0xa4afe335eca294ed, 0xdf007f9305e0886c, 0xbd9dfc80e2d35f4e, 0x7af2a1de56bf496e},
  };
  for_each_target([&](const simd::Target&) {
    for (const Row& r : rows) {
      const Item counts = *run_source(*session, r.counts, {}).value;
      Xoshiro x = seeded(5);
      const Item seeded_got = *generator_roll(counts, x, ctx);
      session_stream() = SessionStream{std::span<const uint32_t, 8>(KEY)};
      const Item session_got = *primitive_roll(counts, ctx);
      const uint64_t got[4] = {fingerprint(seeded_got), x.next_u64(), fingerprint(session_got),
                               session_stream().next_u64()};
      EXPECT_EQ(got[0], r.seeded) << r.counts;
      EXPECT_EQ(got[1], r.seeded_next) << r.counts;
      EXPECT_EQ(got[2], r.session) << r.counts;
      EXPECT_EQ(got[3], r.session_next) << r.counts;
    }
  });
}

// Float stores (counts whole exactly, or within the tolerance) and zero
// counts in every kind of store: the draws those of the same counts held as
// items, rolled one by one, on either stream, and floats all (a Boolean
// store draws floats where Boolean items draw integers); a refused count
// refuses the whole roll with the kind of the first refusal.
TEST(RandomRoll, FloatsAndZerosRollAsTheirItemsDo) {
  auto session = session_new();
  const CallContext ctx{*session, SourceSpan{}};
  const double edges[] = {0.0, -0.0, 1.0, 6.0, 1000.0, 4294967295.0, 4294967296.0, 0x1p53, 0x1p53 + 2, 0x1p63,
                          0x1.fffffffffffffp63, 6.000000000000001, 999.9999999999999, 1e15};
  std::mt19937_64 rng(21);
  auto floats = [&](size_t n, bool zeros, bool others) {
    Buf<double> v;
    for (size_t i = 0; i < n; ++i)
      v.push_back(zeros && (!others || rng() % 3 == 0) ? 0.0 : edges[2 + rng() % (std::size(edges) - 2)]);
    return *array_from_f64s(Dims{n}, std::move(v));
  };
  auto exact_zeros = [](size_t n) {
    Buf<int64_t> v;
    v.fill_n(n, 0);
    return *array_from_i64s(Dims{n}, std::move(v));
  };
  auto booleans = [&](size_t n) {
    Buf<uint8_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(uint8_t(rng() & 1));
    return *array_from_bools(Shape(Dims{n}), std::move(v));
  };
  auto as_items = [](const Item& v) {
    std::vector<Item> items;
    for (size_t i = 0; i < value_count(v); ++i) items.push_back(value_ravel_item(v, i));
    return *array_try_new(Dims{value_count(v)}, Storage::mixed(std::move(items)));
  };
  auto with = [](Item v, size_t at, double e) {
    Buf<double> b;
    for (size_t i = 0; i < value_count(v); ++i) b.push_back(i == at ? e : value_ravel_item(v, i).as_f64());
    return *array_from_f64s(Dims{value_count(v)}, std::move(b));
  };
  const Item rolls[] = {floats(3000, false, true), floats(3000, true, true), floats(2000, true, false),
                        exact_zeros(2000), booleans(2000)};
  for_each_target([&](const simd::Target&) {
    for (const Item& v : rolls) {
      const Item items = as_items(v);
      Xoshiro a = seeded(6), b = seeded(6);
      const Item typed = *generator_roll(v, a, ctx), one_by_one = *generator_roll(items, b, ctx);
      EXPECT_EQ(fingerprint(typed), fingerprint(one_by_one));
      EXPECT_EQ(value_typed_view(typed).kind, StorageKind::Float);
      EXPECT_EQ(a.next_u64(), b.next_u64());
      session_stream() = SessionStream{std::span<const uint32_t, 8>(KEY)};
      const Item session_typed = *primitive_roll(v, ctx);
      const uint64_t after = session_stream().next_u64();
      session_stream() = SessionStream{std::span<const uint32_t, 8>(KEY)};
      EXPECT_EQ(fingerprint(session_typed), fingerprint(*primitive_roll(items, ctx)));
      EXPECT_EQ(after, session_stream().next_u64());
    }
  });
  const Item base = floats(100, true, true);
  struct Refusal {
    std::vector<std::pair<size_t, double>> counts;
    ErrorCode kind;
  };
  const Refusal refusals[] = {
      {{{40, NAN}}, ErrorCode::Domain},      {{{3, INFINITY}}, ErrorCode::Domain},
      {{{7, -1.0}}, ErrorCode::Domain},      {{{9, 2.5}}, ErrorCode::Domain},
      {{{5, 0x1p64}}, ErrorCode::Limit},     {{{5, 0x1p64}, {60, NAN}}, ErrorCode::Limit},
      {{{5, NAN}, {60, 0x1p64}}, ErrorCode::Domain},
  };
  for (const Refusal& r : refusals) {
    Item v = base;
    for (auto [at, e] : r.counts) v = with(v, at, e);
    Xoshiro x = seeded(6);
    const PrimitiveResult got = generator_roll(v, x, ctx);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind.code(), r.kind);
    EXPECT_EQ(x.next_u64(), seeded(6).next_u64()) << "a draw before the refusal";
  }
}

// Zero counts on the session stream through its fresh key: each float is
// the next two words, the one across the key the last word of the old key
// and the first of the new, and the floats after it are new ones.
// Zero counts given up by the caller: the draws written over the argument's
// store where nobody else holds it, the same draws as a held argument's,
// and an argument held elsewhere (or not of floats) left as it was.
TEST(RandomRoll, UniformFloatsOverAGivenUpArgument) {
  auto session = session_new();
  auto zeros = [](size_t n) {
    Buf<double> v;
    v.fill_n(n, 0.0);
    return *array_from_f64s(Dims{n}, std::move(v));
  };
  const size_t n = 10'000;
  Xoshiro a = seeded(8), b = seeded(8), c = seeded(8);
  const Item held = zeros(n);
  const Item want = *generator_roll(held, a, CallContext{*session, SourceSpan{}});
  Item alone = zeros(n);
  const Storage* store = &alone.as_array().store();
  const Item over = *generator_roll(alone, b, CallContext{*session, SourceSpan{}, nullptr, &alone});
  EXPECT_EQ(&over.as_array().store(), store);
  EXPECT_EQ(fingerprint(over), fingerprint(want));
  const Item shared = zeros(n), other = shared;
  const Item kept = *generator_roll(shared, c, CallContext{*session, SourceSpan{}, nullptr, &shared});
  EXPECT_NE(&kept.as_array().store(), &shared.as_array().store());
  EXPECT_EQ(fingerprint(kept), fingerprint(want));
  EXPECT_EQ(fingerprint(other), fingerprint(zeros(n)));
  Buf<int64_t> counts;
  counts.fill_n(n, 0);
  const Item exact = *array_from_i64s(Dims{n}, std::move(counts));
  const uint64_t exact_before = fingerprint(exact);
  Xoshiro d = seeded(8);
  const Item from_exact = *generator_roll(exact, d, CallContext{*session, SourceSpan{}, nullptr, &exact});
  EXPECT_EQ(fingerprint(from_exact), fingerprint(want));
  EXPECT_EQ(fingerprint(exact), exact_before);
  EXPECT_EQ(value_typed_view(from_exact).kind, StorageKind::Float);
}

TEST(RandomRoll, UniformFloatsThroughAFreshKey) {
  auto session = session_new();
  const CallContext ctx{*session, SourceSpan{}};
  session_stream() = SessionStream{std::span<const uint32_t, 8>(KEY)};
  session_stream().next_u32();  // an odd start
  const size_t n = 70'000, before = 8191;
  Buf<int64_t> counts;
  counts.fill_n(n, 0);
  const Item got = *primitive_roll(*array_from_i64s(Dims{n}, counts), ctx);
  ASSERT_EQ(value_typed_view(got).kind, StorageKind::Float);
  auto word = [](uint64_t i) { return uint64_t(portable_block(i / 16)[i % 16]); };
  for (size_t i = 0; i < before; ++i)
    ASSERT_EQ(value_ravel_item(got, i).as_f64(), open01_of(word(1 + 2 * i) | word(2 + 2 * i) << 32)) << i;
  size_t same = 0;
  for (size_t i = before + 1; i < 2 * before; ++i)
    same += value_ravel_item(got, i).as_f64() == open01_of(word(1 + 2 * i) | word(2 + 2 * i) << 32);
  EXPECT_EQ(same, 0u);
  for (size_t i = 0; i < n; ++i) {
    const double f = value_ravel_item(got, i).as_f64();
    ASSERT_TRUE(f > 0 && f < 1) << i;
  }
}

// A roll on the session stream through its fresh key: the draws before it
// are the known key's, one draw takes the last word of the key and the first
// of the next, and the draws after are not the old key's going on.
TEST(RandomRoll, ARollThroughAFreshKey) {
  auto session = session_new();
  const CallContext ctx{*session, SourceSpan{}};
  session_stream() = SessionStream{std::span<const uint32_t, 8>(KEY)};
  session_stream().next_u32();  // an odd start
  const size_t n = 9000, before = 8191;  // 1 + 2 · 8191 words of the key, then one of each
  Buf<int64_t> counts;
  counts.fill_n(n, 1000);
  const Item got = *primitive_roll(*array_from_i64s(Dims{n}, counts), ctx);
  auto word = [](uint64_t i) { return uint64_t(portable_block(i / 16)[i % 16]); };
  auto draw = [](uint64_t w) { return uint64_t(((unsigned __int128)w * 1000) >> 64); };
  for (size_t i = 0; i < before; ++i)
    ASSERT_EQ(uint64_t(value_ravel_item(got, i).as_int()), draw(word(1 + 2 * i) | word(2 + 2 * i) << 32)) << i;
  size_t same = 0;
  for (size_t i = before + 1; i < n; ++i)
    same += uint64_t(value_ravel_item(got, i).as_int()) == draw(word(1 + 2 * i) | word(2 + 2 * i) << 32);
  EXPECT_LT(same, 10u);  // a thousandth by chance
  EXPECT_EQ(session_stream().words_before_rekey(), 16384u - (1 + 2 * n - 16384));
}

// Looks that stop a long seeded roll at their third real one: the words of
// the draws made stay consumed, and the generator goes on from there.
Instant poll_clock{};
Instant poll_ticks() { return poll_clock += std::chrono::milliseconds(10); }

TEST(RandomRoll, AnInterruptedRollLeavesTheGeneratorWhereItsDrawsEnded) {
  auto s = session_new();
  ASSERT_EQ(run_source(*s, "g←•rand 8 ⋄ c←1e7⍴1000ₓ", {}).error, std::nullopt);
  s->control.now = &poll_ticks;
  RunOptions o;
  int looks = 0;
  o.poll = std::make_shared<std::function<bool()>>([&] { return ++looks == 3; });
  EXPECT_TRUE(run(*s, "g.roll c", std::move(o)).starts_with("INTERRUPT evaluation interrupted"));
  s->control.now = &MonotonicClock::now;
  const Item next = *run_source(*s, "g.roll 4⍴2ₓ*62ₓ", {}).value;
  // Every draw of 1000 took one word: the next four words are those after some k of them.
  Xoshiro fresh = seeded(8);
  uint64_t window[4];
  for (uint64_t& w : window) w = fresh.next_u64() >> 2;
  size_t k = 0;
  for (; k < 10'000'000; ++k) {
    bool match = true;
    for (int i = 0; i < 4; ++i) match &= uint64_t(value_ravel_item(next, i).as_int()) == window[(k + i) % 4];
    if (match) break;
    window[k % 4] = fresh.next_u64() >> 2;
  }
  EXPECT_GT(k, 0u);
  EXPECT_LT(k, 10'000'000u);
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
      {"¿3ₓ ¯2ₓ 5ₓ", "DOMAIN roll needs a nonnegative integer @0-2"},  // refused before any draw
      {"¿3ₓ 5ₓ,∞", "DOMAIN roll needs a nonnegative integer @0-2"},    // the sentinels of an integer store
      {"¿3ₓ 5ₓ,¯∞", "DOMAIN roll needs a nonnegative integer @0-2"},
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
