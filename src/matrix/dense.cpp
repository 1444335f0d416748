// The dense facility on LAPACK as OpenBLAS builds it (kernels chosen for the
// processor at run time), one call at a time under the library's lock.
#include "matrix/dense.hpp"

#include <climits>
#include <cmath>

#include "execution/dense_library.hpp"

#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapack.h>
#include <cblas.h>

// The double-shift QR of a Hessenberg matrix, an auxiliary routine that
// lapack.h leaves out (LOGICAL is a 32-bit integer; no texts, so no lengths).
extern "C" {
void dlahqr_(const lapack_int* wantt, const lapack_int* wantz, const lapack_int* n, const lapack_int* ilo,
             const lapack_int* ihi, double* h, const lapack_int* ldh, double* wr, double* wi, const lapack_int* iloz,
             const lapack_int* ihiz, double* z, const lapack_int* ldz, lapack_int* info);
void zlahqr_(const lapack_int* wantt, const lapack_int* wantz, const lapack_int* n, const lapack_int* ilo,
             const lapack_int* ihi, std::complex<double>* h, const lapack_int* ldh, std::complex<double>* w,
             const lapack_int* iloz, const lapack_int* ihiz, std::complex<double>* z, const lapack_int* ldz,
             lapack_int* info);
}

namespace kavrel {

namespace {

using Int = lapack_int;
using Z = std::complex<double>;

// The library counts in 32-bit integers: a matrix beyond them is one it
// cannot factor.
bool fits(size_t n) { return n <= size_t(INT_MAX); }
bool fit(size_t a, size_t b) { return fits(a) && fits(b) && fits(std::max<size_t>(a, 1) * std::max<size_t>(b, 1)); }
Int dim(size_t n) { return Int(n); }

// The iterative solvers (SVD, eigen) take finite entries only: the library
// scales by the largest modulus first, and a NaN or an infinity there has it
// refuse the call with a complaint on the terminal, or answer NaNs.
template <class T>
bool finite(const std::vector<T>& entries) {
  for (const T& e : entries)
    if constexpr (std::is_same_v<T, double>) {
      if (!std::isfinite(e)) return false;
    } else {
      if (!std::isfinite(e.real()) || !std::isfinite(e.imag())) return false;
    }
  return true;
}

// The largest modulus of the entries. A NaN modulus never compares greater,
// so it is left out; four maxima side by side keep the loop off one chain.
template <class T>
double largest_modulus(const std::vector<T>& entries) {
  double a = 0, b = 0, c = 0, d = 0;
  auto keep = [](double& best, const T& e) {
    const double m = std::abs(e);
    best = m > best ? m : best;
  };
  const size_t n = entries.size();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    keep(a, entries[i]);
    keep(b, entries[i + 1]);
    keep(c, entries[i + 2]);
    keep(d, entries[i + 3]);
  }
  for (; i < n; ++i) keep(a, entries[i]);
  return std::max(std::max(a, b), std::max(c, d));
}

// A workspace of the size a query answered (its real part for complex);
// empty when that size is beyond the library's counts.
template <class T>
std::vector<T> workspace(const T& answer) {
  const double size = std::real(answer);
  if (!(size <= double(INT_MAX))) return {};
  return std::vector<T>(std::max<size_t>(size_t(size), 1));
}

// ---- The routines by element type ----

template <class T>
struct Lapack;

template <>
struct Lapack<double> {
  static void getrf(Int n, double* a, Int* ipiv, Int& info) { LAPACK_dgetrf(&n, &n, a, &n, ipiv, &info); }
  static void getri(Int n, double* a, const Int* ipiv, double* work, Int lwork, Int& info) {
    LAPACK_dgetri(&n, a, &n, ipiv, work, &lwork, &info);
  }
  static void getrs(Int n, Int k, const double* a, const Int* ipiv, double* b, Int& info) {
    LAPACK_dgetrs("N", &n, &k, a, &n, ipiv, b, &n, &info);
  }
  static void geqrf(Int m, Int n, double* a, double* tau, double* work, Int lwork, Int& info) {
    const Int lda = std::max<Int>(m, 1);
    LAPACK_dgeqrf(&m, &n, a, &lda, tau, work, &lwork, &info);
  }
  static void ungqr(Int m, Int n, Int k, double* a, const double* tau, double* work, Int lwork, Int& info) {
    const Int lda = std::max<Int>(m, 1);
    LAPACK_dorgqr(&m, &n, &k, a, &lda, tau, work, &lwork, &info);
  }
  static void potrf(Int n, double* a, Int& info) { LAPACK_dpotrf("L", &n, a, &n, &info); }
};

template <>
struct Lapack<Z> {
  static void getrf(Int n, Z* a, Int* ipiv, Int& info) { LAPACK_zgetrf(&n, &n, a, &n, ipiv, &info); }
  static void getri(Int n, Z* a, const Int* ipiv, Z* work, Int lwork, Int& info) {
    LAPACK_zgetri(&n, a, &n, ipiv, work, &lwork, &info);
  }
  static void getrs(Int n, Int k, const Z* a, const Int* ipiv, Z* b, Int& info) {
    LAPACK_zgetrs("N", &n, &k, a, &n, ipiv, b, &n, &info);
  }
  static void geqrf(Int m, Int n, Z* a, Z* tau, Z* work, Int lwork, Int& info) {
    const Int lda = std::max<Int>(m, 1);
    LAPACK_zgeqrf(&m, &n, a, &lda, tau, work, &lwork, &info);
  }
  static void ungqr(Int m, Int n, Int k, Z* a, const Z* tau, Z* work, Int lwork, Int& info) {
    const Int lda = std::max<Int>(m, 1);
    LAPACK_zungqr(&m, &n, &k, a, &lda, tau, work, &lwork, &info);
  }
  static void potrf(Int n, Z* a, Int& info) { LAPACK_zpotrf("L", &n, a, &n, &info); }
};

// Thin SVD by divide and conquer: u m × k, s, vᴴ k × n. False when it fails.
bool gesdd(Int m, Int n, double* a, double* s, double* u, double* vt) {
  const Int k = std::min(m, n), lda = std::max<Int>(m, 1), ldvt = std::max<Int>(k, 1);
  std::vector<Int> iwork(size_t(8) * size_t(std::max<Int>(k, 1)));
  Int info = 0, query = -1;
  double answer = 0;
  LAPACK_dgesdd("S", &m, &n, a, &lda, s, u, &lda, vt, &ldvt, &answer, &query, iwork.data(), &info);
  if (info != 0) return false;
  std::vector<double> work = workspace(answer);
  if (work.empty()) return false;
  const Int lwork = Int(work.size());
  LAPACK_dgesdd("S", &m, &n, a, &lda, s, u, &lda, vt, &ldvt, work.data(), &lwork, iwork.data(), &info);
  return info == 0;
}

bool gesdd(Int m, Int n, Z* a, double* s, Z* u, Z* vt) {
  const Int k = std::min(m, n), lda = std::max<Int>(m, 1), ldvt = std::max<Int>(k, 1);
  const size_t mn = size_t(std::max<Int>(k, 1)), mx = size_t(std::max(m, n));
  std::vector<double> rwork(std::max(5 * mn * mn + 5 * mn, 2 * mx * mn + 2 * mn * mn + mn));
  std::vector<Int> iwork(8 * mn);
  Int info = 0, query = -1;
  Z answer = 0;
  LAPACK_zgesdd("S", &m, &n, a, &lda, s, u, &lda, vt, &ldvt, &answer, &query, rwork.data(), iwork.data(), &info);
  if (info != 0) return false;
  std::vector<Z> work = workspace(answer);
  if (work.empty()) return false;
  const Int lwork = Int(work.size());
  LAPACK_zgesdd("S", &m, &n, a, &lda, s, u, &lda, vt, &ldvt, work.data(), &lwork, rwork.data(), iwork.data(),
                &info);
  return info == 0;
}

// The least-squares solution of A X = B (m ≥ n) by the SVD, into B's first
// n rows (B is m × k), with A's singular values; false when it fails.
bool gelsd(Int m, Int n, Int k, double* a, double* b, double* s) {
  const Int lda = std::max<Int>(m, 1), ldb = std::max<Int>(std::max(m, n), 1);
  const double rcond = -1;
  Int rank = 0, info = 0, query = -1, iquery = 0;
  double answer = 0;
  LAPACK_dgelsd(&m, &n, &k, a, &lda, b, &ldb, s, &rcond, &rank, &answer, &query, &iquery, &info);
  if (info != 0) return false;
  std::vector<double> work = workspace(answer);
  if (work.empty()) return false;
  std::vector<Int> iwork(size_t(std::max<Int>(iquery, 1)));
  const Int lwork = Int(work.size());
  LAPACK_dgelsd(&m, &n, &k, a, &lda, b, &ldb, s, &rcond, &rank, work.data(), &lwork, iwork.data(), &info);
  return info == 0;
}

bool gelsd(Int m, Int n, Int k, Z* a, Z* b, double* s) {
  const Int lda = std::max<Int>(m, 1), ldb = std::max<Int>(std::max(m, n), 1);
  const double rcond = -1;
  Int rank = 0, info = 0, query = -1, iquery = 0;
  Z answer = 0;
  double rquery = 0;
  LAPACK_zgelsd(&m, &n, &k, a, &lda, b, &ldb, s, &rcond, &rank, &answer, &query, &rquery, &iquery, &info);
  if (info != 0) return false;
  std::vector<Z> work = workspace(answer);
  if (work.empty()) return false;
  std::vector<double> rwork = workspace(rquery);
  if (rwork.empty()) return false;
  std::vector<Int> iwork(size_t(std::max<Int>(iquery, 1)));
  const Int lwork = Int(work.size());
  LAPACK_zgelsd(&m, &n, &k, a, &lda, b, &ldb, s, &rcond, &rank, work.data(), &lwork, rwork.data(), iwork.data(),
                &info);
  return info == 0;
}

// Self-adjoint eigendecomposition of the lower triangle by divide and
// conquer: values ascending, a overwritten by the vectors when wanted.
bool syevd(Int n, double* a, double* w) {
  Int info = 0, query = -1, iquery = 0;
  double answer = 0;
  LAPACK_dsyevd("V", "L", &n, a, &n, w, &answer, &query, &iquery, &query, &info);
  if (info != 0) return false;
  std::vector<double> work = workspace(answer);
  if (work.empty()) return false;
  std::vector<Int> iwork(size_t(std::max<Int>(iquery, 1)));
  const Int lwork = Int(work.size()), liwork = Int(iwork.size());
  LAPACK_dsyevd("V", "L", &n, a, &n, w, work.data(), &lwork, iwork.data(), &liwork, &info);
  return info == 0;
}

bool syevd(Int n, Z* a, double* w) {
  Int info = 0, query = -1, iquery = 0;
  Z answer = 0;
  double rquery = 0;
  LAPACK_zheevd("V", "L", &n, a, &n, w, &answer, &query, &rquery, &query, &iquery, &query, &info);
  if (info != 0) return false;
  std::vector<Z> work = workspace(answer);
  if (work.empty()) return false;
  std::vector<double> rwork = workspace(rquery);
  if (rwork.empty()) return false;
  std::vector<Int> iwork(size_t(std::max<Int>(iquery, 1)));
  const Int lwork = Int(work.size()), lrwork = Int(rwork.size()), liwork = Int(iwork.size());
  LAPACK_zheevd("V", "L", &n, a, &n, w, work.data(), &lwork, rwork.data(), &lrwork, iwork.data(), &liwork, &info);
  return info == 0;
}

// Eigenvalues alone, of the upper Hessenberg part of h (n × n, entries below
// the subdiagonal ignored): the double-shift QR below HESSENBERG_QR_BELOW
// rows, where it outruns the multishift solver, which serves above and where
// the double shift does not converge. False when neither converges.
constexpr size_t HESSENBERG_QR_BELOW = 1000;

bool hseqr(Int n, double* h, Int ilo, Int ihi, double* wr, double* wi) {
  const Int no = 0, one = 1;
  Int info = 0;
  double unused = 0;
  if (size_t(n) < HESSENBERG_QR_BELOW) {
    std::vector<double> kept(h, h + size_t(n) * size_t(n));
    dlahqr_(&no, &no, &n, &ilo, &ihi, h, &n, wr, wi, &one, &one, &unused, &one, &info);
    if (info == 0) {
      // Outside ilo to ihi the balancing set the eigenvalues apart on the diagonal.
      for (Int i = 0; i < n; ++i)
        if (i + 1 < ilo || i + 1 > ihi) {
          wr[i] = h[size_t(i) + size_t(i) * size_t(n)];
          wi[i] = 0;
        }
      return true;
    }
    std::copy(kept.begin(), kept.end(), h);
  }
  Int query = -1;
  double answer = 0;
  LAPACK_dhseqr("E", "N", &n, &ilo, &ihi, h, &n, wr, wi, &unused, &one, &answer, &query, &info);
  if (info != 0) return false;
  std::vector<double> work(std::max<size_t>(size_t(answer), size_t(n)));
  const Int lwork = Int(work.size());
  LAPACK_dhseqr("E", "N", &n, &ilo, &ihi, h, &n, wr, wi, &unused, &one, work.data(), &lwork, &info);
  return info == 0;
}

bool hseqr(Int n, Z* h, Int ilo, Int ihi, Z* w) {
  const Int no = 0, one = 1;
  Int info = 0;
  Z unused = 0;
  if (size_t(n) < HESSENBERG_QR_BELOW) {
    std::vector<Z> kept(h, h + size_t(n) * size_t(n));
    zlahqr_(&no, &no, &n, &ilo, &ihi, h, &n, w, &one, &one, &unused, &one, &info);
    if (info == 0) {
      for (Int i = 0; i < n; ++i)
        if (i + 1 < ilo || i + 1 > ihi) w[i] = h[size_t(i) + size_t(i) * size_t(n)];
      return true;
    }
    std::copy(kept.begin(), kept.end(), h);
  }
  Int query = -1;
  Z answer = 0;
  LAPACK_zhseqr("E", "N", &n, &ilo, &ihi, h, &n, w, &unused, &one, &answer, &query, &info);
  if (info != 0) return false;
  std::vector<Z> work(std::max<size_t>(size_t(answer.real()), size_t(n)));
  const Int lwork = Int(work.size());
  LAPACK_zhseqr("E", "N", &n, &ilo, &ihi, h, &n, w, &unused, &one, work.data(), &lwork, &info);
  return info == 0;
}

// Balanced by permutations, which set apart the eigenvalues they can, and
// scaling: rows and columns ilo to ihi (from one) are what is left to solve.
bool gebal(Int n, double* a, Int& ilo, Int& ihi) {
  std::vector<double> scale(static_cast<size_t>(n));
  Int info = 0;
  LAPACK_dgebal("B", &n, a, &n, &ilo, &ihi, scale.data(), &info);
  return info == 0;
}

bool gebal(Int n, Z* a, Int& ilo, Int& ihi) {
  std::vector<double> scale(static_cast<size_t>(n));
  Int info = 0;
  LAPACK_zgebal("B", &n, a, &n, &ilo, &ihi, scale.data(), &info);
  return info == 0;
}

template <class T>
bool gehrd(Int n, Int ilo, Int ihi, T* a) {
  std::vector<T> tau(std::max<size_t>(size_t(n), 2) - 1);
  Int info = 0, query = -1;
  T answer = 0;
  if constexpr (std::is_same_v<T, double>) LAPACK_dgehrd(&n, &ilo, &ihi, a, &n, tau.data(), &answer, &query, &info);
  else LAPACK_zgehrd(&n, &ilo, &ihi, a, &n, tau.data(), &answer, &query, &info);
  if (info != 0) return false;
  std::vector<T> work = workspace(answer);
  if (work.empty()) return false;
  const Int lwork = Int(work.size());
  if constexpr (std::is_same_v<T, double>) LAPACK_dgehrd(&n, &ilo, &ihi, a, &n, tau.data(), work.data(), &lwork, &info);
  else LAPACK_zgehrd(&n, &ilo, &ihi, a, &n, tau.data(), work.data(), &lwork, &info);
  return info == 0;
}

// Zeros below the subdiagonal (a companion matrix, say).
template <class T>
bool hessenberg(const DenseMatrix<T>& m) {
  for (size_t j = 0; j + 2 < m.cols; ++j)
    for (size_t i = j + 2; i < m.rows; ++i)
      if (m(i, j) != T(0)) return false;
  return true;
}

// General eigenvalues, and right vectors when vr is given: for a real matrix
// the real and imaginary parts, a conjugate pair in two adjacent columns.
bool geev(Int n, double* a, double* wr, double* wi, double* vr) {
  const char* jobvr = vr ? "V" : "N";
  const Int ldv = std::max<Int>(n, 1);
  double unused = 0;
  Int info = 0, query = -1;
  double answer = 0;
  LAPACK_dgeev("N", jobvr, &n, a, &n, wr, wi, &unused, &ldv, vr ? vr : &unused, &ldv, &answer, &query, &info);
  if (info != 0) return false;
  std::vector<double> work = workspace(answer);
  if (work.empty()) return false;
  const Int lwork = Int(work.size());
  LAPACK_dgeev("N", jobvr, &n, a, &n, wr, wi, &unused, &ldv, vr ? vr : &unused, &ldv, work.data(), &lwork, &info);
  return info == 0;
}

bool geev(Int n, Z* a, Z* w, Z* vr) {
  const char* jobvr = vr ? "V" : "N";
  const Int ldv = std::max<Int>(n, 1);
  Z unused = 0;
  std::vector<double> rwork(2 * size_t(std::max<Int>(n, 1)));
  Int info = 0, query = -1;
  Z answer = 0;
  LAPACK_zgeev("N", jobvr, &n, a, &n, w, &unused, &ldv, vr ? vr : &unused, &ldv, &answer, &query, rwork.data(),
               &info);
  if (info != 0) return false;
  std::vector<Z> work = workspace(answer);
  if (work.empty()) return false;
  const Int lwork = Int(work.size());
  LAPACK_zgeev("N", jobvr, &n, a, &n, w, &unused, &ldv, vr ? vr : &unused, &ldv, work.data(), &lwork, rwork.data(),
               &info);
  return info == 0;
}

// C = A B of column-major matrices, m × k times k × n.
void gemm(Int m, Int n, Int k, const double* a, const double* b, double* c) {
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0, a, m, b, k, 0.0, c, m);
}

void gemm(Int m, Int n, Int k, const Z* a, const Z* b, Z* c) {
  const Z one = 1, zero = 0;
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, n, k, &one, a, m, b, k, &zero, c, m);
}

// C = Aᴴ B, A k × m and B k × n.
void gemm_adjoint(Int m, Int n, Int k, const double* a, const double* b, double* c) {
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, n, k, 1.0, a, k, b, k, 0.0, c, m);
}

void gemm_adjoint(Int m, Int n, Int k, const Z* a, const Z* b, Z* c) {
  const Z one = 1, zero = 0;
  cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, m, n, k, &one, a, k, b, k, &zero, c, m);
}

// The adjoint of a k × n matrix given as its entries, as an n × k matrix.
template <class T>
DenseMatrix<T> adjoint_of(const std::vector<T>& m, size_t k, size_t n) {
  DenseMatrix<T> out{n, k, std::vector<T>(n * k)};
  for (size_t j = 0; j < k; ++j)
    for (size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<T, double>) out(i, j) = m[j + i * k];
      else out(i, j) = std::conj(m[j + i * k]);
    }
  return out;
}

}  // namespace

template <class T>
DenseResult<T> dense_lu_divide(DenseMatrix<T> y, const DenseMatrix<T>* x) {
  const size_t n = y.rows;
  if (!fit(n, n) || (x && !fit(n, x->cols))) return std::unexpected(DenseFailure::FactorizationFailed);
  if (n == 0) return x ? *x : y;
  const double threshold = double(n) * 0x1p-52 * largest_modulus(y.data);
  DenseLibraryLock lock;
  std::vector<Int> pivots(n);
  Int info = 0;
  Lapack<T>::getrf(dim(n), y.data.data(), pivots.data(), info);
  if (info < 0) return std::unexpected(DenseFailure::FactorizationFailed);
  // A NaN modulus passes.
  for (size_t i = 0; i < n; ++i)
    if (std::abs(y(i, i)) <= threshold) return std::unexpected(DenseFailure::RankDeficient);
  if (x) {
    DenseMatrix<T> z = *x;
    if (z.cols > 0) Lapack<T>::getrs(dim(n), dim(z.cols), y.data.data(), pivots.data(), z.data.data(), info);
    if (info != 0) return std::unexpected(DenseFailure::FactorizationFailed);
    return z;
  }
  T answer = 0;
  Lapack<T>::getri(dim(n), y.data.data(), pivots.data(), &answer, -1, info);
  if (info != 0) return std::unexpected(DenseFailure::FactorizationFailed);
  std::vector<T> work = workspace(answer);
  if (work.empty()) return std::unexpected(DenseFailure::FactorizationFailed);
  Lapack<T>::getri(dim(n), y.data.data(), pivots.data(), work.data(), Int(work.size()), info);
  if (info != 0) return std::unexpected(DenseFailure::FactorizationFailed);
  return y;
}

// X by the SVD solver; otherwise (no X, an empty one, or one the solver
// cannot take) from the thin SVD itself: V Σ⁻¹ Uᴴ X, and the pseudo-inverse
// V Σ⁻¹ Uᴴ as the adjoint of U Σ⁻¹ Vᴴ.
template <class T>
DenseResult<T> dense_svd_divide(DenseMatrix<T> y, const DenseMatrix<T>* x) {
  const size_t r = y.rows, c = y.cols, k = x ? x->cols : r;
  if (!fit(r, c) || !fit(r, k) || c == 0 || !finite(y.data)) return std::unexpected(DenseFailure::FactorizationFailed);
  auto full_rank = [&](const std::vector<double>& s) { return s[c - 1] > double(r) * 0x1p-52 * s[0]; };
  DenseLibraryLock lock;
  std::vector<double> s(c);
  if (x && k > 0 && finite(x->data)) {
    DenseMatrix<T> b = *x;
    if (!gelsd(dim(r), dim(c), dim(k), y.data.data(), b.data.data(), s.data()))
      return std::unexpected(DenseFailure::FactorizationFailed);
    if (!full_rank(s)) return std::unexpected(DenseFailure::RankDeficient);
    DenseMatrix<T> z{c, k, std::vector<T>(c * k)};
    for (size_t j = 0; j < k; ++j) std::copy_n(b.data.begin() + ptrdiff_t(j * r), c, z.data.begin() + ptrdiff_t(j * c));
    return z;
  }
  std::vector<T> u(r * c), vt(c * c);
  if (!gesdd(dim(r), dim(c), y.data.data(), s.data(), u.data(), vt.data()))
    return std::unexpected(DenseFailure::FactorizationFailed);
  if (!full_rank(s)) return std::unexpected(DenseFailure::RankDeficient);
  if (x) {
    // Uᴴ X, scaled by Σ⁻¹, then V = (Vᴴ)ᴴ times that, as the arithmetic gives it.
    std::vector<T> w(c * k), z(c * k);
    if (k > 0) {
      gemm_adjoint(dim(c), dim(k), dim(r), u.data(), x->data.data(), w.data());
      for (size_t j = 0; j < k; ++j)
        for (size_t i = 0; i < c; ++i) w[i + j * c] /= s[i];
      gemm_adjoint(dim(c), dim(k), dim(c), vt.data(), w.data(), z.data());
    }
    return DenseMatrix<T>{c, k, std::move(z)};
  }
  for (size_t j = 0; j < c; ++j)
    for (size_t i = 0; i < r; ++i) u[i + j * r] /= s[j];
  std::vector<T> p(r * c);
  gemm(dim(r), dim(c), dim(c), u.data(), vt.data(), p.data());
  return adjoint_of(p, r, c);
}

template <class T>
std::optional<std::vector<std::complex<double>>> dense_eigenvalues(DenseMatrix<T> m) {
  const size_t n = m.rows;
  if (!fit(n, n) || !finite(m.data)) return std::nullopt;
  if (n == 0) return std::vector<std::complex<double>>{};
  DenseLibraryLock lock;
  Int ilo = 1, ihi = dim(n);
  if (!gebal(dim(n), m.data.data(), ilo, ihi)) return std::nullopt;
  // A companion matrix mostly stays Hessenberg through the permutations.
  if (!hessenberg(m) && !gehrd(dim(n), ilo, ihi, m.data.data())) return std::nullopt;
  std::vector<std::complex<double>> out(n);
  if constexpr (std::is_same_v<T, double>) {
    std::vector<double> wr(n), wi(n);
    if (!hseqr(dim(n), m.data.data(), ilo, ihi, wr.data(), wi.data())) return std::nullopt;
    for (size_t i = 0; i < n; ++i) out[i] = {wr[i], wi[i]};
  } else {
    if (!hseqr(dim(n), m.data.data(), ilo, ihi, out.data())) return std::nullopt;
  }
  // A zero set apart from the diagonal keeps the sign it had there (the ¯0
  // of a companion matrix's column, say); a root carries none.
  for (std::complex<double>& z : out) z = {z.real() + 0.0, z.imag() + 0.0};
  return out;
}

template <class T>
std::optional<DenseSvd<T>> dense_svd(DenseMatrix<T> m) {
  const size_t r = m.rows, c = m.cols, k = std::min(r, c);
  if (!fit(r, c) || !fit(r, k) || !fit(k, c) || k == 0 || !finite(m.data)) return std::nullopt;
  DenseLibraryLock lock;
  DenseSvd<T> out{DenseMatrix<T>{r, k, std::vector<T>(r * k)}, std::vector<double>(k), {}};
  std::vector<T> vt(k * c);
  if (!gesdd(dim(r), dim(c), m.data.data(), out.s.data(), out.u.data.data(), vt.data())) return std::nullopt;
  out.v = adjoint_of(vt, k, c);
  return out;
}

template <class T>
std::optional<DenseQr<T>> dense_qr(DenseMatrix<T> m) {
  const size_t r = m.rows, c = m.cols, k = std::min(r, c);
  if (!fit(r, c) || k == 0) return std::nullopt;
  DenseLibraryLock lock;
  std::vector<T> tau(k);
  Int info = 0;
  T answer = 0;
  Lapack<T>::geqrf(dim(r), dim(c), m.data.data(), tau.data(), &answer, -1, info);
  if (info != 0) return std::nullopt;
  std::vector<T> work = workspace(answer);
  if (work.empty()) return std::nullopt;
  Lapack<T>::geqrf(dim(r), dim(c), m.data.data(), tau.data(), work.data(), Int(work.size()), info);
  if (info != 0) return std::nullopt;
  DenseQr<T> out{{}, dense_zeros<T>(k, c)};
  for (size_t j = 0; j < c; ++j)
    for (size_t i = 0; i <= std::min(j, k - 1); ++i) out.r(i, j) = m(i, j);
  // The reflectors stand in the first k columns.
  m.data.resize(r * k);
  out.q = DenseMatrix<T>{r, k, std::move(m.data)};
  Lapack<T>::ungqr(dim(r), dim(k), dim(k), out.q.data.data(), tau.data(), &answer, -1, info);
  if (info != 0) return std::nullopt;
  work = workspace(answer);
  if (work.empty()) return std::nullopt;
  Lapack<T>::ungqr(dim(r), dim(k), dim(k), out.q.data.data(), tau.data(), work.data(), Int(work.size()), info);
  if (info != 0) return std::nullopt;
  return out;
}

template <class T>
std::optional<DenseMatrix<T>> dense_cholesky(DenseMatrix<T> m) {
  const size_t n = m.rows;
  if (!fit(n, n) || n == 0) return std::nullopt;
  DenseLibraryLock lock;
  Int info = 0;
  Lapack<T>::potrf(dim(n), m.data.data(), info);
  if (info != 0) return std::nullopt;
  for (size_t j = 1; j < n; ++j)
    for (size_t i = 0; i < j; ++i) m(i, j) = T(0);
  return m;
}

template <class T>
std::optional<DenseSelfAdjointEigen<T>> dense_self_adjoint_eigen(DenseMatrix<T> m) {
  const size_t n = m.rows;
  if (!fit(n, n) || n == 0 || !finite(m.data)) return std::nullopt;
  DenseLibraryLock lock;
  DenseSelfAdjointEigen<T> out{std::vector<double>(n), std::move(m)};
  if (!syevd(dim(n), out.vectors.data.data(), out.values.data())) return std::nullopt;
  return out;
}

template <class T>
std::optional<DenseEigen> dense_general_eigen(DenseMatrix<T> m) {
  using C = std::complex<double>;
  const size_t n = m.rows;
  if (!fit(n, n) || n == 0 || !finite(m.data)) return std::nullopt;
  DenseLibraryLock lock;
  if constexpr (std::is_same_v<T, double>) {
    std::vector<double> wr(n), wi(n);
    RealDense pseudo = dense_zeros<double>(n, n);
    if (!geev(dim(n), m.data.data(), wr.data(), wi.data(), pseudo.data.data())) return std::nullopt;
    DenseEigen out{std::vector<C>(n), dense_zeros<C>(n, n)};
    // A conjugate pair holds the real and the imaginary part of its first
    // vector in two adjacent columns.
    for (size_t i = 0; i < n; ++i) {
      if (wi[i] != 0.0 && i + 1 < n) {
        out.values[i] = C(wr[i], wi[i]);
        out.values[i + 1] = C(wr[i], -wi[i]);
        for (size_t row = 0; row < n; ++row) {
          const C v(pseudo(row, i), pseudo(row, i + 1));
          out.vectors(row, i) = v;
          out.vectors(row, i + 1) = std::conj(v);
        }
        ++i;
      } else {
        out.values[i] = C(wr[i], 0.0);
        for (size_t row = 0; row < n; ++row) out.vectors(row, i) = C(pseudo(row, i), 0.0);
      }
    }
    return out;
  } else {
    DenseEigen out{std::vector<C>(n), dense_zeros<C>(n, n)};
    if (!geev(dim(n), m.data.data(), out.values.data(), out.vectors.data.data())) return std::nullopt;
    return out;
  }
}

#define KV_DENSE_INSTANCES(T)                                                                   \
  template DenseResult<T> dense_lu_divide(DenseMatrix<T>, const DenseMatrix<T>*);               \
  template DenseResult<T> dense_svd_divide(DenseMatrix<T>, const DenseMatrix<T>*);              \
  template std::optional<std::vector<std::complex<double>>> dense_eigenvalues(DenseMatrix<T>);  \
  template std::optional<DenseSvd<T>> dense_svd(DenseMatrix<T>);                                \
  template std::optional<DenseQr<T>> dense_qr(DenseMatrix<T>);                                  \
  template std::optional<DenseMatrix<T>> dense_cholesky(DenseMatrix<T>);                        \
  template std::optional<DenseSelfAdjointEigen<T>> dense_self_adjoint_eigen(DenseMatrix<T>);    \
  template std::optional<DenseEigen> dense_general_eigen(DenseMatrix<T>);
KV_DENSE_INSTANCES(double)
KV_DENSE_INSTANCES(std::complex<double>)
#undef KV_DENSE_INSTANCES

}  // namespace kavrel
