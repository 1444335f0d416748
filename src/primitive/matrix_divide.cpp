// ⌹: exact by rational Gauss–Jordan when every entry is exact, otherwise on
// the dense facility (LU when square, thin SVD when tall).
#include <cmath>

#include "agreement/agreement.hpp"
#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "call/context.hpp"
#include "matrix/dense.hpp"
#include "matrix/matrix_items.hpp"
#include "number/convert.hpp"
#include "number/rational.hpp"
#include "pervasive/pervasive.hpp"
#include "primitive/characters.hpp"
#include "primitive/entries.hpp"
#include "primitive/matrix_divide.hpp"

namespace kavrel {

namespace {

constexpr const char* RANK_DEFICIENT = "matrix is rank deficient";

// Rows and columns of the matrix view: a scalar is 1 × 1, a vector a column.
struct MatrixShape {
  uint64_t rows = 1;
  uint64_t cols = 1;
};

// Expects rank at most two, which primitive_matrix_divide checks first; a higher rank would be
// taken for a single column.
MatrixShape matrix_shape(const Item& v) {
  const auto dims = value_dims(v);
  if (dims.empty()) return {};
  return {dims[0], dims.size() == 2 ? dims[1] : 1};
}

// Gauss–Jordan on A (n × n) carrying B (n × k); B ends as the solution.
Result<void> gauss_jordan(std::vector<Rational>& a, std::vector<Rational>& b, size_t n, size_t k,
                          const CallContext& ctx) {
  auto at = [&](size_t i, size_t j) -> Rational& { return a[i * n + j]; };
  auto bt = [&](size_t i, size_t j) -> Rational& { return b[i * k + j]; };
  for (size_t j = 0; j < n; ++j) {
    TRY(call_poll(ctx));
    // The first nonzero entry will do as pivot: rational arithmetic does not round, so there is no
    // gain in looking for the largest. If the column has none from row j down, the matrix is
    // singular.
    size_t p = j;
    while (p < n && at(p, j).sign() == 0) ++p;
    if (p == n) return call_error(ctx, ErrorCode::Domain, RANK_DEFICIENT);
    if (p != j) {
      // Both matrices swap the same rows, so each equation keeps its right side. For rows 0 2 and
      // 4 0 with right sides 6 and 8, the swap gives 4 0 and 0 2 with 8 and 6, and the divisions
      // then leave the solution 2 3.
      for (size_t c = 0; c < n; ++c) std::swap(at(p, c), at(j, c));
      for (size_t c = 0; c < k; ++c) std::swap(bt(p, c), bt(j, c));
    }
    // A copy, because the next loop overwrites at(j, j) with 1; through a reference the remaining
    // divisions would use the new value.
    const Rational pivot = at(j, j);
    for (size_t c = 0; c < n; ++c) at(j, c) = at(j, c) / pivot;
    for (size_t c = 0; c < k; ++c) bt(j, c) = bt(j, c) / pivot;
    // Clears the column above the pivot as well as below it, so A ends as the identity and no back
    // substitution is needed.
    for (size_t i = 0; i < n; ++i) {
      if (i == j || at(i, j).sign() == 0) continue;
      TRY(call_poll(ctx));
      // Copied for the same reason as the pivot: the loop below sets at(i, j) to zero partway
      // through.
      const Rational factor = at(i, j);
      for (size_t c = 0; c < n; ++c) at(i, c) = at(i, c) - factor * at(j, c);
      for (size_t c = 0; c < k; ++c) bt(i, c) = bt(i, c) - factor * bt(j, c);
    }
  }
  return {};
}

}  // namespace

// A square Y is eliminated as it stands; a tall one goes through its c × c Gram matrix. For Y = 1
// 2 3 and X = 2 4 7 that is 14 against 2 + 8 + 21 = 31, so the result is 31/14. Dependent columns
// make the elimination fail with the rank error.
Result<std::vector<Item>> least_squares(std::span<const Item> y, std::optional<std::span<const Item>> x, size_t r,
                                        size_t c, size_t k, const CallContext& ctx) {
  RationalMatrix ym = rational_matrix(y, r, c);
  ExactMatrix ye{std::move(ym.entries), r, c};
  std::optional<ExactMatrix> xe;
  if (x) {
    RationalMatrix xm = rational_matrix(*x, r, k);
    xe = ExactMatrix{std::move(xm.entries), r, k};
  }
  // Must precede the next line, which moves the entries out of ye when Y is square.
  std::vector<Rational> b = exact_normal_rhs_entries(ye, xe ? &*xe : nullptr);
  std::vector<Rational> a = r == c ? std::move(ye.entries) : exact_gram_entries(ye);
  TRY(gauss_jordan(a, b, c, k, ctx));
  std::vector<Item> out;
  out.reserve(b.size());
  for (Rational& q : b) out.push_back(item_from_rational(std::move(q)));
  return out;
}

Result<Complex> matrix_float_entry(const Item& it, const CallContext& ctx) {
  const Complex z = number_as_complex(it);
  // Only a rational is tested: a float that is itself infinite goes through as a value.
  if (it.is(Tag::Rational) && std::isinf(z.re))
    return call_error(ctx, ErrorCode::Domain, "value is outside floating-point range");
  return z;
}

namespace {

// Y⁻¹X on the facility, c × k row by row.
template <class T, class E>
Result<RowsOf<T>> float_solve(std::span<const E> y, const std::optional<std::span<const E>>& x, size_t r, size_t c,
                              size_t k, const CallContext& ctx) {
  // Filled while y is copied, and handed on only to the LU solver.
  double largest = 0;
  DenseMatrix<T> ym = dense_from_row_major<T>(y, r, c, &largest);
  std::optional<DenseMatrix<T>> xm;
  if (x) xm = dense_from_row_major<T>(*x, r, k);
  TRY(call_poll(ctx));
  // The inverse's columns cost as much again as its factorization; the
  // least-squares solutions go through an SVD.
  const DenseWork work = r != c ? DenseWork::SvdSolve : x ? DenseWork::LuSolve : DenseWork::LuInverse;
  // The closure takes over both matrices and is mutable so that it can move them on into the
  // solver. An empty xm asks for the inverse. TRY passes on a failure of the call itself; a
  // failure of the factorization stays in z and is reported below.
  DenseResult<T> z = TRY(dense_call(ctx.session.control, ctx.span, r, c, work,
                                    [ym = std::move(ym), xm = std::move(xm), largest]() mutable {
                                      return ym.rows == ym.cols
                                                 ? dense_lu_divide(std::move(ym), std::move(xm), largest)
                                                 : dense_svd_divide(std::move(ym), std::move(xm));
                                    }));
  TRY(call_poll(ctx));
  if (!z)
    return call_error(ctx, ErrorCode::Domain,
                      z.error() == DenseFailure::RankDeficient ? RANK_DEFICIENT : "matrix factorization failed");
  return std::move(*z);
}

// Tests how the values are stored, not what they are: a plain float that is not an array gives
// false.
bool float_store(const Item& value) {
  return value.is(Tag::Array) && value.as_array().store().variant() == StoreVariant::Float;
}

// To be called only on a value that float_store accepts. The span owns nothing.
std::span<const double> float_entries(const Item& value) {
  const auto d = value.as_array().store().elems<double>();
  return {d.data(), d.size()};
}

// Float stores on both sides, rows in order: no item for any entry.
Result<Item> float_store_divide(const std::optional<Item>& left, const Item& right, Shape shape, bool rank0_argument,
                                size_t r, size_t c, size_t k, const CallContext& ctx) {
  const auto x = left ? std::optional<std::span<const double>>(float_entries(*left)) : std::nullopt;
  DenseRows<double> z = TRY(float_solve<double>(float_entries(right), x, r, c, k, ctx));
  // A result without axes is returned as a plain number, unless an argument was itself a rank-0
  // array; then the result stays an array too.
  if (shape.rank() == 0 && !rank0_argument) return Item::real(z.data[0]);
  return call_result(array_from_f64s_shaped(shape, std::move(z.data)), ctx, "invalid matrix result");
}

// The floating road's entries: a float result where every imaginary part
// is zero.
Result<Item> float_items_divide(std::span<const Complex> y, const std::optional<std::span<const Complex>>& x,
                                bool complex, Shape shape, bool rank0_argument, size_t r, size_t c, size_t k,
                                const CallContext& ctx) {
  Storage store = complex ? complex_entries_store(TRY(float_solve<std::complex<double>>(y, x, r, c, k, ctx)).data)
                          : Storage::floats(TRY(float_solve<double>(y, x, r, c, k, ctx)).data);
  if (shape.rank() == 0 && !rank0_argument) return item_at(store, 0);
  return call_result(array_with_prototype(std::move(shape), std::move(store), Item::real(0.0)), ctx,
                     "invalid matrix result");
}

}  // namespace

Result<Item> primitive_matrix_divide(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  constexpr const char* TOO_HIGH = "matrix divide requires rank at most two";
  if (value_rank(right) > 2 || (left && value_rank(*left) > 2)) return call_error(ctx, ErrorCode::Rank, TOO_HIGH);
  const MatrixShape ys = matrix_shape(right);
  // Without X the right side stands for the identity of Y's row count, so k equals r: a 3 × 2
  // matrix has a 2 × 3 inverse.
  const MatrixShape xs = left ? matrix_shape(*left) : MatrixShape{ys.rows, ys.rows};
  if (left && xs.rows != ys.rows) return call_error(ctx, ErrorCode::Length, "matrix row counts differ");
  if (ys.rows < ys.cols) return call_error(ctx, ErrorCode::Length, "matrix is underdetermined");
  const size_t r = size_t(ys.rows), c = size_t(ys.cols), k = size_t(xs.cols);

  const Shape& yshape = value_shape(right);
  // The shared row axis drops out and the other axes remain, Y's first: Y of 5 × 2 and X of 5 × 3
  // give 2 × 3, and a vector X of 5 gives a vector of 2. The inverse reverses Y's axes.
  Shape shape = left ? shape_concat(shape_axes_range(yshape, 1, yshape.rank()),
                                    shape_axes_range(value_shape(*left), 1, value_rank(*left)))
                     : shape_axes_range_reversed(yshape, 0, yshape.rank());
  // The division comes first so that c * k is only computed when it cannot wrap.
  if (c > 0 && k > 0 && (k > MAX_ITEMS / c || c * k > MAX_ITEMS))
    return call_error(ctx, ErrorCode::Limit, "matrix result is too large");

  // Maps each row of Y to the row of X with the same key. It stays the identity when there is no X
  // or either side is a scalar.
  PositionalMap x_rows = MAP_IDENTITY;
  if (left && value_rank(right) >= 1 && value_rank(*left) >= 1) {
    KindResult<PositionalMap> keys = axis_keys_match(yshape, 0, value_shape(*left), 0);
    if (!keys) return call_error(ctx, keys.error(), "matrix row keys must agree");
    x_rows = std::move(*keys);
  }

  const bool rank0_argument = (right.is(Tag::Array) && value_rank(right) == 0) ||
                              (left && left->is(Tag::Array) && value_rank(*left) == 0);
  // Needs the rows of X already in Y's order, because the stores are read straight through. Mixed
  // storage, reordered rows and an empty Y take the longer way below.
  if (c > 0 && float_store(right) && (!left || (float_store(*left) && map_is_identity(x_rows))))
    return float_store_divide(left, right, std::move(shape), rank0_argument, r, c, k, ctx);

  auto as_item = [](const Item& it) -> Result<Item> { return it; };
  const std::vector<Item> y_items = TRY(expect_numeric_matrix(right, as_item, ctx));
  std::vector<Item> x_items;
  if (left) {
    const std::vector<Item> given = TRY(expect_numeric_matrix(*left, as_item, ctx));
    if (map_is_identity(x_rows)) {
      x_items = given;
    } else {
      x_items.reserve(given.size());
      for (size_t i = 0; i < r; ++i) {
        const std::optional<uint64_t> from = positional_map_get(x_rows, i);
        if (!from) return call_error(ctx, ErrorCode::Domain, "matrix row keys must agree");
        // Row i of x_items comes from row *from of X, so the solvers can pair rows by position and
        // know nothing of keys.
        for (size_t j = 0; j < k; ++j) x_items.push_back(given[size_t(*from) * k + j]);
      }
    }
  }

  auto inexact = [](const Item& it) { return it.is(Tag::Float) || it.is(Tag::Complex); };
  // One float or complex entry on either side makes the whole calculation floating.
  const bool floating = std::ranges::any_of(y_items, inexact) || std::ranges::any_of(x_items, inexact);
  const Item fill = floating ? Item::real(0.0) : item_prototype(fill_item(right));
  // With no columns there is nothing to solve and the result has no elements. This also keeps the
  // solvers below from meeting c = 0.
  if (c == 0) return call_result(array_matrix_assemble(std::move(shape), {}, fill), ctx, "invalid matrix shape");

  if (floating) {
    std::vector<Complex> yz, xz;
    yz.reserve(y_items.size());
    xz.reserve(x_items.size());
    bool complex = false;
    for (const Item& it : y_items) {
      yz.push_back(TRY(matrix_float_entry(it, ctx)));
      complex = complex || yz.back().im != 0.0;
    }
    for (const Item& it : x_items) {
      xz.push_back(TRY(matrix_float_entry(it, ctx)));
      complex = complex || xz.back().im != 0.0;
    }
    // Depends on left and not on xz being empty: an X with no columns is still a division, while a
    // missing X means the inverse.
    const auto xs_span = left ? std::optional<std::span<const Complex>>(xz) : std::nullopt;
    return float_items_divide(yz, xs_span, complex, std::move(shape), rank0_argument, r, c, k, ctx);
  }
  std::vector<Item> items =
      TRY(least_squares(y_items, left ? std::optional<std::span<const Item>>(x_items) : std::nullopt, r, c, k, ctx));
  if (shape.rank() == 0 && !rank0_argument) return std::move(items[0]);
  return call_result(array_matrix_assemble(std::move(shape), std::move(items), fill), ctx, "invalid matrix result");
}

namespace entry {

Result<Item> matrix_divide(const MaybeLeft& left, const Item& right, MaybeAxis, const CallContext& ctx) {
  return primitive_matrix_divide(left, right, ctx);
}

}  // namespace entry

}  // namespace kavrel
