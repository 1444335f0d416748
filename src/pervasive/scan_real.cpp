// Fast cases: the scans of float stores by + - × ÷ | ⌊ ⌈ * ⍟ π √ ∨ ∧ and
// the tolerant comparisons (0.0 or 1.0 after an unseeded first item kept as
// it is), and of complex stores by + - × ÷ = ≠; the comparisons also in
// their pairwise steps. Each lane is one dependent chain in the language's
// order, never regrouped. Declined: a float step outside its function's
// domain, which fails the whole scan, and every other function.
#include <algorithm>
#include <cmath>

#include "pervasive/fold_walks.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/real_rule_maps.hpp"
#include "pervasive/scan_kernels.hpp"
#include "simd/simd.hpp"

namespace kavrel {

namespace {

// ⌈\\ and ⌊\\ of rows: the running extreme is a number once it has met
// one, after which a plain compare skips NaN and only a tie needs the sign
// (+0 above ¯0). Branches, not selects: the extreme seldom changes, and a
// predicted branch leaves no chain from element to element, where a select
// or an extreme kept in memory (as its bits were) chains each to the last.
// A block of elements [k, end) from the extreme r, which it returns: apart
// from the loop that looks between blocks, so that r stays in a register.
template <bool Max>
[[gnu::noinline]] double extremum_block(const double* b, double* y, size_t k, size_t end, double r) {
  for (; k < end; ++k) y[k] = r = simd::running_extreme_step<Max>(r, b[k]);
  return r;
}

// False when told to stop.
template <bool Max>
bool extremum_rows(const double* x, const AxisSplit& s, const double* seed, double* out) {
  const size_t n = size_t(s.length);
  // The vector block where the target has one: the element loop's speed
  // moved by a fifth with where the linker placed it.
  const simd::RunningExtremeBlocks* blocks = simd::running_extreme_blocks();
  const simd::RunningExtremeBlocks::Run run = blocks ? (Max ? blocks->max : blocks->min) : nullptr;
  KernelBlocks looks;
  for (size_t o = 0; o < size_t(s.before); ++o) {
    const double* b = x + o * n;
    double* y = out + o * n;
    size_t k = 0;
    double r = seed ? *seed : b[k++];
    if (!seed) y[0] = r;
    while (k < n) {
      const size_t end = std::min<size_t>(n, k + POLL_BLOCK_ELEMENTS), first = k;
      for (; r != r && k < end; ++k) y[k] = r = b[k];
      r = run ? run(b + k, end - k, r, y + k) : extremum_block<Max>(b, y, k, end, r);
      k = end;
      if (looks.stop_after(end - first)) return false;
    }
  }
  return true;
}

template <class Rule, bool Pairwise, class E>
KernelResult real_scan(const TypedView& v, const AxisSplit& s, Dims dims, const ScanSeed& seed) {
  Buf<E> out(v.count);
  E* dst = out.grow(v.count);
  const E* x = v.span<E>().data();
  constexpr bool max = std::is_same_v<Rule, float_rules::Max>, min = std::is_same_v<Rule, float_rules::Min>;
  if constexpr (!Pairwise && (max || min)) {
    if (s.after == 1) {
      if (!extremum_rows<max>(x, s, scan_seed_of<E>(seed), dst)) return KernelResult::failed();
      return array_from_f64_results(std::move(dims), std::move(out));
    }
  }
  const Fail f = Pairwise ? walks::pairwise<Rule>(x, s, scan_seed_of<E>(seed), dst)
                          : walks::left_scan<Rule>(x, s, scan_seed_of<E>(seed), dst);
  if (f) return KernelResult::failed();
  if constexpr (std::is_same_v<E, double>) return array_from_f64_results(std::move(dims), std::move(out));
  else return array_from_complex_results(std::move(dims), std::move(out));
}

template <class E>
ScanKernel pick_scan(PrimitiveCode code, bool pairwise, auto by_rule) {
  if (pairwise && !compare_op(code)) return nullptr;
  return by_rule(code, [&]<class Rule>() -> ScanKernel {
    return pairwise ? real_scan<Rule, true, E> : real_scan<Rule, false, E>;
  });
}

}  // namespace

ScanKernel float_scan_kernel(PrimitiveCode code, bool pairwise) {
  return pick_scan<double>(code, pairwise, [](PrimitiveCode c, auto pick) { return by_float_scan_rule(c, pick); });
}

ScanKernel complex_scan_kernel(PrimitiveCode code, bool pairwise) {
  return pick_scan<Complex>(code, pairwise, [](PrimitiveCode c, auto pick) { return by_complex_scan_rule(c, pick); });
}

}  // namespace kavrel
