// The two streams every random draw comes from: the thread's ChaCha12 stream,
// keyed from the system's entropy, and the xoshiro256++ state of a seeded
// generator. The draws over them (words, floats, bounded integers) are one
// template each, so that a stream is chosen once per call.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <span>
#include <type_traits>

#include "simd/simd.hpp"

namespace kavrel {

// The ChaCha block function: double_rounds double rounds over in, then the
// input added word by word.
void chacha_block(const uint32_t (&in)[16], uint32_t (&out)[16], int double_rounds) noexcept;

// ChaCha12 with the key in words 4–11, a 64-bit block counter in 12–13 and a
// zero nonce; four blocks per refill, a fresh key from the system every 1024
// blocks (a stream made with a given key is the same until then).
class SessionStream {
 public:
  static constexpr int DOUBLE_ROUNDS = 6;
  static constexpr uint64_t REKEY_BLOCKS = 1024;

  explicit SessionStream(std::span<const uint32_t, 8> key) noexcept;
  uint32_t next_u32() noexcept {
    if (index_ == WORDS) refill();
    return buffer_[index_++];
  }
  uint64_t next_u64() noexcept {
    const uint64_t low = next_u32();
    return low | uint64_t(next_u32()) << 32;
  }
  // Whole words in order, each giving its four bytes low first; what is left
  // of the last word is dropped.
  void fill_bytes(std::span<uint8_t> out) noexcept;
  // The next n words straight into out, many blocks at a time: the words
  // and the state after are those of n calls of next_u32.
  void fill(uint32_t* out, size_t n) noexcept;
  // How many words come before the next fresh key.
  uint64_t words_before_rekey() const noexcept { return REKEY_BLOCKS * 16 - position(); }
  // Takes back the last n words given, all of them given since the last
  // fresh key: they are the next ones again.
  void unread(uint64_t n) noexcept;
  uint64_t counter() const noexcept { return counter_; }

 private:
  static constexpr unsigned WORDS = 64;
  // Words given since the last keying.
  uint64_t position() const noexcept { return counter_ * 16 - (WORDS - index_); }
  // The blocks of counters first … first + n − 1 into out.
  void blocks(uint64_t first, uint32_t* out, size_t n) const noexcept;
  void refill() noexcept;
  std::array<uint32_t, 8> key_;
  uint64_t counter_ = 0;
  uint32_t buffer_[WORDS];
  unsigned index_ = WORDS;
};

// The thread's stream, made on first use.
SessionStream& session_stream();

// xoshiro256++; the four words are the whole state.
struct Xoshiro {
  uint64_t s[4];
  uint64_t next_u64() noexcept {
    const uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
  }
  uint32_t next_u32() noexcept { return uint32_t(next_u64() >> 32); }
};

// Given words, then a seeded generator's: a stream for draws at chosen
// words.
struct ListedWords {
  std::span<const uint64_t> words;
  Xoshiro after;
  size_t used = 0;
  uint64_t next_u64() noexcept { return used < words.size() ? words[used++] : (++used, after.next_u64()); }
  uint32_t next_u32() noexcept { return uint32_t(next_u64() >> 32); }
};

// The first four outputs of SplitMix64 from the seed.
std::array<uint64_t, 4> splitmix64_words(uint64_t seed) noexcept;

// A long loop's hold on a stream: the same words in the same order as the
// stream's own draws, taken ahead in chunks (the session stream) or from a
// copy of the state (a seeded generator), and the stream left as those
// draws leave it when the hold ends. block(f) calls f with a stream whose
// state the compiler keeps in registers: a loop's inner run goes there.
template <class S>
class StreamHold;

template <>
class StreamHold<SessionStream> {
 public:
  explicit StreamHold(SessionStream& s) noexcept : s_(s) {}
  ~StreamHold() { s_.unread(end_ - at_); }
  StreamHold(const StreamHold&) = delete;
  StreamHold& operator=(const StreamHold&) = delete;

  // The chunk's bounds, in registers for a block.
  class Cursor {
   public:
    uint32_t next_u32() noexcept {
      if (at_ == end_) [[unlikely]]
        refill();
      return *at_++;
    }
    uint64_t next_u64() noexcept {
      if (end_ - at_ >= 2) [[likely]] {
        const uint64_t w = uint64_t(at_[0]) | uint64_t(at_[1]) << 32;
        at_ += 2;
        return w;
      }
      const uint64_t low = next_u32();
      return low | uint64_t(next_u32()) << 32;
    }
    // bounded_draws (below) on the chunk's words a vector at a time; a
    // draw that takes a second word, or meets the chunk's end, one by one.
    void bounded_draws(const uint64_t* counts, uint64_t count, uint32_t* out, size_t m) noexcept;

   private:
    friend class StreamHold;
    Cursor(StreamHold* hold, const uint32_t* at, const uint32_t* end) noexcept : hold_(hold), at_(at), end_(end) {}
    void refill() noexcept {
      const Chunk c = hold_->refill();
      at_ = c.at, end_ = c.end;
    }
    StreamHold* hold_;
    const uint32_t* at_;
    const uint32_t* end_;
  };

  template <class F>
  void block(F&& f) {
    Cursor c(this, words_ + at_, words_ + end_);
    f(c);
    at_ = uint32_t(c.at_ - words_);
  }
  // The next n 64-bit words, as n calls of next_u64 give them, written as
  // their 32-bit halves low first from out on: what is left of the chunk,
  // then the stream's own words, many blocks at a time.
  void words64(uint32_t* out, size_t n) noexcept;
  uint32_t next_u32() noexcept {
    uint32_t w;
    block([&](Cursor& c) { w = c.next_u32(); });
    return w;
  }
  uint64_t next_u64() noexcept {
    uint64_t w;
    block([&](Cursor& c) { w = c.next_u64(); });
    return w;
  }

 private:
  struct Chunk {
    const uint32_t* at;
    const uint32_t* end;
  };
  static constexpr uint32_t CHUNK = 1024;
  // The next chunk, the last one used up. The first is one refill's worth,
  // so that a short draw costs what it did without the hold; a chunk never
  // runs past a fresh key, so that what is left of it can be given back.
  [[gnu::noinline]] Chunk refill() noexcept;
  SessionStream& s_;
  const simd::BoundedWordsBlock bounded_ = simd::bounded_words_block();
  uint32_t at_ = 0, end_ = 0, chunk_ = 64;
  alignas(64) uint32_t words_[CHUNK];
};

template <>
class StreamHold<Xoshiro> {
 public:
  explicit StreamHold(Xoshiro& s) noexcept : s_(s), words_(s) {}
  ~StreamHold() { s_ = words_; }
  StreamHold(const StreamHold&) = delete;
  StreamHold& operator=(const StreamHold&) = delete;
  template <class F>
  void block(F&& f) {
    Xoshiro local = words_;
    f(local);
    words_ = local;
  }
  uint32_t next_u32() noexcept { return words_.next_u32(); }
  uint64_t next_u64() noexcept { return words_.next_u64(); }
  void words64(uint32_t* out, size_t n) noexcept {
    Xoshiro local = words_;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t w = local.next_u64();
      out[2 * i] = uint32_t(w), out[2 * i + 1] = uint32_t(w >> 32);
    }
    words_ = local;
  }

 private:
  Xoshiro& s_;
  Xoshiro words_;
};

// f(stream) for a block of draws: through the hold's block, or on a bare
// stream itself.
template <class S, class F>
void stream_block(S& s, F&& f) {
  if constexpr (requires { s.block(f); }) s.block(f);
  else f(s);
}

// A seeded generator's shared block; roll, deal and sample hold the lock for
// a whole call.
struct GeneratorState {
  std::mutex lock;
  Xoshiro words;
};

// ---- Draws, the same on both streams ----
//
// Inlined always: a loop's stream then stays in its registers.

inline double float53_of(uint64_t word) noexcept { return double(word >> 11) * 0x1p-53; }
template <class S>
[[gnu::always_inline]] inline double float53(S& s) noexcept {
  return float53_of(s.next_u64());
}
// The [1, 2) float of the top 52 bits.
template <class S>
[[gnu::always_inline]] inline double float_one_two(S& s) noexcept {
  return std::bit_cast<double>(s.next_u64() >> 12 | 0x3FF0000000000000ull);
}
template <class S>
[[gnu::always_inline]] inline double float52(S& s) noexcept {
  return float_one_two(s) - 1.0;
}
// The (0, 1) float of a word's top 52 bits, half a step off either end.
inline double open01_of(uint64_t word) noexcept {
  return std::bit_cast<double>(word >> 12 | 0x3FF0000000000000ull) - (1.0 - 0x1p-53);
}
template <class S>
[[gnu::always_inline]] inline double open01(S& s) noexcept {
  return open01_of(s.next_u64());
}

// Uniform in [low, high), low < high: the widening multiply with one
// correction word when the low half falls in the biased zone.
template <class S>
[[gnu::always_inline]] inline uint64_t bounded_u64(S& s, uint64_t low, uint64_t high) noexcept {
  const uint64_t r = high - low;
  const unsigned __int128 m = (unsigned __int128)s.next_u64() * r;
  uint64_t hi = uint64_t(m >> 64);
  const uint64_t lo = uint64_t(m);
  if (lo > uint64_t(0) - r) {  // lo > 2^64 − r
    const uint64_t h2 = uint64_t(((unsigned __int128)s.next_u64() * r) >> 64);
    if (lo + h2 < lo) ++hi;
  }
  return low + hi;
}

// Uniform in [low, high] on 32-bit words, with one correction word.
template <class S>
[[gnu::always_inline]] inline uint32_t bounded_u32_incl(S& s, uint32_t low, uint32_t high) noexcept {
  const uint32_t r = high - low + 1;
  const uint64_t m = uint64_t(s.next_u32()) * r;
  uint32_t hi = uint32_t(m >> 32);
  const uint32_t lo = uint32_t(m);
  if (lo > uint32_t(0) - r) {
    const uint32_t h2 = uint32_t((uint64_t(s.next_u32()) * r) >> 32);
    if (uint32_t(lo + h2) < lo) ++hi;
  }
  return low + hi;
}

// Uniform in [0, r) on words of 32 or 64 bits, by rejection below the zone
// (2^bits − r) mod r.
template <class Word>
struct BoundedZone {
  using Wide = std::conditional_t<sizeof(Word) == 4, uint64_t, unsigned __int128>;
  Word r, zone;
  explicit BoundedZone(Word range) noexcept : r(range), zone(Word(Word(0) - range) % range) {}
  template <class S>
  Word draw(S& s) const noexcept {
    for (;;) {
      const Wide m = Wide(sizeof(Word) == 4 ? s.next_u32() : s.next_u64()) * r;
      if (Word(m) >= zone) return Word(m >> (8 * sizeof(Word)));
    }
  }
};
using ZoneU32 = BoundedZone<uint32_t>;
using ZoneU64 = BoundedZone<uint64_t>;

// out[i] = bounded_u64(s, 0, c) for i < m, in order, c being counts[i], or
// count for all of them when counts is null, for counts from 1 to 2^32 − 1.
template <class S>
[[gnu::always_inline]] inline void bounded_draws(S& s, const uint64_t* counts, uint64_t count, uint32_t* out,
                                                 size_t m) noexcept {
  if constexpr (requires { s.bounded_draws(counts, count, out, m); }) s.bounded_draws(counts, count, out, m);
  else
    for (size_t i = 0; i < m; ++i) out[i] = uint32_t(bounded_u64(s, 0, counts ? counts[i] : count));
}

inline void StreamHold<SessionStream>::Cursor::bounded_draws(const uint64_t* counts, uint64_t count, uint32_t* out,
                                                             size_t m) noexcept {
  for (size_t i = 0; i < m;) {
    if (hold_->bounded_) {
      const size_t k = hold_->bounded_(out + i, at_, counts ? counts + i : nullptr, count,
                                       std::min<size_t>(m - i, size_t(end_ - at_) / 2));
      at_ += 2 * k, i += k;
      if (i == m) return;
    }
    out[i] = uint32_t(bounded_u64(*this, 0, counts ? counts[i] : count));
    ++i;
  }
}

}  // namespace kavrel
