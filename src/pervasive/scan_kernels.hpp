// Fast paths of the scans of one axis: + over integer stores, in 64-bit
// running sums whose overflow declines the whole scan.
#pragma once

#include <cstdint>
#include <span>

#include "array/array.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// The plain scan (no seed) of value along split, with the array's own
// dimensions; failed where no fast path applies (never not handled).
KernelResult pervasive_scan(PrimitiveCode code, const Item& value, const AxisSplit& split, Dims dims);

// The integer-store step of pervasive_scan: + along the last axis of a
// store of kind 0 to 3; failed otherwise.
KernelResult scan_integer_store(PrimitiveCode code, const TypedView& view, const AxisSplit& split, Dims dims);

// Running sums along rows of split.length consecutive elements (inner 1),
// restarting at each row, at the narrowest width; failed on overflow.
KernelResult plus_scan_u8(std::span<const uint8_t> elems, const AxisSplit& split, Dims dims);
KernelResult plus_scan_i16(std::span<const int16_t> elems, const AxisSplit& split, Dims dims);
KernelResult plus_scan_i32(std::span<const int32_t> elems, const AxisSplit& split, Dims dims);
KernelResult plus_scan_i64(std::span<const int64_t> elems, const AxisSplit& split, Dims dims);

}  // namespace kavrel
