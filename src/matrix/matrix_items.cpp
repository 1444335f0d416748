/*
 * Turns matrices into flat row-by-row lists and whole stores, and builds exact linear systems over
 * rationals. Machine matrices are read through a strided view whose positions are checked one by
 * one, and each complex entry becomes a float item or a complex one by its imaginary part. The
 * exact half forms AᵀA and the matching right side from dot products summed without rounding.
 * Nothing is shared between calls: results are new vectors, except that a complex buffer is taken
 * over and reused.
 */
#include "matrix/matrix_items.hpp"

#include "array/error.hpp"
#include "number/rational.hpp"

namespace kavrel {

Item complex_entry_item(Complex z) {
  // NaN compares unequal to zero, so a NaN imaginary part stays complex.
  if (z.im == 0.0) return Item::real(z.re);
  return Item::complex(z);
}

Storage complex_entries_store(Buf<Complex> entries) {
  // Stays true for an empty buffer, which therefore becomes an empty float store.
  bool real = true;
  for (Complex& z : entries) {
    // Either zero as +0, the float's own imaginary part.
    if (z.im == 0.0) z.im = 0.0;
    else real = false;
  }
  if (!real) return Storage::complexes(std::move(entries));
  const size_t n = entries.size();
  Buf<double> parts = std::move(entries).reinterpret<double>();
  // Each real part moves to a slot at or before its own.
  double* d = parts.data();
  // Must run upwards: step i reads slot 2i while only slots below i have been overwritten. With n
  // = 3, slots 0, 2, 4 land in 0, 1, 2.
  for (size_t i = 0; i < n; ++i) d[i] = d[2 * i];
  parts.truncate(n);
  parts.shrink_to_fit();
  return Storage::floats(std::move(parts));
}

namespace {

template <class T>
const T& matrix_at(const MatrixView<T>& m, size_t i, size_t j) {
  KV_CHECK(i < m.rows && j < m.cols, "matrix position outside its view");
  // Signed, since a stride may be negative. Strides 1 and 2 read a 2 × 3 matrix stored by column:
  // (1, 2) is at 1 + 4 = 5.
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

}
std::vector<Item> complex_matrix_items(const MatrixView<Complex>& m) { return matrix_items(m, complex_entry_item); }

const Rational& ExactMatrix::at(size_t r, size_t c) const {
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

std::vector<Rational> exact_gram_entries(const ExactMatrix& a) {
  std::vector<Rational> out;
  out.reserve(a.cols * a.cols);
  // Entry (r, s) is column r of A times column s. For rows (1, 2) and (3, 4), entry (0, 1) is 1×2
  // + 3×4 = 14.
  for (size_t r = 0; r < a.cols; ++r)
    for (size_t s = 0; s < a.cols; ++s)
      out.push_back(exact_dot(a.rows, [&](size_t k) -> const Rational& { return a.at(k, r); },
                              [&](size_t k) -> const Rational& { return a.at(k, s); }));
  return out;
}

std::vector<Rational> exact_normal_rhs_entries(const ExactMatrix& a, const ExactMatrix* b) {
  const size_t m = a.rows, n = a.cols;
  const bool square = m == n;
  if (b) KV_CHECK(b->rows == m, "right side with a row count unlike the matrix's");
  // Without B the right side is Aᵀ times the m × m identity, hence m columns.
  const size_t p = b ? b->cols : m;
  std::vector<Rational> out;
  out.reserve(n * p);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < p; ++j) {
      // A square A is solved as it stands, so its right side is the identity or B unchanged.
      // Otherwise it is Aᵀ or AᵀB, which belongs with the AᵀA of exact_gram_entries.
      if (!b) out.push_back(square ? Rational(int64_t(i == j)) : a.at(j, i));
      else if (square) out.push_back(b->at(i, j));
      else
        out.push_back(exact_dot(m, [&](size_t k) -> const Rational& { return a.at(k, i); },
                                [&](size_t k) -> const Rational& { return b->at(k, j); }));
    }
  return out;
}

Rational exact_operand(const Item& item) {
  switch (item.tag()) {
    case Tag::Boolean: return Rational(int64_t(item.as_bool()));
    case Tag::Integer: return Rational(item.as_int());
    case Tag::Rational: return item.as_rational();
    default: internal_fault("an exact operand was expected");
  }
}

RationalMatrix rational_matrix(std::span<const Item> items, size_t rows, size_t columns) {
  // RationalMatrix::at does not check its indices, so the entry count has to fit the shape from
  // here on.
  KV_CHECK(items.size() == rows * columns, "matrix items disagree with its shape");
  RationalMatrix m;
  m.rows = rows;
  m.columns = columns;
  m.entries.reserve(items.size());
  for (const Item& it : items) m.entries.push_back(exact_operand(it));
  return m;
}

}  // namespace kavrel
