// The scans of one axis: the chooser of their road, and the typed kernels
// of + over integer stores, in 64-bit running sums whose overflow declines
// the whole scan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "array/array.hpp"
#include "pervasive/fold_kernels.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// The road of a scan by the primitive (none for any other function) with
// the seed, if any: the kernels serve plain scans only; + - × ÷ go item by
// item exactly on numbers, with a seed that is a number.
FoldRoad scan_road(std::optional<PrimitiveCode> primitive, const std::optional<Item>& seed, const Item& value,
                   const AxisSplit& split);

// The typed scan of a store of this kind by code, with the array's own
// dimensions; none where there is none: + along the last axis of an integer
// store of 8 to 64 bits.
FoldKernel scan_kernel(PrimitiveCode code, StorageKind kind, const AxisSplit& split);

// Running sums along rows of split.length consecutive elements (inner 1),
// restarting at each row, at the narrowest width; failed on overflow.
KernelResult plus_scan_u8(std::span<const uint8_t> elems, const AxisSplit& split, Dims dims);
KernelResult plus_scan_i16(std::span<const int16_t> elems, const AxisSplit& split, Dims dims);
KernelResult plus_scan_i32(std::span<const int32_t> elems, const AxisSplit& split, Dims dims);
KernelResult plus_scan_i64(std::span<const int64_t> elems, const AxisSplit& split, Dims dims);

}  // namespace kavrel
