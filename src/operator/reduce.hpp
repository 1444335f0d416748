// What reduce and scan share: the scan itself, the
// exact route of + - × ÷, and small readers of the operand and the argument.
#pragma once

#include <optional>

#include "array/array.hpp"
#include "eval/session.hpp"

namespace kavrel {

// The scan, its axis value already resolved to numbers.
Result<Item> apply_scan(Session& s, const Ref<FunctionValue>& f, bool first_axis, const Item* axis,
                        const std::optional<Item>& seed, const Item& right, const SourceSpan& span);

// + - × ÷ (variants 0 to 3) item by item on numbers of any size, lane by
// lane: a right fold per lane (reduce) or a left scan of the whole argument.
Result<Item> fold_result_numeric(Session& s, uint8_t variant, bool scan, const Item& right,
                                 const std::optional<Item>& seed, const AxisSplit& split, Dims dims,
                                 const SourceSpan& span);

// The one axis of a reduction or a scan, the axis value resolved already.
Result<size_t> fold_axis(bool first_axis, const Item* axis, const Item& right, const SourceSpan& span);

// A shape for any value: an array's own, an empty one for a scalar.
const Shape& shape_of_any(const Item& value);

inline bool is_primitive(const FunctionValue& f) { return f.kind == FunctionKind::Primitive; }

}  // namespace kavrel
