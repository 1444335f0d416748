// The float matrix product of +.×: Eigen's dense product over the two
// buffers as they lie, written straight into the result. The only file of
// the pervasive kernels that includes Eigen.
#include <Eigen/Core>

#include "pervasive/inner.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

KernelResult float_matrix_product(const double* a, const double* b, const ProductExtent& e, Dims dims) {
  using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const Eigen::Index rows = Eigen::Index(e.rows), inner = Eigen::Index(e.contraction), cols = Eigen::Index(e.columns);
  const size_t count = size_t(e.rows * e.columns);
  Buf<double> out(count);
  Eigen::Map<Matrix> c(out.grow(count), rows, cols);
  c.noalias() = Eigen::Map<const Matrix>(a, rows, inner) * Eigen::Map<const Matrix>(b, inner, cols);
  return array_from_f64_results(std::move(dims), std::move(out));
}

}  // namespace kavrel
