// ⌻ (evaluation and roots), its inverse (coefficient expansion) and the
// derivative operator over a bound ⌻. Exact coefficients and coordinates stay
// exact: every sum, product and power is the value model's item arithmetic;
// only root finding leaves for floating point.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "array/array.hpp"
#include "pervasive/pervasive.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

// One polynomial cell in one of its three forms.
struct Polynomial {
  enum class Form : uint8_t { Coefficients, Factored, Terms };
  Form form = Form::Coefficients;
  // Coefficients: constant term first. Terms: one per term.
  std::vector<Item> coefficients;
  // Factored: multiplier × Π (x − root).
  std::vector<Item> roots;
  Item multiplier = Item::integer(1);
  // Terms: one exponent row per term, one exponent per variable.
  std::vector<std::vector<Item>> exponents;
  size_t variables = 1;
};

Result<Polynomial> polynomial_from_parts(const Item& cell, const CallContext& ctx);
Result<std::vector<Item>> polynomial_coefficients(const Polynomial& p, const CallContext& ctx);
// Any form as a term table; the univariate forms give exponent rows [k].
Result<Polynomial> polynomial_terms(const Polynomial& p, const CallContext& ctx);
Result<Item> polynomial_evaluate(const Polynomial& p, std::span<const Item> coordinates, const CallContext& ctx);
// [leading coefficient, roots vector].
Result<Item> polynomial_roots(const Polynomial& p, const CallContext& ctx);
// A number is one coordinate; an array of rank 0 or 1 gives its items.
Result<std::vector<Item>> polynomial_coordinates(const Item& point, const CallContext& ctx);

// C's rank-1 cells (a scalar C is one cell) agreed against X's shape.
struct PolynomialFrames {
  CellView cells;
  FrameAgreement agreement;
};
Result<PolynomialFrames> polynomial_frames(const Item& c, const Item& x, const CallContext& ctx);
// Every cell of C read as a polynomial (the fill cell when there is none).
Result<std::vector<Polynomial>> polynomial_cell_list(const CellView& cells, const CallContext& ctx);

// ⌻Y and C⌻X.
Result<Item> primitive_polynomial(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// ⌻⁻¹Y: each cell's coefficient vector.
Result<Item> polynomial_inverse(const Item& right, const CallContext& ctx);

// The order-th derivative of a term table along variable j.
Result<Polynomial> polynomial_derivative(const Polynomial& terms, size_t j, uint64_t order, const CallContext& ctx);
// (C⌻)∂…∂ of the given order at X, weighted by the cotangent U when given.
Result<Item> differentiate(const Item& c, uint64_t order, const std::optional<Item>& u, const Item& x,
                           const CallContext& ctx);

}  // namespace kavrel
