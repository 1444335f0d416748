// The two streams every random draw comes from: the thread's ChaCha12 stream,
// keyed from the system's entropy, and the xoshiro256++ state of a seeded
// generator. The draws over them (words, floats, bounded integers) are one
// template each, so that a stream is chosen once per call.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <span>
#include <type_traits>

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
  uint64_t counter() const noexcept { return counter_; }

 private:
  static constexpr unsigned WORDS = 64;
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

// The first four outputs of SplitMix64 from the seed.
std::array<uint64_t, 4> splitmix64_words(uint64_t seed) noexcept;

// A seeded generator's shared block; roll, deal and sample hold the lock for
// a whole call.
struct GeneratorState {
  std::mutex lock;
  Xoshiro words;
};

// ---- Draws, the same on both streams ----

template <class S>
inline double float53(S& s) noexcept {
  return double(s.next_u64() >> 11) * 0x1p-53;
}
// The [1, 2) float of the top 52 bits.
template <class S>
inline double float_one_two(S& s) noexcept {
  return std::bit_cast<double>(s.next_u64() >> 12 | 0x3FF0000000000000ull);
}
template <class S>
inline double float52(S& s) noexcept {
  return float_one_two(s) - 1.0;
}
template <class S>
inline double open01(S& s) noexcept {
  return float_one_two(s) - (1.0 - 0x1p-53);
}

// Uniform in [low, high), low < high: the widening multiply with one
// correction word when the low half falls in the biased zone.
template <class S>
inline uint64_t bounded_u64(S& s, uint64_t low, uint64_t high) noexcept {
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
inline uint32_t bounded_u32_incl(S& s, uint32_t low, uint32_t high) noexcept {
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

}  // namespace kavrel
