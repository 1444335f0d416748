// Values given a full shape (keys, names, renderer), and values seen as frames of cells.
#pragma once

#include <functional>
#include <optional>

#include "array/array.hpp"

namespace kavrel {

// Gives a value a shape of its own dimensions (LENGTH otherwise); names that
// occur more than once are dropped; a scalar takes no axis information (DOMAIN).
KindResult<Item> value_with_shape(Item value, Shape shape);
KindResult<Item> value_set_axis_keys(Item value, std::vector<Ref<AxisKeys>> keys);

// Arrays built on a shape's dimensions that then carry all of the shape.
KindResult<Item> array_from_bools(const Shape& shape, Buf<uint8_t> bytes);
KindResult<Item> array_from_f64s_shaped(const Shape& shape, Buf<double> values);
KindResult<Item> array_from_i64s_shaped(const Shape& shape, Buf<int64_t> values);
// Without a shape exactly one byte, the Boolean scalar; else LENGTH.
KindResult<Item> boolean_result(std::optional<Shape> shape, Buf<uint8_t> bytes);

// The source's elements first .. end−1 as an array of the given shape.
KindResult<Item> array_from_element_range(const Item& source, uint64_t first, uint64_t end, const Shape& shape);

// The cell at a frame position; a single element that is an array comes back enclosed.
KindResult<Item> item_in_array_at(const CellView& view, uint64_t pos);
// The array of the frame's shape whose items are the cells. `stop`, asked
// before each cell, ends a long run (with an Interrupt kind the caller
// replaces by what stopped it).
KindResult<Item> value_enclose_cells(const CellView& view, const std::function<bool()>& stop = {});
// The cell that stands in for a missing one: the cell's shape filled with the value's fill.
KindResult<Item> value_fill_cell(const CellView& view);

}  // namespace kavrel
