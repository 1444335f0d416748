// Matrix divide and inverse.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "primitive/primitives.hpp"

namespace kavrel {

// ⌹Y, and X⌹Y: Z with Y+.×Z = X, by least squares when Y is tall.
Result<Item> primitive_matrix_divide(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// The exact solution (c × k, row-major) of Y (r × c) against X (r × k), or
// the inverse without X; normal equations when r > c.
Result<std::vector<Item>> least_squares(std::span<const Item> y, std::optional<std::span<const Item>> x, size_t r,
                                        size_t c, size_t k, const CallContext& ctx);
// A number as a complex entry of the floating path; a rational beyond the
// float range is DOMAIN.
Result<Complex> matrix_float_entry(const Item& number, const CallContext& ctx);

}  // namespace kavrel
