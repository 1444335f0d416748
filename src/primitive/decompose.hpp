// The factors of •decompose, computed on the dense facility.
#pragma once

#include <string_view>

#include "primitive/primitives.hpp"

namespace kavrel {

// kind (lower case) of "svd", "qr", "eigen" or "cholesky" applied to m: the
// factors as a record.
Result<Item> matrix_decompose(std::string_view kind, const Item& m, const CallContext& ctx);

}  // namespace kavrel
