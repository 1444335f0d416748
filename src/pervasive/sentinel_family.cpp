// Fast cases: over 64-bit runs whose codes stand for ±∞ and NaN, monadic
// + - × ÷ | ⌊ ⌈ ~ and dyadic + - × ⌊ ⌈ = ≠ < ≤ > ≥. Declined: every other
// function, and a call with an exact result that leaves 64 bits or lands on
// a code (monadic ÷ of anything but ±1 among them).
#include <algorithm>
#include <limits>

#include "number/ops.hpp"
#include "pervasive/families.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/sentinel.hpp"

namespace kavrel {

namespace {

constexpr int64_t POS_INF = I64_MAX;
constexpr int64_t NEG_INF = I64_MIN;
constexpr int64_t NAN_CODE = SENTINEL_NAN_HIGH;
// The one ordinary value whose negation and magnitude are a code.
constexpr int64_t NEG_NAN_CODE_VALUE = -SENTINEL_NAN_HIGH;

inline bool special(int64_t x) noexcept { return is_sentinel_value(x); }
// Bitwise, not short-circuit: the element loops stay free of branches.
inline bool nan_code(int64_t x) noexcept { return (x == SENTINEL_NAN_HIGH) | (x == SENTINEL_NAN_LOW); }
inline int64_t wrap_neg(int64_t x) noexcept { return int64_t(uint64_t(0) - uint64_t(x)); }

// ---- Monadic rules ----

struct Same {
  static int64_t op(int64_t x, bool&) noexcept { return x; }
};

struct Negate {  // ~ swaps the two infinities' codes
  static int64_t op(int64_t x, bool& ok) noexcept {
    const bool bad = x == NEG_NAN_CODE_VALUE;
    ok &= !bad;
    const int64_t code = nan_code(x) ? NAN_CODE : ~x;
    const int64_t r = special(x) ? code : wrap_neg(x);
    return bad ? 0 : r;
  }
};

struct Direction {  // the infinities order outside every integer, so the sign serves them too
  static int64_t op(int64_t x, bool&) noexcept { return nan_code(x) ? x : int64_t(x > 0) - int64_t(x < 0); }
};

struct Magnitude {
  static int64_t op(int64_t x, bool& ok) noexcept {
    const bool bad = x == NEG_NAN_CODE_VALUE;
    ok &= !bad;
    const int64_t code = nan_code(x) ? NAN_CODE : POS_INF;
    const int64_t r = special(x) ? code : x < 0 ? wrap_neg(x) : x;
    return bad ? 0 : r;
  }
};

struct Reciprocal {
  static int64_t op(int64_t x, bool& ok) noexcept {
    const bool good = (x == 1) | (x == -1);
    ok &= good;
    return good ? x : 0;
  }
};

struct Not {
  static uint8_t op(int64_t x, bool& ok) noexcept {
    const bool good = (x == 0) | (x == 1);
    ok &= good;
    return good ? uint8_t(1 - x) : 0;
  }
};

// The identity walk keeps its failures in an integer, so that the loop
// vectorises; other maps take the positional walk.
template <class Op, class Res>
std::optional<Buf<Res>> monadic_walk(const FrameAgreement& ag, std::span<const int64_t> right) {
  if (!map_is_identity(ag.right)) return run_monadic<Op, Res, int64_t>(ag, right, 0);
  const size_t n = ag.n;
  KV_CHECK(right.size() >= n, FILL_COUNT_FAULT);
  Buf<Res> out(n);
  Res* dst = out.grow(n);
  const int64_t* x = right.data();
  unsigned failed = 0;
  KernelBlocks looks;
  const bool done = for_blocks(n, looks, [&](size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) {
      bool ok = true;
      dst[i] = Op::op(x[i], ok);
      failed |= unsigned(!ok);
    }
  });
  if (failed || !done) return std::nullopt;
  return out;
}

template <class Op>
KernelResult monadic_i64(std::span<const int64_t> right, const FrameAgreement& ag, bool& specials) {
  auto v = monadic_walk<Op, int64_t>(ag, right);
  if (!v) return KernelResult::failed();
  if (v->empty()) return array_from_i64_results(ag.dims, std::move(*v));
  return sentinel_results_array(ag.dims, std::move(*v), specials);
}

// ---- Dyadic rules ----

// An exact result that leaves 64 bits or lands on a code fails.
inline int64_t exact_or_fail(bool overflow, int64_t r, bool& ok) noexcept {
  const bool bad = overflow || special(r);
  ok &= !bad;
  return bad ? 0 : r;
}

struct Add {
  static int64_t op(int64_t a, int64_t b, bool& ok) noexcept {
    if (special(a) || special(b)) {
      if (nan_code(a) || nan_code(b) || (a == POS_INF && b == NEG_INF) || (a == NEG_INF && b == POS_INF))
        return NAN_CODE;
      return special(a) ? a : b;
    }
    int64_t r;
    const bool o = __builtin_add_overflow(a, b, &r);
    return exact_or_fail(o, r, ok);
  }
};

struct Subtract {
  static int64_t op(int64_t a, int64_t b, bool& ok) noexcept {
    if (special(a) || special(b)) {
      if (nan_code(a) || nan_code(b) || (special(a) && a == b)) return NAN_CODE;
      return special(a) ? a : (b == POS_INF ? NEG_INF : POS_INF);
    }
    int64_t r;
    const bool o = __builtin_sub_overflow(a, b, &r);
    return exact_or_fail(o, r, ok);
  }
};

struct Multiply {
  static int64_t op(int64_t a, int64_t b, bool& ok) noexcept {
    if (special(a) || special(b)) {
      if (nan_code(a) || nan_code(b) || a == 0 || b == 0) return NAN_CODE;
      return (a < 0) != (b < 0) ? NEG_INF : POS_INF;
    }
    int64_t r;
    const bool o = __builtin_mul_overflow(a, b, &r);
    return exact_or_fail(o, r, ok);
  }
};

// A NaN gives way to the other operand.
struct Minimum {
  static int64_t op(int64_t a, int64_t b, bool&) noexcept { return nan_code(a) ? b : nan_code(b) ? a : std::min(a, b); }
};
struct Maximum {
  static int64_t op(int64_t a, int64_t b, bool&) noexcept { return nan_code(a) ? b : nan_code(b) ? a : std::max(a, b); }
};

// NaN is unordered and unequal to everything; the infinities are equal to
// themselves and order outside every integer, as the codes do.
template <CompareOp V>
struct Compare {
  static uint8_t op(int64_t a, int64_t b, bool&) noexcept {
    const bool n = nan_code(a) || nan_code(b);
    bool r;
    if constexpr (V == CompareOp::Equal) r = !n && a == b;
    else if constexpr (V == CompareOp::NotEqual) r = n || a != b;
    else if constexpr (V == CompareOp::Less) r = !n && a < b;
    else if constexpr (V == CompareOp::LessEqual) r = !n && a <= b;
    else if constexpr (V == CompareOp::Greater) r = !n && a > b;
    else r = !n && a >= b;
    return uint8_t(r);
  }
};

template <class Op, class Res>
std::optional<Buf<Res>> dyadic_run(const SentinelCall& c) {
  const FrameAgreement& ag = *c.agreement;
  return run_route<Op, Res, int64_t, int64_t>(choose_route(ag.left, ag.right), ag,
                                              std::span<const int64_t>(c.left, c.left_count),
                                              std::span<const int64_t>(c.right, c.right_count), 0, 0);
}

template <class Op>
KernelResult dyadic_i64(const SentinelCall& c) {
  auto v = dyadic_run<Op, int64_t>(c);
  if (!v) return KernelResult::failed();
  bool specials = false;
  KernelResult r = v->empty() ? array_from_i64_results(c.agreement->dims, std::move(*v))
                              : sentinel_results_array(c.agreement->dims, std::move(*v), specials);
  if (specials) *c.flag |= 1;
  return r;
}

template <class Op>
KernelResult dyadic_bool(const SentinelCall& c) {
  auto v = dyadic_run<Op, uint8_t>(c);
  if (!v) return KernelResult::failed();
  return array_from_byte_results(c.agreement->dims, std::move(*v));
}

}  // namespace

KernelResult sentinel_results_array(Dims dims, Buf<int64_t> v, bool& specials) {
  const int64_t* p = v.data();
  size_t codes = 0;
  for (size_t i = 0; i < v.size(); ++i) codes += special(p[i]);
  if (codes == 0) return array_from_i64_results_narrowed(std::move(dims), std::move(v));
  if (codes == v.size()) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Buf<double> f(v.size());
    double* dst = f.grow(v.size());
    for (size_t i = 0; i < v.size(); ++i)
      dst[i] = p[i] == POS_INF ? inf : p[i] == NEG_INF ? -inf : std::numeric_limits<double>::quiet_NaN();
    return array_from_f64_results(std::move(dims), std::move(f));
  }
  auto made = array_try_new(std::move(dims), Storage::integers(std::move(v), true));
  if (!made) return KernelResult::failed();
  specials = true;
  return KernelResult::of(std::move(*made));
}

KernelResult sentinel_integer_monadic_kernel(PrimitiveCode code, std::span<const int64_t> right,
                                             const FrameAgreement& agreement, bool& specials) {
  const std::optional<MonadicOp> op = monadic_op(code);
  if (!op) return KernelResult::not_handled();
  switch (*op) {
    case MonadicOp::Conjugate: return monadic_i64<Same>(right, agreement, specials);
    case MonadicOp::Negate: return monadic_i64<Negate>(right, agreement, specials);
    case MonadicOp::Direction: return monadic_i64<Direction>(right, agreement, specials);
    case MonadicOp::Reciprocal: return monadic_i64<Reciprocal>(right, agreement, specials);
    case MonadicOp::Magnitude: return monadic_i64<Magnitude>(right, agreement, specials);
    case MonadicOp::Floor:
    case MonadicOp::Ceiling: return monadic_i64<Same>(right, agreement, specials);
    case MonadicOp::Not: {
      auto v = monadic_walk<Not, uint8_t>(agreement, right);
      if (!v) return KernelResult::failed();
      return array_from_byte_results(agreement.dims, std::move(*v));
    }
    default: return KernelResult::not_handled();
  }
}

KernelResult sentinel_integer_kernel(PrimitiveCode code, const SentinelCall& call) {
  using C = CompareOp;
  if (const std::optional<CompareOp> op = compare_op(code)) {
    switch (*op) {
      case C::Equal: return dyadic_bool<Compare<C::Equal>>(call);
      case C::NotEqual: return dyadic_bool<Compare<C::NotEqual>>(call);
      case C::Less: return dyadic_bool<Compare<C::Less>>(call);
      case C::LessEqual: return dyadic_bool<Compare<C::LessEqual>>(call);
      case C::Greater: return dyadic_bool<Compare<C::Greater>>(call);
      case C::GreaterEqual: return dyadic_bool<Compare<C::GreaterEqual>>(call);
    }
  }
  const std::optional<DyadicOp> op = dyadic_op(code);
  if (!op) return KernelResult::not_handled();
  switch (*op) {
    case DyadicOp::Add: return dyadic_i64<Add>(call);
    case DyadicOp::Subtract: return dyadic_i64<Subtract>(call);
    case DyadicOp::Multiply: return dyadic_i64<Multiply>(call);
    case DyadicOp::Minimum: return dyadic_i64<Minimum>(call);
    case DyadicOp::Maximum: return dyadic_i64<Maximum>(call);
    default: return KernelResult::not_handled();
  }
}

KernelResult run_sentinel_integer_kernel(PrimitiveCode code, std::span<const int64_t> left,
                                         std::span<const int64_t> right, const FrameAgreement& agreement) {
  uint8_t flag = 0;
  const SentinelCall call{left.data(), left.size(), right.data(), right.size(), &agreement, &flag};
  KernelResult r = sentinel_integer_kernel(code, call);
  if (!r.has_value()) return KernelResult::failed();
  if (!(flag & 1)) return r;
  return with_sentinel_mark(std::move(r.value));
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
  return KernelResult::of(array_item_with_shape(array_shape_clone(a.shape), make_ref<Storage>(std::move(copy))));
}

}  // namespace kavrel
