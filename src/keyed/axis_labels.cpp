/*
 * Gives each requested axis a vector of labels, taken from its key table where there is one and
 * otherwise counted as positions from 0. A single axis returns its vector directly; any other
 * number returns a vector of the vectors.
 */
#include "keyed/axis_labels.hpp"

#include "array/array.hpp"
#include "keyed/keyed.hpp"

namespace kavrel {

static KindResult<Item> label_vector(const Array& a, size_t axis) {
  const uint64_t n = a.dims()[axis];
  const AxisInfo* info = a.axis_info();
  if (info && axis < info->keys.size() && info->keys[axis]) {
    const AxisKeys& keys = *info->keys[axis];
    std::vector<Item> labels;
    labels.reserve(n);
    for (uint64_t p = 0; p < n; ++p) {
      // A position without a key falls back to its index, so keys a, none, c give the labels a, 1,
      // c.
      const Text& k = p < keys.size() ? keys.keys[p] : Text();
      labels.push_back(k ? text_to_char_vector(k->text) : Item::integer(int64_t(p)));
    }
    return array_from_items_or_empty(Dims{n}, std::move(labels), text_to_char_vector(""));
  }
  Buf<int64_t> positions;
  if (n) {
    int64_t* out = positions.grow(n);
    for (uint64_t p = 0; p < n; ++p) out[p] = int64_t(p);
  }
  return array_from_i64s(Dims{n}, std::move(positions));
}

KindResult<Item> axis_label_vectors(const Item& value, std::span<const uint64_t> axes) {
  std::vector<Item> vectors;
  for (uint64_t axis : axes) {
    if (!value.is(Tag::Array) || axis >= value.as_array().rank()) return kind_error(ErrorCode::Rank);
    vectors.push_back(TRY(label_vector(value.as_array(), size_t(axis))));
  }
  if (vectors.size() == 1) return std::move(vectors[0]);
  const size_t n = vectors.size();
  return array_from_items_or_empty(Dims{n}, std::move(vectors), Item::integer(0));
}

}  // namespace kavrel
