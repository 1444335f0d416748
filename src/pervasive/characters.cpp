// Fast cases: = and ≠ between two character stores or scalars, on code
// points. Declined: every other function, and a character beside a number,
// which go item by item.
#include "pervasive/characters.hpp"

#include "number/ops.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

// A keyed hole reads as a blank, the fill of characters.
template <bool Equal>
struct CharKernel {
  static constexpr bool fallible = false;
  static uint8_t apply(char32_t l, char32_t r, Fail&) noexcept { return uint8_t((l == r) == Equal); }
  static char32_t absent_l() noexcept { return U' '; }
  static char32_t absent_r() noexcept { return U' '; }
};

template <bool Equal>
KernelResult run(std::span<const char32_t> l, std::span<const char32_t> r, const FrameAgreement& ag) {
  auto out = run_route<CharKernel<Equal>>(agreement_route(ag), ag, l, r);
  if (!out) return KernelResult::failed();
  return array_from_byte_results(ag.dims, std::move(*out));
}

}  // namespace

KernelResult character_equality_dispatch(PrimitiveCode code, std::span<const char32_t> l,
                                         std::span<const char32_t> r, const FrameAgreement& ag) {
  const std::optional<CompareOp> op = compare_op(code);
  if (op == CompareOp::Equal) return run<true>(l, r, ag);
  if (op == CompareOp::NotEqual) return run<false>(l, r, ag);
  return KernelResult::failed();
}

}  // namespace kavrel
