#include "array/list_walks.hpp"

#include "array/array.hpp"
#include "array/kernels/kernels.hpp"

namespace kavrel {

Item char_vector_of_text(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (uint8_t(c) & 0xC0) != 0x80;
  char32_t* to = nullptr;
  Item made = array_item_to_fill(Shape(Dims{n}), StorageKind::Character, n, to);
  chars_from_bytes(text, to);
  return made;
}

}  // namespace kavrel
