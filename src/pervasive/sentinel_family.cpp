// Fast cases: over 64-bit runs whose codes stand for ±∞ and NaN, monadic
// + - × ÷ | ⌊ ⌈ ~ and the eighteen dyadic + - × ÷ | ⌊ ⌈ * ∨ ∧ ⍲ ⍱ = ≠ < ≤ >
// ≥ along every road (the dyadic instances in sentinel_inf.cpp,
// sentinel_exact.cpp and sentinel_boolean.cpp). Declined: every other
// function, and a call with an item its function's policy cannot compute
// (an exact result that leaves 64 bits or lands on a code, an inexact
// quotient, a special operand of | * ∨ ∧, a finite double under + - × ÷,
// ⍲ ⍱ of anything but 0 and 1, monadic ÷ of anything but ±1).

#include "number/ops.hpp"
#include "pervasive/families.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/sentinel.hpp"
#include "pervasive/sentinel_kernel.hpp"
#include "pervasive/sentinel_rules.hpp"

namespace kavrel {

namespace {

constexpr int64_t POS_INF = I64_MAX;
constexpr int64_t NEG_INF = I64_MIN;
constexpr int64_t NAN_CODE = SENTINEL_NAN_HIGH;
// The one ordinary value whose negation and magnitude are a code.
constexpr int64_t NEG_NAN_CODE_VALUE = -SENTINEL_NAN_HIGH;

inline bool special(int64_t x) noexcept { return is_sentinel_value(x); }
using sentinel::nan_code;
inline int64_t wrap_neg(int64_t x) noexcept { return int64_t(uint64_t(0) - uint64_t(x)); }

// ---- Monadic rules ----

struct Same {
  static constexpr bool fallible = false;
  static int64_t apply(int64_t x, Fail&) noexcept { return x; }
};

struct Negate {  // ~ swaps the two infinities' codes
  static constexpr bool fallible = true;
  static int64_t apply(int64_t x, Fail& f) noexcept {
    const bool bad = x == NEG_NAN_CODE_VALUE;
    f |= unsigned(bad);
    const int64_t code = nan_code(x) ? NAN_CODE : ~x;
    const int64_t r = special(x) ? code : wrap_neg(x);
    return bad ? 0 : r;
  }
};

struct Direction {  // the infinities order outside every integer, so the sign serves them too
  static constexpr bool fallible = false;
  static int64_t apply(int64_t x, Fail&) noexcept { return nan_code(x) ? x : int64_t(x > 0) - int64_t(x < 0); }
};

struct Magnitude {
  static constexpr bool fallible = true;
  static int64_t apply(int64_t x, Fail& f) noexcept {
    const bool bad = x == NEG_NAN_CODE_VALUE;
    f |= unsigned(bad);
    const int64_t code = nan_code(x) ? NAN_CODE : POS_INF;
    const int64_t r = special(x) ? code : x < 0 ? wrap_neg(x) : x;
    return bad ? 0 : r;
  }
};

struct Reciprocal {
  static constexpr bool fallible = true;
  static int64_t apply(int64_t x, Fail& f) noexcept {
    const bool good = (x == 1) | (x == -1);
    f |= unsigned(!good);
    return good ? x : 0;
  }
};

struct Not {
  static constexpr bool fallible = true;
  static uint8_t apply(int64_t x, Fail& f) noexcept {
    const bool good = (x == 0) | (x == 1);
    f |= unsigned(!good);
    return good ? uint8_t(1 - x) : 0;
  }
};

// The result columns of the monadic rows.
template <class Op>
KernelResult monadic_Integer(std::span<const int64_t> right, const FrameAgreement& ag, bool& specials) {
  auto v = run_monadic<Op>(ag, right);
  if (!v) return KernelResult::failed();
  if (v->empty()) return array_from_i64_results(ag.dims, std::move(*v));
  return sentinel_results_array(ag.dims, std::move(*v), specials);
}
template <class Op>
KernelResult monadic_Boolean(std::span<const int64_t> right, const FrameAgreement& ag, bool&) {
  return monadic_result<&array_from_byte_results, Op>(ag, right);
}

}  // namespace

KernelResult sentinel_results_array(Dims dims, Buf<int64_t> v, bool& specials) {
  const int64_t* p = v.data();
  size_t codes = 0;
  KernelBlocks looks;
  if (!looks.each_block(v.size(), [&](uint64_t first, uint64_t end) {
        for (uint64_t i = first; i < end; ++i) codes += special(p[i]);
      }))
    return KernelResult::failed();
  if (codes == 0) return array_from_i64_results_narrowed(std::move(dims), std::move(v));
  auto made = array_try_new(std::move(dims), Storage::integers(std::move(v), true));
  if (!made) return KernelResult::failed();
  specials = true;
  return KernelResult::of(std::move(*made));
}

KernelResult sentinel_counted_array(Dims dims, Buf<int64_t> v, uint64_t codes) {
  if (codes == 0) return array_from_i64_results(std::move(dims), std::move(v));
  auto made = array_try_new(std::move(dims), Storage::integers(std::move(v), true));
  if (!made) return KernelResult::failed();
  return with_sentinel_mark(std::move(*made));
}

KernelResult sentinel_integer_monadic_kernel(PrimitiveCode code, std::span<const int64_t> right,
                                             const FrameAgreement& agreement, bool& specials) {
  const std::optional<MonadicOp> op = monadic_op(code);
  if (!op) return KernelResult::not_handled();
  switch (*op) {
#define KV_SENTINEL_MONADIC_ROW(op, rule, result) \
  case MonadicOp::op: return monadic_##result<rule>(right, agreement, specials);
    KV_SENTINEL_MONADIC_ROWS(KV_SENTINEL_MONADIC_ROW)
#undef KV_SENTINEL_MONADIC_ROW
    default: return KernelResult::not_handled();
  }
}

// A code without a row fails the call.
KernelResult run_sentinel_integer_kernel(PrimitiveCode code, std::span<const int64_t> left,
                                         std::span<const int64_t> right, const FrameAgreement& agreement) {
  KernelResult r = family_dispatch<SentinelFamily, int64_t, int64_t>(code, left, right, agreement);
  if (!r.has_value()) return KernelResult::failed();
  return r;
}

KernelResult with_sentinel_mark(Item result) {
  if (!result.is(Tag::Array)) return KernelResult::failed();
  const Storage& s = result.as_array().store();
  if (s.variant() != StoreVariant::Integer || s.width() != IntegerWidth::I64) return KernelResult::failed();
  if (!s.sentinels()) result = mark_i64_sentinels(std::move(result));
  const Array& a = result.as_array();
  if (a.store().sentinels()) return KernelResult::of(std::move(result));
  Storage copy = a.store().clone();
  copy.set_sentinels(true);
  return KernelResult::of(array_item_with_shape(array_shape_clone(a.shape), std::move(copy)));
}

}  // namespace kavrel
