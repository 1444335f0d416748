// Fast cases: the scans of float stores by + - × ÷ | ⌊ ⌈ * ⍟ π √ ∨ ∧ and
// the tolerant comparisons (0.0 or 1.0 after an unseeded first item kept as
// it is), and of complex stores by + - × ÷ = ≠; the comparisons also in
// their pairwise steps. Each lane is one dependent chain in the language's
// order, never regrouped. Declined: a float step outside its function's
// domain, which fails the whole scan, and every other function.
#include "pervasive/fold_walks.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/real_rule_maps.hpp"
#include "pervasive/scan_kernels.hpp"

namespace kavrel {

namespace {

template <class E>
const E* seed_of(const ScanSeed& seed) {
  if (!seed.present) return nullptr;
  if constexpr (std::is_same_v<E, double>) return &seed.real;
  else return &seed.complex;
}

template <class Rule, bool Pairwise, class E>
KernelResult real_scan(const TypedView& v, const AxisSplit& s, Dims dims, const ScanSeed& seed) {
  Buf<E> out(v.count);
  E* dst = out.grow(v.count);
  const E* x = v.span<E>().data();
  const Fail f = Pairwise ? walks::pairwise<Rule>(x, s, seed_of<E>(seed), dst)
                          : walks::left_scan<Rule>(x, s, seed_of<E>(seed), dst);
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
  return pick_scan<double>(code, pairwise, [](PrimitiveCode c, auto pick) { return by_float_rule(c, pick); });
}

ScanKernel complex_scan_kernel(PrimitiveCode code, bool pairwise) {
  return pick_scan<Complex>(code, pairwise, [](PrimitiveCode c, auto pick) { return by_complex_rule(c, pick); });
}

}  // namespace kavrel
