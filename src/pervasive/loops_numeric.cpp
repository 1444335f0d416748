/*
 * Joins result cells into one typed buffer, turns matrices of machine numbers into items, and
 * builds the right side and the Gram matrix of exact normal equations, with smaller loops for
 * factors, primes and an interrupt check. Matrix results fetch each element by its strides,
 * checked against the data, and complex entries then pass one rule that picks a float or a complex
 * item. The exact loops read through a bounds-checked accessor and share one dot product. No state
 * is kept between calls. A cell without the expected view is an internal fault, while an item
 * without a single number gives an empty optional.
 */
#include "pervasive/loops_numeric.hpp"

#include "array/list_walks.hpp"
#include "execution/control.hpp"
#include "number/convert.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

// An empty cell adds nothing; its store may hold no data pointer to view.
bool empty_cell(const Item& c) { return c.is(Tag::Array) && c.as_array().count() == 0; }

}  // namespace

Buf<uint8_t> concat_bool_results(std::span<const Item> cells) {
  Buf<uint8_t> out;
  for (const Item& c : cells) {
    if (empty_cell(c)) continue;
    const SliceOf s = value_as_bool_slice(c);
    // Empty cells have been skipped by now, so a null pointer here means that the cell has no
    // Boolean view.
    if (!s.data) internal_fault("inner-product cell without a Boolean view");
    const auto* p = static_cast<const uint8_t*>(s.data);
    out.append(p, p + s.count);
  }
  return out;
}

Buf<double> concat_float_results(std::span<const Item> cells) {
  Buf<double> out;
  for (const Item& c : cells) {
    if (empty_cell(c)) continue;
    const SliceOf s = value_as_f64_slice(c);
    if (!s.data) internal_fault("inner-product cell without a float view");
    const auto* p = static_cast<const double*>(s.data);
    out.append(p, p + s.count);
  }
  return out;
}

Buf<int64_t> concat_int_results(std::span<const TypedView> views) {
  Buf<int64_t> out;
  for (const TypedView& v : views) {
    uint8_t k = uint8_t(v.kind);
    // Boolean bytes are read at the width of kind 0. This case comes first because a kind number
    // above 3 is otherwise refused.
    if (v.kind == StorageKind::Boolean) k = 0;
    else if (k > 3) internal_fault("inner-product cell without an integer view");
    const Converted<int64_t> wide = storage_as_i64(IntegerView{IntegerWidth(k), v.data, v.count});
    out.append(wide.data(), wide.data() + wide.size());
  }
  return out;
}

Buf<Complex> concat_complex_results(std::span<const Item> cells) {
  Buf<Complex> out;
  for (const Item& c : cells) {
    if (empty_cell(c)) continue;
    const std::optional<Converted<Complex>> z = values_as_complex(c);
    if (!z) internal_fault("inner-product cell without complex values");
    out.append(z->data(), z->data() + z->size());
  }
  return out;
}

std::optional<Buf<double>> cell_items_as_floats(std::span<const Item> items) {
  Buf<double> out(items.size());
  for (const Item& it : items) {
    const std::optional<double> x = single_number_of(it);
    // One unsuitable item discards the numbers gathered so far, so the caller gets no partial
    // buffer; an empty list still gives an empty buffer, not none.
    if (!x) return std::nullopt;
    out.push_back(*x);
  }
  return out;
}

Item complex_entry_item(Complex z) {
  // NaN compares unequal to zero, so a NaN imaginary part stays complex.
  if (z.im == 0.0) return Item::real(z.re);
  return Item::complex(z);
}

namespace {

template <class T>
const T& matrix_at(const MatrixView<T>& m, size_t i, size_t j) {
  KV_CHECK(i < m.rows && j < m.cols, "matrix position outside its view");
  // The sum is formed signed because a stride may be negative. Both ends are then checked, since
  // rows and cols alone do not show that data is long enough.
  const ptrdiff_t at = ptrdiff_t(i) * m.row_stride + ptrdiff_t(j) * m.col_stride;
  KV_CHECK(at >= 0 && size_t(at) < m.data.size(), "matrix view beyond its data");
  return m.data[size_t(at)];
}

template <class T, class ToItem>
std::vector<Item> matrix_items(const MatrixView<T>& m, ToItem to_item) {
  std::vector<Item> out;
  out.reserve(m.rows * m.cols);
  for (size_t i = 0; i < m.rows; ++i)
    for (size_t j = 0; j < m.cols; ++j) out.push_back(to_item(matrix_at(m, i, j)));
  return out;
}

}  // namespace

std::vector<Item> complex_column_items(const MatrixView<Complex>& m, size_t column, size_t first_row, size_t end_row) {
  std::vector<Item> out;
  // An empty or reversed range gives no items; the guard keeps the unsigned difference from
  // wrapping to a huge reservation.
  if (end_row > first_row) out.reserve(end_row - first_row);
  for (size_t i = first_row; i < end_row; ++i) out.push_back(complex_entry_item(matrix_at(m, i, column)));
  return out;
}

std::vector<Item> complex_matrix_items(const MatrixView<Complex>& m) { return matrix_items(m, complex_entry_item); }

std::vector<Item> real_matrix_items(const MatrixView<double>& m) {
  return matrix_items(m, [](double x) { return Item::real(x); });
}

std::vector<Item> divide_result_items(std::span<const Complex> data, size_t rows, size_t cols, size_t col_stride) {
  // Row stride 1 steps down a column and col_stride leaps to the next, so col_stride may exceed
  // rows: with 3 rows and col_stride 5, element (2, 1) is data[7], and data[3] and data[4] are
  // passed over.
  return complex_matrix_items(MatrixView<Complex>{data, rows, cols, 1, ptrdiff_t(col_stride)});
}

const Rational& ExactMatrix::at(size_t r, size_t c) const {
  // The column needs its own test: r × cols + c alone would accept a column past the end as an
  // element of the next row.
  KV_CHECK(r < rows && c < cols && r * cols + c < entries.size(), "exact matrix position outside its entries");
  return entries[r * cols + c];
}

namespace {

// Σ over k < m of x(k) × y(k), from exact 0, in order.
template <class X, class Y>
Rational exact_dot(size_t m, X x, Y y) {
  Rational sum(0);
  for (size_t k = 0; k < m; ++k) sum = sum + x(k) * y(k);
  return sum;
}

}  // namespace

// Entry (r, s) is the dot product of columns r and s. Rows (1, 2) and (3, 4) give 10, 14, 14, 20.
// A matrix without rows gives all zeros, the empty sum.
std::vector<Rational> exact_gram_entries(const ExactMatrix& a) {
  std::vector<Rational> out;
  out.reserve(a.cols * a.cols);
  for (size_t r = 0; r < a.cols; ++r)
    for (size_t s = 0; s < a.cols; ++s)
      out.push_back(exact_dot(a.rows, [&](size_t k) -> const Rational& { return a.at(k, r); },
                              [&](size_t k) -> const Rational& { return a.at(k, s); }));
  return out;
}

// For a square A the system is A itself, so the right side is B unchanged, or the identity without
// B. Otherwise the system is AᵀA X = AᵀB, and without B the right side is Aᵀ. The left side must
// match: A when square, exact_gram_entries when not.
std::vector<Rational> exact_normal_rhs_entries(const ExactMatrix& a, const ExactMatrix* b) {
  const size_t m = a.rows, n = a.cols;
  const bool square = m == n;
  if (b) KV_CHECK(b->rows == m, "right side with a row count unlike the matrix's");
  const size_t p = b ? b->cols : m;
  std::vector<Rational> out;
  out.reserve(n * p);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < p; ++j) {
      if (!b) out.push_back(square ? Rational(int64_t(i == j)) : a.at(j, i));
      else if (square) out.push_back(b->at(i, j));
      else
        out.push_back(exact_dot(m, [&](size_t k) -> const Rational& { return a.at(k, i); },
                                [&](size_t k) -> const Rational& { return b->at(k, j); }));
    }
  return out;
}

std::vector<Item> factor_items(std::span<const std::pair<BigInt, uint64_t>> factors) {
  std::vector<Item> out;
  for (const auto& [prime, multiplicity] : factors) {
    // Without this skip, a prime of multiplicity 0 would still be emitted once by the final move.
    if (multiplicity == 0) continue;
    Item it = item_from_rational(Rational(prime));
    // Clones make every copy but the last, which takes the item itself: multiplicity 3 gives two
    // clones and one move.
    for (uint64_t k = 1; k < multiplicity; ++k) out.push_back(item_clone(it));
    out.push_back(std::move(it));
  }
  return out;
}

// With base 100 and flags 0, 1, 2, 1 the result is 101, 103; the 2 has bit 0 clear.
Buf<int64_t> sieve_primes(std::span<const uint8_t> flags, uint64_t base) {
  Buf<int64_t> out;
  for (size_t i = 0; i < flags.size(); ++i)
    if (flags[i] & 1) out.push_back(int64_t(base + i));
  return out;
}

// Defined here, where EvalControl is complete; the header's sample_draws template sees only a
// forward declaration.
std::expected<void, EvalError> sample_draws_check(EvalControl& control, const SourceSpan& span) {
  return control.check_interrupt(span);
}

std::vector<std::vector<Item>> polynomial_exponent_rows(uint64_t c) {
  std::vector<std::vector<Item>> out;
  out.reserve(c);
  for (uint64_t i = 0; i < c; ++i) out.push_back({Item::integer(int64_t(i))});
  return out;
}

}  // namespace kavrel
