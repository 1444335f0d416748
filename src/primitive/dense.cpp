// The one translation unit that includes Eigen.
#define EIGEN_DONT_PARALLELIZE
#include "primitive/dense.hpp"

#include <Eigen/Dense>
#include <cmath>

namespace kavrel {

namespace {

template <class T>
using EMatrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

template <class T>
Eigen::Map<const EMatrix<T>> view(const DenseMatrix<T>& m) {
  return Eigen::Map<const EMatrix<T>>(m.data.data(), Eigen::Index(m.rows), Eigen::Index(m.cols));
}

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
    const double m = std::abs(e);
    if (m > largest) largest = m;
  }
  const double threshold = double(n) * 0x1p-52 * largest;
  Eigen::PartialPivLU<EMatrix<T>> lu(view(y));
  const auto diagonal = lu.matrixLU().diagonal();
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
  if (s.size() > 0 && !(s[s.size() - 1] > double(y.rows) * 0x1p-52 * s[0]))
    return std::unexpected(DenseFailure::RankDeficient);
  const auto inverse_s = s.cwiseInverse().template cast<T>().asDiagonal();
  if (!x) return dense_of<T>(svd.matrixV() * (inverse_s * svd.matrixU().adjoint()));
  return dense_of<T>(svd.matrixV() * (inverse_s * (svd.matrixU().adjoint() * view(*x))));
}

template DenseResult<double> dense_lu_divide(const RealDense&, const RealDense*);
template DenseResult<std::complex<double>> dense_lu_divide(const ComplexDense&, const ComplexDense*);
template DenseResult<double> dense_svd_divide(const RealDense&, const RealDense*);
template DenseResult<std::complex<double>> dense_svd_divide(const ComplexDense&, const ComplexDense*);

}  // namespace kavrel
