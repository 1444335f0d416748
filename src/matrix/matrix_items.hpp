// Machine and exact matrices of the matrix primitives as items: views read
// position by position (every position checked), results stored by column,
// and the exact normal equations of a least-squares fit.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "array/item.hpp"
#include "array/storage.hpp"
#include "number/rational.hpp"

namespace kavrel {

// Element (i, j) at i × row_stride + j × col_stride of data; every position
// a loop reads is checked against data.
template <class T>
struct MatrixView {
  std::span<const T> data;
  size_t rows = 0;
  size_t cols = 0;
  ptrdiff_t row_stride = 0;
  ptrdiff_t col_stride = 1;
};

// The complex-entry rule: an imaginary part equal to zero (either sign)
// gives a float item of the real part, anything else (NaN too) a complex item.
Item complex_entry_item(Complex z);

// Entries by that rule as a whole store: floats when every imaginary part is
// zero, else complex, where the zero ones stand as a float item would.
Storage complex_entries_store(Buf<Complex> entries);

std::vector<Item> complex_matrix_items(const MatrixView<Complex>& m);

// ---- Exact normal equations ----

// Row-major rows × cols exact entries.
struct ExactMatrix {
  std::vector<Rational> entries;
  size_t rows = 0;
  size_t cols = 0;
  const Rational& at(size_t r, size_t c) const;
};

// AᵀA, n × n, row by row.
std::vector<Rational> exact_gram_entries(const ExactMatrix& a);
// The right side of the square system for A X = B, or for the inverse
// without B: n rows of B's columns (m columns without B), row by row.
std::vector<Rational> exact_normal_rhs_entries(const ExactMatrix& a, const ExactMatrix* b);

// A Boolean, integer or rational as a rational.
Rational exact_operand(const Item& item);
struct RationalMatrix {
  size_t rows = 0, columns = 0;
  std::vector<Rational> entries;  // row-major
  const Rational& at(size_t i, size_t j) const { return entries[i * columns + j]; }
};
RationalMatrix rational_matrix(std::span<const Item> items, size_t rows, size_t columns);

}  // namespace kavrel
