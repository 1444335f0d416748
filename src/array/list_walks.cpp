#include "array/list_walks.hpp"

#include <bit>
#include <cstring>

#include "array/array.hpp"
#include "array/kernels/kernels.hpp"

namespace kavrel {

namespace {

// W bytes as W characters, through copies the compiler knows no store
// aliases, so that the widening is one vector step.
template <size_t W>
inline void widen(const char* from, char32_t* to) {
  uint8_t bytes[W];
  std::memcpy(bytes, from, W);
  char32_t chars[W];
  for (size_t j = 0; j < W; ++j) chars[j] = bytes[j];
  std::memcpy(to, chars, sizeof chars);
}

// n ASCII bytes as characters: in blocks, the last block ending where the
// text ends (written again over the one before), nothing past the end.
void widen_ascii(const char* from, size_t n, char32_t* to) {
  if (n >= 16) {
    for (size_t k = 0; k + 16 <= n; k += 16) widen<16>(from + k, to + k);
    if (n % 16) widen<16>(from + n - 16, to + n - 16);
  } else if (n >= 8) {
    widen<8>(from, to);
    widen<8>(from + n - 8, to + n - 8);
  } else if (n >= 4) {
    widen<4>(from, to);
    widen<4>(from + n - 4, to + n - 4);
  } else {
    for (size_t k = 0; k < n; ++k) to[k] = uint8_t(from[k]);
  }
}

}  // namespace

Item char_vector_of_ascii(std::string_view text, BlockArena* arena) {
  const size_t n = text.size();
  char32_t* to = nullptr;
  Item made = array_item_to_fill(Shape(Dims{n}), StorageKind::Character, n, to, arena);
  widen_ascii(text.data(), n, to);
  return made;
}

Item char_vector_of_text(std::string_view text, BlockArena* arena) {
  // A character for every byte that continues none, eight bytes at a time.
  size_t n = text.size(), i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    n -= size_t(std::popcount(w & ~(w << 1) & 0x8080808080808080u));
  }
  for (; i < text.size(); ++i) n -= (uint8_t(text[i]) & 0xC0) == 0x80;
  if (n == text.size()) return char_vector_of_ascii(text, arena);
  char32_t* to = nullptr;
  Item made = array_item_to_fill(Shape(Dims{n}), StorageKind::Character, n, to, arena);
  chars_from_bytes(text, to);
  return made;
}

}  // namespace kavrel
