// The bridge to the dense linear algebra facility: column-major matrices
// without its headers, which stay inside primitive/dense.cpp.
#pragma once

#include <complex>
#include <cstddef>
#include <expected>
#include <optional>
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

// The companion matrix of v (n entries): v_i in the last column, ones below
// the diagonal, zeros elsewhere; a real matrix takes the real parts.
template <class T>
DenseMatrix<T> companion_matrix(std::span<const Complex> v) {
  const size_t n = v.size();
  DenseMatrix<T> m = dense_zeros<T>(n, n);
  for (size_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, double>) m(i, n - 1) = v[i].re;
    else m(i, n - 1) = T(v[i].re, v[i].im);
    if (i + 1 < n) m(i + 1, i) = T(1);
  }
  return m;
}

// Eigenvalues alone, in the solver's order; none when it does not converge.
template <class T>
std::optional<std::vector<std::complex<double>>> dense_eigenvalues(const DenseMatrix<T>& m);

// ---- Decompositions: none where the facility reports a failure ----

// Thin: u r × k, s nonincreasing, v c × k (k = min(r, c)).
template <class T>
struct DenseSvd {
  DenseMatrix<T> u;
  std::vector<double> s;
  DenseMatrix<T> v;
};
template <class T>
std::optional<DenseSvd<T>> dense_svd(const DenseMatrix<T>& m);

// Householder without pivoting: q r × k with orthonormal columns, r k × c
// upper triangular.
template <class T>
struct DenseQr {
  DenseMatrix<T> q;
  DenseMatrix<T> r;
};
template <class T>
DenseQr<T> dense_qr(const DenseMatrix<T>& m);

// L of m = L Lᴴ from the lower triangle, zeros above the diagonal; none
// when a pivot is not positive.
template <class T>
std::optional<DenseMatrix<T>> dense_cholesky(const DenseMatrix<T>& m);

// Self-adjoint: real values ascending, orthonormal vectors.
template <class T>
struct DenseSelfAdjointEigen {
  std::vector<double> values;
  DenseMatrix<T> vectors;
};
template <class T>
std::optional<DenseSelfAdjointEigen<T>> dense_self_adjoint_eigen(const DenseMatrix<T>& m);

// General: values in the solver's order, column i of vectors belonging to
// value i. A real matrix's conjugate pairs come from the real pair layout.
struct DenseEigen {
  std::vector<std::complex<double>> values;
  ComplexDense vectors;
};
template <class T>
std::optional<DenseEigen> dense_general_eigen(const DenseMatrix<T>& m);

}  // namespace kavrel
