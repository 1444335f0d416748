// The reductions of one axis: the chooser of their road, and the typed
// kernels of every numeric store. Each kernel gives exactly
// the reduction's result or the failed mark, after which the road goes on
// item by item. Float + and × reduce a last axis in a fixed grouped order
// (8 column accumulators, each from its first element) and any other axis
// row by row from its first, not in a right fold.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "array/array.hpp"
#include "number/ops.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// The least and greatest element of a run of integers, and its sum at 64
// bits, which the caller knows cannot overflow (a 64-bit element's sum
// wraps), in one pass on the vector units. T is uint8_t, int16_t, int32_t
// or int64_t, made in fold_integer.cpp.
struct IntegerSummary {
  int64_t least, greatest, total;
};
template <class T>
IntegerSummary integer_summary(std::span<const T> x) noexcept;

// A typed reduction (or scan) of one store along split, with the result's
// dimensions: exactly its result, or the failed mark (never not handled).
using FoldKernel = KernelResult (*)(const TypedView& elems, const AxisSplit& split, Dims dims);

// A scan's seed, read in the element type of the store it meets (a
// Boolean seed as its byte).
struct ScanSeed {
  bool present = false;
  uint8_t boolean = 0;
  int64_t integer = 0;
  double real = 0.0;
  Complex complex{};
};

// A typed scan (or the pairwise steps of an inverse scan) of one store
// along split, with the result's dimensions and the seed: exactly its
// result, or the failed mark.
using ScanKernel = KernelResult (*)(const TypedView& elems, const AxisSplit& split, Dims dims, const ScanSeed& seed);

// How one reduction or scan is computed, chosen once: the typed kernel
// first where there is one (it may decline), then + - × ÷ item by item on
// numbers where exact is set, else the function applied item by item.
struct FoldRoad {
  FoldKernel kernel = nullptr;
  ScanKernel scan = nullptr;  // a scan's kernel, with its seed
  ScanSeed seed{};
  TypedView view{};  // the kernel's elements
  std::optional<DyadicOp> exact;
};

// The road of a reduction by the primitive (none for any other function),
// seeded or not. A seed, or a function that is no primitive, leaves only
// the general road. Along an axis of one only float + and × take their
// kernels.
FoldRoad reduce_road(std::optional<PrimitiveCode> primitive, bool seeded, const Item& value, const AxisSplit& split);

// The typed reduction of a store of this kind by code; none where there is
// none. Every numeric store has one for the functions of its family's
// rules: the eighteen integer ones on Boolean, integer and sentinel stores,
// float + × ⌈ ⌊ - ÷ | * ⍟ π √ ∨ ∧ and the comparisons, complex + - × ÷ = ≠.
// Never one for an axis of length 0, whose result is no fold, nor (but for
// floats) for an inner count of 0. Along an axis of one (which only float +
// and × are given) the items would stay as they are.
FoldKernel fold_kernel(PrimitiveCode code, StorageKind kind, const AxisSplit& split);

// The dot products of `rows` runs of n ≥ 2 elements of a (row i from
// a + i × n) with the run b: out[i] the float + reduction of the products
// a[i × n + k] × b[k], each rounded, in the grouped order, bit for bit the
// reduction of the products as a vector. False once the run must stop.
bool float_dot_rows(const double* a, const double* b, size_t n, size_t rows, double* out);
// The products those dot products sum: out[k] = a[k] × b[k] for k below n.
// False once the run must stop.
bool float_products(const double* a, const double* b, size_t n, double* out);

// The kernel of short rows: a last axis of 2 … SHORT_ROW elements (the rows
// of windows), which fold_kernel takes first; exactly the results of the
// kernels it stands for, kinds included. None outside float + × ⌈ ⌊ and the
// integer rules of Boolean and 8- to 64-bit stores but for integer ∨ ∧.
inline constexpr uint64_t SHORT_ROW = 16;
FoldKernel short_row_fold_kernel(PrimitiveCode code, StorageKind kind, const AxisSplit& split);
// The + or × reduction of one such row, a whole vector of 2 … SHORT_ROW
// floats (+ of Boolean or integers too), as the number the vector's fold
// gives, with no result array between: the common cell of an each. None
// elsewhere, and for a 64-bit sum past the integers.
std::optional<Item> short_vector_fold(PrimitiveCode code, const TypedView& v);

// The reductions of windows along a vector: count windows of size
// elements, window j from element j × step on (the caller pads the vector
// where its windows run past its ends). Exactly the results fold_kernel
// gives on the windows as the rows of a count × size matrix, kinds
// included, and the exact integer results its failure leads to, without the
// matrix; failed where the reduction would go another way (the caller then
// builds the windows), and for the functions and stores without a road here:
// float + × ⌈ ⌊, integer + × ⌈ ⌊ and ∧ ∨ of 0/1, the Boolean rules but
// ⍲ ⍱ > ≥. The result's dimensions are dims.
struct WindowRows {
  uint64_t size = 0, step = 1, count = 0;
};
KernelResult window_fold(PrimitiveCode code, const TypedView& v, const WindowRows& w, Dims dims);

// The kernels of the integer stores (Boolean, 8- to 64-bit, sentinel) by
// code, the float folds other than + × ⌈ ⌊, and the complex folds; none
// outside their tables. Need an axis of two or more.
FoldKernel integer_fold_kernel(PrimitiveCode code, StorageKind kind);
FoldKernel float_rule_fold_kernel(PrimitiveCode code);
FoldKernel complex_fold_kernel(PrimitiveCode code);

// ⌊ ⌈ + on bytes (8-bit integers or Booleans read as 0 and 1) without
// widening: ⌊ ⌈ as 8-bit integers, + at the narrowest width. Need inner ≥ 1.
KernelResult byte_fold_min(std::span<const uint8_t> bytes, const AxisSplit& split, Dims dims);
KernelResult byte_fold_max(std::span<const uint8_t> bytes, const AxisSplit& split, Dims dims);
KernelResult byte_fold_plus(std::span<const uint8_t> bytes, const AxisSplit& split, Dims dims);

// Float folds along any axis, a Float array of the dimensions. ⌈ and ⌊
// skip NaN (all NaN gives NaN) and order ¯0 below 0. Failed for an axis of
// length 0, and for an inner count of 0 unless the outer count is 0 too.
KernelResult float_fold_plus(std::span<const double> elems, const AxisSplit& split, Dims dims);
KernelResult float_fold_times(std::span<const double> elems, const AxisSplit& split, Dims dims);
KernelResult float_fold_max(std::span<const double> elems, const AxisSplit& split, Dims dims);
KernelResult float_fold_min(std::span<const double> elems, const AxisSplit& split, Dims dims);

}  // namespace kavrel
