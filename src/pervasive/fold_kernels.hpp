// Fast paths of the reductions of one axis: the entry that picks one by the
// argument's store and the function, the byte folds and the float folds.
// Each gives exactly the reduction's result or the failed mark, after which
// the caller reduces item by item.
// Float + and × reduce in a fixed grouped order (8 column accumulators, each from its first element), not a right fold.
#pragma once

#include <cstdint>
#include <span>

#include "array/array.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// The reduction of value along the axis described by split, with the
// dimensions of the result: float + × ⌈ ⌊, every fold of an 8-bit store,
// and over Booleans = ≠ (by parity) and + of two or more. Failed for the
// rest (never not handled), and for axes of length 0, whose results are no
// fold.
KernelResult pervasive_fold(PrimitiveCode code, const Item& value, const AxisSplit& split, Dims dims);

// ⌊ ⌈ + on bytes (8-bit integers or Booleans read as 0 and 1) without
// widening: ⌊ ⌈ as 8-bit integers, + at the narrowest width. Every other
// code widens to 64 bits for fold_i64_elements. Needs inner ≥ 1.
KernelResult byte_fold_fast_path(PrimitiveCode code, std::span<const uint8_t> bytes, const AxisSplit& split,
                                 Dims dims);

// The folds of 64-bit integers; until the integer folds exist, the failed mark.
KernelResult fold_i64_elements(PrimitiveCode code, std::span<const int64_t> elems, const AxisSplit& split, Dims dims);

// Float folds along any axis, a Float array of the dimensions. ⌈ and ⌊
// skip NaN (all NaN gives NaN) and order ¯0 below 0. Failed for an axis of
// length 0, and for an inner count of 0 unless the outer count is 0 too.
KernelResult float_fold_plus(std::span<const double> elems, const AxisSplit& split, Dims dims);
KernelResult float_fold_times(std::span<const double> elems, const AxisSplit& split, Dims dims);
KernelResult float_fold_max(std::span<const double> elems, const AxisSplit& split, Dims dims);
KernelResult float_fold_min(std::span<const double> elems, const AxisSplit& split, Dims dims);

// The fold of each contiguous run x[0 … n−1] (inner = 1): one result per
// block of [first, end), appended to out. A run past the elements is an
// internal fault.
void float_run_fold_plus(std::span<const double> elems, const AxisSplit& split, uint64_t first, uint64_t end,
                         Buf<double>& out);
void float_run_fold_times(std::span<const double> elems, const AxisSplit& split, uint64_t first, uint64_t end,
                          Buf<double>& out);
void float_run_fold_max(std::span<const double> elems, const AxisSplit& split, uint64_t first, uint64_t end,
                        Buf<double>& out);
void float_run_fold_min(std::span<const double> elems, const AxisSplit& split, uint64_t first, uint64_t end,
                        Buf<double>& out);

}  // namespace kavrel
