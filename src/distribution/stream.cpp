/*
 * Turns a 256-bit key into a long run of random words and keeps a position in it that can move
 * forward in bulk or step back. Words come from ChaCha blocks numbered by a counter, four blocks
 * per buffer. Single draws read the buffer, while long fills write blocks straight to the caller.
 * After 1024 blocks the key is replaced and the count restarts, so a position has meaning only
 * under the current key. The stream hold builds on this by taking chunks ahead and returning what
 * it did not use.
 */
#include "distribution/stream.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/core.hpp"
#include "base/random.hpp"
#include "simd/simd.hpp"

namespace kavrel {

namespace {

constexpr uint32_t SIGMA[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"

// Four blocks side by side, one lane each, so that the compiler can keep a
// word of all four in one vector register.
using Lanes = uint32_t[4];
inline void quarter4(Lanes& a, Lanes& b, Lanes& c, Lanes& d) noexcept {
  for (int l = 0; l < 4; ++l) a[l] += b[l], d[l] = std::rotl(d[l] ^ a[l], 16);
  for (int l = 0; l < 4; ++l) c[l] += d[l], b[l] = std::rotl(b[l] ^ c[l], 12);
  for (int l = 0; l < 4; ++l) a[l] += b[l], d[l] = std::rotl(d[l] ^ a[l], 8);
  for (int l = 0; l < 4; ++l) c[l] += d[l], b[l] = std::rotl(b[l] ^ c[l], 7);
}

// The blocks of in's 64-bit counter (words 12–13) plus 0 … 3, block after block into out.
void chacha_four_blocks(const uint32_t (&first)[16], uint32_t* out, int double_rounds) noexcept {
  Lanes in[16], x[16];
  // The sum is made in 64 bits so that a carry reaches word 13: with words 12–13 at 0xFFFFFFFF and
  // 0, lane 1 gets 0 and 1.
  const uint64_t c = uint64_t(first[12]) | uint64_t(first[13]) << 32;
  for (int l = 0; l < 4; ++l) {
    for (int w = 0; w < 16; ++w) in[w][l] = first[w];
    in[12][l] = uint32_t(c + l);
    in[13][l] = uint32_t((c + l) >> 32);
  }
  std::memcpy(x, in, sizeof x);
  for (int i = 0; i < double_rounds; ++i) {
    // One double round: four quarter rounds down the columns, then four along the diagonals.
    quarter4(x[0], x[4], x[8], x[12]);
    quarter4(x[1], x[5], x[9], x[13]);
    quarter4(x[2], x[6], x[10], x[14]);
    quarter4(x[3], x[7], x[11], x[15]);
    quarter4(x[0], x[5], x[10], x[15]);
    quarter4(x[1], x[6], x[11], x[12]);
    quarter4(x[2], x[7], x[8], x[13]);
    quarter4(x[3], x[4], x[9], x[14]);
  }
  for (int l = 0; l < 4; ++l)
    for (int w = 0; w < 16; ++w) out[16 * l + w] = x[w][l] + in[w][l];
}

std::array<uint32_t, 8> entropy_key() {
  std::array<uint32_t, 8> key;
  entropy_or_fault(std::as_writable_bytes(std::span(key)), "the system's entropy source failed");
  return key;
}

}  // namespace

void chacha_block(const uint32_t (&in)[16], uint32_t (&out)[16], int double_rounds) noexcept {
  uint32_t four[64];
  chacha_four_blocks(in, four, double_rounds);
  std::memcpy(out, four, sizeof out);
}

SessionStream::SessionStream(std::span<const uint32_t, 8> key) noexcept {
  std::memcpy(key_.data(), key.data(), sizeof key_);
}

void SessionStream::blocks(uint64_t first, uint32_t* out, size_t n) const noexcept {
  uint32_t in[16];
  std::memcpy(in, SIGMA, sizeof SIGMA);
  std::memcpy(in + 4, key_.data(), sizeof key_);
  in[12] = uint32_t(first);
  in[13] = uint32_t(first >> 32);
  in[14] = in[15] = 0;
  // A null pointer means there is no vector routine here, and the portable loop below does the
  // work.
  if (const simd::ChaChaBlocks vector = simd::chacha_blocks()) return vector(in, out, n, DOUBLE_ROUNDS);
  for (size_t b = 0; b < n; b += 4) {
    uint32_t four[64];
    chacha_four_blocks(in, four, DOUBLE_ROUNDS);
    // The last pass may need fewer than four blocks: for n = 6 it copies two, so out is never
    // overrun.
    std::memcpy(out + 16 * b, four, 64 * std::min<size_t>(4, n - b));
    const uint64_t next = first + b + 4;
    in[12] = uint32_t(next);
    in[13] = uint32_t(next >> 32);
  }
}

void SessionStream::refill() noexcept {
  if (counter_ >= REKEY_BLOCKS) {
    key_ = entropy_key();
    counter_ = 0;
  }
  blocks(counter_, buffer_, 4);
  counter_ += 4;
  index_ = 0;
}

void SessionStream::fill(uint32_t* out, size_t n) noexcept {
  if (n == 0) return;  // out may then be null
  const size_t buffered = std::min<size_t>(n, WORDS - index_);
  std::memcpy(out, buffer_ + index_, 4 * buffered);
  index_ += unsigned(buffered);
  out += buffered, n -= buffered;
  // Whole refills' worth straight into out, as far as the key lasts.
  while (n >= WORDS) {
    if (counter_ >= REKEY_BLOCKS) {
      key_ = entropy_key();
      counter_ = 0;
    }
    // Stops at the key's last block: with counter_ at 1020 and 1000 words wanted, one group is
    // written, then the next pass rekeys and goes on from block 0. index_ is already WORDS here,
    // since n is still nonzero only once the buffer is drained.
    const uint64_t groups = std::min<uint64_t>(n / WORDS, (REKEY_BLOCKS - counter_) / 4);
    blocks(counter_, out, 4 * groups);
    counter_ += 4 * groups;
    out += WORDS * groups, n -= WORDS * groups;
    // The buffer holds the last refill's words, as unread expects.
    std::memcpy(buffer_, out - WORDS, sizeof buffer_);
  }
  if (n) {
    refill();
    std::memcpy(out, buffer_, 4 * n);
    index_ = unsigned(n);
  }
}

// The buffer always holds the blocks before the counter, so a few words go
// back by the index alone.
void SessionStream::unread(uint64_t n) noexcept {
  if (n <= index_) {
    index_ -= unsigned(n);
    return;
  }
  const uint64_t at = position() - n;
  // Handled apart because at − 1 below would wrap; a full index_ makes the next draw refill from
  // block 0 under the same key.
  if (at == 0) {
    counter_ = 0;
    index_ = WORDS;
    return;
  }
  // From counter_ 8 and index_ 10 (position 74), giving back 20 leaves at = 54: group 0 is
  // rebuilt, with counter_ 4 and index_ 54.
  const uint64_t group = (at - 1) / WORDS;  // the one that gave word at − 1
  blocks(4 * group, buffer_, 4);
  counter_ = 4 * group + 4;
  index_ = unsigned(at - WORDS * group);
}

void SessionStream::fill_bytes(std::span<uint8_t> out) noexcept {
  for (size_t i = 0; i < out.size(); i += 4) {
    const uint32_t w = next_u32();
    for (size_t k = 0; k < 4 && i + k < out.size(); ++k) out[i + k] = uint8_t(w >> (8 * k));
  }
}

StreamHold<SessionStream>::Chunk StreamHold<SessionStream>::refill() noexcept {
  const uint64_t before = s_.words_before_rekey();
  // Zero words left means that fill rekeys before its first word, so a whole chunk fits under the
  // new key.
  end_ = before && before < chunk_ ? uint32_t(before) : chunk_;
  s_.fill(words_, end_);
  at_ = 0;
  chunk_ = CHUNK;
  return {words_, words_ + end_};
}

void StreamHold<SessionStream>::words64(uint32_t* out, size_t n) noexcept {
  const size_t want = 2 * n, held = std::min<size_t>(want, end_ - at_);
  std::memcpy(out, words_ + at_, 4 * held);
  at_ += uint32_t(held);
  // The stream stands at the chunk's end, so reading it directly keeps the order only because the
  // chunk is used up whenever this count is nonzero.
  s_.fill(out + held, want - held);
}

SessionStream& session_stream() {
  thread_local SessionStream stream{std::span<const uint32_t, 8>(entropy_key())};
  return stream;
}

std::array<uint64_t, 4> splitmix64_words(uint64_t seed) noexcept {
  std::array<uint64_t, 4> out;
  for (uint64_t i = 1; i <= 4; ++i) {
    // Wraps modulo 2^64. The four inputs differ and the mixing is one-to-one, so at most one
    // output is zero and a xoshiro state made of them is never all zero.
    uint64_t z = seed + i * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    out[i - 1] = z ^ (z >> 31);
  }
  return out;
}

}  // namespace kavrel
