// Tolerant = and ≠ of two complex runs side by side, eight elements to a
// register of AVX-512 (four of AVX2) where the processor has it: the masks of one pass
// settle the exactly equal elements, those the real parts' test decides,
// those with a part not finite and those clearly apart, and only the
// elements left open run the scalar rule, hypot and all. Every answer is
// complex_tolerant_equal's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array/item.hpp"

namespace kavrel {

// The registers complex_equal_block can work in, narrowest first; None is
// the rule's loop.
enum class EqualRegisters : uint8_t { None, Avx2, Avx512 };

// The widest this processor has (looked up once).
EqualRegisters complex_equal_registers() noexcept;

// out[i] = 1 where complex_tolerant_equal(x[i], y[i]) == want, else 0, for
// i < m, the operands read as complex_operand reads them, in the given
// registers or the widest the processor has if narrower.
void complex_equal_block(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want,
                         EqualRegisters registers = complex_equal_registers()) noexcept;

}  // namespace kavrel
