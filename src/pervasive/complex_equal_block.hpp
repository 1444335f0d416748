// Tolerant = and ≠ of two complex runs side by side, eight elements to a
// register of AVX-512 where the processor has it: the masks of one pass
// settle the exactly equal elements, those the real parts' test decides,
// those with a part not finite and those clearly apart, and only the
// elements left open run the scalar rule, hypot and all. Every answer is
// complex_tolerant_equal's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array/item.hpp"

namespace kavrel {

// Whether complex_equal_block runs in vector registers here (looked up once).
bool complex_equal_block_available() noexcept;

// out[i] = 1 where complex_tolerant_equal(x[i], y[i]) == want, else 0, for
// i < m, the operands read as complex_operand reads them. Without the
// vector registers it is the rule's loop.
void complex_equal_block(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want) noexcept;

}  // namespace kavrel
