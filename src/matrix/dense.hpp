// The bridge to the dense linear algebra facility: column-major matrices
// without the library's headers, which stay inside matrix/dense.cpp.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "array/item.hpp"
#include "execution/control.hpp"
#include "execution/dense_library.hpp"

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

// Entry (i, j) of a rows × cols matrix listed row by row, through `put(i, j,
// entry)`, in tiles, so that neither side is walked across a long stride.
template <class E, class Put>
void for_each_entry_tiled(const E* entries, size_t rows, size_t cols, Put put) {
  constexpr size_t TILE = 32;
  for (size_t i0 = 0; i0 < rows; i0 += TILE)
    for (size_t j0 = 0; j0 < cols; j0 += TILE) {
      const size_t i1 = std::min(rows, i0 + TILE), j1 = std::min(cols, j0 + TILE);
      for (size_t j = j0; j < j1; ++j)
        for (size_t i = i0; i < i1; ++i) put(i, j, entries[i * cols + j]);
    }
}

// From entries listed row by row (entry i × cols + j); a real matrix of
// complex entries takes their real parts.
template <class T, class E>
DenseMatrix<T> dense_from_row_major(std::span<const E> entries, size_t rows, size_t cols) {
  DenseMatrix<T> m{rows, cols, std::vector<T>(rows * cols)};
  for_each_entry_tiled(entries.data(), rows, cols, [&](size_t i, size_t j, const E& e) {
    if constexpr (std::is_same_v<E, Complex>) {
      if constexpr (std::is_same_v<T, double>) m(i, j) = e.re;
      else m(i, j) = T(e.re, e.im);
    } else {
      m(i, j) = T(e);
    }
  });
  return m;
}

// A real matrix's entries row by row into `out`: its column-major entries
// are the transpose's row by row.
inline void dense_to_row_major(const DenseMatrix<double>& m, double* out) {
  for_each_entry_tiled(m.data.data(), m.cols, m.rows, [&](size_t j, size_t i, double e) { out[i * m.cols + j] = e; });
}

// A facility call of about `steps` steps and more runs on a thread of its
// own, so that an interrupt or the deadline ends it at once
// (run_abandonable): the facility never looks. So does a smaller one while
// the library is busy (with a call left running, say), so that the wait can
// be ended too. `f` owns what it reads.
inline constexpr uint64_t DENSE_THREAD_FROM = uint64_t(1) << 21;
template <class F>
Result<std::invoke_result_t<F&>> dense_call_steps(EvalControl& control, const SourceSpan& span, uint64_t steps,
                                                  F f) {
  if (steps < DENSE_THREAD_FROM) {
    DenseLibraryLock lock(std::try_to_lock);
    if (lock.owns()) return f();
  }
  return run_abandonable(control, span, [f = std::move(f)]() mutable {
    DenseLibraryLock lock;
    return f();
  });
}

// A factorization of a rows × cols matrix: about rows × cols × min(rows,
// cols) steps.
template <class F>
Result<std::invoke_result_t<F&>> dense_call(EvalControl& control, const SourceSpan& span, size_t rows, size_t cols,
                                            F f) {
  const uint64_t area = uint64_t(rows) * cols, side = std::min(rows, cols);
  const uint64_t steps = side != 0 && area > UINT64_MAX / side ? UINT64_MAX : area * side;
  return dense_call_steps(control, span, steps, std::move(f));
}

// ---- The facility's calls; each takes its matrix as work space, so pass
// what is no longer needed by moving it ----

enum class DenseFailure { RankDeficient, FactorizationFailed };
template <class T>
using DenseResult = std::expected<DenseMatrix<T>, DenseFailure>;

// Y⁻¹X (Y⁻¹ without X) for a square Y, by partial-pivoting LU. Rank deficient
// when a pivot's modulus is at most n × 2⁻⁵² × Y's largest modulus.
template <class T>
DenseResult<T> dense_lu_divide(DenseMatrix<T> y, const DenseMatrix<T>* x);
// The least-squares solution V Σ⁻¹ Uᴴ X (the pseudo-inverse without X) for a
// tall Y, by thin SVD. Rank deficient unless s_last > rows × 2⁻⁵² × s_first;
// failed for a Y with an entry that is not finite.
template <class T>
DenseResult<T> dense_svd_divide(DenseMatrix<T> y, const DenseMatrix<T>* x);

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

// Eigenvalues alone, in the solver's order; none when it does not converge
// or an entry is not finite.
template <class T>
std::optional<std::vector<std::complex<double>>> dense_eigenvalues(DenseMatrix<T> m);

// ---- Decompositions: none where the facility reports a failure; the SVD
// and the eigen solvers take finite entries only ----

// Thin: u r × k, s nonincreasing, v c × k (k = min(r, c)).
template <class T>
struct DenseSvd {
  DenseMatrix<T> u;
  std::vector<double> s;
  DenseMatrix<T> v;
};
template <class T>
std::optional<DenseSvd<T>> dense_svd(DenseMatrix<T> m);

// Householder without pivoting: q r × k with orthonormal columns, r k × c
// upper triangular; none where the library cannot take the matrix.
template <class T>
struct DenseQr {
  DenseMatrix<T> q;
  DenseMatrix<T> r;
};
template <class T>
std::optional<DenseQr<T>> dense_qr(DenseMatrix<T> m);

// L of m = L Lᴴ from the lower triangle, zeros above the diagonal; none
// when a pivot is not positive.
template <class T>
std::optional<DenseMatrix<T>> dense_cholesky(DenseMatrix<T> m);

// Self-adjoint: real values ascending, orthonormal vectors.
template <class T>
struct DenseSelfAdjointEigen {
  std::vector<double> values;
  DenseMatrix<T> vectors;
};
template <class T>
std::optional<DenseSelfAdjointEigen<T>> dense_self_adjoint_eigen(DenseMatrix<T> m);

// General: values in the solver's order, column i of vectors belonging to
// value i. A real matrix's conjugate pairs come from the real pair layout.
struct DenseEigen {
  std::vector<std::complex<double>> values;
  ComplexDense vectors;
};
template <class T>
std::optional<DenseEigen> dense_general_eigen(DenseMatrix<T> m);

}  // namespace kavrel
