// Fast cases: = ≠ < ≤ > ≥ between an array of 8- to 64-bit integers or
// floats and one float scalar (floats also with a 64-bit integer scalar), on
// either side: the tolerance as an interval once per call, a small whole
// scalar against integers exactly at the element width. Declined (not
// handled): other stores or scalars, a NaN scalar, any other pairing.
#include "pervasive/compare_scalar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "array/storage.hpp"
#include "number/compare.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "simd/simd.hpp"

namespace kavrel {

namespace {

// The engine's block loops with a predicate of one element as the bound
// scalar: one straight loop per code, each body a compare and a store.
struct Bytes {
  static constexpr bool fallible = false;
};
template <class P>
struct Test {
  P p;
  template <class T>
  uint8_t apply(T x, Fail&) const noexcept { return uint8_t(p(x)); }
};

// A test of doubles against a scalar's tolerant interval, which the vector
// blocks take where the processor has them.
template <class P>
struct Within : Test<P> {
  CompareOp op;
  double lo, hi;
  size_t vector_block(uint8_t* out, const double* v, size_t m) const noexcept {
    const simd::FloatCompareBlocks* b = simd::float_compare_blocks();
    return b ? b->within[size_t(op)](out, v, lo, hi, m) : 0;
  }
  size_t streamed_block(uint8_t* out, const double* v, size_t m) const noexcept {
    const simd::FloatCompareBlocks* b = simd::float_compare_blocks();
    return b ? b->within_streamed[size_t(op)](out, v, lo, hi, m) : 0;
  }
};

template <class T, class Bound>
Buf<uint8_t> each_bound(std::span<const T> xs, const Bound& test) {
  const size_t n = xs.size();
  Buf<uint8_t> out(n);
  uint8_t* dst = out.grow(n);
  uint64_t codes = 0;
  // A stopped run leaves the rest unwritten: its result is not used.
  KernelBlocks looks;
  const simd::LoopTarget t = simd::loop_target();
  // A run and its result far larger than the cache: the result's lines
  // would leave it before they are read.
  const bool streamed = n * (sizeof(T) + 1) >= STREAMED_RESULT_BYTES;
  // A look's worth of elements a block: no result is read again, and each
  // call between the loads left the reads of a long run waiting.
  kernel_detail::blocks<Bytes, size_t(POLL_BLOCK_ELEMENTS)>(n, looks, [&](size_t k, size_t m) {
    return simd::on_loop_target(t, [&]() KV_LOOP {
      return kernel_detail::block_bound<Bytes, uint8_t>(test, dst + k, xs.data() + k, m, codes, streamed);
    });
  });
  return out;
}

template <class T, class Pred>
Buf<uint8_t> each(std::span<const T> xs, Pred p) {
  return each_bound(xs, Test<Pred>{p});
}

template <class T>
Buf<uint8_t> constant(size_t n, uint8_t v) {
  Buf<uint8_t> out(n);
  uint8_t* dst = out.grow(n);
  KernelBlocks looks;
  for_blocks(n, looks, [&](size_t first, size_t end) { std::fill(dst + first, dst + end, v); });
  return out;
}

// The exact comparison of each element with a, at the element's width.
template <class T>
Buf<uint8_t> exact_at(CompareOp op, std::span<const T> xs, T a) {
  switch (op) {
    case CompareOp::Equal: return each(xs, [a](T x) { return x == a; });
    case CompareOp::NotEqual: return each(xs, [a](T x) { return x != a; });
    case CompareOp::Less: return each(xs, [a](T x) { return x < a; });
    case CompareOp::LessEqual: return each(xs, [a](T x) { return x <= a; });
    case CompareOp::Greater: return each(xs, [a](T x) { return x > a; });
    default: return each(xs, [a](T x) { return x >= a; });
  }
}

// Integers of up to 32 bits convert to doubles exactly, so each test of
// one against the interval [lo, hi] is a test at the element's own width
// against its whole bounds, ⌈lo⌉ and ⌊hi⌋; converting every element first
// made these loops three times as slow as a copy of their bytes.
template <class T>
Buf<uint8_t> within_interval(CompareOp op, std::span<const T> xs, double lo, double hi) {
  constexpr int64_t tmin = std::numeric_limits<T>::min(), tmax = std::numeric_limits<T>::max();
  // One beyond the width on either side keeps every test's answer.
  auto whole = [](double v) { return int64_t(std::clamp(v, double(tmin - 1), double(tmax + 1))); };
  const int64_t low = whole(std::ceil(lo)), high = whole(std::floor(hi));
  switch (op) {
    case CompareOp::Less:
    case CompareOp::GreaterEqual: return compare_scalar_exact(op, xs, low);
    case CompareOp::LessEqual:
    case CompareOp::Greater: return compare_scalar_exact(op, xs, high);
    default: break;
  }
  const bool equal = op == CompareOp::Equal;
  const int64_t first = std::max(low, tmin), last = std::min(high, tmax);
  if (first > last) return constant<T>(xs.size(), uint8_t(!equal));
  // One unsigned test of the distance from the low bound.
  using U = std::make_unsigned_t<T>;
  const U base = U(T(first)), span = U(U(T(last)) - base);
  if (equal) return each(xs, [=](T x) { return U(U(x) - base) <= span; });
  return each(xs, [=](T x) { return U(U(x) - base) > span; });
}

}  // namespace

template <class T>
std::optional<Buf<uint8_t>> compare_scalar_tolerant(CompareOp op, std::span<const T> xs, double s) {
  auto iv = float_tolerant_interval(s);
  if (!iv) return std::nullopt;
  const double lo = iv->first, hi = iv->second;
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) return within_interval(op, xs, lo, hi);
  auto d = [](T x) { return double(x); };
  auto run = [&](auto p) {
    if constexpr (std::is_same_v<T, double>) return each_bound(xs, Within<decltype(p)>{{p}, op, lo, hi});
    else return each(xs, p);
  };
  switch (op) {
    case CompareOp::Equal: return run([=](T x) { return (lo <= d(x)) & (d(x) <= hi); });
    case CompareOp::NotEqual: return run([=](T x) { return !((lo <= d(x)) & (d(x) <= hi)); });
    case CompareOp::Less: return run([=](T x) { return d(x) < lo; });
    case CompareOp::LessEqual: return run([=](T x) { return d(x) <= hi; });
    case CompareOp::Greater: return run([=](T x) { return d(x) > hi; });
    default: return run([=](T x) { return d(x) >= lo; });
  }
}

template <class T>
Buf<uint8_t> compare_scalar_exact(CompareOp op, std::span<const T> xs, int64_t a) {
  constexpr int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  if (a >= lo && a <= hi) return exact_at(op, xs, T(a));
  // Out of the width every element gives one answer: the least element's.
  bool v;
  switch (op) {
    case CompareOp::Equal: v = false; break;
    case CompareOp::NotEqual: v = true; break;
    case CompareOp::Less: v = lo < a; break;
    case CompareOp::LessEqual: v = lo <= a; break;
    case CompareOp::Greater: v = lo > a; break;
    default: v = lo >= a; break;
  }
  return constant<T>(xs.size(), uint8_t(v));
}

template std::optional<Buf<uint8_t>> compare_scalar_tolerant(CompareOp, std::span<const uint8_t>, double);
template std::optional<Buf<uint8_t>> compare_scalar_tolerant(CompareOp, std::span<const int16_t>, double);
template std::optional<Buf<uint8_t>> compare_scalar_tolerant(CompareOp, std::span<const int32_t>, double);
template std::optional<Buf<uint8_t>> compare_scalar_tolerant(CompareOp, std::span<const int64_t>, double);
template std::optional<Buf<uint8_t>> compare_scalar_tolerant(CompareOp, std::span<const double>, double);
template Buf<uint8_t> compare_scalar_exact(CompareOp, std::span<const uint8_t>, int64_t);
template Buf<uint8_t> compare_scalar_exact(CompareOp, std::span<const int16_t>, int64_t);
template Buf<uint8_t> compare_scalar_exact(CompareOp, std::span<const int32_t>, int64_t);
template Buf<uint8_t> compare_scalar_exact(CompareOp, std::span<const int64_t>, int64_t);

KernelResult compare_with_scalar(PrimitiveCode code, const Item& left, const Item& right, const FrameAgreement& ag) {
  const std::optional<CompareOp> named = compare_op(code);
  if (!named) return KernelResult::not_handled();
  CompareOp op = *named;
  const Item* array_side;
  const Item* scalar_side;
  if (map_is_identity(ag.left) && map_is_single(ag.right)) {
    array_side = &left, scalar_side = &right;
  } else if (map_is_single(ag.left) && map_is_identity(ag.right)) {
    array_side = &right, scalar_side = &left, op = mirrored_comparison(op);
  } else {
    return KernelResult::not_handled();
  }
  const TypedView av = value_typed_view(*array_side), sv = value_typed_view(*scalar_side);
  if (sv.count != 1 || av.count != ag.n) return KernelResult::not_handled();
  std::optional<Buf<uint8_t>> bytes;
  if (av.kind == StorageKind::Float) {
    double s;
    if (sv.kind == StorageKind::Float) s = *sv.as<double>();
    else if (sv.kind == StorageKind::I64) s = double(*sv.as<int64_t>());
    else return KernelResult::not_handled();
    bytes = compare_scalar_tolerant(op, av.span<double>(), s);
  } else if (uint8_t(av.kind) <= 3) {
    if (sv.kind != StorageKind::Float) return KernelResult::not_handled();
    const double s = *sv.as<double>();
    const bool small_whole = std::fabs(s) < 8796093022208.0 && s - std::trunc(s) == 0.0;
    visit_view(av, [&]<class T, StorageKind K>(std::span<const T> xs, std::integral_constant<StorageKind, K>) {
      if constexpr (K == StorageKind::U8 || K == StorageKind::I16 || K == StorageKind::I32 || K == StorageKind::I64) {
        if (small_whole) bytes = compare_scalar_exact(op, xs, int64_t(s));
        else bytes = compare_scalar_tolerant(op, xs, s);
      }
    });
  } else {
    return KernelResult::not_handled();
  }
  if (!bytes) return KernelResult::not_handled();
  KernelResult r = array_from_byte_results(ag.dims, std::move(*bytes));
  if (!r.has_value()) return KernelResult::not_handled();
  return r;
}

}  // namespace kavrel
