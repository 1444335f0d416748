// The same-width integer kernel: the engine's roads over the rules of one
// width W (integer_width_rules.hpp), for operand runs of W or narrower
// (L, R), so that a mixed pair or a retry one width up reads each operand
// as it lies. One instance per width and pair of element types; the
// instances of one width are split across a few translation units
// (integer_<w>*.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "number/ops.hpp"
#include "pervasive/family_dispatch.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/integer_width_rules.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "simd/integer_times.hpp"

namespace kavrel {

namespace integer_detail {

// Operands and result of at least this many bytes together pass the
// last-level cache: a product of narrow runs then writes its result past it,
// as the lines it would read before writing them are no longer there.
inline constexpr size_t STREAMED_PRODUCT_BYTES = size_t(24) << 20;

template <class Rule, class W, class L, class R>
inline constexpr bool streamed_product_rule =
    std::is_same_v<Rule, int_rules::Times<W>> && simd::NarrowProduct<W> && sizeof(L) <= sizeof(W) &&
    sizeof(R) <= sizeof(W);

// × of a long run of 8 or 16 bits beside a run or a scalar, at 16 or 32
// bits, in vector blocks that stream their results, looking for an interrupt
// after each; failed where a product does not fit W or the run must stop.
// None off these roads (a scalar of 32 bits whose products may not fit, the
// other roads, a target without the blocks).
template <class W, class L, class R>
std::optional<KernelResult> streamed_product(std::span<const L> l, std::span<const R> r, const FrameAgreement& ag) {
  const RouteChoice route = agreement_route(ag);
  const size_t n = ag.n;
  const bool left_run = route.route != Route::ScalarLeft, right_run = route.route != Route::ScalarRight;
  const size_t bytes = n * (sizeof(W) + (left_run ? sizeof(L) : 0) + (right_run ? sizeof(R) : 0));
  if (bytes < STREAMED_PRODUCT_BYTES) return std::nullopt;
  // Each block writes its part of the result; a failed one ends the run.
  auto blocks = [&](auto block) -> KernelResult {
    Buf<W> out(n);
    W* dst = out.grow(n);
    KernelBlocks looks;
    constexpr size_t step = kernel_block<W, L, R>;
    for (size_t k = 0; k < n; k += step) {
      const size_t m = std::min(step, n - k);
      if (!block(dst + k, k, m) || looks.stop_after(m)) return KernelResult::failed();
    }
    return array_from_integer_results<W>(ag.dims, std::move(out));
  };
  // A scalar s beside a run of T.
  auto scaled = [&]<class T>(const T* v, W s) -> std::optional<KernelResult> {
    if constexpr (simd::NarrowOperand<T>) {
      const bool checked = !int_rules::Times<W>::scaled(s).template covers<T>();
      if (sizeof(W) == 4 && checked) return std::nullopt;
      const simd::StreamedTimesScalar<W, T> b = simd::streamed_times_scalar<W, T>();
      if (!b) return std::nullopt;
      return blocks([&](W* at, size_t k, size_t m) { return b(at, v + k, s, m, checked); });
    } else {
      return std::nullopt;
    }
  };
  switch (route.route) {
    case Route::ScalarLeft:
      KV_CHECK(l.size() >= 1 && r.size() >= n, FILL_COUNT_FAULT);
      return scaled(r.data(), W(l[0]));
    case Route::ScalarRight:
      KV_CHECK(l.size() >= n && r.size() >= 1, FILL_COUNT_FAULT);
      return scaled(l.data(), W(r[0]));
    case Route::Zipped:
      if constexpr (simd::NarrowOperand<L> && simd::NarrowOperand<R>) {
        KV_CHECK(l.size() >= n && r.size() >= n, FILL_COUNT_FAULT);
        const simd::StreamedTimesPair<W, L, R> b = simd::streamed_times_pair<W, L, R>();
        if (!b) return std::nullopt;
        return blocks([&](W* at, size_t k, size_t m) { return b(at, l.data() + k, r.data() + k, m); });
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

// The whole call along the agreement's road into one vector of n results:
// Boolean, or integers of W, never narrowed.
template <class Rule, bool Boolean, class W, class L, class R>
KernelResult run(std::span<const L> l, std::span<const R> r, const FrameAgreement& ag) {
  if constexpr (streamed_product_rule<Rule, W, L, R>)
    if (std::optional<KernelResult> done = streamed_product<W>(l, r, ag)) return std::move(*done);
  if constexpr (Boolean) return route_result<&array_from_byte_results, int_rules::At<Rule, W>>(ag, l, r);
  else return route_result<&array_from_integer_results<W>, int_rules::At<Rule, W>>(ag, l, r);
}

// ∨ and ∧ on 0/1 data are or and and, without a division; anything else
// (the first block that holds another value ends the try) takes the gcd or
// lcm at the same width.
template <class Rule, bool Or, class W, class L, class R>
KernelResult run_or_and(std::span<const L> l, std::span<const R> r, const FrameAgreement& ag) {
  const RouteChoice route = agreement_route(ag);
  if (auto v = run_route<int_rules::At<int_rules::OrAnd<W, Or>, W>>(route, ag, l, r)) {
    KernelResult done = array_from_integer_results<W>(ag.dims, std::move(*v));
    if (done.has_value()) return done;
  }
  return run<Rule, false, W, L, R>(l, r, ag);
}

// ∨ and ∧ try or and and first.
template <class Rule>
inline constexpr int or_and = 0;
template <class W>
inline constexpr int or_and<int_rules::Gcd<W>> = 1;
template <class W>
inline constexpr int or_and<int_rules::Lcm<W>> = -1;

template <class Rule, bool Boolean, class W, class L, class R>
constexpr KernelEntry<L, R> entry() {
  if constexpr (or_and<Rule> != 0) return &run_or_and<Rule, (or_and<Rule> > 0), W, L, R>;
  else return &run<Rule, Boolean, W, L, R>;
}

}  // namespace integer_detail

// One dyadic function at width W over runs of L and R (each W or
// narrower), paired by the agreement: an integer array of W, a Boolean
// array for the comparisons and ⍲ ⍱, failed when an element has no value
// at W, not handled for a code without a row here.
template <class W>
struct IntegerFamily {
  static constexpr bool DECLINES_EMPTY = false;
  template <class L, class R>
  static constexpr CodeTable<KernelEntry<L, R>> table() {
    CodeTable<KernelEntry<L, R>> t;
#define KV_INTEGER_ROW(kind, op, rule, result, fold, scan, block)                                        \
  static_assert(row_holds<int_rules::At<int_rules::rule<W>, W>, L, R, W>(                               \
      RowResult::result, KV_ROW_BOOL_##block && simd::CompareWidth<W>));                                 \
  t.set(kind::op, integer_detail::entry<int_rules::rule<W>, RowResult::result == RowResult::Boolean, W, L, R>());
    KV_INTEGER_ROWS(KV_INTEGER_ROW)
#undef KV_INTEGER_ROW
    return t;
  }
};

// The instances: at every width W the pairs with a side of W, the pairs
// of one narrower type (the retry of a same-width call), and the retries of
// the narrower mixed pairs, by translation unit. Any other pair is
// converted to W first.
#define KV_INTEGER_U8(X) X(uint8_t, uint8_t, uint8_t)
#define KV_INTEGER_I16(X) X(int16_t, int16_t, int16_t) X(int16_t, uint8_t, uint8_t)
#define KV_INTEGER_I16_MIXED(X) X(int16_t, uint8_t, int16_t) X(int16_t, int16_t, uint8_t)
#define KV_INTEGER_I32(X) X(int32_t, int32_t, int32_t) X(int32_t, int32_t, uint8_t) X(int32_t, int32_t, int16_t)
#define KV_INTEGER_I32_NARROW(X) \
  X(int32_t, uint8_t, int32_t) X(int32_t, int16_t, int32_t) X(int32_t, uint8_t, uint8_t) X(int32_t, int16_t, int16_t)
#define KV_INTEGER_I32_MIXED(X) X(int32_t, int16_t, uint8_t) X(int32_t, uint8_t, int16_t)
#define KV_INTEGER_I64(X) X(int64_t, int64_t, int64_t) X(int64_t, int64_t, uint8_t)
#define KV_INTEGER_I64_WIDER_RIGHT(X) X(int64_t, int64_t, int16_t) X(int64_t, int64_t, int32_t)
#define KV_INTEGER_I64_NARROW(X) X(int64_t, uint8_t, int64_t) X(int64_t, int16_t, int64_t) X(int64_t, int32_t, int64_t)
#define KV_INTEGER_I64_RETRY(X) X(int64_t, uint8_t, uint8_t) X(int64_t, int16_t, int16_t) X(int64_t, int32_t, int32_t)
#define KV_INTEGER_I64_MIXED(X) \
  X(int64_t, int32_t, uint8_t) X(int64_t, uint8_t, int32_t) X(int64_t, int32_t, int16_t) X(int64_t, int16_t, int32_t)
#define KV_INTEGER_INSTANCES(X)                                                                             \
  KV_INTEGER_U8(X) KV_INTEGER_I16(X) KV_INTEGER_I16_MIXED(X) KV_INTEGER_I32(X) KV_INTEGER_I32_NARROW(X)     \
  KV_INTEGER_I32_MIXED(X) KV_INTEGER_I64(X) KV_INTEGER_I64_WIDER_RIGHT(X) KV_INTEGER_I64_NARROW(X)          \
  KV_INTEGER_I64_RETRY(X) KV_INTEGER_I64_MIXED(X)

// Whether a pair has its own instance at W.
template <class W, class L, class R>
inline constexpr bool integer_pair_instance =
    std::is_same_v<L, W> || std::is_same_v<R, W> || std::is_same_v<L, R> ||
    (sizeof(W) == 4 && sizeof(L) + sizeof(R) == 3) || (sizeof(W) == 8 && (sizeof(L) == 4) != (sizeof(R) == 4));

#define KV_INTEGER_EXTERN(W, L, R) KV_FAMILY_EXTERN(IntegerFamily<W>, L, R)
KV_INTEGER_INSTANCES(KV_INTEGER_EXTERN)
#undef KV_INTEGER_EXTERN

#define KV_INTEGER_INSTANCE(W, L, R) KV_FAMILY_INSTANCE(IntegerFamily<W>, L, R)

}  // namespace kavrel
