// Results gathered through index views, the shapes they carry, and the axis
// references of an axis value: what selection and the structural primitives
// build their results with.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "array/array.hpp"
#include "array/kernels/kernels.hpp"
#include "call/context.hpp"

namespace kavrel {

// The result of the given shape (its keys and names) gathered from y through
// views walked row-major, usually one per result axis (a selection's view of
// a matrix of positions stands for two); a view's invalid entries read y's
// fill. y's renderer stays when the rank does not change.
Result<Item> assemble_from_views(const Item& y, Shape result, std::span<const IndexView> views,
                                 const CallContext& ctx);
// A shape of the dimensions with the argument's renderer when the rank stays
// (a unit's when the shape has no axes).
Shape carry_axis_extra(Dims dims, const Item& argument);
// Element strides of row-major dimensions: the last axis 1.
std::vector<uint64_t> row_major_strides(std::span<const uint64_t> dims);
// A text is one reference; otherwise each item is one.
std::vector<Item> axis_refs_from_value(const Item& value);
// Whether each item can name a single position of an axis: a scalar other
// than an infinity, or a text.
bool items_are_axis_refs(std::span<const Item> items);

}  // namespace kavrel
