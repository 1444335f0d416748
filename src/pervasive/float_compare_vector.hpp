// Hand-vectorised blocks of the six tolerant comparisons of doubles, for
// CPUs with AVX-512 or AVX2. The compiler's own loops over the portable
// rules (float_rules.hpp) spend more on blending the cap and packing the
// masks into bytes than on the test; these build one mask per 64 results
// and store its bytes at once. They give the portable rules' bytes exactly:
// the same operations in the same order, each rounded once, and the rules
// stay the fallback and the oracle of the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "base/core.hpp"
#include "number/ops.hpp"

namespace kavrel::float_vector {

// Each block computes a leading part of its m results and says how many:
// all of them where the instruction set masks a tail, else a multiple of
// its step; the caller's portable loop takes the rest. Indexed by CompareOp.
struct CompareBlocks {
  // out[i] = x[i] op y[i]
  using Pair = size_t (*)(uint8_t* out, const double* x, const double* y, size_t m) noexcept;
  // out[i] = s op v[i] (left) or v[i] op s (right)
  using Scalar = size_t (*)(uint8_t* out, const double* v, double s, size_t m) noexcept;
  // The comparison of v[i] with a scalar whose tolerant interval is
  // [lo, hi]: = is lo ≤ v ≤ hi, < is v < lo, ≤ is v ≤ hi, and so on.
  using Interval = size_t (*)(uint8_t* out, const double* v, double lo, double hi, size_t m) noexcept;
  Pair pair[6];
  Scalar left[6];
  Scalar right[6];
  Interval within[6];
};

// Runs of 8-, 16- or 32-bit integers beside runs of doubles (either side),
// the integers converted exactly as the rules convert them; AVX-512 only.
template <class T>
concept ExactlyDouble = std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>;
template <class L, class R>
concept MixedPair = (std::is_same_v<L, double> && ExactlyDouble<R>) || (ExactlyDouble<L> && std::is_same_v<R, double>);
template <class L, class R>
struct MixedPairBlocks {
  // out[i] = x[i] op y[i], all m of them
  using Pair = size_t (*)(uint8_t* out, const L* x, const R* y, size_t m) noexcept;
  Pair pair[6];
};

enum class VectorIsa : uint8_t { Avx512, Avx2 };

// This CPU's blocks, chosen once; none where it has neither instruction set.
const CompareBlocks* compare_blocks() noexcept;
// One instruction set's blocks, none where this CPU lacks it (for tests).
const CompareBlocks* compare_blocks(VectorIsa isa) noexcept;
// The mixed pairs' blocks, none without AVX-512.
template <class L, class R>
  requires MixedPair<L, R>
const MixedPairBlocks<L, R>* mixed_pair_blocks() noexcept;

// v[i] op s for a float scalar whose tolerant interval is [lo, hi], in
// blocks with a look for an interrupt after each; none without a vector
// road. A stopped run leaves the rest unwritten (its result is not used).
std::optional<Buf<uint8_t>> interval_compare(CompareOp op, std::span<const double> v, double lo, double hi);

}  // namespace kavrel::float_vector
