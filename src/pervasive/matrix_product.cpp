// The float matrix product of +.×: the library's dgemm over the two buffers
// as they lie, written straight into the result. The only file of the
// pervasive kernels that calls the dense library.
#include <cblas.h>

#include <climits>

#include "execution/dense_library.hpp"
#include "pervasive/inner.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

KernelResult float_matrix_product(const double* a, const double* b, const ProductExtent& e, Dims dims) {
  // The library counts in 32-bit integers; a longer side is left to the row road.
  if (e.rows > INT_MAX || e.contraction > INT_MAX || e.columns > INT_MAX) return KernelResult::failed();
  const int rows = int(e.rows), inner = int(e.contraction), cols = int(e.columns);
  const size_t count = size_t(e.rows * e.columns);
  Buf<double> out(count);
  double* c = out.grow(count);
  {
    DenseLibraryLock lock;
    // One left row: the library's product of a matrix with a vector, which
    // its product of matrices does not take for one of a single row.
    if (rows == 1) cblas_dgemv(CblasRowMajor, CblasTrans, inner, cols, 1.0, b, cols, a, 1, 0.0, c, 1);
    else cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, cols, inner, 1.0, a, inner, b, cols, 0.0, c, cols);
  }
  return array_from_f64_results(std::move(dims), std::move(out));
}

}  // namespace kavrel
