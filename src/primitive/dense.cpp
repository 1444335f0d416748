// The one translation unit that includes Eigen.
#define EIGEN_DONT_PARALLELIZE
#include "primitive/dense.hpp"

#include <Eigen/Dense>
#include <cmath>

namespace kavrel {

namespace {

// Eigen's default storage is column-major, the same layout as DenseMatrix, which lets the data be
// mapped without rearranging.
template <class T>
using EMatrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

// Reads m's data in place without a copy, so the view must not outlive m or a change of its
// vector's size.
template <class T>
Eigen::Map<const EMatrix<T>> view(const DenseMatrix<T>& m) {
  return Eigen::Map<const EMatrix<T>>(m.data.data(), Eigen::Index(m.rows), Eigen::Index(m.cols));
}

// Evaluates an Eigen expression into a matrix that owns its data, so nothing returned from here
// refers to a solver that is about to be destroyed.
template <class T, class Expr>
DenseMatrix<T> dense_of(const Expr& e) {
  DenseMatrix<T> out{size_t(e.rows()), size_t(e.cols()), std::vector<T>(size_t(e.rows() * e.cols()))};
  Eigen::Map<EMatrix<T>>(out.data.data(), e.rows(), e.cols()) = e;
  return out;
}

}  // namespace

template <class T>
DenseResult<T> dense_lu_divide(const DenseMatrix<T>& y, const DenseMatrix<T>* x) {
  const size_t n = y.rows;
  double largest = 0;
  // A NaN modulus never compares greater, so it is left out of the maximum.
  for (const T& e : y.data) {
    // For a complex entry this is the modulus, so one threshold rule serves both element types.
    const double m = std::abs(e);
    if (m > largest) largest = m;
  }
  // The limit scales with Y, so multiplying Y by a constant does not change the verdict apart from
  // rounding. For n = 3 and a largest modulus of 4 it is 12 × 2^-52, about 2.7e-15.
  const double threshold = double(n) * 0x1p-52 * largest;
  // This factorization does not report singularity itself, hence the look at the pivots. They are
  // the diagonal of the packed LU matrix, as L's unit diagonal is not stored.
  Eigen::PartialPivLU<EMatrix<T>> lu(view(y));
  const auto diagonal = lu.matrixLU().diagonal();
  // The comparison includes equality so that a zero matrix, whose threshold is 0, is found
  // deficient by its zero pivots.
  for (Eigen::Index i = 0; i < diagonal.size(); ++i)
    if (std::abs(diagonal[i]) <= threshold) return std::unexpected(DenseFailure::RankDeficient);
  if (!x) return dense_of<T>(lu.inverse());
  return dense_of<T>(lu.solve(view(*x)));
}

template <class T>
DenseResult<T> dense_svd_divide(const DenseMatrix<T>& y, const DenseMatrix<T>* x) {
  Eigen::BDCSVD<EMatrix<T>> svd(view(y), Eigen::ComputeThinU | Eigen::ComputeThinV);
  if (svd.info() != Eigen::Success) return std::unexpected(DenseFailure::FactorizationFailed);
  const auto& s = svd.singularValues();
  // Singular values come in decreasing order, so the last against the first settles the rank. The
  // negated form also turns a NaN into a deficiency, and the size test keeps an empty matrix from
  // being indexed.
  if (s.size() > 0 && !(s[s.size() - 1] > double(y.rows) * 0x1p-52 * s[0]))
    return std::unexpected(DenseFailure::RankDeficient);
  // The singular values are real even for complex Y; the cast gives the diagonal the element type
  // of U and V.
  const auto inverse_s = s.cwiseInverse().template cast<T>().asDiagonal();
  if (!x) return dense_of<T>(svd.matrixV() * (inverse_s * svd.matrixU().adjoint()));
  // The brackets multiply from the right to keep the intermediates small: for a 1000 × 3 Y and a
  // single column X, the first product is only 3 × 1.
  return dense_of<T>(svd.matrixV() * (inverse_s * (svd.matrixU().adjoint() * view(*x))));
}

template <class T>
std::optional<std::vector<std::complex<double>>> dense_eigenvalues(const DenseMatrix<T>& m) {
  std::vector<std::complex<double>> out;
  // Generic because the real and complex solvers are different types. The values are copied out
  // here, before the temporary solver passed in is gone.
  auto take = [&](const auto& solver) -> bool {
    if (solver.info() != Eigen::Success) return false;
    const auto& values = solver.eigenvalues();
    out.assign(values.data(), values.data() + values.size());
    return true;
  };
  bool ok;
  // The argument false skips the eigenvectors, which this function does not return.
  if constexpr (std::is_same_v<T, double>) ok = take(Eigen::EigenSolver<EMatrix<T>>(view(m), false));
  else ok = take(Eigen::ComplexEigenSolver<EMatrix<T>>(view(m), false));
  if (!ok) return std::nullopt;
  return out;
}

// Unlike dense_svd_divide it makes no rank test, so a rank-deficient matrix still gets its
// factors, with singular values at or near zero.
template <class T>
std::optional<DenseSvd<T>> dense_svd(const DenseMatrix<T>& m) {
  Eigen::BDCSVD<EMatrix<T>> svd(view(m), Eigen::ComputeThinU | Eigen::ComputeThinV);
  if (svd.info() != Eigen::Success) return std::nullopt;
  const auto& s = svd.singularValues();
  return DenseSvd<T>{dense_of<T>(svd.matrixU()), std::vector<double>(s.data(), s.data() + s.size()),
                     dense_of<T>(svd.matrixV())};
}

template <class T>
DenseQr<T> dense_qr(const DenseMatrix<T>& m) {
  const Eigen::Index k = Eigen::Index(std::min(m.rows, m.cols));
  Eigen::HouseholderQR<EMatrix<T>> qr(view(m));
  // Applying the reflections to the first k columns of the identity gives just the thin q. A 5 × 3
  // input yields a 5 × 3 q and a 3 × 3 r.
  EMatrix<T> q = qr.householderQ() * EMatrix<T>::Identity(Eigen::Index(m.rows), k);
  // The packed result keeps the Householder vectors below the diagonal; taking the upper triangle
  // replaces them with zeros.
  EMatrix<T> r = qr.matrixQR().topRows(k).template triangularView<Eigen::Upper>();
  return DenseQr<T>{dense_of<T>(q), dense_of<T>(r)};
}

template <class T>
std::optional<DenseMatrix<T>> dense_cholesky(const DenseMatrix<T>& m) {
  Eigen::LLT<EMatrix<T>, Eigen::Lower> llt(view(m));
  if (llt.info() != Eigen::Success) return std::nullopt;
  // The factor is a triangular view, and copying it to a full matrix writes the zeros above the
  // diagonal.
  return dense_of<T>(EMatrix<T>(llt.matrixL()));
}

// The solver reads only the lower triangle, so the caller must already know that m is
// self-adjoint; a mismatch in the upper triangle goes unnoticed.
template <class T>
std::optional<DenseSelfAdjointEigen<T>> dense_self_adjoint_eigen(const DenseMatrix<T>& m) {
  Eigen::SelfAdjointEigenSolver<EMatrix<T>> solver(view(m));
  if (solver.info() != Eigen::Success) return std::nullopt;
  const auto& values = solver.eigenvalues();
  return DenseSelfAdjointEigen<T>{std::vector<double>(values.data(), values.data() + values.size()),
                                  dense_of<T>(solver.eigenvectors())};
}

template <class T>
std::optional<DenseEigen> dense_general_eigen(const DenseMatrix<T>& m) {
  using C = std::complex<double>;
  if constexpr (std::is_same_v<T, double>) {
    Eigen::EigenSolver<EMatrix<double>> solver(view(m));
    if (solver.info() != Eigen::Success) return std::nullopt;
    const auto& values = solver.eigenvalues();
    // These columns are real even where the eigenvalues are not, which is why the loop below has
    // to assemble the complex vectors.
    const EMatrix<double> pseudo = solver.pseudoEigenvectors();
    const size_t n = m.rows;
    DenseEigen out{std::vector<C>(n), dense_zeros<C>(n, n)};
    // A conjugate pair holds the real and the imaginary part of its first
    // vector in two adjacent columns.
    for (size_t i = 0; i < n; ++i) {
      const double re = values[Eigen::Index(i)].real(), im = values[Eigen::Index(i)].imag();
      // A nonzero imaginary part marks the first of a pair, and the bound on i + 1 protects the
      // access to its partner's column.
      if (im != 0.0 && i + 1 < n) {
        out.values[i] = C(re, im);
        out.values[i + 1] = C(re, -im);
        for (size_t row = 0; row < n; ++row) {
          // Columns a and b of a pair become the vectors a + bi and a - bi, matching the conjugate
          // values stored above.
          const C v(pseudo(Eigen::Index(row), Eigen::Index(i)), pseudo(Eigen::Index(row), Eigen::Index(i + 1)));
          out.vectors(row, i) = v;
          out.vectors(row, i + 1) = std::conj(v);
        }
        // Together with the loop's own step this passes over the partner. With n = 3 and a pair at
        // 0, the loop visits i = 0 and then i = 2.
        ++i;
      } else {
        out.values[i] = C(re, 0.0);
        for (size_t row = 0; row < n; ++row) out.vectors(row, i) = C(pseudo(Eigen::Index(row), Eigen::Index(i)), 0.0);
      }
    }
    return out;
  } else {
    Eigen::ComplexEigenSolver<EMatrix<T>> solver(view(m));
    if (solver.info() != Eigen::Success) return std::nullopt;
    const auto& values = solver.eigenvalues();
    return DenseEigen{std::vector<C>(values.data(), values.data() + values.size()),
                      dense_of<C>(solver.eigenvectors())};
  }
}

// The templates are defined in this unit while the header only declares them, so callers elsewhere
// can link only against the instances made here. A new template function needs its own line in the
// macro.
#define KV_DENSE_INSTANCES(T)                                                                          \
  template DenseResult<T> dense_lu_divide(const DenseMatrix<T>&, const DenseMatrix<T>*);               \
  template DenseResult<T> dense_svd_divide(const DenseMatrix<T>&, const DenseMatrix<T>*);              \
  template std::optional<std::vector<std::complex<double>>> dense_eigenvalues(const DenseMatrix<T>&);  \
  template std::optional<DenseSvd<T>> dense_svd(const DenseMatrix<T>&);                                \
  template DenseQr<T> dense_qr(const DenseMatrix<T>&);                                                 \
  template std::optional<DenseMatrix<T>> dense_cholesky(const DenseMatrix<T>&);                        \
  template std::optional<DenseSelfAdjointEigen<T>> dense_self_adjoint_eigen(const DenseMatrix<T>&);    \
  template std::optional<DenseEigen> dense_general_eigen(const DenseMatrix<T>&);
// A further element type would need another use of the macro.
KV_DENSE_INSTANCES(double)
KV_DENSE_INSTANCES(std::complex<double>)
#undef KV_DENSE_INSTANCES

}  // namespace kavrel
