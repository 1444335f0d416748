// Rebuilding arrays: cells mixed into a frame, growth by major cells, and
// values given other names, no keys, or a renderer. Failures are bare kinds
// that the caller words.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "array/array.hpp"

namespace kavrel {

// The cells (in frame ravel order) padded to their common shape under the
// frame; the prototype speaks only when there are no cells. With keep_kinds
// Booleans and integers keep their own kinds.
KindResult<Item> array_mix_cells(Shape frame, std::span<const Item> cells, const Item& prototype, bool keep_kinds);
KindResult<Item> array_mix_cells_joining_kinds(const Dims& frame, std::span<const Item> cells, const Item& prototype);
// Whether a mix under a frame of `frame` positions, one of whose cells is
// `cell`, must pass the array limit: every cell is padded to at least that
// cell's count. A loop collecting cells for a mix stops at the first such.
inline bool mix_exceeds_limit(uint64_t frame, const Item& cell) {
  const uint64_t items = value_count(cell);
  return items != 0 && frame > MAX_ITEMS / items;
}

// Appends the addition's major cells to the array, in place when the array and
// its store are held once, after a copy otherwise. Keys, when given, name the
// new major cells. The caller guarantees ranks, cell shapes and distinct keys.
void array_grow(Item& array, const Item& addition, std::optional<std::span<const Text>> keys = std::nullopt);
// Appends the elements [first, end) of a scalar, or of an array of rank 0 or
// 1, to a vector with no axis information, as catenating them would: in
// place when the vector and its store are held once. first < end.
void vector_grow(Item& vector, const Item& addition, uint64_t first, uint64_t end);
// Appends the elements [first, end) of an array to the store of an array of
// rank 2 or more with no axis information, whose first axis then grows by
// `cells`: in place when the array and its store are held once. The caller
// guarantees the cells' shape; between calls the array may hold a part of a
// cell, which only the last one's `cells` counts. first < end.
void cells_grow(Item& array, const Item& addition, uint64_t first, uint64_t end, uint64_t cells);
// Appends one major cell, an array of the store's own typed kind, to such an
// array that its caller holds alone, its elements copied as they lie: false,
// with nothing changed, for a cell of another kind or a store of items.
bool cell_grow_as_it_lies(Item& array, const Array& cell);
// Appends n copies of a number or a character, one major cell, to such an
// array, where its store takes the element as it is: false, with nothing
// changed, where the element would change the store's kind.
bool cell_grow_copies(Item& array, const Item& element, uint64_t n);
// The vector, or an array that cells_grow grew, cut back to its first n major
// cells, as it was before it grew.
void vector_truncate(Item& vector, uint64_t n);

// The value with these axis names (none, or one per axis: RANK otherwise; a
// present name twice: DOMAIN); its keys stay.
KindResult<Item> value_with_names_and_keys(Item value, std::vector<Text> names);
// The value as an array that display shows through the renderer.
KindResult<Item> value_axis_info_update(Item value, Ref<FunctionValue> renderer);

}  // namespace kavrel
