// •decompose: matrix factors by the kind named on the left.
#pragma once

#include "array/function_value.hpp"

namespace kavrel {

// Left: "svd", "qr", "eigen" or "cholesky" in any case; right: the matrix.
Result<Item> system_decompose(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
