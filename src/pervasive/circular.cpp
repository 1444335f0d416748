// Fast cases: X○Y and its inverse for one circle code 0 to 7 over a numeric
// Y read as floats; ⌊ ⌈ and monadic × of a float store that holds
// infinities or NaN, as sentinel integers. Declined: codes 8 and beyond, a
// left array of codes, an element without a real result, a float store
// without one finite element, a finite result of 2^63 or more.
#include "pervasive/circular.hpp"

#include <cmath>

#include "array/storage.hpp"
#include "number/convert.hpp"
#include "number/float_bounds.hpp"
#include "number/ops.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

constexpr FloatStep yes(double v) noexcept { return {true, v}; }
constexpr FloatStep no() noexcept { return {false, 0.0}; }

// A comparison with NaN is false, so every conditional domain refuses NaN.
FloatStep unit_root(double x) noexcept { return std::fabs(x) <= 1.0 ? yes(std::sqrt(1.0 - x * x)) : no(); }
FloatStep sine(double x) noexcept { return yes(std::sin(x)); }
FloatStep cosine(double x) noexcept { return yes(std::cos(x)); }
FloatStep tangent(double x) noexcept { return yes(std::tan(x)); }
FloatStep hypot_one(double x) noexcept { return yes(std::hypot(x, 1.0)); }
FloatStep sinh_(double x) noexcept { return yes(std::sinh(x)); }
FloatStep cosh_(double x) noexcept { return yes(std::cosh(x)); }
FloatStep tanh_(double x) noexcept { return yes(std::tanh(x)); }
FloatStep arcsine(double x) noexcept { return std::fabs(x) <= 1.0 ? yes(std::asin(x)) : no(); }
FloatStep arccosine(double x) noexcept { return std::fabs(x) <= 1.0 ? yes(std::acos(x)) : no(); }
FloatStep arctangent(double x) noexcept { return yes(std::atan(x)); }
FloatStep inverse_hypot_one(double x) noexcept {
  if (!(std::fabs(x) >= 1.0)) return no();
  const double r = 1.0 / x;
  return yes(x * std::sqrt(1.0 - r * r));
}
FloatStep asinh_(double x) noexcept { return yes(std::asinh(x)); }
FloatStep acosh_(double x) noexcept { return x >= 1.0 ? yes(std::acosh(x)) : no(); }
FloatStep atanh_(double x) noexcept {
  return std::fabs(x) < 1.0 ? yes(0.5 * std::log1p(2.0 * x / (1.0 - x))) : no();
}

}  // namespace

const FloatFunction circular_function_table[8][2] = {
    {unit_root, unit_root}, {sine, arcsine}, {cosine, arccosine}, {tangent, arctangent},
    {hypot_one, inverse_hypot_one}, {sinh_, asinh_}, {cosh_, acosh_}, {tanh_, atanh_},
};

FloatStep tolerant_floor(double x) noexcept { return yes(tolerant_floor_f64(x)); }
FloatStep tolerant_ceiling(double x) noexcept { return yes(tolerant_ceiling_f64(x)); }
FloatStep float_direction(double x) noexcept {
  if (x != x) return yes(std::numeric_limits<double>::quiet_NaN());
  if (x == 0.0) return yes(0.0);
  return yes(std::copysign(1.0, x));
}

namespace {

// One element: the function's value, or 0 with the flag cleared.
struct Circle {
  FloatFunction f;
  double operator()(double x, bool& ok) const noexcept {
    const FloatStep s = f(x);
    ok &= s.ok;
    return s.ok ? s.value : 0.0;
  }
};


// A rounded value as a 64-bit integer or a special code.
struct ToSentinel {
  FloatFunction f;
  int64_t operator()(double x, bool& ok) const noexcept {
    const double v = f(x).value;
    if (std::fabs(v) < TWO_63) return int64_t(v);
    if (v != v || std::isinf(v)) return sentinel_of_f64(v);
    ok = false;
    return 0;
  }
};

// The right operand read for each result position: straight along an
// identity map, by positions otherwise; a keyed hole reads 0.0.
template <class Res, class Fn>
std::optional<Buf<Res>> each_position(std::span<const double> y, const FrameAgreement& ag, Fn fn) {
  const size_t n = ag.n;
  Buf<Res> out(n);
  Res* dst = out.grow(n);
  bool ok = true;
  const bool identity = map_is_identity(ag.right);
  if (identity) KV_CHECK(y.size() >= n, FILL_COUNT_FAULT);
  KernelBlocks looks;
  const bool done = for_blocks(n, looks, [&](size_t first, size_t end) {
    if (identity) {
      for (size_t i = first; i < end; ++i) dst[i] = fn(y[i], ok);
    } else {
      for (size_t i = first; i < end; ++i) {
        auto p = positional_map_get(ag.right, i);
        dst[i] = fn(p ? y[checked_source(p, y.size())] : 0.0, ok);
      }
    }
  });
  if (!ok || !done) return std::nullopt;
  return out;
}

}  // namespace

KernelResult circle_with_scalar_code(const Item& left, const Item& right, bool inverse, const FrameAgreement& ag) {
  if (!map_is_single(ag.left)) return KernelResult::failed();
  Item code = left.is(Tag::Array) ? (left.as_array().count() ? item_at(left.as_array().store(), 0) : Item()) : left;
  if (!code.is_number()) return KernelResult::failed();
  auto k = item_to_integer(code);
  if (!k || *k < 0 || *k > 7) return KernelResult::failed();
  auto y = values_as_f64(right);
  if (!y) return KernelResult::failed();
  auto out = each_position<double>(y->span(), ag, Circle{circular_function_table[*k][inverse ? 1 : 0]});
  if (!out) return KernelResult::failed();
  return array_from_f64_results(ag.dims, std::move(*out));
}

KernelResult float_rounding_retry(PrimitiveCode code, std::span<const double> right, const FrameAgreement& ag) {
  FloatFunction f;
  if (code == prim::floor) f = tolerant_floor;
  else if (code == prim::ceiling) f = tolerant_ceiling;
  else if (code == prim::times) f = float_direction;
  else return KernelResult::failed();
  // With no finite element the item road keeps floats. The scan is long
  // only on a store of NaN and ∞, but then it must look too: told to stop,
  // it declines and the item road's own look ends the run.
  bool finite = false;
  KernelBlocks looks;
  for (size_t first = 0; !finite && first < right.size(); first += POLL_BLOCK_ELEMENTS) {
    const size_t end = std::min<size_t>(right.size(), first + POLL_BLOCK_ELEMENTS);
    for (size_t i = first; i < end && !finite; ++i) finite = std::isfinite(right[i]);
    if (!finite && looks.stop_after(end - first)) return KernelResult::failed();
  }
  if (!finite) return KernelResult::failed();
  auto out = each_position<int64_t>(right, ag, ToSentinel{f});
  if (!out) return KernelResult::failed();
  if (!i64s_hold_sentinel(out->data(), out->size())) return array_from_i64_results_narrowed(ag.dims, std::move(*out));
  // Built flagged: the codes are never seen unmarked.
  auto made = array_try_new(ag.dims, Storage::integers(std::move(*out), true));
  if (!made) return KernelResult::failed();
  return KernelResult::of(std::move(*made));
}

}  // namespace kavrel
