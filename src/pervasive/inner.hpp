// The typed inner product f.g of two scalar primitives: each left row's
// table of g products with the right argument, reduced along its first
// axis by the typed fold of f, the rows joined; float +.× against a vector
// as dot products in that fold's order, against a matrix as one dense
// matrix product. Exactly the product, or failed, after which the operator
// goes cell by cell.
#pragma once

#include <cstdint>
#include <vector>

#include "array/array.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// The left argument's elements as rows × contraction, the right's as
// contraction × columns; contraction ≥ 1.
struct ProductExtent {
  uint64_t rows = 0;
  uint64_t contraction = 0;
  uint64_t columns = 0;
  // The dense product in panels of this many rows, looking between them;
  // 0 for one call.
  uint64_t panel = 0;
};

// The product of two arrays by f and g, with the result's dimensions (the
// left's but the last, then the right's but the first; the caller attaches
// names and keys). Failed for a pair of stores, a g or an f that has no
// typed road, a step without an exact answer, or rows it cannot join.
KernelResult pervasive_inner_product(PrimitiveCode f, PrimitiveCode g, const Item& left, const Item& right,
                                     const ProductExtent& extent, Dims dims);

// Whether the pair would go to the dense matrix product (float +.× of a
// contraction above one into more than one column, floats on either side and
// integers or floats on the other): a call that never looks for interrupts.
bool inner_product_is_dense(PrimitiveCode f, PrimitiveCode g, const Item& left, const Item& right,
                            const ProductExtent& extent);

// Two steps of the rows' road, which look once a block: the rows' results
// as one array of the dimensions (failed for stores that cannot join, or on
// a stop), and whether float ⌊ ⌈ may meet integers, the float side holding
// no NaN or infinity (false on a stop).
KernelResult join_product_rows(const std::vector<Item>& rows, Dims dims);
bool product_floats_screened(PrimitiveCode g, const TypedView& floats);

// A·B of row-major float matrices (rows × contraction, contraction ×
// columns), as a float array of the dimensions: the dense product, zeros
// not skipped (∞ × 0 is NaN there too), in the extent's panels; failed for
// a side beyond the library's 32-bit counts, or on a stop between panels.
KernelResult float_matrix_product(const double* a, const double* b, const ProductExtent& extent, Dims dims);

}  // namespace kavrel
