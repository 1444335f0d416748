// Fast cases: every fold of Boolean, 16- to 64-bit integer and sentinel
// stores by the eighteen functions of the integer rules, and the folds of
// 8-bit stores beyond ⌊ ⌈ +. Booleans fold by counts of ones (+ ⌊ ⌈ ∨ ∧ = ≠
// < ≤) or byte by byte (⍲ ⍱ > ≥); 16- and 32-bit + are widening sums; ⌊ ⌈
// run in lanes at the store's width; 64-bit + is a split sum checked once.
// Everything else is a right fold over 64-bit values by the family's rule,
// failed as soon as a step has no exact 64-bit answer. Declined: the
// functions outside the integer rules (⍟ ○ ! and the rest).
#include <algorithm>
#include <cstring>
#include <optional>

#include "pervasive/boolean.hpp"
#include "pervasive/fold_kernels.hpp"
#include "pervasive/fold_walks.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/rule_maps.hpp"
#include "pervasive/sentinel.hpp"
#include "simd/simd.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

size_t result_count(const AxisSplit& s) { return size_t(s.before * s.after); }

template <class Res>
KernelResult rule_results(Dims dims, Buf<Res> out) {
  if constexpr (std::is_same_v<Res, uint8_t>) return array_from_byte_results(std::move(dims), std::move(out));
  else return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

// The right fold by an integer rule over 64-bit values.
template <class Rule>
KernelResult i64_rule_fold(std::span<const int64_t> x, const AxisSplit& s, Dims dims) {
  using Res = walks::result_of<Rule, int64_t>;
  Buf<Res> out(result_count(s));
  Res* dst = out.grow(result_count(s));
  if (walks::right_fold<Rule>(x.data(), s, dst)) return KernelResult::failed();
  return rule_results(std::move(dims), std::move(out));
}

// ---- Counts of ones: byte sums, never single bits ----

// Eight byte lanes of a word summed.
inline uint64_t byte_lane_sum(uint64_t w) noexcept {
  w = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
  return (w * 0x0001000100010001ull) >> 48;
}

// The ones of a run of bytes 0/1: 64-byte blocks into byte lanes, emptied
// before a lane can pass 255, then words, then bytes.
KV_LOOP inline uint64_t count_ones(const uint8_t* x, size_t n) {
  uint64_t total = 0;
  size_t i = 0;
  while (n - i >= 64) {
    const size_t blocks = std::min<size_t>((n - i) / 64, 255);
    uint64_t lanes[8] = {};
    for (size_t b = 0; b < blocks; ++b, i += 64)
      for (size_t c = 0; c < 8; ++c) {
        uint64_t w;
        std::memcpy(&w, x + i + 8 * c, 8);
        lanes[c] += w;
      }
    for (size_t c = 0; c < 8; ++c) total += byte_lane_sum(lanes[c]);
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, x + i, 8);
    total += byte_lane_sum(w);
  }
  for (; i < n; ++i) total += x[i];
  return total;
}

}  // namespace

uint64_t boolean_ones(const uint8_t* bits, size_t n) noexcept {
  return simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP { return count_ones(bits, n); });
}

namespace {

// A run's part between looks: a whole number of the vector loops' blocks.
constexpr size_t RUN_CHUNK = size_t(1) << 18;

// run over each row's chunks, joined in order, and step over each block's
// rows a chunk's worth at a time, looking between them; false once the run
// must stop.
template <class T, class R, class Run, class Join, class Step>
bool fold_blocks(const T* x, const AxisSplit& s, R* dst, simd::LoopTarget t, Run run, Join join, Step step) {
  const size_t n = size_t(s.length), inner = size_t(s.after);
  KernelBlocks looks;
  for (size_t o = 0; o < size_t(s.before); ++o) {
    const T* b = x + o * n * inner;
    if (inner == 1) {
      for (size_t first = 0; first < n; first += RUN_CHUNK) {
        const size_t m = std::min(RUN_CHUNK, n - first);
        if (looks.stop_after(m)) return false;
        const R a = run(b + first, m);
        dst[o] = first == 0 ? a : join(dst[o], a);
      }
      continue;
    }
    R* r = dst + o * inner;
    for (size_t j = 0; j < inner; ++j) r[j] = R(b[j]);
    const size_t rows = std::max<size_t>(1, RUN_CHUNK / inner);
    for (size_t k = 1; k < n; k += rows) {
      const size_t end = std::min(n, k + rows);
      if (looks.stop_after((end - k) * inner)) return false;
      simd::on_loop_target(t, [&]() KV_LOOP { walks::columns(b, k, end, inner, r, step); });
    }
  }
  return true;
}

std::optional<Buf<uint64_t>> row_counts(std::span<const uint8_t> x, const AxisSplit& s) {
  const size_t m = size_t(s.before * s.after);
  Buf<uint64_t> out(m);
  const simd::LoopTarget t = simd::loop_target();
  if (!fold_blocks(
          x.data(), s, out.grow(m), t,
          [t](const uint8_t* b, size_t n) { return simd::on_loop_target(t, [&]() KV_LOOP { return count_ones(b, n); }); },
          [](uint64_t a, uint64_t b) { return a + b; }, [](uint64_t a, uint8_t x) KV_LOOP { return a + x; }))
    return std::nullopt;
  return out;
}

enum class Count : uint8_t { Plus, All, Any, EvenZeros, Odd, Less, LessEqual };

// A fold of Booleans decided by each row's count of ones c (and, for < and
// ≤, its last element): </ is 1 only for a last 1 after zeros, ≤/ is 0 only
// for a last 0 after ones.
// ∧/ and ∨/ of rows are decided by their first 0 or 1.
template <bool All>
KernelResult bool_first_fold(const TypedView& v, const AxisSplit& s, Dims dims) {
  const uint8_t* x = v.span<uint8_t>().data();
  const size_t n = size_t(s.length);
  Buf<uint8_t> out(size_t(s.before));
  uint8_t* dst = out.grow(size_t(s.before));
  KernelBlocks looks;
  for (size_t o = 0; o < size_t(s.before); ++o) {
    const uint8_t* b = x + o * n;
    bool found = false;
    for (size_t first = 0; first < n && !found; first += RUN_CHUNK) {
      const size_t m = std::min(RUN_CHUNK, n - first);
      if (looks.stop_after(m)) return KernelResult::failed();
      found = std::memchr(b + first, All ? 0 : 1, m) != nullptr;
    }
    dst[o] = uint8_t(found != All);
  }
  return array_from_byte_results(std::move(dims), std::move(out));
}

template <Count C>
KernelResult bool_count_fold(const TypedView& v, const AxisSplit& s, Dims dims) {
  if constexpr (C == Count::All || C == Count::Any)
    if (s.after == 1) return bool_first_fold<C == Count::All>(v, s, std::move(dims));
  const std::span<const uint8_t> x = v.span<uint8_t>();
  std::optional<Buf<uint64_t>> counted = row_counts(x, s);
  if (!counted) return KernelResult::failed();
  const Buf<uint64_t>& counts = *counted;
  const size_t m = counts.size();
  const uint64_t n = s.length;
  if constexpr (C == Count::Plus) {
    Buf<int64_t> out(m);
    int64_t* dst = out.grow(m);
    for (size_t i = 0; i < m; ++i) dst[i] = int64_t(counts[i]);
    return array_from_i64_results_narrowed(std::move(dims), std::move(out));
  } else {
    Buf<uint8_t> out(m);
    uint8_t* dst = out.grow(m);
    for (size_t i = 0; i < m; ++i) {
      const uint64_t c = counts[i];
      const size_t o = i / size_t(s.after), j = i % size_t(s.after);
      auto last = [&] { return x[size_t((o * n + n - 1) * s.after + j)]; };
      if constexpr (C == Count::All) dst[i] = uint8_t(c == n);
      else if constexpr (C == Count::Any) dst[i] = uint8_t(c != 0);
      else if constexpr (C == Count::EvenZeros) dst[i] = boolean_parity_equal(c, n);
      else if constexpr (C == Count::Odd) dst[i] = boolean_parity_not_equal(c, n);
      else if constexpr (C == Count::Less) dst[i] = uint8_t(c == 1 && last() == 1);
      else dst[i] = uint8_t(!(c == n - 1 && last() == 0));
    }
    return array_from_byte_results(std::move(dims), std::move(out));
  }
}

template <BoolOp K>
KernelResult bool_rule_fold(const TypedView& v, const AxisSplit& s, Dims dims) {
  Buf<uint8_t> out(result_count(s));
  // No Boolean step fails: a failure is a stop.
  if (walks::right_fold<BoolRule<K>>(v.span<uint8_t>().data(), s, out.grow(result_count(s)))) return KernelResult::failed();
  return array_from_byte_results(std::move(dims), std::move(out));
}

// ---- Extrema in lanes at the store's width ----

template <class T, bool Max>
T pick(T a, T b) noexcept {
  return Max ? (a > b ? a : b) : (a < b ? a : b);
}

template <class T, bool Max>
KV_LOOP inline T extremum_run(const T* x, size_t n) noexcept {
  constexpr T seed = Max ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  // Four of the widest vectors of lanes.
  constexpr size_t L = 256 / sizeof(T);
  T lanes[L];
  std::fill(lanes, lanes + L, seed);
  size_t i = 0;
  if (const simd::FoldBlocks* vectors = simd::fold_blocks()) {
    i = n - n % (512 / sizeof(T));
    lanes[0] = simd::integer_extremum<T, Max>(*vectors)(x, i, seed);
  }
  for (; i + L <= n; i += L)
    for (size_t c = 0; c < L; ++c) lanes[c] = pick<T, Max>(lanes[c], x[i + c]);
  T a = seed;
  for (; i < n; ++i) a = pick<T, Max>(a, x[i]);
  for (size_t c = 0; c < L; ++c) a = pick<T, Max>(a, lanes[c]);
  return a;
}

template <class T, bool Max>
KernelResult integer_extremum(const TypedView& v, const AxisSplit& s, Dims dims) {
  const size_t m = result_count(s);
  Buf<T> out(m);
  const simd::LoopTarget t = simd::loop_target();
  if (!fold_blocks(
          v.span<T>().data(), s, out.grow(m), t,
          [t](const T* b, size_t n) { return simd::on_loop_target(t, [&]() KV_LOOP { return extremum_run<T, Max>(b, n); }); },
          pick<T, Max>, [](T a, T x) KV_LOOP { return pick<T, Max>(a, x); }))
    return KernelResult::failed();
  if constexpr (std::is_same_v<T, int16_t>) return array_from_i16_results_narrowed(std::move(dims), std::move(out));
  else if constexpr (std::is_same_v<T, int32_t>) return array_from_i32_results_narrowed(std::move(dims), std::move(out));
  else return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

// ---- Sums ----

// 16- and 32-bit elements summed at 64 bits: no sum within the array limit
// can overflow, so the grouping is free.
template <class T>
KV_LOOP inline int64_t sum_run(const T* b, size_t n) noexcept {
  int64_t lanes[8] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t c = 0; c < 8; ++c) lanes[c] += b[i + c];
  int64_t a = 0;
  for (; i < n; ++i) a += b[i];
  for (size_t c = 0; c < 8; ++c) a += lanes[c];
  return a;
}

template <class T>
KernelResult widening_sum(const TypedView& v, const AxisSplit& s, Dims dims) {
  const size_t m = result_count(s);
  Buf<int64_t> out(m);
  const simd::LoopTarget t = simd::loop_target();
  if (!fold_blocks(
          v.span<T>().data(), s, out.grow(m), t,
          [t](const T* b, size_t n) { return simd::on_loop_target(t, [&]() KV_LOOP { return sum_run<T>(b, n); }); },
          [](int64_t a, int64_t b) { return a + b; }, [](int64_t a, T x) KV_LOOP { return a + x; }))
    return KernelResult::failed();
  return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

// −/ of 8- to 32-bit elements at 64 bits: x0 − (x1 − (x2 − …)) is the sum
// of the elements at even positions less those at odd ones, and no such
// sum within the array limit overflows, so the grouping is free.
// Bytes take 32-bit lanes, each summing at most 2^16 of them a stretch.
template <class T>
KV_LOOP inline int64_t alternating_run(const T* b, size_t n) noexcept {
  using Lane = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
  constexpr size_t L = sizeof(T) == 1 ? 32 : 8;
  constexpr size_t STRETCH = sizeof(T) == 1 ? size_t(1) << 21 : SIZE_MAX;
  int64_t a = 0;
  size_t i = 0;
  while (i + L <= n) {
    Lane lanes[L] = {};
    const size_t end = i + std::min(STRETCH, (n - i) / L * L);
    for (; i < end; i += L)
      for (size_t c = 0; c < L; ++c) lanes[c] += c % 2 ? -Lane(b[i + c]) : Lane(b[i + c]);
    for (size_t c = 0; c < L; ++c) a += lanes[c];
  }
  for (; i < n; ++i) a += i % 2 ? -int64_t(b[i]) : int64_t(b[i]);
  return a;
}

// The same of the columns of rows [k, n) of inner cells added into r, four
// rows a pass; k is even.
template <class T>
KV_LOOP inline void alternating_columns(const T* x, size_t k, size_t n, size_t inner, int64_t* r) noexcept {
  for (; k + 4 <= n; k += 4) {
    const T* x0 = x + k * inner;
    const T *x1 = x0 + inner, *x2 = x1 + inner, *x3 = x2 + inner;
    for (size_t j = 0; j < inner; ++j) r[j] += (int64_t(x0[j]) - x1[j]) + (int64_t(x2[j]) - x3[j]);
  }
  for (; k < n; ++k) {
    const T* row = x + k * inner;
    if (k % 2) for (size_t j = 0; j < inner; ++j) r[j] -= row[j];
    else for (size_t j = 0; j < inner; ++j) r[j] += row[j];
  }
}

template <class T>
KernelResult widening_alternating(const TypedView& v, const AxisSplit& s, Dims dims) {
  const size_t outer = size_t(s.before), n = size_t(s.length), inner = size_t(s.after);
  Buf<int64_t> out(outer * inner);
  int64_t* dst = out.grow(outer * inner);
  const T* x = v.span<T>().data();
  const simd::LoopTarget t = simd::loop_target();
  KernelBlocks looks;
  // Chunks of an even count of elements or rows, each starting at a +.
  const size_t rows = std::max<size_t>(2, RUN_CHUNK / inner / 2 * 2);
  for (size_t o = 0; o < outer; ++o) {
    const T* b = x + o * n * inner;
    int64_t* r = dst + o * inner;
    std::fill(r, r + inner, 0);
    if (inner == 1) {
      for (size_t first = 0; first < n; first += RUN_CHUNK) {
        const size_t m = std::min(RUN_CHUNK, n - first);
        if (looks.stop_after(m)) return KernelResult::failed();
        r[0] += simd::on_loop_target(t, [&]() KV_LOOP { return alternating_run<T>(b + first, m); });
      }
      continue;
    }
    for (size_t k = 0; k < n; k += rows) {
      const size_t end = std::min(n, k + rows);
      if (looks.stop_after((end - k) * inner)) return KernelResult::failed();
      simd::on_loop_target(t, [&]() KV_LOOP { alternating_columns(b, k, end, inner, r); });
    }
  }
  return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

// The exact sum of 64-bit elements from three wrapping accumulators: the
// low halves, the high halves read unsigned, and the count of negative
// elements, which corrects the high halves to their signed sum. Within the
// array limit none can overflow; the total is checked once, at the end.
struct SplitSum {
  uint64_t low = 0, high = 0, negative = 0;
  void add(int64_t x) noexcept {
    const uint64_t u = uint64_t(x);
    low += u & 0xFFFFFFFFu;
    high += u >> 32;
    negative += u >> 63;
  }
  void add(const SplitSum& o) noexcept {
    low += o.low;
    high += o.high;
    negative += o.negative;
  }
  bool value(int64_t& out) const noexcept {
    const __int128 h = __int128(high) - (__int128(negative) << 32);
    const __int128 v = h * (__int128(1) << 32) + __int128(low);
    out = int64_t(v);
    return v >= INT64_MIN && v <= INT64_MAX;
  }
};

KV_LOOP inline SplitSum split_sum_run(const int64_t* x, size_t n) {
  uint64_t low[4] = {}, high[4] = {}, neg[4] = {};
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (size_t c = 0; c < 4; ++c) {
      const uint64_t u = uint64_t(x[i + c]);
      low[c] += u & 0xFFFFFFFFu;
      high[c] += u >> 32;
      neg[c] += u >> 63;
    }
  SplitSum s;
  for (; i < n; ++i) s.add(x[i]);
  for (size_t c = 0; c < 4; ++c) s.add(SplitSum{low[c], high[c], neg[c]});
  return s;
}

KernelResult i64_plus_fold(std::span<const int64_t> x, const AxisSplit& s, Dims dims) {
  const size_t outer = size_t(s.before), n = size_t(s.length), inner = size_t(s.after);
  Buf<int64_t> out(outer * inner);
  int64_t* dst = out.grow(outer * inner);
  Buf<SplitSum> cols(inner == 1 ? 0 : inner);
  const simd::LoopTarget t = simd::loop_target();
  KernelBlocks looks;
  for (size_t o = 0; o < outer; ++o) {
    const int64_t* b = x.data() + o * n * inner;
    if (inner == 1) {
      SplitSum sum;
      for (size_t first = 0; first < n; first += RUN_CHUNK) {
        const size_t m = std::min(RUN_CHUNK, n - first);
        if (looks.stop_after(m)) return KernelResult::failed();
        sum.add(simd::on_loop_target(t, [&]() KV_LOOP { return split_sum_run(b + first, m); }));
      }
      if (!sum.value(dst[o])) return KernelResult::failed();
      continue;
    }
    SplitSum* c = cols.grow(inner);
    std::fill(c, c + inner, SplitSum{});
    for (size_t k = 0; k < n; ++k) {
      if (looks.stop_after(inner)) return KernelResult::failed();
      for (size_t j = 0; j < inner; ++j) c[j].add(b[k * inner + j]);
    }
    for (size_t j = 0; j < inner; ++j)
      if (!c[j].value(dst[o * inner + j])) return KernelResult::failed();
    cols.clear();
  }
  return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

// ∨ and ∧ are or and and while every element is 0 or 1, else gcd and lcm.
template <bool Or>
KernelResult i64_gcd_fold(std::span<const int64_t> x, const AxisSplit& s, Dims dims) {
  uint64_t bits = 0;
  KernelBlocks looks;
  const int64_t* p = x.data();
  if (!looks.each_block(s.before * s.length * s.after, [&bits, p](uint64_t first, uint64_t end) {
        uint64_t b = bits;
        for (uint64_t i = first; i < end; ++i) b |= uint64_t(p[i]);
        bits = b;
      }))
    return KernelResult::failed();
  if (bits <= 1) return i64_rule_fold<int_rules::OrAnd<int64_t, Or>>(x, s, std::move(dims));
  if constexpr (Or) return i64_rule_fold<int_rules::Gcd<int64_t>>(x, s, std::move(dims));
  else return i64_rule_fold<int_rules::Lcm<int64_t>>(x, s, std::move(dims));
}

using I64Fold = KernelResult (*)(std::span<const int64_t>, const AxisSplit&, Dims);

// The fold of 64-bit values by code; none outside the integer rules.
I64Fold i64_fold(PrimitiveCode code) {
  if (code == prim::plus) return i64_plus_fold;
  if (code == prim::gcd) return i64_gcd_fold<true>;
  if (code == prim::lcm) return i64_gcd_fold<false>;
  return by_integer_fold_rule(code, []<class Rule>() -> I64Fold { return i64_rule_fold<Rule>; });
}

// Any integer store widened to 64 bits (borrowed when it is 64-bit), then
// the 64-bit fold of the row's code; the entries take no code, so each row
// has its own instance.
template <auto Op>
KernelResult widened_fold(const TypedView& v, const AxisSplit& s, Dims dims) {
  const IntegerWidth w = v.kind == StorageKind::Boolean ? IntegerWidth::U8 : *kind_info(v.kind).width;
  const Converted<int64_t> x = storage_as_i64(IntegerView{w, v.data, v.count});
  return i64_fold(primitive_of(Op))(x.span(), s, std::move(dims));
}

FoldKernel widened_kernel(PrimitiveCode code) {
  const std::optional<size_t> slot = dyadic_slot(code);
  if (!slot) return nullptr;
  switch (*slot) {
#define KV_WIDENED_CASE(kind, op, rule, result, fold, scan, simd) \
  KV_ROW_IF_##fold(case slot_of(kind::op): return widened_fold<kind::op>;)
    KV_INTEGER_ROWS(KV_WIDENED_CASE)
#undef KV_WIDENED_CASE
    default: return nullptr;
  }
}

// ---- Sentinel stores ----

template <class Rule>
KernelResult sentinel_rule_fold(const TypedView& v, const AxisSplit& s, Dims dims) {
  using Res = walks::result_of<Rule, int64_t>;
  Buf<Res> out(result_count(s));
  Res* dst = out.grow(result_count(s));
  if (walks::right_fold<Rule>(v.span<int64_t>().data(), s, dst)) return KernelResult::failed();
  if constexpr (std::is_same_v<Res, uint8_t>) {
    return array_from_byte_results(std::move(dims), std::move(out));
  } else {
    bool specials = false;
    return sentinel_results_array(std::move(dims), std::move(out), specials);
  }
}

// + of a row with codes is decided by its codes alone: NaN for a NaN or
// for both infinities, else its infinity. A finite row is summed exactly,
// and a sum that overflows or lands on a code fails the fold.
KernelResult sentinel_plus_fold(const TypedView& v, const AxisSplit& s, Dims dims) {
  const int64_t* x = v.span<int64_t>().data();
  const size_t outer = size_t(s.before), n = size_t(s.length), inner = size_t(s.after);
  Buf<int64_t> out(outer * inner);
  int64_t* dst = out.grow(outer * inner);
  KernelBlocks looks;
  for (size_t o = 0; o < outer; ++o)
    for (size_t j = 0; j < inner; ++j) {
      const int64_t* b = x + o * n * inner + j;
      bool pos = false, neg = false, nan = false;
      Fail f = 0;
      int64_t sum = 0;
      if (!looks.each(n, [&](size_t k) {
            const int64_t e = b[k * inner];
            if (sentinel_code(e)) {
              pos |= e == INT64_MAX;
              neg |= e == INT64_MIN;
              nan |= sentinel::nan_code(e);
            } else {
              sum = i64_add(sum, e, f);
            }
          }))
        return KernelResult::failed();
      if (nan || (pos && neg)) dst[o * inner + j] = SENTINEL_NAN_HIGH;
      else if (pos) dst[o * inner + j] = INT64_MAX;
      else if (neg) dst[o * inner + j] = INT64_MIN;
      else if (f || sentinel_code(sum)) return KernelResult::failed();
      else dst[o * inner + j] = sum;
    }
  bool specials = false;
  return sentinel_results_array(std::move(dims), std::move(out), specials);
}

FoldKernel sentinel_kernel(PrimitiveCode code) {
  if (code == prim::plus) return sentinel_plus_fold;
  return by_sentinel_fold_rule(code, []<class Rule>() -> FoldKernel { return sentinel_rule_fold<Rule>; });
}

FoldKernel boolean_kernel(PrimitiveCode code) {
  const std::optional<BoolOp> op = bool_op_of(code);
  if (code == prim::plus) return bool_count_fold<Count::Plus>;
  if (!op) return widened_kernel(code);
  switch (*op) {
    case BoolOp::And: return bool_count_fold<Count::All>;
    case BoolOp::Or: return bool_count_fold<Count::Any>;
    case BoolOp::Equal: return bool_count_fold<Count::EvenZeros>;
    case BoolOp::NotEqual: return bool_count_fold<Count::Odd>;
    case BoolOp::Less: return bool_count_fold<Count::Less>;
    case BoolOp::LessEqual: return bool_count_fold<Count::LessEqual>;
    case BoolOp::Nand: return bool_rule_fold<BoolOp::Nand>;
    case BoolOp::Nor: return bool_rule_fold<BoolOp::Nor>;
    case BoolOp::Greater: return bool_rule_fold<BoolOp::Greater>;
    case BoolOp::GreaterEqual: return bool_rule_fold<BoolOp::GreaterEqual>;
  }
  return nullptr;
}

template <class T>
FoldKernel narrow_integer_kernel(PrimitiveCode code) {
  if (code == prim::plus) return widening_sum<T>;
  if (code == prim::minus) return widening_alternating<T>;
  if (code == prim::floor) return integer_extremum<T, false>;
  if (code == prim::ceiling) return integer_extremum<T, true>;
  return widened_kernel(code);
}

}  // namespace

namespace {

// One pass in lanes, which the compiler makes vectors of; the sums wrap
// as unsigned ones.
template <class T>
KV_LOOP inline IntegerSummary summary_run(const T* x, size_t n) noexcept {
  constexpr size_t L = 64 / sizeof(T) < 8 ? 8 : 64 / sizeof(T);
  T lo[L], hi[L];
  uint64_t sum[L] = {};
  std::fill(lo, lo + L, std::numeric_limits<T>::max());
  std::fill(hi, hi + L, std::numeric_limits<T>::min());
  size_t i = 0;
  for (; i + L <= n; i += L)
    for (size_t c = 0; c < L; ++c) {
      const T v = x[i + c];
      lo[c] = v < lo[c] ? v : lo[c];
      hi[c] = v > hi[c] ? v : hi[c];
      sum[c] += uint64_t(int64_t(v));
    }
  int64_t least = std::numeric_limits<T>::max(), greatest = std::numeric_limits<T>::min();
  uint64_t total = 0;
  for (; i < n; ++i) {
    least = std::min<int64_t>(least, x[i]);
    greatest = std::max<int64_t>(greatest, x[i]);
    total += uint64_t(int64_t(x[i]));
  }
  for (size_t c = 0; c < L; ++c) {
    least = std::min<int64_t>(least, lo[c]);
    greatest = std::max<int64_t>(greatest, hi[c]);
    total += sum[c];
  }
  return {least, greatest, int64_t(total)};
}

}  // namespace

template <class T>
IntegerSummary integer_summary(std::span<const T> x) noexcept {
  return simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP { return summary_run<T>(x.data(), x.size()); });
}
template IntegerSummary integer_summary<uint8_t>(std::span<const uint8_t>) noexcept;
template IntegerSummary integer_summary<int16_t>(std::span<const int16_t>) noexcept;
template IntegerSummary integer_summary<int32_t>(std::span<const int32_t>) noexcept;
template IntegerSummary integer_summary<int64_t>(std::span<const int64_t>) noexcept;

FoldKernel integer_fold_kernel(PrimitiveCode code, StorageKind kind) {
  switch (kind) {
    case StorageKind::Boolean: return boolean_kernel(code);
    case StorageKind::U8:
      if (code == prim::minus) return widening_alternating<uint8_t>;
      return widened_kernel(code);
    case StorageKind::I16: return narrow_integer_kernel<int16_t>(code);
    case StorageKind::I32: return narrow_integer_kernel<int32_t>(code);
    case StorageKind::I64:
      if (code == prim::floor) return integer_extremum<int64_t, false>;
      if (code == prim::ceiling) return integer_extremum<int64_t, true>;
      return widened_kernel(code);
    case StorageKind::I64Sentinel: return sentinel_kernel(code);
    default: return nullptr;
  }
}

}  // namespace kavrel
