/*
 * Turns starts, permutations and grid indices into cells, transposed arrays and window offsets.
 * cell_items gathers one array per start, while transpose_by_inverse only converts its permutation
 * to labels and leaves the work to primitive_transpose. No state is kept between calls; KV_CHECK
 * holds callers to their preconditions.
 */
#include "primitive/structural.hpp"

#include "array/assemble.hpp"
#include "array/gather.hpp"
#include "call/context.hpp"
#include "keyed/keyed.hpp"

namespace kavrel {

Result<std::vector<Item>> cell_items(const Item& value, std::span<const uint64_t> starts,
                                     std::span<const IndexView> cell_views, const Shape& cell_shape,
                                     const CallContext& ctx) {
  const KindResult<uint64_t> count = element_count_checked(cell_shape.dims);
  KV_CHECK(count.has_value(), "a cell within the limits");
  const uint64_t length = *count;
  std::vector<Item> cells;
  cells.reserve(starts.size());
  for (uint64_t start : starts) {
    GrowingStorage b = growing_storage_fresh(size_t(length), false);
    // A cell without elements skips the gather but still becomes an array of the cell shape.
    if (length > 0) storage_gather_mapped(b, value, start, cell_views);
    KindResult<Item> c = array_with_prototype_of(std::move(b), array_shape_clone(cell_shape), value);
    if (!c) return call_error(ctx, c.error(), "invalid enclosed cells");
    cells.push_back(std::move(*c));
    TRY(call_poll(ctx));
  }
  return cells;
}

Result<Item> transpose_by_inverse(const Item& y, std::span<const uint64_t> perm, const CallContext& ctx) {
  // perm 2 0 1 gives the labels 1 2 0, so axis perm[i] of y becomes axis i of the result.
  Buf<int64_t> q(perm.size());
  int64_t* out = q.grow(perm.size());
  for (size_t i = 0; i < perm.size(); i++) {
    KV_CHECK(perm[i] < perm.size(), "not a permutation");
    out[perm[i]] = int64_t(i);
  }
  KindResult<Item> labels = array_from_i64s({uint64_t(perm.size())}, std::move(q));
  KV_CHECK(labels.has_value(), "a label vector within the limits");
  return primitive_transpose(std::move(*labels), y, ctx);
}

std::vector<int64_t> window_offsets(std::span<const WindowPlacement> specs, std::span<const uint64_t> counts, uint64_t n) {
  KV_CHECK(specs.size() == counts.size(), "one count per window axis");
  std::vector<int64_t> out(specs.size());
  // With counts 2 3, n = 4 leaves index 1 on the last axis and passes 1 on to the first.
  for (size_t i = specs.size(); i-- > 0;) {
    KV_CHECK(counts[i] > 0, "window cells of an empty grid");
    const int64_t index = int64_t(n % counts[i]);
    n /= counts[i];
    int64_t off = index * specs[i].step;
    // Sizes 3 and 4 both start 1 before the centre; a centred size must be at least 1, as the
    // subtraction is unsigned.
    if (specs[i].centred) off -= int64_t((specs[i].size - 1) / 2);
    out[i] = off;
  }
  return out;
}

KindResult<Item> positions_to_array(Dims dims, Buf<int64_t> values, uint64_t bound) {
  return array_integer_fill(std::move(dims), bound, std::move(values));
}

}  // namespace kavrel
