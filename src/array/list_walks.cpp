#include "array/list_walks.hpp"

#include "array/array.hpp"
#include "array/kernels/kernels.hpp"

namespace kavrel {

Item char_vector_of_text(std::string_view text) {
  Buf<char32_t> b;
  extend_chars_from_bytes(b, text);
  Dims d{b.size()};
  return array_item_new(std::move(d), Storage::characters(std::move(b)));
}

}  // namespace kavrel
