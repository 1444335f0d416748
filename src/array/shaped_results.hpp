// Results assembled from an optional shape and a stream of elements: without a
// shape exactly one element stands alone; with one, the elements fill it in
// ravel order. Failures are bare kinds that the caller words.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "array/array.hpp"

namespace kavrel {

// Positions (never negative, each below the chosen width's bound) narrowed to
// their low bits.
Buf<uint8_t> positions_to_u8s(Buf<int64_t> positions);
Buf<int16_t> positions_to_i16s(Buf<int64_t> positions);
Buf<int32_t> positions_to_i32s(Buf<int64_t> positions);

// The item reached from root by the positions of the path; a scalar admits
// position 0 and stays itself. The caller has validated the path.
Item item_at_path(const Item& root, std::span<const uint64_t> path);

// Items that keep their own kinds; an empty result takes the fill of fill_source.
KindResult<Item> array_pick_assemble(std::optional<Shape> shape, std::vector<Item> items, const Item& fill_source);
// The items at the paths of root, as array_pick_assemble assembles them.
KindResult<Item> array_paths_assemble(std::optional<Shape> shape, std::span<const std::vector<uint64_t>> paths,
                                      const Item& root, const Item& fill_source);
// Positions named by the keys of the searched value's first axis where present.
KindResult<Item> array_index_keys_assemble(std::optional<Shape> shape, Buf<int64_t> positions, const Item& searched,
                                           Item fill);
// Positions as integers in the narrowest width below bound.
KindResult<Item> array_index_positions_assemble(std::optional<Shape> shape, Buf<int64_t> positions, uint64_t bound);
// Positions already in their store, filling the shape.
KindResult<Item> array_index_store_assemble(Shape shape, Storage positions);

}  // namespace kavrel
