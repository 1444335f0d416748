// The vector blocks of the pervasive loops, as tables of plain functions.
// Each block is written once against Highway's descriptors (src/simd/*.cpp),
// compiled for every target listed in simd/highway.hpp and chosen per call
// for the processor's best one; a table is absent (nullptr) where the chosen
// target has no blocks, and the caller's portable rules take every element.
// The rules stay the oracle: a block gives their bytes exactly.
//
// This header is light on purpose: it names no Highway type, so the
// pervasive headers can include it everywhere.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "number/ops.hpp"

namespace kavrel {
struct Complex;
}

namespace kavrel::simd {

// ---- Targets ----

// A Highway target (one bit of its target mask) and its name.
struct Target {
  int64_t bits;
  std::string name;
};

// The targets the blocks were compiled for that this processor runs, best
// first.
std::vector<Target> targets_here();

// Runs the blocks of one target for its lifetime (tests hold each target's
// blocks to the rules in turn); the processor's best again after. Not for
// use while another thread runs blocks.
class ForcedTarget {
 public:
  explicit ForcedTarget(const Target& target);
  ~ForcedTarget();
  ForcedTarget(const ForcedTarget&) = delete;
  ForcedTarget& operator=(const ForcedTarget&) = delete;

 private:
  int64_t before_;
};

// ---- The compiler's own loops ----
//
// The loops left to the compiler's vectorisation (the pervasive fill and
// fold loops) are built for the instruction sets of the targets that carry
// blocks as well, and run for the target the tables are chosen for: one
// choice of target for blocks and loops, which a ForcedTarget forces alike.
enum class LoopTarget : uint8_t { Baseline, Avx2, Avx3 };
// The loops' build for the target chosen now.
LoopTarget loop_target() noexcept;

// The instruction sets of Highway's AVX2 and AVX3 targets (simd.cpp holds
// them to Highway's own).
#if defined(__x86_64__)
#define KV_SIMD_AVX2_ISA "sse2,ssse3,sse4.1,sse4.2,pclmul,aes,avx,avx2,bmi,bmi2,fma,f16c"
#define KV_SIMD_AVX3_ISA KV_SIMD_AVX2_ISA ",avx512f,avx512vl,avx512dq,avx512bw"
#endif

// The mark of a loop's body and of the functions it calls for its loops:
// each build holds all of them, compiled for its instruction set.
#define KV_LOOP __attribute__((always_inline))

namespace loop_builds {
template <class Loop>
__attribute__((noinline)) auto baseline(Loop& loop) {
  return loop();
}
#ifdef KV_SIMD_AVX2_ISA
template <class Loop>
__attribute__((noinline, target(KV_SIMD_AVX2_ISA))) auto avx2(Loop& loop) {
  return loop();
}
template <class Loop>
__attribute__((noinline, target(KV_SIMD_AVX3_ISA))) auto avx3(Loop& loop) {
  return loop();
}
#endif
}  // namespace loop_builds

// loop() (a lambda marked KV_LOOP) built for every loop target, run in the
// build for t.
template <class Loop>
inline auto on_loop_target(LoopTarget t, Loop&& loop) {
#ifdef KV_SIMD_AVX2_ISA
  if (t == LoopTarget::Avx3) return loop_builds::avx3(loop);
  if (t == LoopTarget::Avx2) return loop_builds::avx2(loop);
#endif
  (void)t;
  return loop_builds::baseline(loop);
}

// ---- Comparison blocks ----
//
// Each block computes a leading part of its m results, 0 or 1 a byte, and
// says how many it wrote; the caller's portable loop takes the rest.
// Indexed by CompareOp.

// The tolerant comparisons of doubles.
struct FloatCompareBlocks {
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
  // pair's and within's for runs far longer than the cache: results
  // stored past it.
  Pair streamed[6];
  Interval within_streamed[6];
};
const FloatCompareBlocks* float_compare_blocks() noexcept;

// Runs of 8-, 16- or 32-bit integers beside runs of doubles (either side),
// the integers converted exactly as the rules convert them.
template <class T>
concept ExactlyDouble = std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>;
template <class L, class R>
concept MixedPair = (std::is_same_v<L, double> && ExactlyDouble<R>) || (ExactlyDouble<L> && std::is_same_v<R, double>);
template <class L, class R>
struct MixedPairBlocks {
  using Pair = size_t (*)(uint8_t* out, const L* x, const R* y, size_t m) noexcept;
  Pair pair[6];
};
template <class L, class R>
  requires MixedPair<L, R>
const MixedPairBlocks<L, R>* mixed_pair_blocks() noexcept;

// The exact comparisons of 16-, 32- and 64-bit integers.
template <class T>
concept CompareWidth = std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>;
template <class T>
struct IntegerCompareBlocks {
  using Pair = size_t (*)(uint8_t* out, const T* x, const T* y, size_t m) noexcept;
  using Scalar = size_t (*)(uint8_t* out, const T* v, T s, size_t m) noexcept;
  Pair pair[6];
  Scalar left[6];
  Scalar right[6];
};
template <class T>
  requires CompareWidth<T>
const IntegerCompareBlocks<T>* integer_compare_blocks() noexcept;

// Tolerant = and ≠ of two complex runs, read as complex_operand reads them:
// out[i] = complex_tolerant_equal(x[i], y[i]) == want, all m of them.
using ComplexEqualBlock = void (*)(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want) noexcept;
ComplexEqualBlock complex_equal_block() noexcept;

// Complex products of two runs, or of a run and one number (either side:
// the product's bits do not depend on the order), the operands read as
// complex_operand reads them: out[i] = complex_mul(x[i], y[i]) or
// complex_mul(x[i], s), a leading part of the m; says how many it wrote.
struct ComplexTimesBlocks {
  using Pair = size_t (*)(Complex* out, const Complex* x, const Complex* y, size_t m) noexcept;
  using Scalar = size_t (*)(Complex* out, const Complex* x, Complex s, size_t m) noexcept;
  Pair pair;
  Scalar scalar;
};
const ComplexTimesBlocks* complex_times_blocks() noexcept;

// ---- Stream blocks ----

// ChaCha blocks in stream order: `blocks` blocks of 16 words into out, the
// first of the state in (the 64-bit block counter in words 12–13), each
// next one of the counter plus one; the same words as the portable block
// function.
using ChaChaBlocks = void (*)(const uint32_t (&in)[16], uint32_t* out, size_t blocks, int double_rounds) noexcept;
ChaChaBlocks chacha_blocks() noexcept;

// Bounded draws of one 64-bit word each (pairs of 32-bit words, the low
// one first): out[i] = the upper half of word i × c, c being counts[i], or
// count for every draw when counts is null, for counts from 1 to 2^32 − 1,
// up to the first draw whose lower half falls in the biased zone (above
// 2^64 − c), which takes a second word; says how many it made (that one's
// out may be written, not counted).
using BoundedWordsBlock = size_t (*)(uint32_t* out, const uint32_t* words, const uint64_t* counts, uint64_t count,
                                     size_t m) noexcept;
BoundedWordsBlock bounded_words_block() noexcept;

// ---- Transpose block ----

// Rows [first, end) and columns [from, to) of a rows × cols matrix of
// 8-byte or 4-byte elements turned into columns of out, cols × rows:
// out[j × rows + i] = in[i × cols + j]. None on a target without blocks.
template <class T>
using TransposeBlock = void (*)(const T* in, size_t rows, size_t cols, size_t first, size_t end, size_t from,
                                size_t to, T* out) noexcept;
struct TransposeBlocks {
  TransposeBlock<uint64_t> eight = nullptr;
  TransposeBlock<uint32_t> four = nullptr;
};
TransposeBlocks transpose_blocks() noexcept;

// ---- Where block ----

// The positions first + i of the nonzero bytes i of bytes[0, n), in order,
// as 32-bit integers into out; says how many. It writes up to
// WHERE_BLOCK_SLACK entries past the last it counts. None on a target
// without blocks.
using WhereBlock = size_t (*)(const uint8_t* bytes, size_t n, int32_t first, int32_t* out) noexcept;
inline constexpr size_t WHERE_BLOCK_SLACK = 16;
WhereBlock where_block() noexcept;

// ---- Fold blocks ----

// The extremum folds: any grouping gives them the same value, so a block
// agrees bit for bit with the portable walk.
template <class T>
concept FoldWidth = std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t> ||
                    std::is_same_v<T, int64_t>;
struct FoldBlocks {
  // The 64 lanes of a float ⌈ or ⌊ walk given x[0, n), n a multiple of 64:
  // lane ← x ⌈ lane by the plain compare (x > lane ? x : lane), so a NaN
  // element leaves its lane as it was.
  using FloatLanes = void (*)(const double* x, size_t n, double lanes[64]) noexcept;
  FloatLanes float_max, float_min;
  // The extremum of seed and x[0, n), n a multiple of 512 / sizeof(T).
  template <class T>
  using Extremum = T (*)(const T* x, size_t n, T seed) noexcept;
  Extremum<uint8_t> max8, min8;
  Extremum<int16_t> max16, min16;
  Extremum<int32_t> max32, min32;
  Extremum<int64_t> max64, min64;
};
const FoldBlocks* fold_blocks() noexcept;

// The integer extremum block of T.
template <class T, bool Max>
  requires FoldWidth<T>
FoldBlocks::Extremum<T> integer_extremum(const FoldBlocks& b) noexcept {
  if constexpr (std::is_same_v<T, uint8_t>) return Max ? b.max8 : b.min8;
  else if constexpr (std::is_same_v<T, int16_t>) return Max ? b.max16 : b.min16;
  else if constexpr (std::is_same_v<T, int32_t>) return Max ? b.max32 : b.min32;
  else return Max ? b.max64 : b.min64;
}

// ---- Monadic float blocks ----

// A leading part of m results of one monadic float function, a vector at a
// time, up to the vector holding the first element the rule fails; says
// how many it wrote.
struct FloatMonadicBlocks {
  // The tolerant floor and ceiling as integers: an element whose result is
  // outside the 64-bit range, or NaN, fails.
  using ToInteger = size_t (*)(int64_t* out, const double* y, size_t m) noexcept;
  // The IEEE square root: a radicand below zero fails.
  using Root = size_t (*)(double* out, const double* y, size_t m) noexcept;
  ToInteger floor, ceiling;
  Root sqrt;
  // floor and ceiling whose stores bypass the cache, for a result far
  // larger than it.
  ToInteger floor_streamed, ceiling_streamed;
};
const FloatMonadicBlocks* float_monadic_blocks() noexcept;

// + - × ÷ of doubles whose stores bypass the cache, for a result far larger
// than it: whole vectors from the start where out is at a vector's
// boundary (none where it is not), the count written. Indexed by
// ArithmeticOp.
enum class ArithmeticOp : uint8_t { Plus, Minus, Times, Divide };
struct FloatStreamedBlocks {
  // out[i] = x[i] op y[i]
  using Pair = size_t (*)(double* out, const double* x, const double* y, size_t m) noexcept;
  // out[i] = s op v[i] (left) or v[i] op s (right)
  using Scalar = size_t (*)(double* out, const double* v, double s, size_t m) noexcept;
  Pair pair[4];
  Scalar left[4];
  Scalar right[4];
};
const FloatStreamedBlocks* float_streamed_blocks() noexcept;

// ---- Power block ----

// x * y of a run and an exponent that halves_exponent accepts (k ÷ 2 for a
// whole k, 0 < |k| ≤ POWER_BLOCK_HALVES): out[i] = pow(x[i], y), the C
// library's bits, up to the vector holding the first base below zero under
// a fractional exponent (which has no real power); says how many it wrote.
inline constexpr int POWER_BLOCK_HALVES = 128;
bool halves_exponent(double y) noexcept;
struct PowerBlocks {
  using ByScalar = size_t (*)(double* out, const double* x, double y, size_t m) noexcept;
  ByScalar by_scalar;
};
const PowerBlocks* power_blocks() noexcept;

// ---- Window fold blocks ----

// Float + and × of the windows of n ≥ 2 elements one apart: out[j] the
// fold of x[j, j + n) for every j below m, each in the grouped order of the
// float folds (pervasive/float_fold_order.hpp), bit for bit. Says how many
// it wrote: all m, or none when m is below 8.
struct WindowFoldBlocks {
  using Fold = size_t (*)(const double* x, size_t n, size_t m, double* out) noexcept;
  Fold sum, product;
};
const WindowFoldBlocks* window_fold_blocks() noexcept;

// ---- Running count blocks ----

// The running count of a run of 0/1 bytes from start, at 16 or 32 bits (the
// caller's width holds every count): out[k] = start + x[0] + … + x[k] for
// every k below m; gives the last count (start when m is 0).
struct RunningCountBlocks {
  int16_t (*i16)(const uint8_t* x, size_t m, int16_t start, int16_t* out) noexcept;
  int32_t (*i32)(const uint8_t* x, size_t m, int32_t start, int32_t* out) noexcept;
};
const RunningCountBlocks* running_count_blocks() noexcept;

// The running extreme of a run of floats from r, a number: out[k] the
// greatest (max) or least (min) of r and x[0..k], NaN passed over and +0
// above ¯0 in a tie, exactly as an element-by-element walk gives it; gives
// the last.
struct RunningExtremeBlocks {
  using Run = double (*)(const double* x, size_t m, double r, double* out) noexcept;
  Run max, min;
};
const RunningExtremeBlocks* running_extreme_blocks() noexcept;

// One element's step of that extreme, the blocks' and the element loop's:
// r moves to v beyond it, or to an equal v of the sign that ranks higher.
template <bool Max>
inline double running_extreme_step(double r, double v) noexcept {
  if (Max ? v > r : v < r) return v;
  if (v == r && std::signbit(v) != Max) return v;
  return r;
}

// ---- Range bits and direct answer blocks ----

// Values searched for in a table over [lo, hi] (lo ≤ hi, both 32-bit),
// taken from runs of 16- or 32-bit values. Each block takes whole steps of
// 64 values from the front of the m and says how many it took.
template <class S>
concept SearchedWidth = std::is_same_v<S, int16_t> || std::is_same_v<S, int32_t>;

// Whether each value is in a set held as bits: v is in when lo ≤ v ≤ hi and
// bit v − lo of words is set (bit k is bit k % 32 of words[k / 32]). The bit
// hi − lo + 1 must be there and clear.
template <class S>
struct RangeBitsBlocks {
  // out[i] = 0 or 1 for s[i].
  using Bytes = size_t (*)(uint8_t* out, const S* s, size_t m, int32_t lo, int32_t hi, const uint32_t* words) noexcept;
  // bits[k] = the 64 answers for s[64k, 64k + 64), bit j for s[64k + j].
  using Bits = size_t (*)(uint64_t* bits, const S* s, size_t m, int32_t lo, int32_t hi, const uint32_t* words) noexcept;
  Bytes bytes;
  Bits bits;
};
template <class S>
  requires SearchedWidth<S>
const RangeBitsBlocks<S>* range_bits_blocks() noexcept;

// The answer of each value from a table of them, hi − lo + 2 long: out[i] =
// answers[s[i] − lo] for lo ≤ s[i] ≤ hi, else answers[hi − lo + 1]; each
// answer fits the result's type.
template <class S>
struct DirectAnswerBlocks {
  template <class O>
  using Answers = size_t (*)(O* out, const S* s, size_t m, int32_t lo, int32_t hi, const int32_t* answers) noexcept;
  Answers<uint8_t> u8;
  Answers<int16_t> i16;
  Answers<int32_t> i32;
};
template <class S>
  requires SearchedWidth<S>
const DirectAnswerBlocks<S>* direct_answer_blocks() noexcept;

}  // namespace kavrel::simd
