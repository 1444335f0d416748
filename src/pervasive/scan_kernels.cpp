// Fast cases: every scan of Boolean, integer and sentinel stores by the
// functions of their rules, seeded or not, along any axis; the pairwise
// steps of ⍲ ⍱ and the comparisons; + along the last axis of an unseeded
// integer scan in running sums at the width their bound allows; the Boolean running count at the
// width its axis length allows, and the and-scan and or-scan by their
// leading runs. Declined: a step that fails (overflow, a Boolean function
// on other values, a finite result on a code), a seed of another kind, and
// the functions outside the rules; those scan item by item.
#include "pervasive/scan_kernels.hpp"

#include <algorithm>
#include <limits>

#include "execution/control.hpp"
#include "pervasive/fold_walks.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/rule_maps.hpp"
#include "pervasive/sentinel.hpp"
#include "simd/simd.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {


template <class T, KernelResult (*Kernel)(std::span<const T>, const AxisSplit&, Dims)>
KernelResult on_integers(const TypedView& v, const AxisSplit& s, Dims dims, const ScanSeed&) {
  return Kernel(v.span<T>(), s, std::move(dims));
}

// The rule's scan, or its pairwise steps, into a vector of the elements.
template <class Rule, bool Pairwise, class E>
std::optional<Buf<E>> rule_scan(const E* x, size_t count, const AxisSplit& s, const E* seed) {
  Buf<E> out(count);
  E* dst = out.grow(count);
  const Fail f = Pairwise ? walks::pairwise<Rule>(x, s, seed, dst) : walks::left_scan<Rule>(x, s, seed, dst);
  if (f) return std::nullopt;
  return out;
}

template <class Rule, bool Pairwise>
KernelResult bool_scan(const TypedView& v, const AxisSplit& s, Dims dims, const ScanSeed& seed) {
  auto out = rule_scan<Rule, Pairwise>(v.span<uint8_t>().data(), v.count, s, scan_seed_of<uint8_t>(seed));
  if (!out) return KernelResult::failed();
  return array_from_byte_results(std::move(dims), std::move(*out));
}

// Integer stores widened to 64 bits; results narrowed, comparisons too.
template <class Rule, bool Pairwise>
KernelResult i64_scan(const TypedView& v, const AxisSplit& s, Dims dims, const ScanSeed& seed) {
  const IntegerWidth w = v.kind == StorageKind::Boolean ? IntegerWidth::U8 : *kind_info(v.kind).width;
  const Converted<int64_t> x = storage_as_i64(IntegerView{w, v.data, v.count});
  auto out = rule_scan<Rule, Pairwise>(x.data(), x.size(), s, scan_seed_of<int64_t>(seed));
  if (!out) return KernelResult::failed();
  return array_from_i64_results_narrowed(std::move(dims), std::move(*out));
}

// A seed equal to a code is a finite integer, which the store cannot hold.
template <class Rule, bool Pairwise>
KernelResult sentinel_scan(const TypedView& v, const AxisSplit& s, Dims dims, const ScanSeed& seed) {
  if (seed.present && sentinel_code(seed.integer)) return KernelResult::failed();
  auto out = rule_scan<Rule, Pairwise>(v.span<int64_t>().data(), v.count, s, scan_seed_of<int64_t>(seed));
  if (!out) return KernelResult::failed();
  bool specials = false;
  return sentinel_results_array(std::move(dims), std::move(*out), specials);
}

// The Boolean running count, at a width no count of the axis can pass.
template <class T>
KernelResult running_count(const TypedView& v, const AxisSplit& s, Dims dims, const ScanSeed&) {
  const uint8_t* x = v.span<uint8_t>().data();
  const size_t n = size_t(s.length), inner = size_t(s.after), block = n * inner;
  Buf<T> out(v.count);
  T* dst = out.grow(v.count);
  // A row's counts by the vector block where its width has one: the byte
  // loop's chain of adds runs at the speed its placement allows.
  const simd::RunningCountBlocks* blocks = simd::running_count_blocks();
  T (*row_block)(const uint8_t*, size_t, T, T*) noexcept = nullptr;
  if constexpr (std::is_same_v<T, int16_t>) row_block = blocks ? blocks->i16 : nullptr;
  else if constexpr (std::is_same_v<T, int32_t>) row_block = blocks ? blocks->i32 : nullptr;
  KernelBlocks looks;
  for (size_t o = 0; o < size_t(s.before); ++o) {
    const uint8_t* b = x + o * block;
    T* y = dst + o * block;
    if (inner == 1) {
      T c = 0;
      if (!looks.each_block(n, [&](size_t first, size_t end) {
            if (row_block) {
              c = row_block(b + first, end - first, c, y + first);
              return;
            }
            T a = c;
            for (size_t k = first; k < end; ++k) y[k] = a = T(a + b[k]);
            c = a;
          }))
        return KernelResult::failed();
      continue;
    }
    if (looks.stop_after(inner)) return KernelResult::failed();
    for (size_t p = 0; p < inner; ++p) y[p] = b[p];
    for (size_t p = inner; p < block; p += inner) {
      if (looks.stop_after(inner)) return KernelResult::failed();
      for (size_t j = p; j < p + inner; ++j) y[j] = T(y[j - inner] + b[j]);
    }
  }
  return array_from_integer_results(std::move(dims), std::move(out));
}

// ∧\ and ∨\ of Booleans: only each lane's leading run differs from what
// follows its first break (0 after a 0 for and, 1 after a 1 for or).
template <bool And>
KernelResult leading_run_scan(const TypedView& v, const AxisSplit& s, Dims dims, const ScanSeed&) {
  const uint8_t* x = v.span<uint8_t>().data();
  const size_t n = size_t(s.length), inner = size_t(s.after);
  Buf<uint8_t> out(v.count);
  uint8_t* dst = out.grow(v.count);
  KernelBlocks looks;
  if (!looks.each_block(v.count, [dst](size_t first, size_t end) { std::fill(dst + first, dst + end, uint8_t(And ? 0 : 1)); }))
    return KernelResult::failed();
  for (size_t o = 0; o < size_t(s.before); ++o)
    for (size_t j = 0; j < inner; ++j) {
      const size_t base = o * n * inner + j;
      bool run = true;
      for (size_t first = 0; first < n && run; first += POLL_BLOCK_ELEMENTS) {
        const size_t end = std::min<size_t>(n, first + POLL_BLOCK_ELEMENTS);
        size_t k = first;
        for (; k < end && (x[base + k * inner] != 0) == And; ++k) dst[base + k * inner] = And ? 1 : 0;
        if (looks.stop_after(k - first + 1)) return KernelResult::failed();
        run = k == end;
      }
    }
  return array_from_byte_results(std::move(dims), std::move(out));
}

// The pairwise steps exist for ⍲ ⍱ and the comparisons only.
bool has_pairwise(PrimitiveCode code) {
  return compare_op(code).has_value() || code == prim::nand || code == prim::nor;
}

ScanKernel boolean_scan_kernel(PrimitiveCode code, const AxisSplit& split, bool seeded, bool pairwise) {
  if (!seeded && !pairwise) {
    if (code == prim::plus) {
      if (split.length <= 255) return running_count<uint8_t>;
      if (split.length <= 32767) return running_count<int16_t>;
      if (split.length <= INT32_MAX) return running_count<int32_t>;
      return running_count<int64_t>;
    }
    if (code == prim::floor || code == prim::lcm) return leading_run_scan<true>;
    if (code == prim::ceiling || code == prim::gcd) return leading_run_scan<false>;
  }
  if (bool_op_of(code)) {
    if (pairwise && !has_pairwise(code)) return nullptr;
    return by_bool_scan_rule(code, [&]<class Rule>() -> ScanKernel {
      return pairwise ? bool_scan<Rule, true> : bool_scan<Rule, false>;
    });
  }
  // Other functions scan the bytes as integers, which take no Boolean seed.
  if (seeded) return nullptr;
  return by_integer_scan_rule(code, [&]<class Rule>() -> ScanKernel {
    return pairwise ? i64_scan<Rule, true> : i64_scan<Rule, false>;
  });
}

}  // namespace

namespace {

// Calls block(from, to, row_start) on each row's blocks in turn, the
// positions counted in the whole run, looking for an interrupt before each;
// false when one came.
template <class Block>
bool by_row_blocks(size_t rows, size_t n, Block block) {
  KernelBlocks looks;
  for (size_t r = 0; r < rows; ++r)
    for (size_t first = 0; first < n; first += POLL_BLOCK_ELEMENTS) {
      const size_t end = std::min<size_t>(n, first + POLL_BLOCK_ELEMENTS);
      if (looks.stop_after(end - first)) return false;
      block(r * n + first, r * n + end, first == 0);
    }
  return true;
}

// Running sums checked at each step, their range kept on the way: for
// elements whose bound allows a sum past 64 bits.
template <class T>
KernelResult checked_plus_scan(std::span<const T> elems, size_t rows, size_t n, Dims dims) {
  Buf<int64_t> out(elems.size());
  int64_t* y = out.grow(elems.size());
  const T* x = elems.data();
  uint64_t overflow = 0;  // sign bit set by any addition that wrapped
  int64_t least = INT64_MAX, greatest = INT64_MIN, sum = 0;
  const bool done = by_row_blocks(rows, n, [&](size_t from, size_t to, bool row_start) {
    // In locals, which no store of a sum can alias.
    int64_t run = row_start ? 0 : sum, lo = least, hi = greatest;
    uint64_t wrapped = overflow;
    for (size_t k = from; k < to; ++k) {
      const int64_t v = int64_t(x[k]);
      const int64_t next = int64_t(uint64_t(run) + uint64_t(v));
      wrapped |= uint64_t((next ^ run) & (next ^ v));
      run = next;
      lo = std::min(lo, run);
      hi = std::max(hi, run);
      y[k] = run;
    }
    sum = run, least = lo, greatest = hi, overflow = wrapped;
  });
  if (int64_t(overflow) < 0 || !done) return KernelResult::failed();
  if (narrowest_width(least, greatest) == IntegerWidth::I64) return array_from_i64_results(std::move(dims), std::move(out));
  return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

// The sums written at width W, which holds every one of them.
template <class W, class T>
std::optional<Buf<W>> sums_at(std::span<const T> elems, size_t rows, size_t n) {
  Buf<W> out(elems.size());
  W* y = out.grow(elems.size());
  const T* x = elems.data();
  int64_t sum = 0;
  const bool done = by_row_blocks(rows, n, [&](size_t from, size_t to, bool row_start) {
    int64_t run = row_start ? 0 : sum;
    for (size_t k = from; k < to; ++k) {
      run += int64_t(x[k]);
      y[k] = W(run);
    }
    sum = run;
  });
  if (!done) return std::nullopt;
  return out;
}

// The sums at W, narrowed further when `exact` is unset and their range
// allows.
template <class W, class T>
KernelResult sums_array(std::span<const T> elems, size_t rows, size_t n, bool exact, Dims dims) {
  std::optional<Buf<W>> out = sums_at<W>(elems, rows, n);
  if (!out) return KernelResult::failed();
  if (exact) return array_from_integer_results<W>(std::move(dims), std::move(*out));
  if constexpr (std::is_same_v<W, int16_t>) return array_from_i16_results_narrowed(std::move(dims), std::move(*out));
  else if constexpr (std::is_same_v<W, int32_t>) return array_from_i32_results_narrowed(std::move(dims), std::move(*out));
  else if constexpr (std::is_same_v<W, int64_t>) return array_from_i64_results_narrowed(std::move(dims), std::move(*out));
  else return array_from_u8_results_narrowed(std::move(dims), std::move(*out));
}

// ⌈\ and ⌊\ of an integer store at its own width: each result is one of
// its elements, so the store's width holds them all, and a row's first
// element and its last result bound the row's results, which says at once
// whether a narrower width would do (only then is there a second pass).
template <class T, bool Max>
KernelResult extremum_scan(const TypedView& v, const AxisSplit& s, Dims dims, const ScanSeed&) {
  const T* x = v.span<T>().data();
  const size_t n = size_t(s.length), inner = size_t(s.after), block = n * inner;
  Buf<T> out(v.count);
  T* dst = out.grow(v.count);
  T least = std::numeric_limits<T>::max(), greatest = std::numeric_limits<T>::min();
  const auto bound = [&](T a) {
    least = std::min(least, a);
    greatest = std::max(greatest, a);
  };
  KernelBlocks looks;
  for (size_t o = 0; o < size_t(s.before); ++o) {
    const T* b = x + o * block;
    T* y = dst + o * block;
    if (inner == 1) {
      // In a 64-bit register: at the store's width the compiler takes the
      // step to a vector lane and back through memory, a stall an element.
      int64_t r = b[0];
      if (!looks.each_block(n, [&](size_t first, size_t end) {
            int64_t a = r;
            for (size_t k = first; k < end; ++k) {
              const int64_t e = b[k];
              a = Max ? (e > a ? e : a) : (e < a ? e : a);
              y[k] = T(a);
            }
            r = a;
          }))
        return KernelResult::failed();
      bound(b[0]);
      bound(T(r));
      continue;
    }
    for (size_t p = 0; p < inner; ++p) y[p] = b[p];
    for (size_t p = inner; p < block; p += inner) {
      if (looks.stop_after(inner)) return KernelResult::failed();
      for (size_t j = p; j < p + inner; ++j) y[j] = Max ? std::max(y[j - inner], b[j]) : std::min(y[j - inner], b[j]);
    }
    for (size_t p = 0; p < inner; ++p) bound(b[p]);
    for (size_t p = block - inner; p < block; ++p) bound(y[p]);
  }
  const IntegerWidth w = *kind_info(v.kind).width;
  if (v.count != 0 && narrowest_width(int64_t(least), int64_t(greatest)) == w)
    return array_from_integer_results<T>(std::move(dims), std::move(out));
  if constexpr (std::is_same_v<T, uint8_t>) return array_from_u8_results_narrowed(std::move(dims), std::move(out));
  else if constexpr (std::is_same_v<T, int16_t>) return array_from_i16_results_narrowed(std::move(dims), std::move(out));
  else if constexpr (std::is_same_v<T, int32_t>) return array_from_i32_results_narrowed(std::move(dims), std::move(out));
  else return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

template <bool Max>
ScanKernel extremum_scan_kernel(StorageKind kind) {
  switch (kind) {
    case StorageKind::U8: return extremum_scan<uint8_t, Max>;
    case StorageKind::I16: return extremum_scan<int16_t, Max>;
    case StorageKind::I32: return extremum_scan<int32_t, Max>;
    case StorageKind::I64: return extremum_scan<int64_t, Max>;
    default: return nullptr;
  }
}

}  // namespace

constexpr size_t SUMMARY_CHUNK = size_t(1) << 18;

// The elements' range bounds every sum by the row length, so that no sum
// is checked: past 64 bits, the checked road. Rows whose elements share a
// sign are monotone, their ends their extremes, so the narrowest width is
// known before a sum is written; others are written at the width of the
// bound and narrowed after.
template <class T>
KernelResult plus_scan(std::span<const T> elems, const AxisSplit& s, Dims dims) {
  KV_CHECK(s.after == 1 && s.length >= 1, "plus scan needs rows of at least one element");
  uint64_t count = 0;
  KV_CHECK(!__builtin_mul_overflow(s.before, s.length, &count) && count == elems.size(),
           "scan layout differs from the elements");
  const size_t n = size_t(s.length), rows = size_t(s.before);
  if (elems.empty()) return array_from_i64_results_narrowed(std::move(dims), Buf<int64_t>());
  // Each row's range and total; its ends, where its elements share a sign.
  IntegerSummary in{INT64_MAX, INT64_MIN, 0};
  int64_t ends_least = INT64_MAX, ends_greatest = INT64_MIN;
  KernelBlocks looks;
  for (size_t r = 0; r < rows; ++r) {
    const std::span<const T> row = elems.subspan(r * n, n);
    int64_t total = 0;
    for (size_t first = 0; first < n; first += SUMMARY_CHUNK) {
      const size_t m = std::min(SUMMARY_CHUNK, n - first);
      if (looks.stop_after(m)) return KernelResult::failed();
      const IntegerSummary of = integer_summary(row.subspan(first, m));
      in.least = std::min(in.least, of.least);
      in.greatest = std::max(in.greatest, of.greatest);
      total = int64_t(uint64_t(total) + uint64_t(of.total));
    }
    ends_least = std::min({ends_least, int64_t(row[0]), total});
    ends_greatest = std::max({ends_greatest, int64_t(row[0]), total});
  }
  const __int128 low = __int128(std::min<int64_t>(in.least, 0)) * __int128(n);
  const __int128 high = __int128(std::max<int64_t>(in.greatest, 0)) * __int128(n);
  if (low < INT64_MIN || high > INT64_MAX) return checked_plus_scan(elems, rows, n, std::move(dims));
  const bool monotone = in.least >= 0 || in.greatest <= 0;
  const int64_t least = monotone ? ends_least : int64_t(low), greatest = monotone ? ends_greatest : int64_t(high);
  switch (narrowest_width(least, greatest)) {
    case IntegerWidth::U8: return sums_array<uint8_t>(elems, rows, n, monotone, std::move(dims));
    case IntegerWidth::I16: return sums_array<int16_t>(elems, rows, n, monotone, std::move(dims));
    case IntegerWidth::I32: return sums_array<int32_t>(elems, rows, n, monotone, std::move(dims));
    case IntegerWidth::I64: break;
  }
  return sums_array<int64_t>(elems, rows, n, monotone, std::move(dims));
}

template KernelResult plus_scan<uint8_t>(std::span<const uint8_t>, const AxisSplit&, Dims);
template KernelResult plus_scan<int16_t>(std::span<const int16_t>, const AxisSplit&, Dims);
template KernelResult plus_scan<int32_t>(std::span<const int32_t>, const AxisSplit&, Dims);
template KernelResult plus_scan<int64_t>(std::span<const int64_t>, const AxisSplit&, Dims);

ScanKernel scan_kernel(PrimitiveCode code, StorageKind kind, const AxisSplit& split, bool seeded, bool pairwise) {
  if (split.length == 0 || split.after == 0 || (pairwise && !has_pairwise(code))) return nullptr;
  if (code == prim::plus && !seeded && !pairwise && split.after == 1) {
    const ScanKernel sums = with_kind(kind, []<StorageKind K>(std::integral_constant<StorageKind, K>) -> ScanKernel {
      if constexpr (plain_integer_kind(K) && K != StorageKind::Boolean) return on_integers<KindT<K>, plus_scan<KindT<K>>>;
      else return nullptr;
    });
    if (sums) return sums;
  }
  switch (kind) {
    case StorageKind::Boolean: return boolean_scan_kernel(code, split, seeded, pairwise);
    case StorageKind::U8:
    case StorageKind::I16:
    case StorageKind::I32:
    case StorageKind::I64:
      if (!seeded && !pairwise && (code == prim::ceiling || code == prim::floor))
        return code == prim::ceiling ? extremum_scan_kernel<true>(kind) : extremum_scan_kernel<false>(kind);
      return by_integer_scan_rule(code, [&]<class Rule>() -> ScanKernel {
        return pairwise ? i64_scan<Rule, true> : i64_scan<Rule, false>;
      });
    case StorageKind::I64Sentinel:
      return by_sentinel_scan_rule(code, [&]<class Rule>() -> ScanKernel {
        return pairwise ? sentinel_scan<Rule, true> : sentinel_scan<Rule, false>;
      });
    case StorageKind::Float: return float_scan_kernel(code, pairwise);
    case StorageKind::Complex: return complex_scan_kernel(code, pairwise);
    default: return nullptr;
  }
}

namespace {

// The seed as the store's own kind of number; none for another kind.
std::optional<ScanSeed> typed_seed(const Item& seed, StorageKind kind) {
  ScanSeed t;
  t.present = true;
  switch (kind) {
    case StorageKind::Boolean:
      if (!seed.is(Tag::Boolean)) return std::nullopt;
      t.boolean = uint8_t(seed.as_bool());
      return t;
    case StorageKind::U8:
    case StorageKind::I16:
    case StorageKind::I32:
    case StorageKind::I64:
    case StorageKind::I64Sentinel:
      if (!seed.is(Tag::Integer)) return std::nullopt;
      t.integer = seed.as_int();
      return t;
    case StorageKind::Float:
      if (!seed.is(Tag::Float)) return std::nullopt;
      t.real = seed.as_f64();
      return t;
    case StorageKind::Complex:
      if (!seed.is(Tag::Complex)) return std::nullopt;
      t.complex = seed.as_complex();
      return t;
    default: return std::nullopt;
  }
}

}  // namespace

FoldRoad scan_road(std::optional<PrimitiveCode> primitive, const std::optional<Item>& seed, const Item& value,
                   const AxisSplit& split, bool pairwise) {
  FoldRoad road;
  if (!primitive) return road;
  road.view = value_typed_view(value);
  std::optional<ScanSeed> typed = seed ? typed_seed(*seed, road.view.kind) : std::optional<ScanSeed>(ScanSeed{});
  if (typed) {
    road.seed = *typed;
    road.scan = scan_kernel(*primitive, road.view.kind, split, seed.has_value(), pairwise);
  }
  if (pairwise) return road;
  const std::optional<DyadicOp> op = dyadic_op(*primitive);
  if (op && is_arithmetic(*op) && value_is_numeric(value) && (!seed || seed->is_number())) road.exact = op;
  return road;
}

}  // namespace kavrel
