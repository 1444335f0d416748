// UTF-8 decoding a vector of bytes at a time, for the one- and two-byte
// sequences that most text outside ASCII is made of. Declared apart from
// simd.hpp so that only the decoder sees it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavrel::simd {

struct Utf8Run {
  size_t bytes = 0;  // read, ending where a character ends
  size_t chars = 0;  // written
};

// Decodes p[0, m), where p[0] opens a character, a vector at a time while
// every byte of a vector is ASCII or part of a well-formed two-byte
// sequence, and stops before the first vector that is not or that, with the
// byte after it, does not lie within p[0, readable). A two-byte sequence
// that a vector opens is taken whole, so the run may end one byte past m.
// It writes up to UTF8_BLOCK_SLACK characters past the last it counts.
using Utf8Block = Utf8Run (*)(const uint8_t* p, size_t m, size_t readable, char32_t* out) noexcept;
inline constexpr size_t UTF8_BLOCK_SLACK = 16;
// None on a target without the blocks.
Utf8Block utf8_block() noexcept;

}  // namespace kavrel::simd
