// Axis values for the operators: names resolved against a reference
// argument, one axis or a list of distinct axes checked against a rank.
// These follow the primitive layer's axis rules and messages exactly; once
// that layer's resolve_axes, single_axis_arg and axes_arg are on hand, these
// three forward to them.
#pragma once

#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"

namespace kavrel {

Result<Item> operator_resolve_axes(const Item& axes, const Item& reference, const SourceSpan& span);
Result<size_t> operator_single_axis(const Item& axes, size_t rank, const SourceSpan& span);
Result<std::vector<size_t>> operator_axes_list(const Item& axes, size_t rank, const SourceSpan& span);

}  // namespace kavrel
