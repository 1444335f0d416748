// Comparisons of 16- and 32-bit integers (T int16_t or int32_t) into bytes,
// 64 elements a step with AVX-512 where the processor has it: two or four
// compares into one 64-bit mask, one byte store. Each gives the count of
// leading results it wrote (a multiple of 64, and 0 without AVX-512); the
// caller writes the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "number/ops.hpp"

namespace kavrel {

template <class T>
size_t compare_runs(CompareOp op, uint8_t* out, const T* x, const T* y, size_t m) noexcept;
// The scalar s as the left operand of each comparison, or as the right.
template <class T>
size_t compare_scalar_left(CompareOp op, uint8_t* out, T s, const T* y, size_t m) noexcept;
template <class T>
size_t compare_scalar_right(CompareOp op, uint8_t* out, const T* x, T s, size_t m) noexcept;

// Whether the steps above run here (tests compare them with the rule).
bool compare_simd_available() noexcept;

}  // namespace kavrel
