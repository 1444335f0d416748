// The dense facility on LAPACK as OpenBLAS builds it (kernels chosen for the
// processor at run time), one call at a time under the library's lock.
#include "matrix/dense.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cfloat>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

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
// A complex entry is its two parts side by side; an integer or of the
// misses, which the compiler keeps in vectors, goes a block at a time.
template <class T>
bool finite(const Buf<T>& entries) {
  constexpr size_t BLOCK = 1024;
  const double* x = reinterpret_cast<const double*>(entries.data());
  const size_t n = entries.size() * (sizeof(T) / sizeof(double));
  for (size_t i0 = 0; i0 < n; i0 += BLOCK) {
    unsigned off = 0;
    for (size_t i = i0, i1 = std::min(n, i0 + BLOCK); i < i1; ++i) off |= unsigned(!(std::fabs(x[i]) <= DBL_MAX));
    if (off) return false;
  }
  return true;
}

// A workspace of the size a query answered (its real part for complex);
// empty when that size is beyond the library's counts.
template <class T>
Buf<T> workspace(const T& answer) {
  const double size = std::real(answer);
  if (!(size <= double(INT_MAX))) return {};
  return dense_work<T>(std::max<size_t>(size_t(size), 1));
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
  static void potrf(Int n, double* a, Int& info) { LAPACK_dpotrf("U", &n, a, &n, &info); }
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
  static void potrf(Int n, Z* a, Int& info) { LAPACK_zpotrf("U", &n, a, &n, &info); }
};

// Thin SVD by divide and conquer: u m × k, s, vᴴ k × n. False when it fails.
bool gesdd(Int m, Int n, double* a, double* s, double* u, double* vt) {
  const Int k = std::min(m, n), lda = std::max<Int>(m, 1), ldvt = std::max<Int>(k, 1);
  std::vector<Int> iwork(size_t(8) * size_t(std::max<Int>(k, 1)));
  Int info = 0, query = -1;
  double answer = 0;
  LAPACK_dgesdd("S", &m, &n, a, &lda, s, u, &lda, vt, &ldvt, &answer, &query, iwork.data(), &info);
  if (info != 0) return false;
  Buf<double> work = workspace(answer);
  if (work.empty()) return false;
  const Int lwork = Int(work.size());
  LAPACK_dgesdd("S", &m, &n, a, &lda, s, u, &lda, vt, &ldvt, work.data(), &lwork, iwork.data(), &info);
  return info == 0;
}

bool gesdd(Int m, Int n, Z* a, double* s, Z* u, Z* vt) {
  const Int k = std::min(m, n), lda = std::max<Int>(m, 1), ldvt = std::max<Int>(k, 1);
  const size_t mn = size_t(std::max<Int>(k, 1)), mx = size_t(std::max(m, n));
  Buf<double> rwork = dense_work<double>(std::max(5 * mn * mn + 5 * mn, 2 * mx * mn + 2 * mn * mn + mn));
  std::vector<Int> iwork(8 * mn);
  Int info = 0, query = -1;
  Z answer = 0;
  LAPACK_zgesdd("S", &m, &n, a, &lda, s, u, &lda, vt, &ldvt, &answer, &query, rwork.data(), iwork.data(), &info);
  if (info != 0) return false;
  Buf<Z> work = workspace(answer);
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
  Buf<double> work = workspace(answer);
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
  Buf<Z> work = workspace(answer);
  if (work.empty()) return false;
  Buf<double> rwork = workspace(rquery);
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
  Buf<double> work = workspace(answer);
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
  Buf<Z> work = workspace(answer);
  if (work.empty()) return false;
  Buf<double> rwork = workspace(rquery);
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
  Buf<T> work = workspace(answer);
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
  Buf<double> work = workspace(answer);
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
  Buf<Z> work = workspace(answer);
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

double entry_of(double x) { return x; }
Complex entry_of(const Z& z) { return {z.real(), z.imag()}; }

// The rows × cols matrix at m (column-major, columns `ld` apart) row by row,
// in tiles; with `upper`, zeros below the diagonal.
template <class T>
RowsOf<T> rows_of(const T* m, size_t rows, size_t cols, size_t ld, bool upper = false) {
  constexpr size_t TILE = 32;
  RowsOf<T> out{rows, cols, dense_answer<EntryOf<T>>(rows * cols)};
  EntryOf<T>* o = out.data.data();
  if constexpr (std::is_same_v<T, double>) {
    // The columns read as the rows of the transpose.
    if (ld == rows && !upper) {
      transpose_doubles(m, cols, rows, o);
      return out;
    }
  }
  for (size_t i0 = 0; i0 < rows; i0 += TILE)
    for (size_t j0 = 0; j0 < cols; j0 += TILE) {
      const size_t i1 = std::min(rows, i0 + TILE), j1 = std::min(cols, j0 + TILE);
      for (size_t j = j0; j < j1; ++j)
        for (size_t i = i0; i < i1; ++i) o[i * cols + j] = upper && i > j ? EntryOf<T>{} : entry_of(m[i + j * ld]);
    }
  return out;
}

template <class T>
RowsOf<T> rows_of(const DenseMatrix<T>& m) {
  return rows_of(m.data.data(), m.rows, m.cols, m.rows);
}

// A column-major rows × cols matrix's conjugate as entries: the rows of its
// adjoint, cols × rows, with nothing moved.
template <class T>
RowsOf<T> adjoint_rows(Buf<T> m, size_t rows, size_t cols) {
  if constexpr (std::is_same_v<T, double>) {
    return RowsOf<T>{cols, rows, std::move(m)};
  } else {
    for (Z& z : m) z = std::conj(z);
    return RowsOf<T>{cols, rows, std::move(m).template reinterpret<Complex>()};
  }
}

// An answer that was work space holds no more than its entries.
template <class E>
DenseRows<E> trimmed(DenseRows<E> rows) {
  rows.data.shrink_to_fit();
  return rows;
}

}  // namespace

namespace {

// The facility's thread and what it shares with its caller, never freed: a
// thread parked in it may outlive every static.
struct DenseThread {
  std::mutex mutex;
  std::condition_variable wake;      // the thread's: a job was handed over
  std::condition_variable finished;  // the caller's: the job ended
  std::function<void()> job;
  std::exception_ptr error;
  uint64_t steps = 0;          // the job's, timed against
  DensePace* pace = nullptr;   // its kind's
  pid_t thread_id = 0;
  bool running = false;  // the thread exists, parked or working
  // Written under the lock; a side that stays awake for the other reads them
  // without it.
  std::atomic<bool> busy{false};  // it holds a job its caller waits for (or left)
  bool started = false;           // the thread took that job
  std::atomic<bool> done{false};  // that job ended
  bool abandoned = false;         // its caller left it
  // The processors each side last ran on: one that stays awake on the
  // other's would keep it from running.
  std::atomic<int> thread_cpu{-1};
  std::atomic<int> caller_cpu{-1};
};

using Steady = std::chrono::steady_clock;
constexpr std::chrono::milliseconds LOOK_INTERVAL{5};
constexpr std::chrono::seconds PARKED_FOR{1};
// How long the thread stays awake for the next job after one; how far ahead
// of a job's expected end its caller wakes (a timed sleep ends up to 50 µs
// late, and a sleeping processor takes tens of µs to wake), and how far past
// it the caller stays awake before it sleeps again. Each grows by a part of
// the expected time, for the spread of longer jobs.
constexpr std::chrono::microseconds AWAKE_AFTER_JOB{300};
constexpr std::chrono::microseconds AWAKE_AHEAD{150};
constexpr std::chrono::microseconds AWAKE_PAST{300};

// Where this thread may run on one processor only, staying awake for the
// other side would take that side's processor.
bool may_stay_awake() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failure is a machine beyond the set's processors.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return true;
  return CPU_COUNT(&set) >= 2;
}

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Awake until `ready()`, the time `until`, or this thread finds itself on
// the processor `other` last ran on: whether it became ready.
template <class Ready>
bool stay_awake(Ready ready, Steady::time_point until, const std::atomic<int>& other) {
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      relax();
    }
    if (Steady::now() >= until || sched_getcpu() == other.load(std::memory_order_relaxed)) return ready();
  }
}

// The lock, awake for a holder that lets it go in moments where `awake`:
// a sleeper would wait tens of µs longer for its processor to wake.
void lock_awake(std::unique_lock<std::mutex>& lock, bool awake) {
  if (awake)
    for (int i = 0; i < 1024; ++i) {
      if (lock.try_lock()) return;
      relax();
    }
  lock.lock();
}

std::atomic<uint32_t>* pace_of(DensePace* pace, uint64_t steps) {
  return pace && steps ? &pace->per_step[std::bit_width(steps) - 1] : nullptr;
}

// Zero where the kind of call has not run at this many steps yet.
std::chrono::nanoseconds expected_time(DensePace* pace, uint64_t steps) {
  const std::atomic<uint32_t>* slot = pace_of(pace, steps);
  if (!slot) return {};
  const double ns = double(steps) * slot->load(std::memory_order_relaxed) / 1000;
  return std::chrono::nanoseconds(ns < 1e15 ? int64_t(ns) : 0);
}

// A running mean, each job a quarter of it.
void record_pace(DensePace* pace, uint64_t steps, Steady::duration took) {
  std::atomic<uint32_t>* slot = pace_of(pace, steps);
  if (!slot) return;
  const double ps = double(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()) * 1000 / double(steps);
  const uint32_t now = uint32_t(std::clamp(ps, 1.0, double(UINT32_MAX / 4)));
  const uint32_t was = slot->load(std::memory_order_relaxed);
  slot->store(was ? (3 * was + now) / 4 : now, std::memory_order_relaxed);
}

DenseThread* dense_thread = nullptr;

// A forked child has none of its parent's threads, and a lock some thread
// held at the fork would never be let go there.
void fork_prepare() { dense_thread->mutex.lock(); }
void fork_parent() { dense_thread->mutex.unlock(); }
void fork_child() { dense_thread = new DenseThread; }

DenseThread& the_dense_thread() {
  static std::once_flag made;
  std::call_once(made, [] {
    dense_thread = new DenseThread;
    pthread_atfork(fork_prepare, fork_parent, fork_child);
  });
  return *dense_thread;
}

void park_and_serve(DenseThread& t) {
  std::unique_lock lock(t.mutex);
  t.thread_id = pid_t(syscall(SYS_gettid));
  auto handed = [&] { return t.busy.load(std::memory_order_acquire) && !t.done.load(std::memory_order_acquire); };
  for (;;) {
    if (!t.wake.wait_for(lock, PARKED_FOR, handed)) {
      t.running = false;
      return;
    }
    std::function<void()> job = std::move(t.job);
    if (t.abandoned) {
      // Left before it began: nobody waits for it.
      t.busy = t.abandoned = false;
      lock.unlock();
      job = nullptr;
      lock.lock();
      continue;
    }
    t.started = true;
    const uint64_t steps = t.steps;
    DensePace* const pace = t.pace;
    lock.unlock();
    t.thread_cpu.store(sched_getcpu(), std::memory_order_relaxed);
    std::exception_ptr error;
    const Steady::time_point began = Steady::now();
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    const Steady::duration took = Steady::now() - began;
    job = nullptr;  // what it held goes with the thread that used it
    const bool awake = may_stay_awake();
    lock_awake(lock, awake);
    if (t.abandoned) {
      // Left at the lowest priority, which a thread cannot raise again: it
      // ends, and the next call starts another.
      t.busy = t.abandoned = t.running = false;
      return;
    }
    if (!error) record_pace(pace, steps, took);
    t.error = error;
    t.done = true;
    lock.unlock();
    t.finished.notify_all();
    if (awake) stay_awake(handed, Steady::now() + AWAKE_AFTER_JOB, t.caller_cpu);
    lock_awake(lock, awake);
  }
}

}  // namespace

std::expected<void, EvalError> run_on_dense_thread(EvalControl& control, const SourceSpan& span,
                                                   std::function<void()> job, uint64_t steps, DensePace* pace) {
  control.look_at_next();
  if (auto r = control.check_interrupt(span); !r) return r;
  const bool awake = may_stay_awake();
  const std::chrono::nanoseconds expected = awake ? expected_time(pace, steps) : std::chrono::nanoseconds{};
  DenseThread& t = the_dense_thread();
  std::unique_lock lock(t.mutex);
  if (t.busy) {
    lock.unlock();
    return run_abandonable(control, span, std::move(job));
  }
  if (!t.running) {
    try {
      std::thread([&t] { park_and_serve(t); }).detach();
    } catch (const std::system_error&) {
      lock.unlock();
      return run_abandonable(control, span, std::move(job));
    }
    t.running = true;
  }
  t.job = std::move(job);
  t.steps = steps;
  t.pace = pace;
  t.error = nullptr;
  t.started = false;
  t.done = false;
  t.busy = true;
  lock.unlock();
  t.wake.notify_one();
  // Asleep but for the stretch around the job's expected end, and awake
  // for a look at least every LOOK_INTERVAL.
  const Steady::time_point handed = Steady::now();
  Steady::time_point awake_from = Steady::time_point::max(), awake_until = Steady::time_point::min();
  if (expected.count() > 0) {
    awake_from = handed + expected - (AWAKE_AHEAD + expected / 64);
    awake_until = handed + expected + (AWAKE_PAST + expected / 32);
  }
  Steady::time_point next_look = handed + LOOK_INTERVAL;
  auto ended = [&] { return t.done.load(std::memory_order_acquire); };
  for (;;) {
    const Steady::time_point now = Steady::now();
    if (now < next_look) {
      if (now < awake_until && now + AWAKE_AHEAD >= awake_from) {
        if (stay_awake(ended, std::min(next_look, awake_until), t.thread_cpu)) break;
        // Asleep for the rest where the thread shares this processor.
        if (sched_getcpu() == t.thread_cpu.load(std::memory_order_relaxed)) awake_until = Steady::time_point::min();
      } else {
        const Steady::time_point until = now < awake_from ? std::min(next_look, awake_from) : next_look;
        lock.lock();
        const bool done = t.finished.wait_until(lock, until, ended);
        lock.unlock();
        if (done) break;
      }
      if (Steady::now() < next_look) continue;
    }
    control.look_at_next();
    auto r = control.check_interrupt(span);
    next_look = Steady::now() + LOOK_INTERVAL;
    if (r) continue;
    lock.lock();
    if (t.done) {
      t.busy = false;
    } else {
      // Left to finish where it no longer competes with the session's work.
      t.abandoned = true;
      if (t.started) setpriority(PRIO_PROCESS, id_t(t.thread_id), 19);
    }
    return r;
  }
  lock_awake(lock, awake);
  t.caller_cpu.store(sched_getcpu(), std::memory_order_relaxed);
  t.busy = false;
  if (std::exception_ptr error = std::exchange(t.error, nullptr)) {
    lock.unlock();
    std::rethrow_exception(error);
  }
  return {};
}

bool same_doubles(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  constexpr size_t BLOCK = 512;
  const double *x = a.data(), *y = b.data();
  for (size_t i0 = 0, n = a.size(); i0 < n; i0 += BLOCK) {
    // An integer or of the misses, which the compiler keeps in vectors.
    unsigned differ = 0;
    for (size_t i = i0, i1 = std::min(n, i0 + BLOCK); i < i1; ++i) differ |= unsigned(!(x[i] == y[i]));
    if (differ) return false;
  }
  return true;
}

template <class T>
DenseResult<T> dense_lu_divide(DenseMatrix<T> y, std::optional<DenseMatrix<T>> x, double largest) {
  const size_t n = y.rows;
  if (!fit(n, n) || (x && !fit(n, x->cols))) return std::unexpected(DenseFailure::FactorizationFailed);
  if (n == 0) return rows_of(x ? *x : y);
  const double threshold = double(n) * 0x1p-52 * largest;
  DenseLibraryLock lock;
  std::vector<Int> pivots(n);
  Int info = 0;
  Lapack<T>::getrf(dim(n), y.data.data(), pivots.data(), info);
  if (info < 0) return std::unexpected(DenseFailure::FactorizationFailed);
  // A NaN modulus passes.
  for (size_t i = 0; i < n; ++i)
    if (std::abs(y(i, i)) <= threshold) return std::unexpected(DenseFailure::RankDeficient);
  if (x) {
    if (x->cols > 0) Lapack<T>::getrs(dim(n), dim(x->cols), y.data.data(), pivots.data(), x->data.data(), info);
    if (info != 0) return std::unexpected(DenseFailure::FactorizationFailed);
    return rows_of(*x);
  }
  T answer = 0;
  Lapack<T>::getri(dim(n), y.data.data(), pivots.data(), &answer, -1, info);
  if (info != 0) return std::unexpected(DenseFailure::FactorizationFailed);
  Buf<T> work = workspace(answer);
  if (work.empty()) return std::unexpected(DenseFailure::FactorizationFailed);
  Lapack<T>::getri(dim(n), y.data.data(), pivots.data(), work.data(), Int(work.size()), info);
  if (info != 0) return std::unexpected(DenseFailure::FactorizationFailed);
  return rows_of(y);
}

// X by the SVD solver; otherwise (no X, an empty one, or one the solver
// cannot take) from the thin SVD itself: V Σ⁻¹ Uᴴ X, and the pseudo-inverse
// V Σ⁻¹ Uᴴ as the adjoint of U Σ⁻¹ Vᴴ.
template <class T>
DenseResult<T> dense_svd_divide(DenseMatrix<T> y, std::optional<DenseMatrix<T>> x) {
  const size_t r = y.rows, c = y.cols, k = x ? x->cols : r;
  if (!fit(r, c) || !fit(r, k) || c == 0 || !finite(y.data)) return std::unexpected(DenseFailure::FactorizationFailed);
  auto full_rank = [&](const std::vector<double>& s) { return s[c - 1] > double(r) * 0x1p-52 * s[0]; };
  DenseLibraryLock lock;
  std::vector<double> s(c);
  if (x && k > 0 && finite(x->data)) {
    if (!gelsd(dim(r), dim(c), dim(k), y.data.data(), x->data.data(), s.data()))
      return std::unexpected(DenseFailure::FactorizationFailed);
    if (!full_rank(s)) return std::unexpected(DenseFailure::RankDeficient);
    // The solution stands in the first c rows.
    return rows_of(x->data.data(), c, k, r);
  }
  Buf<T> u = dense_work<T>(r * c), vt = dense_work<T>(c * c);
  if (!gesdd(dim(r), dim(c), y.data.data(), s.data(), u.data(), vt.data()))
    return std::unexpected(DenseFailure::FactorizationFailed);
  if (!full_rank(s)) return std::unexpected(DenseFailure::RankDeficient);
  if (x) {
    // Uᴴ X, scaled by Σ⁻¹, then V = (Vᴴ)ᴴ times that, as the arithmetic gives it.
    Buf<T> w = dense_work<T>(c * k), z = dense_work<T>(c * k);
    if (k > 0) {
      gemm_adjoint(dim(c), dim(k), dim(r), u.data(), x->data.data(), w.data());
      for (size_t j = 0; j < k; ++j)
        for (size_t i = 0; i < c; ++i) w[i + j * c] /= s[i];
      gemm_adjoint(dim(c), dim(k), dim(c), vt.data(), w.data(), z.data());
    }
    return rows_of(z.data(), c, k, c);
  }
  for (size_t j = 0; j < c; ++j)
    for (size_t i = 0; i < r; ++i) u[i + j * r] /= s[j];
  Buf<T> p = dense_answer<T>(r * c);
  gemm(dim(r), dim(c), dim(c), u.data(), vt.data(), p.data());
  return adjoint_rows(std::move(p), r, c);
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
  std::vector<double> s(k);
  Buf<T> u = dense_work<T>(r * k), vt = dense_answer<T>(k * c);
  if (!gesdd(dim(r), dim(c), m.data.data(), s.data(), u.data(), vt.data())) return std::nullopt;
  return DenseSvd<T>{rows_of(u.data(), r, k, r), std::move(s), adjoint_rows(std::move(vt), k, c)};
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
  Buf<T> work = workspace(answer);
  if (work.empty()) return std::nullopt;
  Lapack<T>::geqrf(dim(r), dim(c), m.data.data(), tau.data(), work.data(), Int(work.size()), info);
  if (info != 0) return std::nullopt;
  RowsOf<T> upper = rows_of(m.data.data(), k, c, r, true);
  // The reflectors stand in the first k columns.
  Lapack<T>::ungqr(dim(r), dim(k), dim(k), m.data.data(), tau.data(), &answer, -1, info);
  if (info != 0) return std::nullopt;
  work = workspace(answer);
  if (work.empty()) return std::nullopt;
  Lapack<T>::ungqr(dim(r), dim(k), dim(k), m.data.data(), tau.data(), work.data(), Int(work.size()), info);
  if (info != 0) return std::nullopt;
  return DenseQr<T>{rows_of(m.data.data(), r, k, r), std::move(upper)};
}

// The upper factor U of m = Uᴴ U in m's own columns is Lᴴ: row by row, L
// real is U's entries as they lie, and L complex their conjugates.
template <class T>
std::optional<RowsOf<T>> dense_cholesky(DenseMatrix<T> m) {
  const size_t n = m.rows;
  if (!fit(n, n) || n == 0) return std::nullopt;
  DenseLibraryLock lock;
  Int info = 0;
  Lapack<T>::potrf(dim(n), m.data.data(), info);
  if (info != 0) return std::nullopt;
  for (size_t j = 0; j + 1 < n; ++j) std::fill_n(m.data.data() + j * n + j + 1, n - j - 1, T(0));
  return trimmed(adjoint_rows(std::move(m.data), n, n));
}

template <class T>
std::optional<DenseSelfAdjointEigen<T>> dense_self_adjoint_eigen(DenseMatrix<T> m) {
  const size_t n = m.rows;
  if (!fit(n, n) || n == 0 || !finite(m.data)) return std::nullopt;
  DenseLibraryLock lock;
  std::vector<double> values(n);
  if (!syevd(dim(n), m.data.data(), values.data())) return std::nullopt;
  return DenseSelfAdjointEigen<T>{std::move(values), rows_of(m)};
}

template <class T>
std::optional<DenseEigen> dense_general_eigen(DenseMatrix<T> m) {
  const size_t n = m.rows;
  if (!fit(n, n) || n == 0 || !finite(m.data)) return std::nullopt;
  DenseLibraryLock lock;
  DenseEigen out{std::vector<Complex>(n), DenseRows<Complex>{n, n, dense_answer<Complex>(n * n)}};
  if constexpr (std::is_same_v<T, double>) {
    std::vector<double> wr(n), wi(n);
    Buf<double> pseudo = dense_work<double>(n * n);
    if (!geev(dim(n), m.data.data(), wr.data(), wi.data(), pseudo.data())) return std::nullopt;
    // A conjugate pair holds the real and the imaginary part of its first
    // vector in two adjacent columns: column j of the answer reads columns
    // j and j + 1 there (the pair's first), j − 1 and j (its second), or
    // column j alone.
    enum Part : uint8_t { Real, First, Second };
    std::vector<Part> part(n, Real);
    for (size_t i = 0; i < n; ++i) {
      if (wi[i] != 0.0 && i + 1 < n) {
        out.values[i] = {wr[i], wi[i]};
        out.values[i + 1] = {wr[i], -wi[i]};
        part[i] = First;
        part[i + 1] = Second;
        ++i;
      } else {
        out.values[i] = {wr[i], 0.0};
      }
    }
    Complex* o = out.vectors.data.data();
    const double* p = pseudo.data();
    constexpr size_t TILE = 32;
    for (size_t i0 = 0; i0 < n; i0 += TILE)
      for (size_t j0 = 0; j0 < n; j0 += TILE) {
        const size_t i1 = std::min(n, i0 + TILE), j1 = std::min(n, j0 + TILE);
        for (size_t j = j0; j < j1; ++j) {
          const double* col = p + j * n;
          for (size_t i = i0; i < i1; ++i)
            o[i * n + j] = part[j] == Real    ? Complex{col[i], 0.0}
                           : part[j] == First ? Complex{col[i], col[i + n]}
                                              : Complex{col[i - n], -col[i]};
        }
      }
    return out;
  } else {
    std::vector<Z> values(n);
    Buf<Z> vectors = dense_work<Z>(n * n);
    if (!geev(dim(n), m.data.data(), values.data(), vectors.data())) return std::nullopt;
    for (size_t i = 0; i < n; ++i) out.values[i] = entry_of(values[i]);
    out.vectors = rows_of(vectors.data(), n, n, n);
    return out;
  }
}

#define KV_DENSE_INSTANCES(T)                                                                   \
  template DenseResult<T> dense_lu_divide(DenseMatrix<T>, std::optional<DenseMatrix<T>>, double);  \
  template DenseResult<T> dense_svd_divide(DenseMatrix<T>, std::optional<DenseMatrix<T>>);      \
  template std::optional<std::vector<std::complex<double>>> dense_eigenvalues(DenseMatrix<T>);  \
  template std::optional<DenseSvd<T>> dense_svd(DenseMatrix<T>);                                \
  template std::optional<DenseQr<T>> dense_qr(DenseMatrix<T>);                                  \
  template std::optional<RowsOf<T>> dense_cholesky(DenseMatrix<T>);                             \
  template std::optional<DenseSelfAdjointEigen<T>> dense_self_adjoint_eigen(DenseMatrix<T>);    \
  template std::optional<DenseEigen> dense_general_eigen(DenseMatrix<T>);
KV_DENSE_INSTANCES(double)
KV_DENSE_INSTANCES(std::complex<double>)
#undef KV_DENSE_INSTANCES

}  // namespace kavrel
