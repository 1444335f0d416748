// Fast cases: the folds of float stores by - ÷ | * ⍟ π √ ∨ ∧ and the six
// tolerant comparisons, and of complex stores by + - × ÷ = ≠, each a right
// fold in the language's order, never regrouped. A float step outside its
// function's domain fails the whole fold. Declined: every other function
// (float + × ⌈ ⌊ have their own kernels).
#include "pervasive/fold_kernels.hpp"
#include "pervasive/fold_walks.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/real_rule_maps.hpp"

namespace kavrel {

namespace {

template <class Rule, class E>
KernelResult real_rule_fold(const TypedView& v, const AxisSplit& s, Dims dims) {
  using Res = walks::result_of<Rule, E>;
  const size_t m = size_t(s.before * s.after);
  Buf<Res> out(m);
  Res* dst = out.grow(m);
  if (walks::right_fold<Rule>(v.span<E>().data(), s, dst)) return KernelResult::failed();
  if constexpr (std::is_same_v<Res, uint8_t>) return array_from_byte_results(std::move(dims), std::move(out));
  else if constexpr (std::is_same_v<Res, Complex>) return array_from_complex_results(std::move(dims), std::move(out));
  else return array_from_f64_results(std::move(dims), std::move(out));
}

template <class Rule>
constexpr FoldKernel on_floats = real_rule_fold<Rule, double>;
template <class Rule>
constexpr FoldKernel on_complex = real_rule_fold<Rule, Complex>;

}  // namespace

FoldKernel float_rule_fold_kernel(PrimitiveCode code) {
  return by_float_fold_rule(code, []<class Rule>() -> FoldKernel { return on_floats<Rule>; });
}

FoldKernel complex_fold_kernel(PrimitiveCode code) {
  return by_complex_fold_rule(code, []<class Rule>() -> FoldKernel { return on_complex<Rule>; });
}

}  // namespace kavrel
