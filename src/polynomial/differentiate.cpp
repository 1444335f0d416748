// The derivative operator over a bound ⌻: symbolic, by the power rule on
// each term, then evaluated with the same item arithmetic as ⌻.
#include <cmath>

#include "agreement/agreement.hpp"
#include "array/cells.hpp"
#include "array/shaped_results.hpp"
#include "number/ops.hpp"
#include "polynomial/arithmetic.hpp"
#include "polynomial/polynomial.hpp"

namespace kavrel {

namespace {

constexpr const char* NOT_FINITE = "differentiation requires finite real values";

// NaN passes: it propagates rather than fails.
bool finite_real(const Item& it) {
  return !it.is(Tag::Complex) && !(it.is(Tag::Float) && std::isinf(it.as_f64()));
}

// U's ravel position for each output position, when the output's keys
// order U's cells apart from their positions.
Result<std::optional<std::vector<uint64_t>>> cotangent_positions(const FrameAgreement& ag, const Item& u,
                                                                 const CallContext& ctx) {
  // Each axis map leads from an output index to U's index along that axis; the loop below combines
  // them into one ravel position per output cell.
  const Shape out = agreement_shape(ag);
  const Shape& given = value_shape(u);
  const size_t rank = ag.dims.size();
  std::vector<PositionalMap> axes;
  bool identity = true;
  for (size_t a = 0; a < rank; ++a) {
    KindResult<PositionalMap> m = axis_keys_match(out, a, given, a);
    if (!m) return call_error(ctx, m.error(), "cotangent keys must match the output");
    identity = identity && map_is_identity(*m);
    axes.push_back(std::move(*m));
  }
  // No table when every axis is already in order; the caller then uses the output position itself.
  if (identity) return std::optional<std::vector<uint64_t>>();
  std::vector<uint64_t> at(size_t(ag.n));
  std::vector<uint64_t> index(rank, 0);
  for (uint64_t p = 0; p < ag.n; ++p) {
    uint64_t pos = 0;
    for (size_t a = 0; a < rank; ++a) {
      const std::optional<uint64_t> from = positional_map_get(axes[a], index[a]);
      if (!from) return call_error(ctx, ErrorCode::Domain, "cotangent keys must match the output");
      // Row-major folding: with dims 2 3 and mapped indices 1 and 2, pos goes 0, 1, then 1 * 3 + 2
      // = 5.
      pos = pos * ag.dims[a] + *from;
    }
    at[size_t(p)] = pos;
    // Steps the index like an odometer, last axis fastest: with dims 2 3, (0, 2) is followed by
    // (1, 0).
    for (size_t a = rank; a-- > 0;) {
      if (++index[a] < ag.dims[a]) break;
      index[a] = 0;
    }
  }
  return std::optional<std::vector<uint64_t>>(std::move(at));
}

}  // namespace

// Takes the partial derivative by variable j, order times over. Each round multiplies by the
// exponent before lowering it: 5x^3 becomes 15x^2, then 30x. The other variables' exponents stay
// as they are.
Result<Polynomial> polynomial_derivative(const Polynomial& terms, size_t j, uint64_t order, const CallContext& ctx) {
  Polynomial d = terms;
  const size_t count = std::min(d.coefficients.size(), d.exponents.size());
  for (size_t t = 0; t < count; ++t) {
    Item& c = d.coefficients[t];
    Item& e = d.exponents[t][j];
    for (uint64_t k = 0; k < order; ++k) {
      // A vanished term stays zero, so the remaining rounds are skipped and a huge order costs no
      // more than a small one. The term keeps its row with coefficient 0, which evaluate_terms
      // passes over without computing its powers.
      if (polynomial_zero(c) || polynomial_zero(e)) {
        c = Item::integer(0);
        break;
      }
      c = TRY(polynomial_arith(DyadicOp::Multiply, c, e, ctx));
      e = TRY(polynomial_arith(DyadicOp::Subtract, e, Item::integer(1), ctx));
    }
  }
  return d;
}

// Differentiates each polynomial once, then walks the output positions and adds weight times each
// partial into the sums of the point that position reads. The sums, rebuilt in x's shape, are the
// result. Without a cotangent the output must be a unit and the weight is 1.
Result<Item> differentiate(const Item& c, uint64_t order, const std::optional<Item>& u, const Item& x,
                           const CallContext& ctx) {
  const PolynomialFrames frames = TRY(polynomial_frames(c, x, ctx));
  const FrameAgreement& ag = frames.agreement;
  if (!u && !ag.dims.empty())
    return call_error(ctx, ErrorCode::Rank,
                      "monadic differentiation requires a unit output; supply a cotangent for a VJP");
  std::optional<std::vector<uint64_t>> u_at;
  if (u) {
    const auto ud = value_dims(*u);
    if (!std::equal(ud.begin(), ud.end(), ag.dims.begin(), ag.dims.end()))
      return call_error(ctx, ErrorCode::Length, "cotangent must have the output shape");
    // Runs after the shape check, since cotangent_positions walks both shapes axis by axis with
    // the output's rank.
    if (!ag.dims.empty()) u_at = TRY(cotangent_positions(ag, *u, ctx));
  }
  if (order >= 2 && ((x.is(Tag::Array) && value_rank(x) != 0) || !ag.dims.empty()))
    return call_error(ctx, ErrorCode::Rank, "repeated differentiation currently requires unit input and output");

  // Expansion and differentiation happen here once per polynomial, so points sharing a polynomial
  // reuse its gradient.
  const std::vector<Polynomial> polys = TRY(polynomial_cell_list(frames.cells, ctx));
  std::vector<std::vector<Polynomial>> gradients;
  gradients.reserve(polys.size());
  for (const Polynomial& p : polys) {
    const Polynomial terms = TRY(polynomial_terms(p, ctx));
    if (order >= 2 && terms.variables != 1)
      return call_error(ctx, ErrorCode::Domain, "repeated differentiation currently requires a univariate polynomial");
    gradients.push_back(TRY(polynomial_gradient<Polynomial>(terms, terms.variables, order, [&](const Polynomial& q,
                                                                                              size_t j, uint64_t n) {
      return polynomial_derivative(q, j, n, ctx);
    })));
  }

  const bool x_array = x.is(Tag::Array);
  const size_t points = x_array ? value_count(x) : 1;
  std::vector<Item> point_items;
  std::vector<std::vector<Item>> coordinates, sums;
  point_items.reserve(points);
  coordinates.reserve(points);
  sums.reserve(points);
  // Every point is checked, even one that no output position reads.
  for (size_t i = 0; i < points; ++i) {
    TRY(call_poll(ctx));
    point_items.push_back(x_array ? value_ravel_item(x, i) : x);
    coordinates.push_back(TRY(polynomial_coordinates(point_items.back(), ctx)));
    for (const Item& z : coordinates.back())
      if (!finite_real(z)) return call_error(ctx, ErrorCode::Domain, NOT_FINITE);
    // One slot per coordinate, starting at integer 0; a point that no output position reads keeps
    // these zeros as its gradient.
    sums.emplace_back(coordinates.back().size(), Item::integer(0));
  }

  for (uint64_t p = 0; p < ag.n; ++p) {
    TRY(call_poll(ctx));
    const std::optional<uint64_t> li = positional_map_get(ag.left, p), ri = positional_map_get(ag.right, p);
    // An output position lacking a polynomial or a point has nothing to differentiate and adds
    // nothing. This must precede the lookups below, which dereference both.
    if (!li || !ri || *ri >= points) continue;
    Item weight = Item::integer(1);
    if (u) {
      weight = u->is(Tag::Array) ? value_ravel_item(*u, size_t(u_at ? (*u_at)[size_t(p)] : p)) : *u;
      if (!weight.is_number()) return call_error(ctx, ErrorCode::Domain, "cotangent must have numeric elements");
      if (!finite_real(weight)) return call_error(ctx, ErrorCode::Domain, NOT_FINITE);
    }
    const std::vector<Item>& at = coordinates[size_t(*ri)];
    std::vector<Item>& sum = sums[size_t(*ri)];
    const std::vector<Polynomial>& gradient = gradients[size_t(*li)];
    // For the term x^2 y with the single coordinate 3, the partials 2xy = 18 and x^2 = 9 add to
    // 27, the derivative of x^3 at 3.
    for (size_t j = 0; j < gradient.size(); ++j) {
      const Item g = TRY(polynomial_evaluate(gradient[j], at, ctx));
      if (!finite_real(g)) return call_error(ctx, ErrorCode::Domain, NOT_FINITE);
      // One coordinate feeds every variable, so every partial adds into it.
      const size_t slot = at.size() == 1 ? 0 : j;
      // Added rather than assigned, because several output positions can read the same point.
      sum[slot] = TRY(polynomial_arith(DyadicOp::Add, sum[slot], TRY(polynomial_arith(DyadicOp::Multiply, weight, g, ctx)), ctx));
    }
  }

  std::vector<Item> results;
  results.reserve(points);
  for (size_t i = 0; i < points; ++i) {
    // A unit point has one coordinate, so its only sum goes back as a bare number rather than a
    // vector.
    if (!point_items[i].is(Tag::Array)) {
      results.push_back(std::move(sums[i][0]));
      continue;
    }
    // An array point gets its gradient in its own dims; the integer 0 serves as prototype when it
    // has no coordinates.
    const auto d = value_dims(point_items[i]);
    results.push_back(TRY(call_result(array_from_items_or_empty(Dims(d.begin(), d.end()), std::move(sums[i]),
                                                                Item::integer(0)),
                                      ctx, "invalid polynomial gradient")));
  }
  if (!x_array) return std::move(results[0]);
  // The result follows x's shape, not the output's, with one gradient for each point.
  return call_result(array_pick_assemble(array_shape_clone(value_shape(x)), std::move(results), x), ctx,
                     "invalid polynomial gradient");
}

}  // namespace kavrel
