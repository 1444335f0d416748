// The float matrix product of +.×: the library's dgemm over the two buffers
// as they lie, written straight into the result. The only file of the
// pervasive kernels that calls the dense library.
#include <cblas.h>

#include <algorithm>
#include <climits>

#include "execution/control.hpp"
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
    if (rows == 1) {
      cblas_dgemv(CblasRowMajor, CblasTrans, inner, cols, 1.0, b, cols, a, 1, 0.0, c, 1);
    } else {
      // A panel of rows gives each result the bits of one call.
      const int panel = e.panel ? int(std::min<uint64_t>(e.panel, INT_MAX)) : rows;
      KernelBlocks looks;
      for (int at = 0; at < rows; at += panel) {
        const int n = std::min(panel, rows - at);
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, cols, inner, 1.0, a + size_t(at) * size_t(inner),
                    inner, b, cols, 0.0, c + size_t(at) * size_t(cols), cols);
        if (at + n < rows && looks.stop_after(uint64_t(n) * uint64_t(inner) * uint64_t(cols))) return KernelResult::failed();
      }
    }
  }
  return array_from_f64_results(std::move(dims), std::move(out));
}

}  // namespace kavrel
