#include "distribution/stream.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/core.hpp"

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
  const uint64_t c = uint64_t(first[12]) | uint64_t(first[13]) << 32;
  for (int l = 0; l < 4; ++l) {
    for (int w = 0; w < 16; ++w) in[w][l] = first[w];
    in[12][l] = uint32_t(c + l);
    in[13][l] = uint32_t((c + l) >> 32);
  }
  std::memcpy(x, in, sizeof x);
  for (int i = 0; i < double_rounds; ++i) {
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
  auto* p = reinterpret_cast<uint8_t*>(key.data());
  size_t got = 0;
  while (got < sizeof key) {
    const ssize_t n = getrandom(p + got, sizeof key - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) internal_fault("the system's entropy source failed");
    got += size_t(n);
  }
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

void SessionStream::refill() noexcept {
  if (counter_ >= REKEY_BLOCKS) {
    key_ = entropy_key();
    counter_ = 0;
  }
  uint32_t in[16];
  std::memcpy(in, SIGMA, sizeof SIGMA);
  std::memcpy(in + 4, key_.data(), sizeof key_);
  in[12] = uint32_t(counter_);
  in[13] = uint32_t(counter_ >> 32);
  in[14] = in[15] = 0;
  chacha_four_blocks(in, buffer_, DOUBLE_ROUNDS);
  counter_ += 4;
  index_ = 0;
}

void SessionStream::fill_bytes(std::span<uint8_t> out) noexcept {
  for (size_t i = 0; i < out.size(); i += 4) {
    const uint32_t w = next_u32();
    for (size_t k = 0; k < 4 && i + k < out.size(); ++k) out[i + k] = uint8_t(w >> (8 * k));
  }
}

SessionStream& session_stream() {
  thread_local SessionStream stream{std::span<const uint32_t, 8>(entropy_key())};
  return stream;
}

std::array<uint64_t, 4> splitmix64_words(uint64_t seed) noexcept {
  std::array<uint64_t, 4> out;
  for (uint64_t i = 1; i <= 4; ++i) {
    uint64_t z = seed + i * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    out[i - 1] = z ^ (z >> 31);
  }
  return out;
}

}  // namespace kavrel
