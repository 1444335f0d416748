/*
 * Reads items as polynomials, evaluates them, finds their roots and recovers their coefficients.
 * polynomial_from_parts sorts a value into one of three forms: coefficients, multiplier with
 * roots, or a table of terms. Evaluation works on whichever form it gets, while the roots and the
 * inverse first go through polynomial_coefficients. Coefficient vectors run from the lowest power
 * up, so index k belongs to x^k. primitive_polynomial is the operator itself: roots with one
 * argument, evaluation over agreeing frames with two, with a shortcut for float arrays.
 */
#include "polynomial/polynomial.hpp"

#include <algorithm>
#include <cmath>

#include "agreement/agreement.hpp"
#include "array/cells.hpp"
#include "array/elements.hpp"
#include "array/rebuild.hpp"
#include "call/context.hpp"
#include "call/support.hpp"
#include "matrix/dense.hpp"
#include "matrix/matrix_items.hpp"
#include "number/convert.hpp"
#include "number/ops.hpp"
#include "polynomial/arithmetic.hpp"

namespace kavrel {

namespace {

constexpr const char* NOT_NUMERIC = "polynomials require numeric values";

Result<std::vector<Item>> numbers_of(const Item& value, const CallContext& ctx) {
  return elements_numbers(value, NOT_NUMERIC, ctx);
}

// The count of coefficients left once zero top powers are dropped: 3 0 2 0 gives 3, as the inner
// zero stays. An empty or all-zero list gives 0.
size_t without_trailing_zeros(std::span<const Item> c) {
  size_t n = c.size();
  while (n > 0 && polynomial_zero(c[n - 1])) --n;
  return n;
}

Result<Item> polynomial_vector(std::vector<Item> items, const CallContext& ctx) {
  // Read before items is moved from, since the order in which the call's arguments are evaluated
  // is not fixed.
  const uint64_t n = items.size();
  return call_result(array_from_items_or_empty(Dims{n}, std::move(items), Item::integer(0)), ctx,
                     "invalid polynomial vector");
}

// Multiplies by (x - r) one root at a time. Multiplier 2 with roots 1 and 3 goes from 2 to -2 2,
// then to 6 -8 2.
Result<std::vector<Item>> expand_factored(const Polynomial& p, const CallContext& ctx) {
  // n roots give n + 1 coefficients, so a root count equal to the limit is already too many.
  if (p.roots.size() >= MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, "too many polynomial coefficients");
  std::vector<Item> c{p.multiplier};
  for (const Item& r : p.roots) {
    TRY(call_poll(ctx));
    std::vector<Item> next(c.size() + 1, Item::integer(0));
    for (size_t k = 0; k < c.size(); ++k) {
      // For k above 0, next[k] already holds c[k - 1] from the previous step, the part multiplied
      // by x. k must therefore rise, or the line after this one would overwrite a finished entry.
      next[k] = TRY(polynomial_arith(DyadicOp::Subtract, next[k], TRY(polynomial_arith(DyadicOp::Multiply, r, c[k], ctx)), ctx));
      next[k + 1] = c[k];
    }
    c = std::move(next);
  }
  return c;
}

// Adds up the terms that share a power: coefficients 2, 5 and 4 with exponents 3, 0 and 3 give 5 0
// 0 6.
Result<std::vector<Item>> collect_terms(const Polynomial& p, const CallContext& ctx) {
  if (p.variables != 1)
    return call_error(ctx, ErrorCode::Domain, "coefficient conversion requires a univariate polynomial");
  const size_t terms = std::min(p.coefficients.size(), p.exponents.size());
  std::vector<std::span<const Item>> rows(p.exponents.begin(), p.exponents.begin() + ptrdiff_t(terms));
  const std::vector<uint64_t> degrees = TRY(term_first_exponents(rows, ctx.span));
  // No terms means the zero polynomial. Returning here also keeps max_element from being
  // dereferenced on an empty range.
  if (degrees.empty()) return std::vector<Item>{Item::integer(0)};
  const uint64_t top = *std::max_element(degrees.begin(), degrees.end());
  // The vector below is sized by the highest exponent, not the number of terms, so a single huge
  // power has to be refused before allocating.
  if (top > 999'999'999) return call_error(ctx, ErrorCode::Limit, "polynomial degree is too large");
  std::vector<Item> c(size_t(top) + 1, Item::integer(0));
  for (size_t t = 0; t < terms; ++t) {
    TRY(call_poll(ctx));
    c[degrees[t]] = TRY(polynomial_arith(DyadicOp::Add, c[degrees[t]], p.coefficients[t], ctx));
  }
  return c;
}

// Horner's rule from the top power down: 1 2 3 at 2 runs 3, then 3 * 2 + 2 = 8, then 8 * 2 + 1 =
// 17.
Result<Item> evaluate_coefficients(std::span<const Item> c, const Item& x, const CallContext& ctx) {
  const size_t n = without_trailing_zeros(c);
  if (n == 0) {
    // An all-zero polynomial gives zero without touching x, so an infinite x doesn't turn it into
    // NaN. The constant coefficient decides whether that zero is a float.
    const bool inexact = !c.empty() && (c[0].is(Tag::Float) || c[0].is(Tag::Complex));
    return inexact ? Item::real(0.0) : Item::integer(0);
  }
  Item acc = c[n - 1];
  for (size_t k = n - 1; k-- > 0;) {
    TRY(call_poll(ctx));
    acc = TRY(polynomial_arith(DyadicOp::Multiply, acc, x, ctx));
    acc = TRY(polynomial_arith(DyadicOp::Add, acc, c[k], ctx));
  }
  return acc;
}

Result<Item> evaluate_terms(const Polynomial& p, std::span<const Item> x, const CallContext& ctx) {
  Item acc = Item::integer(0);
  const size_t terms = std::min(p.coefficients.size(), p.exponents.size());
  for (size_t t = 0; t < terms; ++t) {
    TRY(call_poll(ctx));
    // Skipped before any power is taken, so a zero term with a negative exponent can't fail at x =
    // 0. Derivatives rely on this for the terms they cancel.
    if (polynomial_zero(p.coefficients[t])) continue;
    Item term = p.coefficients[t];
    for (size_t j = 0; j < p.variables; ++j) {
      // A lone coordinate stands for every variable. With coefficient 2 and exponents 1 and 3, the
      // point (5, 2) gives 2 * 5 * 8 = 80.
      MsgResult<Item> power = number_power(x.size() == 1 ? x[0] : x[j], p.exponents[t][j]);
      if (!power) return call_error(ctx, ErrorCode::Domain, power.error());
      term = TRY(polynomial_arith(DyadicOp::Multiply, term, *power, ctx));
    }
    acc = TRY(polynomial_arith(DyadicOp::Add, acc, term, ctx));
  }
  return acc;
}

// The cells' results under the frame's shape.
Result<Item> assemble_results(Shape frame, std::vector<Item> results, const Item& prototype, const CallContext& ctx) {
  return call_result(array_mix_cells(std::move(frame), results, prototype, true), ctx,
                     "polynomial result exceeds array limits");
}

// The axes left once the last one is taken as the cell: shape 2 3 4 has frame 2 3. A vector is one
// cell under an empty frame, and so is a unit.
Shape cell_frame_shape(const Item& value) {
  const size_t rank = value_rank(value);
  return rank == 0 ? Shape() : shape_axes_range(value_shape(value), 0, rank - 1);
}

// A unit has no axis to serve as a cell, so its cell rank is 0.
KindResult<CellView> rank1_cells(const Item& value) { return value_frame_count(value, value_rank(value) == 0 ? 0 : 1); }

bool float_store(const Item& value) {
  return value.is(Tag::Array) && value.as_array().store().variant() == StoreVariant::Float;
}

// One float coefficient vector at every point of a float store: Horner on
// machine floats, the same operations in the same order as the item road.
Result<Item> evaluate_float_points(const Item& c, const Item& x, const FrameAgreement& ag, const CallContext& ctx) {
  // The typed views hold only for float stores, which the caller checks for both arguments.
  const auto coefficients = c.as_array().store().elems<double>();
  const auto points = x.as_array().store().elems<double>();
  // Trimmed as the item road does; otherwise a zero top coefficient times an infinite point would
  // yield NaN here alone.
  size_t n = coefficients.size();
  while (n > 0 && coefficients[n - 1] == 0.0) --n;
  Buf<double> out(points.size());
  // Each point's chain of multiplies and adds waits on itself; a run of
  // points stepped through one coefficient at a time keeps many chains in
  // flight and in vector lanes, each point's operations still in their order.
  // A run's work is its points times the coefficients, and it looks as
  // often as that much work would.
  constexpr size_t RUN = 256;
  double acc[RUN];
  for (size_t run = 0; run < points.size(); run += RUN) {
    // The last run may be short: 600 points go in runs of 256, 256 and 88.
    const size_t m = std::min(RUN, points.size() - run);
    TRY(call_poll_work(ctx, uint64_t(m) * (n + 1)));
    // Within the loop this x hides the argument and points at the run's first value.
    const double* x = points.data() + run;
    const double top = n == 0 ? 0.0 : coefficients[n - 1];
    for (size_t j = 0; j < m; ++j) acc[j] = top;
    // With no coefficients or just one there is nothing to fold in, and the test keeps n - 1 from
    // wrapping below zero.
    for (size_t k = n > 0 ? n - 1 : 0; k-- > 0;) {
      const double ck = coefficients[k];
      for (size_t j = 0; j < m; ++j) acc[j] = acc[j] * x[j] + ck;
    }
    double* o = out.grow(m);
    for (size_t j = 0; j < m; ++j) o[j] = acc[j];
  }
  return call_result(array_from_f64s_shaped(agreement_shape(ag), std::move(out)), ctx,
                     "polynomial result exceeds array limits");
}

}  // namespace

// The value's make-up picks the form. Numbers are coefficients; two items are a multiplier and
// roots; a single item is roots alone if it is a unit or vector, or a power table if it is a
// matrix. The numeric test has to come first: 3 4 also has two elements but means 3 + 4x.
Result<Polynomial> polynomial_from_parts(const Item& v, const CallContext& ctx) {
  Polynomial p;
  if (value_is_numeric(v)) {
    p.coefficients = value_ravel_items(v);
    return p;
  }
  const bool array = v.is(Tag::Array);
  const size_t count = array ? value_count(v) : 1;
  if (array && count == 2) {
    const Item m = value_ravel_item(v, 0), r = value_ravel_item(v, 1);
    if ((m.is(Tag::Array) && value_rank(m) != 0) || (r.is(Tag::Array) && value_rank(r) > 1))
      return call_error(ctx, ErrorCode::Rank, "factored polynomial needs a unit multiplier and vector roots");
    p.form = Polynomial::Form::Factored;
    // A rank-0 array passes the check above, so its one element is unwrapped here.
    p.multiplier = m.is(Tag::Array) ? value_ravel_item(m, 0) : m;
    if (!p.multiplier.is_number()) return call_error(ctx, ErrorCode::Domain, NOT_NUMERIC);
    p.roots = TRY(numbers_of(r, ctx));
    return p;
  }
  if (array && count != 1)
    return call_error(ctx, ErrorCode::Length, "factored polynomial needs multiplier and roots");
  // Either the array's single element or the value itself when it isn't an array.
  const Item w = array ? value_ravel_item(v, 0) : v;
  const size_t rank = value_rank(w);
  if (!w.is(Tag::Array) || rank <= 1) {
    p.form = Polynomial::Form::Factored;
    p.roots = TRY(numbers_of(w, ctx));
    return p;
  }
  const auto dims = value_dims(w);
  // Two columns are the least a row can have, so a table has at least one variable.
  if (rank != 2 || dims[1] < 2)
    return call_error(ctx, ErrorCode::Rank, "power table rows need a coefficient and exponents");
  std::vector<Item> entries = TRY(numbers_of(w, ctx));
  const size_t rows = size_t(dims[0]), cols = size_t(dims[1]);
  p.form = Polynomial::Form::Terms;
  p.variables = cols - 1;
  p.coefficients.reserve(rows);
  p.exponents.reserve(rows);
  for (size_t i = 0; i < rows; ++i) {
    // Rows lie end to end in entries: with 3 columns, row 1 has its coefficient at index 3 and its
    // exponents at 4 and 5.
    p.coefficients.push_back(std::move(entries[i * cols]));
    p.exponents.emplace_back(std::make_move_iterator(entries.begin() + ptrdiff_t(i * cols + 1)),
                             std::make_move_iterator(entries.begin() + ptrdiff_t((i + 1) * cols)));
  }
  return p;
}

// Top zeros are not trimmed here: polynomial_roots drops them itself, while polynomial_inverse
// returns them.
Result<std::vector<Item>> polynomial_coefficients(const Polynomial& p, const CallContext& ctx) {
  switch (p.form) {
    case Polynomial::Form::Coefficients: return p.coefficients;
    case Polynomial::Form::Factored: return expand_factored(p, ctx);
    case Polynomial::Form::Terms: return collect_terms(p, ctx);
  }
  internal_fault("a polynomial of no form");
}

// Coefficient k becomes a term with the single exponent k. Zero coefficients keep their rows, so
// the two lists stay the same length.
Result<Polynomial> polynomial_terms(const Polynomial& p, const CallContext& ctx) {
  if (p.form == Polynomial::Form::Terms) return p;
  Polynomial t;
  t.form = Polynomial::Form::Terms;
  t.coefficients = TRY(polynomial_coefficients(p, ctx));
  t.exponents = polynomial_exponent_rows(t.coefficients.size());
  return t;
}

Result<Item> polynomial_evaluate(const Polynomial& p, std::span<const Item> x, const CallContext& ctx) {
  const size_t m = x.size();
  // One coordinate suits every form; several need terms with exactly that many variables.
  if (m != 1 && !(p.form == Polynomial::Form::Terms && p.variables == m))
    return call_error(ctx, ErrorCode::Length, "coordinates must match polynomial variables");
  // Gets here only for terms of no variables, since the check above turns away other empty points.
  // It keeps x[0] valid below.
  if (m == 0) return call_error(ctx, ErrorCode::Length, "polynomial needs coordinates");
  switch (p.form) {
    case Polynomial::Form::Coefficients: return evaluate_coefficients(p.coefficients, x[0], ctx);
    case Polynomial::Form::Factored: {
      // Multiplied out at the point itself, without expanding to coefficients: multiplier 2 with
      // roots 1 and 3 at 5 gives 2 * 4 * 2 = 16.
      Item acc = p.multiplier;
      for (const Item& r : p.roots) {
        TRY(call_poll(ctx));
        acc = TRY(polynomial_arith(DyadicOp::Multiply, acc, TRY(polynomial_arith(DyadicOp::Subtract, x[0], r, ctx)), ctx));
      }
      return acc;
    }
    case Polynomial::Form::Terms: return evaluate_terms(p, x, ctx);
  }
  internal_fault("a polynomial of no form");
}

// Finds the roots as eigenvalues of the companion matrix. The result pairs the leading coefficient
// with the root vector, the layout polynomial_from_parts reads as a factored polynomial: 6 -8 2
// gives 2 with the roots 1 and 3.
Result<Item> polynomial_roots(const Polynomial& p, const CallContext& ctx) {
  std::vector<Item> c = TRY(polynomial_coefficients(p, ctx));
  // companion_row divides by the last coefficient, so zero top powers have to go first.
  c.resize(without_trailing_zeros(c));
  const Item leading = c.empty() ? Item::integer(0) : c.back();
  std::vector<Item> roots;
  // A constant or the zero polynomial skips the solver and returns an empty root vector.
  if (c.size() >= 2) {
    const size_t n = c.size() - 1;
    // The matrix has n * n entries; 31622 squared is 999,950,884, which stays below a thousand
    // million.
    if (n > 31622) return call_error(ctx, ErrorCode::Limit, "polynomial companion matrix is too large");
    const std::vector<Complex> v = TRY(companion_row(std::span(c).first(n), leading, ctx.span));
    // Exact coefficients can have a quotient too large for a double, which then shows up as
    // infinite and is reported. Once a float or complex coefficient is present, this check does
    // not apply.
    const bool exact = std::ranges::none_of(c, [](const Item& it) { return it.is(Tag::Float) || it.is(Tag::Complex); });
    if (exact && std::ranges::any_of(v, [](Complex z) { return !std::isfinite(z.re); }))
      return call_error(ctx, ErrorCode::Domain, "value is outside floating-point range");
    TRY(call_poll(ctx));
    // A negative zero compares equal to 0.0, so the -0.0 parts that companion_row writes still
    // select the real solver.
    const bool complex = std::ranges::any_of(v, [](Complex z) { return z.im != 0.0; });
    auto& control = ctx.session.control;
    auto eigenvalues = [&]<class T>() -> Result<std::optional<std::vector<std::complex<double>>>> {
      std::optional<DenseMatrix<T>> m;
      {
        // The inner scope ends this polling before dense_call is handed the same control; the
        // matrix is declared outside so that it outlives the scope.
        KernelPolling polling(control, ctx.span);
        m = companion_matrix<T>(v);
        TRY(polling.outcome());
      }
      // The matrix is moved into the task and on into the solver, so its n * n entries aren't
      // copied.
      return dense_call(control, ctx.span, n, n, DenseWork::Eigenvalues,
                        [m = std::move(*m)]() mutable { return dense_eigenvalues(std::move(m)); });
    };
    const auto values = complex ? TRY(eigenvalues.template operator()<std::complex<double>>())
                                : TRY(eigenvalues.template operator()<double>());
    if (!values) return call_error(ctx, ErrorCode::Domain, "polynomial root solver did not converge");
    TRY(call_poll(ctx));
    roots.reserve(values->size());
    for (const std::complex<double>& z : *values) roots.push_back(complex_entry_item({z.real(), z.imag()}));
  }
  Item vector = TRY(polynomial_vector(std::move(roots), ctx));
  return call_result(array_from_items(Dims{2}, {leading, std::move(vector)}), ctx, "invalid polynomial roots");
}

Result<std::vector<Item>> polynomial_coordinates(const Item& point, const CallContext& ctx) {
  if (point.is(Tag::Array) && value_rank(point) > 1)
    return call_error(ctx, ErrorCode::Rank, "coordinates must be a unit or vector");
  return numbers_of(point, ctx);
}

// Each rank-1 cell of c is a polynomial and each element of x a point, so c's frame has to agree
// with x's whole shape. With c of shape 2 3, the frame 2 is what x is matched against.
Result<PolynomialFrames> polynomial_frames(const Item& c, const Item& x, const CallContext& ctx) {
  KindResult<CellView> cells = rank1_cells(c);
  if (!cells) return call_error(ctx, cells.error(), "invalid polynomial cells");
  KindResult<FrameAgreement> agreed = agree_frames(cell_frame_shape(c), value_shape(x));
  if (!agreed) return call_error(ctx, agreed.error(), "polynomial frames must agree");
  return PolynomialFrames{*cells, std::move(*agreed)};
}

Result<std::vector<Polynomial>> polynomial_cell_list(const CellView& cells, const CallContext& ctx) {
  return polynomial_cells<Polynomial>(cells, ctx.span,
                                      [&](const Item& cell) { return polynomial_from_parts(cell, ctx); });
}

namespace {

// One result for each rank-1 cell of Y, under Y's leading axes.
template <class PerCell>
Result<Item> each_cell(const Item& y, const CallContext& ctx, PerCell per_cell) {
  KindResult<CellView> cells = rank1_cells(y);
  if (!cells) return call_error(ctx, cells.error(), "invalid polynomial cells");
  const std::vector<Polynomial> polys = TRY(polynomial_cell_list(*cells, ctx));
  std::vector<Item> results;
  results.reserve(polys.size());
  for (const Polynomial& p : polys) results.push_back(TRY(per_cell(p)));
  // A unit or vector holds a single polynomial, so its result goes back without a frame around it.
  if (cells->frame_rank == 0) return std::move(results[0]);
  // Read even when the frame is empty, so polynomial_cell_list must supply at least one
  // polynomial. That result only shows what an element looks like and is dropped on the next line.
  const Item prototype = item_prototype(results[0]);
  if (cells->frame_count == 0) results.clear();
  return assemble_results(cell_frame_shape(y), std::move(results), prototype, ctx);
}

}  // namespace

Result<Item> primitive_polynomial(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  if (!left) return each_cell(right, ctx, [&](const Polynomial& p) { return polynomial_roots(p, ctx); });

  const Item& c = *left;
  const Item& x = right;
  const PolynomialFrames frames = TRY(polynomial_frames(c, x, ctx));
  const FrameAgreement& ag = frames.agreement;
  // A single float vector has an empty frame, so the output positions are x's own and the shortcut
  // needs no position maps. Unit outputs, empty x and other stores take the item road below.
  if (float_store(c) && value_rank(c) == 1 && float_store(x) && value_count(x) > 0 && !ag.dims.empty())
    return evaluate_float_points(c, x, ag, ctx);
  const std::vector<Polynomial> polys = TRY(polynomial_cell_list(frames.cells, ctx));
  const bool x_array = x.is(Tag::Array);
  std::vector<Item> results;
  results.reserve(size_t(ag.n));
  for (uint64_t pos = 0; pos < ag.n; ++pos) {
    TRY(call_poll(ctx));
    // Either side may have no partner at an output position; the missing one is then filled in
    // from the other or from x's fill.
    const std::optional<uint64_t> li = positional_map_get(ag.left, pos), ri = positional_map_get(ag.right, pos);
    Item point = !x_array ? x : value_count(x) == 0 || !ri ? fill_item(x) : value_ravel_item(x, size_t(*ri));
    std::optional<Polynomial> standin;
    if (!li) {
      // With no polynomial here, the point's prototype is read as one.
      standin = TRY(polynomial_from_parts(item_prototype(point), ctx));
    } else if (!ri) {
      KindResult<Item> cell = item_in_array_at(frames.cells, *li);
      if (!cell) return call_error(ctx, cell.error(), "invalid polynomial cell");
      // With no point here, the polynomial cell's prototype replaces the fill item chosen above.
      point = item_prototype(*cell);
    }
    const Polynomial& p = standin ? *standin : polys[size_t(*li)];
    const std::vector<Item> coordinates = TRY(polynomial_coordinates(point, ctx));
    results.push_back(TRY(polynomial_evaluate(p, coordinates, ctx)));
  }
  if (ag.dims.empty()) return std::move(results[0]);
  return assemble_results(agreement_shape(ag), std::move(results), Item::integer(0), ctx);
}

// Gives each polynomial's coefficient vector: multiplier 2 with roots 1 and 3 comes back as 6 -8
// 2.
Result<Item> polynomial_inverse(const Item& right, const CallContext& ctx) {
  return each_cell(right, ctx, [&](const Polynomial& p) -> Result<Item> {
    return polynomial_vector(TRY(polynomial_coefficients(p, ctx)), ctx);
  });
}

std::vector<std::vector<Item>> polynomial_exponent_rows(uint64_t c) {
  std::vector<std::vector<Item>> out;
  out.reserve(c);
  for (uint64_t i = 0; i < c; ++i) out.push_back({Item::integer(int64_t(i))});
  return out;
}

// Solves the polynomial for its top power: each lower coefficient is divided by the leading one
// and negated. From 6 -8 with leading 2 come -3 4, as x^2 = 4x - 3. The leading coefficient must
// not be among those passed in.
Result<std::vector<Complex>> companion_row(std::span<const Item> coefficients, const Item& leading,
                                           const SourceSpan& span) {
  std::vector<Complex> out;
  out.reserve(coefficients.size());
  for (const Item& c : coefficients) {
    MsgResult<Item> q = number_arith(DyadicOp::Divide, c, leading);
    if (!q) return std::unexpected(make_error(span, ErrorCode::Domain, q.error()));
    if (q->is(Tag::Complex)) {
      Complex z = q->as_complex();
      out.push_back({-z.re, -z.im});
    } else {
      // Negating a zero imaginary part gives -0.0, matching what the complex branch does for the
      // same number.
      out.push_back({-number_as_complex(*q).re, -0.0});
    }
  }
  return out;
}

// Reads each term's first exponent and ignores the rest, which is why collect_terms insists on one
// variable. Entry t belongs to term t, and collect_terms uses it as an index, so negative or
// fractional exponents are refused here.
Result<std::vector<uint64_t>> term_first_exponents(std::span<const std::span<const Item>> terms,
                                                   const SourceSpan& span) {
  std::vector<uint64_t> out;
  out.reserve(terms.size());
  for (std::span<const Item> t : terms) {
    KV_CHECK(!t.empty(), "a polynomial term without exponents");
    KindResult<uint64_t> n = item_to_count(t[0]);
    if (!n) return std::unexpected(make_error(span, n.error(), "coefficient conversion needs nonnegative integral exponents"));
    out.push_back(*n);
  }
  return out;
}

}  // namespace kavrel
