// Comparisons of 32-bit integers into bytes, 64 elements a step with
// AVX-512 where the processor has it: four compares into one 64-bit mask,
// one byte store. Each gives the count of leading results it wrote (a
// multiple of 64, and 0 without AVX-512); the caller writes the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "number/ops.hpp"

namespace kavrel {

size_t compare_i32_runs(CompareOp op, uint8_t* out, const int32_t* x, const int32_t* y, size_t m) noexcept;
// The scalar s as the left operand of each comparison, or as the right.
size_t compare_i32_scalar_left(CompareOp op, uint8_t* out, int32_t s, const int32_t* y, size_t m) noexcept;
size_t compare_i32_scalar_right(CompareOp op, uint8_t* out, const int32_t* x, int32_t s, size_t m) noexcept;

// Whether the steps above run here (tests compare them with the rule).
bool compare_i32_simd_available() noexcept;

}  // namespace kavrel
