// The scans of one axis: the chooser of their road, and the typed kernels.
// Every numeric store scans by its family's rules, seeded or not, and the
// comparisons (and ⍲ ⍱ on integers) also in the pairwise mode that the
// inverse scans of = and ≠ take. A step without an exact answer in the
// store's representation (overflow, a float domain, a code a finite step
// lands on) fails the whole scan, which then goes item by item.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "array/array.hpp"
#include "pervasive/fold_kernels.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// The road of a scan by the primitive (none for any other function) with
// the seed, if any; pairwise for the inverse scan. The kernels take a seed
// of the store's own kind of number only (a Boolean for Booleans, an
// integer for integer stores, a float for floats, a complex for complex);
// + - × ÷ go item by item exactly on numbers, with a seed that is a number.
FoldRoad scan_road(std::optional<PrimitiveCode> primitive, const std::optional<Item>& seed, const Item& value,
                   const AxisSplit& split, bool pairwise = false);

// The seed in a kernel's element type; null for none.
template <class E>
const E* scan_seed_of(const ScanSeed& seed) {
  if (!seed.present) return nullptr;
  if constexpr (std::is_same_v<E, uint8_t>) return &seed.boolean;
  else if constexpr (std::is_same_v<E, int64_t>) return &seed.integer;
  else if constexpr (std::is_same_v<E, double>) return &seed.real;
  else return &seed.complex;
}

// The typed scan of a store of this kind by code, seeded or not, or its
// pairwise steps; none where there is none. Need an axis of one or more.
ScanKernel scan_kernel(PrimitiveCode code, StorageKind kind, const AxisSplit& split, bool seeded, bool pairwise);

// The float and complex scans by code (scan_real.cpp); none outside their
// families' rules, and for the pairwise steps none but the comparisons.
ScanKernel float_scan_kernel(PrimitiveCode code, bool pairwise);
ScanKernel complex_scan_kernel(PrimitiveCode code, bool pairwise);

// Running sums along rows of split.length consecutive elements (inner 1),
// restarting at each row, at the narrowest width; failed on overflow. T is
// uint8_t, int16_t, int32_t or int64_t, each made in scan_kernels.cpp.
template <class T>
KernelResult plus_scan(std::span<const T> elems, const AxisSplit& split, Dims dims);

}  // namespace kavrel
