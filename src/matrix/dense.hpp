// The bridge to the dense linear algebra facility: column-major work
// matrices in, entries row by row (as arrays hold them) out, without the
// library's headers, which stay inside matrix/dense.cpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "array/item.hpp"
#include "execution/control.hpp"
#include "execution/dense_library.hpp"

namespace kavrel {

// n entries left unset, room for exactly as many: an answer.
template <class T>
Buf<T> dense_answer(size_t n) {
  Buf<T> b(n);
  b.grow(n);
  return b;
}

// The work space of a factorization, n entries left unset. From a mebibyte
// on it is one of Buf's large blocks even below their threshold: those are
// kept between calls and backed by huge pages, where a block of malloc's
// faults its pages in anew at each call, a tenth of the time of a
// factorization of a few hundred rows. It is whole huge pages, so that the
// next call's blocks find the kept ones: a kept block is cut to the
// request, and exact sizes (the library's 4.02 MB of work at 500 rows, say)
// left it too small for the next 4 MiB, two huge pages cleared anew.
template <class T>
Buf<T> dense_work(size_t n) {
  constexpr size_t KEPT_FROM = size_t(1) << 20, HUGE_PAGE = size_t(2) << 20;
  const size_t bytes = n * sizeof(T);
  if (bytes < KEPT_FROM) return dense_answer<T>(n);
  if (bytes > SIZE_MAX - HUGE_PAGE) return dense_answer<T>(n);
  Buf<T> b(std::max(LARGE_ALLOCATION, (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE) / sizeof(T));
  b.grow(n);
  return b;
}

// Entry (i, j) at i + j × rows: the facility's own layout, for its work.
template <class T>
struct DenseMatrix {
  size_t rows = 0;
  size_t cols = 0;
  Buf<T> data;
  T& operator()(size_t i, size_t j) { return data[i + j * rows]; }
  const T& operator()(size_t i, size_t j) const { return data[i + j * rows]; }
};
using RealDense = DenseMatrix<double>;
using ComplexDense = DenseMatrix<std::complex<double>>;

// Entries row by row (entry i × cols + j), as arrays hold them: what the
// facility answers. Real entries are doubles, complex ones the value model's
// pairs.
template <class E>
struct DenseRows {
  size_t rows = 0;
  size_t cols = 0;
  Buf<E> data;
};
template <class T>
using EntryOf = std::conditional_t<std::is_same_v<T, double>, double, Complex>;
template <class T>
using RowsOf = DenseRows<EntryOf<T>>;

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

// out[i + j × rows] = in[i × cols + j] for a rows × cols matrix of doubles,
// in vector tiles where the processor has them (matrix/transpose.cpp); the
// answer is the entries' largest modulus, NaN left out.
double transpose_doubles(const double* in, size_t rows, size_t cols, double* out) noexcept;

// From entries listed row by row (entry i × cols + j); a real matrix of
// complex entries takes their real parts. `largest`, when given, receives
// the largest modulus of the matrix's entries, NaN left out.
template <class T, class E>
DenseMatrix<T> dense_from_row_major(std::span<const E> entries, size_t rows, size_t cols, double* largest = nullptr) {
  DenseMatrix<T> m{rows, cols, dense_work<T>(rows * cols)};
  T* out = m.data.data();
  if constexpr (std::is_same_v<T, double> && std::is_same_v<E, double>) {
    const double top = transpose_doubles(entries.data(), rows, cols, out);
    if (largest) *largest = top;
  } else {
    double top = 0;
    for_each_entry_tiled(entries.data(), rows, cols, [&](size_t i, size_t j, const E& e) {
      T& to = out[i + j * rows];
      if constexpr (std::is_same_v<E, Complex>) {
        if constexpr (std::is_same_v<T, double>) to = e.re;
        else to = T(e.re, e.im);
      } else {
        to = T(e);
      }
      if (largest) {
        const double a = std::abs(to);
        top = a > top ? a : top;
      }
    });
    if (largest) *largest = top;
  }
  return m;
}

// Whether two lists of doubles are equal entry for entry (so a NaN makes
// them differ): a square matrix is symmetric when its columns equal its rows.
bool same_doubles(std::span<const double> a, std::span<const double> b);

// The time per step the facility's thread measured of one kind of call, in
// picoseconds, by the power of two of its steps (0 before the first).
struct DensePace {
  std::atomic<uint32_t> per_step[64] = {};
};

// run_abandonable's contract on the facility's own thread, which waits
// between calls (for a second at most) instead of starting anew: a new
// thread waits its turn behind a loaded machine's other work for up to a
// millisecond, a woken one for tens of microseconds. Where the caller may
// run on two processors or more, neither side sleeps through a hand-over it
// can see coming: the thread stays awake a little while after a job, and
// the caller, having slept through most of the time `pace` gives the job's
// `steps`, stays awake for its end. Where that thread is busy (a call on
// another session's thread, or one left to run on), or none can be had,
// run_abandonable serves.
std::expected<void, EvalError> run_on_dense_thread(EvalControl& control, const SourceSpan& span,
                                                   std::function<void()> job, uint64_t steps = 0,
                                                   DensePace* pace = nullptr);

// A facility call of about `steps` steps and more runs on another thread,
// so that an interrupt or the deadline ends it at once: the facility never
// looks. So does a smaller one while the library is busy (with a call left
// running, say), so that the wait can be ended too. `f` owns what it
// reads. A step is one of the product's (16 multiply-adds): the bound is
// some 3 ms of work, below the wait between two looks of the waiting
// thread.
inline constexpr uint64_t DENSE_THREAD_FROM = uint64_t(1) << 22;
template <class F>
Result<std::invoke_result_t<F&>> dense_call_steps(EvalControl& control, const SourceSpan& span, uint64_t steps,
                                                  F f) {
  if (steps < DENSE_THREAD_FROM) {
    DenseLibraryLock lock(std::try_to_lock);
    if (lock.owns()) return f();
  }
  using R = std::invoke_result_t<F&>;
  static DensePace pace;  // each kind of call its own
  auto slot = std::make_shared<std::optional<R>>();
  TRY(run_on_dense_thread(
      control, span,
      [slot, f = std::move(f)]() mutable {
        DenseLibraryLock lock;
        slot->emplace(f());
      },
      steps, &pace));
  return std::move(**slot);
}

// The time of one unit rows × cols × min(rows, cols) of each kind of
// factorization, in 64ths of a product step: measured with the library at
// 200 to 1000 rows, rounded up.
enum class DenseWork : uint64_t {
  Cholesky = 2,
  LuSolve = 2,
  LuInverse = 6,
  Qr = 8,
  SvdSolve = 14,
  SelfAdjointEigen = 22,
  Svd = 41,
  Eigen = 114,
  Eigenvalues = 120,
};

// A factorization of a rows × cols matrix.
template <class F>
Result<std::invoke_result_t<F&>> dense_call(EvalControl& control, const SourceSpan& span, size_t rows, size_t cols,
                                            DenseWork work, F f) {
  const unsigned __int128 units = (unsigned __int128)rows * cols * std::min(rows, cols);
  const unsigned __int128 steps = units * uint64_t(work) / 64;
  return dense_call_steps(control, span, steps > UINT64_MAX ? UINT64_MAX : uint64_t(steps), std::move(f));
}

// ---- The facility's calls; each takes its matrix as work space, so pass
// what is no longer needed by moving it, and answers row by row ----

enum class DenseFailure { RankDeficient, FactorizationFailed };
template <class T>
using DenseResult = std::expected<RowsOf<T>, DenseFailure>;

// Y⁻¹X (Y⁻¹ without X) for a square Y, by partial-pivoting LU. Rank deficient
// when a pivot's modulus is at most n × 2⁻⁵² × Y's largest modulus, `largest`
// (NaN left out), which dense_from_row_major reports.
template <class T>
DenseResult<T> dense_lu_divide(DenseMatrix<T> y, std::optional<DenseMatrix<T>> x, double largest);
// The least-squares solution V Σ⁻¹ Uᴴ X (the pseudo-inverse without X) for a
// tall Y, by thin SVD. Rank deficient unless s_last > rows × 2⁻⁵² × s_first;
// failed for a Y with an entry that is not finite.
template <class T>
DenseResult<T> dense_svd_divide(DenseMatrix<T> y, std::optional<DenseMatrix<T>> x);

// The companion matrix of v (n entries): v_i in the last column, ones below
// the diagonal, zeros elsewhere; a real matrix takes the real parts. Its n²
// entries are written a column at a time, looking between columns
// (KernelPolling): none when the run must stop.
template <class T>
std::optional<DenseMatrix<T>> companion_matrix(std::span<const Complex> v) {
  const size_t n = v.size();
  DenseMatrix<T> m{n, n, dense_work<T>(n * n)};
  KernelBlocks looks;
  for (size_t j = 0; j < n; ++j) {
    std::fill_n(m.data.begin() + j * n, n, T(0));
    if (looks.stop_after(n)) return std::nullopt;
  }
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
  RowsOf<T> u;
  std::vector<double> s;
  RowsOf<T> v;
};
template <class T>
std::optional<DenseSvd<T>> dense_svd(DenseMatrix<T> m);

// Householder without pivoting: q r × k with orthonormal columns, r k × c
// upper triangular; none where the library cannot take the matrix.
template <class T>
struct DenseQr {
  RowsOf<T> q;
  RowsOf<T> r;
};
template <class T>
std::optional<DenseQr<T>> dense_qr(DenseMatrix<T> m);

// L of m = L Lᴴ, zeros above the diagonal; none when a pivot is not
// positive. m must be Hermitian: only one triangle is read.
template <class T>
std::optional<RowsOf<T>> dense_cholesky(DenseMatrix<T> m);

// Self-adjoint: real values ascending, orthonormal vectors.
template <class T>
struct DenseSelfAdjointEigen {
  std::vector<double> values;
  RowsOf<T> vectors;
};
template <class T>
std::optional<DenseSelfAdjointEigen<T>> dense_self_adjoint_eigen(DenseMatrix<T> m);

// General: values in the solver's order, column i of vectors belonging to
// value i. A real matrix's conjugate pairs come from the real pair layout.
struct DenseEigen {
  std::vector<Complex> values;
  DenseRows<Complex> vectors;
};
template <class T>
std::optional<DenseEigen> dense_general_eigen(DenseMatrix<T> m);

}  // namespace kavrel
