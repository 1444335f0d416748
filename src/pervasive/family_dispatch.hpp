// The one dyadic dispatcher of the kernel families: family_dispatch<Family,
// L, R> finds the code's kernel in the family's table for the pair of
// element types and runs it. Not handled: a code outside the table (and an
// empty result, for a family that leaves those to the item road).
//
// A family is a type with
//   template <class L, class R> static constexpr CodeTable<KernelEntry<L, R>> table();
//   static constexpr bool DECLINES_EMPTY;
// and its instances are declared extern beside it and made in its own
// translation units, so that each family's kernels compile apart.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "pervasive/kernel.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// The store a row's results make (the result column of family_rows.hpp),
// checked against the rule where a table is made.
enum class RowResult : uint8_t { Float, Complex, Integer, Boolean };
template <class Rule, class L, class R>
constexpr bool row_result_is(RowResult want) {
  using Res = kernel_detail::dyadic_result<Rule, L, R>;
  switch (want) {
    case RowResult::Float: return std::is_same_v<Res, double>;
    case RowResult::Complex: return std::is_same_v<Res, Complex>;
    case RowResult::Integer: return std::is_integral_v<Res>;
    case RowResult::Boolean: return std::is_same_v<Res, uint8_t>;
  }
  return false;
}
// Whether a rule has a vector block for two runs of E (the simd column).
template <class Rule, class E>
constexpr bool has_pair_block = requires(uint8_t* out, const E* x) { Rule::vector_block(out, x, x, size_t{}); };
// A row's result and simd columns against its rule for the pair L, R, a
// block taking two runs of E: every family's table asserts it of each row.
template <class Rule, class L, class R, class E>
constexpr bool row_holds(RowResult result, bool simd) {
  return row_result_is<Rule, L, R>(result) && has_pair_block<Rule, E> == simd;
}

template <class Family, class L, class R>
KernelResult family_dispatch(PrimitiveCode code, std::span<const L> left, std::span<const R> right,
                             const FrameAgreement& agreement) {
  static constexpr CodeTable<KernelEntry<L, R>> TABLE = Family::template table<L, R>();
  if constexpr (Family::DECLINES_EMPTY)
    if (agreement.n == 0) return KernelResult::not_handled();
  const KernelEntry<L, R> entry = TABLE.find(code);
  if (!entry) return KernelResult::not_handled();
  return entry(left, right, agreement);
}

// The explicit instance of a family for one pair, extern or made.
#define KV_FAMILY_EXTERN(Family, L, R)                                                                    \
  extern template KernelResult family_dispatch<Family, L, R>(PrimitiveCode, std::span<const L>,            \
                                                             std::span<const R>, const FrameAgreement&);
#define KV_FAMILY_INSTANCE(Family, L, R)                                                                  \
  template KernelResult family_dispatch<Family, L, R>(PrimitiveCode, std::span<const L>, std::span<const R>, \
                                                      const FrameAgreement&);

}  // namespace kavrel
