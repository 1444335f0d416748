// The bridge to the dense linear algebra facility: column-major matrices
// without its headers, which stay inside primitive/dense.cpp.
#pragma once

#include <complex>
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "array/item.hpp"

namespace kavrel {

// Entry (i, j) at i + j × rows.
template <class T>
struct DenseMatrix {
  size_t rows = 0;
  size_t cols = 0;
  std::vector<T> data;
  T& operator()(size_t i, size_t j) { return data[i + j * rows]; }
  const T& operator()(size_t i, size_t j) const { return data[i + j * rows]; }
};
using RealDense = DenseMatrix<double>;
using ComplexDense = DenseMatrix<std::complex<double>>;

template <class T>
DenseMatrix<T> dense_zeros(size_t rows, size_t cols) {
  return DenseMatrix<T>{rows, cols, std::vector<T>(rows * cols, T(0))};
}

template <class T>
DenseMatrix<T> dense_identity(size_t rows, size_t cols) {
  DenseMatrix<T> m = dense_zeros<T>(rows, cols);
  for (size_t i = 0; i < rows && i < cols; ++i) m(i, i) = T(1);
  return m;
}

// From entries listed row by row (entry i × cols + j); a real matrix of
// complex entries takes their real parts.
template <class T, class E>
DenseMatrix<T> dense_from_row_major(std::span<const E> entries, size_t rows, size_t cols) {
  DenseMatrix<T> m{rows, cols, std::vector<T>(rows * cols)};
  for (size_t j = 0; j < cols; ++j)
    for (size_t i = 0; i < rows; ++i) {
      const E& e = entries[i * cols + j];
      if constexpr (std::is_same_v<E, Complex>) {
        if constexpr (std::is_same_v<T, double>) m(i, j) = e.re;
        else m(i, j) = T(e.re, e.im);
      } else {
        m(i, j) = T(e);
      }
    }
  return m;
}

enum class DenseFailure { RankDeficient, FactorizationFailed };
template <class T>
using DenseResult = std::expected<DenseMatrix<T>, DenseFailure>;

// Y⁻¹X (Y⁻¹ without X) for a square Y, by partial-pivoting LU. Rank deficient
// when a pivot's modulus is at most n × 2⁻⁵² × Y's largest modulus.
template <class T>
DenseResult<T> dense_lu_divide(const DenseMatrix<T>& y, const DenseMatrix<T>* x);
// The least-squares solution V Σ⁻¹ Uᴴ X (the pseudo-inverse without X) for a
// tall Y, by thin SVD. Rank deficient unless s_last > rows × 2⁻⁵² × s_first.
template <class T>
DenseResult<T> dense_svd_divide(const DenseMatrix<T>& y, const DenseMatrix<T>* x);

}  // namespace kavrel
