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
#include "array/cells.hpp"
#include "call/context.hpp"
#include "pervasive/pervasive.hpp"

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

// c one-item lists: [0], [1], …, [c − 1] as integer items.
std::vector<std::vector<Item>> polynomial_exponent_rows(uint64_t c);

// −(c ÷ leading) for each coefficient; a failed division is DOMAIN with its message.
Result<std::vector<Complex>> companion_row(std::span<const Item> coefficients, const Item& leading,
                                           const SourceSpan& span);
// The first exponent of each term as a count; "coefficient conversion needs
// nonnegative integral exponents" with the conversion's kind.
Result<std::vector<uint64_t>> term_first_exponents(std::span<const std::span<const Item>> terms,
                                                   const SourceSpan& span);

// The polynomial of each cell, or of the fill cell when the frame holds none;
// a cell that cannot be made gives its kind with "invalid polynomial cell".
template <class P, class FromParts>
Result<std::vector<P>> polynomial_cells(const CellView& view, const SourceSpan& span, FromParts from_parts) {
  std::vector<P> out;
  auto add = [&](KindResult<Item> cell) -> Result<void> {
    if (!cell) return std::unexpected(make_error(span, cell.error(), "invalid polynomial cell"));
    Result<P> p = from_parts(*cell);
    if (!p) return std::unexpected(std::move(p.error()));
    out.push_back(std::move(*p));
    return {};
  };
  if (view.frame_count == 0) {
    TRY(add(value_fill_cell(view)));
    return out;
  }
  out.reserve(size_t(view.frame_count));
  for (uint64_t pos = 0; pos < view.frame_count; pos++) TRY(add(item_in_array_at(view, pos)));
  return out;
}

// The derivative of the given order along each variable, in variable order.
template <class P, class Derive>
Result<std::vector<P>> polynomial_gradient(const P& poly, size_t variables, uint64_t order, Derive derive) {
  std::vector<P> out;
  out.reserve(variables);
  for (size_t v = 0; v < variables; v++) {
    Result<P> d = derive(poly, v, order);
    if (!d) return std::unexpected(std::move(d.error()));
    out.push_back(std::move(*d));
  }
  return out;
}

}  // namespace kavrel
