#include "array/list_walks.hpp"

#include <bit>
#include <cstring>

#include "array/array.hpp"
#include "array/kernels/kernels.hpp"

namespace kavrel {

Item char_vector_of_text(std::string_view text, BlockArena* arena) {
  // A character for every byte that continues none, eight bytes at a time.
  size_t n = text.size(), i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    n -= size_t(std::popcount(w & ~(w << 1) & 0x8080808080808080u));
  }
  for (; i < text.size(); ++i) n -= (uint8_t(text[i]) & 0xC0) == 0x80;
  char32_t* to = nullptr;
  Item made = array_item_to_fill(Shape(Dims{n}), StorageKind::Character, n, to, arena);
  if (n != text.size()) {
    chars_from_bytes(text, to);
    return made;
  }
  // As many characters as bytes: ASCII, widened without a decode (a field or
  // a name is mostly shorter than the decoder's blocks of 16).
  size_t k = 0;
  for (; k + 16 <= n; k += 16)
    for (size_t j = 0; j < 16; ++j) to[k + j] = uint8_t(text[k + j]);
  for (; k < n; ++k) to[k] = uint8_t(text[k]);
  return made;
}

}  // namespace kavrel
