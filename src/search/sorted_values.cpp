// Compiled once per Highway target (hwy/foreach_target.h): the vector sort
// of floats is Highway's quicksort instantiated here with an order of our
// own; the rest is compiled once, under HWY_ONCE.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "execution/control.hpp"
#include "search/grade.hpp"
#include "search/sort_orders.hpp"
#include "simd/highway.hpp"

#ifndef KAVREL_SEARCH_SORTED_VALUES_ONCE_
#define KAVREL_SEARCH_SORTED_VALUES_ONCE_
namespace kavrel::value_sort {
// Sorts n floats, none a NaN, in place. −0 and 0 tie: a run of zeros comes
// back with its signs in no set order, or one sign for all.
using FloatSort = void (*)(double*, size_t, bool);
}  // namespace kavrel::value_sort
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "search/sorted_values.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/contrib/sort/traits-inl.h"
#include "hwy/contrib/sort/vqsort-inl.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kavrel::value_sort::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// AVX-512 only: on AVX2 this sort is no faster than the library's sort of
// the floats' integer keys with the passes that form and undo them.
#define KV_FLOAT_SORT (HWY_TARGET <= HWY_AVX3)

#if KV_FLOAT_SORT
namespace hd = hwy::HWY_NAMESPACE::detail;

// Highway's order of floats, mended where this version of it errs: the
// padding it sorts beside short runs and its first and last values are the
// largest and smallest finite floats, so infinities were lost behind the
// padding; and the value before a pivot was the pivot less the machine
// epsilon, which is not the float before it for most floats, so runs of
// small values came back unsorted. NaNs never reach it.
template <class Order>
struct FloatOrder : Order {
  static constexpr bool DOWN = std::is_same_v<typename Order::Order, hwy::SortDescending>;

  template <class D>
  HWY_INLINE hn::Vec<D> FirstValue(D d) const {
    return hn::Set(d, DOWN ? HUGE_VAL : -HUGE_VAL);
  }
  template <class D>
  HWY_INLINE hn::Vec<D> LastValue(D d) const {
    return hn::Set(d, DOWN ? -HUGE_VAL : HUGE_VAL);
  }
  // The next float toward the first of the order, through the bits: one
  // step of the magnitude, or from a zero to the least subnormal of the
  // other side. Never asked of the first value.
  template <class D>
  HWY_INLINE hn::Vec<D> PrevValue(D d, hn::Vec<D> v) const {
    const hn::RebindToSigned<D> di;
    const auto bits = hn::BitCast(di, v);
    const auto one = hn::Set(di, 1);
    const auto shrinks = hn::RebindMask(di, DOWN ? hn::Lt(v, hn::Zero(d)) : hn::Gt(v, hn::Zero(d)));
    const auto grows = hn::RebindMask(di, DOWN ? hn::Gt(v, hn::Zero(d)) : hn::Lt(v, hn::Zero(d)));
    const auto from_zero = hn::Set(di, DOWN ? int64_t(1) : int64_t(uint64_t(0x8000000000000001ull)));
    const auto r = hn::IfThenElse(grows, hn::Add(bits, one), hn::IfThenElse(shrinks, hn::Sub(bits, one), from_zero));
    return hn::BitCast(d, r);
  }
  // The partition's compress, lanes outside the mask first. Highway's own
  // keeps its table of lane orders in a local array, which g++ copies to
  // the stack, 2 KiB, at every vector partitioned.
  template <class V, class M>
  HWY_INLINE V CompressKeys(V v, M mask) const {
    using D = hn::DFromV<V>;
    const D d;
    const hn::RebindToUnsigned<D> du;
    constexpr size_t N = hn::MaxLanes(D());
    static constexpr std::array<uint64_t, (size_t(1) << N)> ORDERS = [] {
      std::array<uint64_t, (size_t(1) << N)> t{};
      for (size_t m = 0; m < t.size(); m++) {
        size_t out = 0;
        for (size_t in_mask = 0; in_mask < 2; in_mask++)
          for (size_t i = 0; i < N; i++)
            if (((m >> i) & 1) == in_mask) t[m] |= uint64_t(i) << (4 * out++);
      }
      return t;
    }();
    alignas(64) static constexpr uint64_t SHIFTS[8] = {0, 4, 8, 12, 16, 20, 24, 28};
    uint8_t bits[8] = {};
    hn::StoreMaskBits(d, mask, bits);
    const auto lanes = hn::And(hn::Shr(hn::Set(du, ORDERS[bits[0]]), hn::Load(du, SHIFTS)), hn::Set(du, N - 1));
    return hn::TableLookupLanes(v, hn::IndicesFromVec(d, lanes));
  }
};

template <class Order>
void sort_in(double* p, size_t n) {
  const hn::SortTag<double> d;
  const hd::SharedTraits<hd::TraitsLane<FloatOrder<Order>>> st;
  hn::Sort(d, st, p, n, static_cast<double*>(nullptr));
}

void float_sort(double* p, size_t n, bool down) {
  if (down) sort_in<hd::OrderDescending<double>>(p, n);
  else sort_in<hd::OrderAscending<double>>(p, n);
}
#endif  // KV_FLOAT_SORT

FloatSort float_sort_here() {
#if KV_FLOAT_SORT
  return &float_sort;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::value_sort::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel {

namespace value_sort {
HWY_EXPORT(float_sort_here);
// None on a processor without AVX-512.
FloatSort float_sort() { return HWY_DYNAMIC_DISPATCH(float_sort_here)(); }
}  // namespace value_sort

namespace {

// LSD radix over the values themselves, each digit of a key formed afresh
// from the value it moves with: the grade's keys lose −0 against 0 and a NaN's
// payload, so they cannot stand in for the values, and the passes being
// stable keep such ties in their order of input, as the grade does.
template <class T>
Buf<T> radix_values(uint64_t l, const T* e, bool down) {
  using Key = typename GradeKey<T>::Key;
  constexpr size_t KEY_BITS = 8 * sizeof(Key);
  constexpr size_t DIGIT = sizeof(Key) >= 4 ? 11 : 8;
  constexpr size_t DIGITS = (KEY_BITS + DIGIT - 1) / DIGIT;
  constexpr size_t BUCKETS = size_t(1) << DIGIT;
  std::vector<uint64_t> counts(DIGITS * BUCKETS, 0), offsets(BUCKETS);
  KernelBlocks blocks;
  for (uint64_t first = 0; first < l; first += POLL_BLOCK_ELEMENTS) {
    const uint64_t end = std::min(l, first + POLL_BLOCK_ELEMENTS);
    for (uint64_t i = first; i < end; i++) {
      const Key k = grade_key(e[i], down);
      for (size_t d = 0; d < DIGITS; d++) counts[d * BUCKETS + ((k >> (DIGIT * d)) & (BUCKETS - 1))]++;
    }
    if (blocks.stop_after(end - first)) return {};
  }
  Buf<T> a = unwritten_buf<T>(l), b;
  const T* from = e;
  T* to = a.data();
  bool in_a = false, moved = false;
  for (size_t d = 0; d < DIGITS; d++) {
    const uint64_t* c = counts.data() + d * BUCKETS;
    if (std::find(c, c + BUCKETS, l) != c + BUCKETS) continue;
    if (moved && b.size() == 0) b = unwritten_buf<T>(l);
    to = !moved || !in_a ? a.data() : b.data();
    for (uint64_t q = 0, t = 0; q < BUCKETS; q++) offsets[q] = t, t += c[q];
    uint64_t* o = offsets.data();
    for (uint64_t first = 0; first < l; first += POLL_BLOCK_ELEMENTS) {
      const uint64_t end = std::min(l, first + POLL_BLOCK_ELEMENTS);
      for (uint64_t i = first; i < end; i++) {
        const T x = from[i];
        to[o[(grade_key(x, down) >> (DIGIT * d)) & (BUCKETS - 1)]++] = x;
      }
      if (blocks.stop_after(end - first)) return {};
    }
    from = to;
    in_a = to == a.data();
    moved = true;
  }
  if (!moved) {
    std::copy(e, e + l, a.data());
    return a;
  }
  return in_a ? std::move(a) : std::move(b);
}

template <class T>
using Wide = std::conditional_t<std::is_unsigned_v<T>, uint64_t, int64_t>;

// The narrow integers that may be counted (a range of up to 2^32 values
// cannot overflow 64 bits).
template <class T>
constexpr bool countable = std::is_integral_v<T> && sizeof(T) <= 4;

// Counting is chosen below a range of max(2L, 1024), as for the grade.
inline bool countable_range(uint64_t range, uint64_t l) { return range < std::max<uint64_t>(2 * l, 1024); }

// Each value as often as it occurs, from lo up to lo + range: equal values
// are one value here, so no order of ties is left to keep. False when told
// to stop.
template <class T>
bool count_into(uint64_t l, const T* e, bool down, Wide<T> lo, uint64_t range, T* o) {
  std::vector<uint64_t> counts(range + 1, 0);
  uint64_t* c = counts.data();
  KernelBlocks blocks;
  if (!blocks.each(l, [&](uint64_t i) { c[uint64_t(Wide<T>(e[i]) - lo)]++; })) return false;
  for (uint64_t s = 0; s <= range; s++) {
    const uint64_t b = down ? range - s : s;
    const T v = T(lo + Wide<T>(b));
    std::fill(o, o + c[b], v);
    o += c[b];
    if (blocks.stop_after(c[b] + 1)) return false;
  }
  return true;
}

template <class T>
std::optional<Buf<T>> counting_values(uint64_t l, const T* e, bool down) {
  if (l == 0) return Buf<T>();
  Wide<T> lo = Wide<T>(e[0]), hi = lo;
  for (uint64_t i = 1; i < l; i++) {
    lo = std::min(lo, Wide<T>(e[i]));
    hi = std::max(hi, Wide<T>(e[i]));
  }
  const uint64_t range = uint64_t(hi) - uint64_t(lo);
  if (!countable_range(range, l)) return std::nullopt;
  Buf<T> out = unwritten_buf<T>(l);
  if (!count_into(l, e, down, lo, range, out.data())) return Buf<T>();
  return out;
}

template <class T>
Buf<T> comparison_values(uint64_t l, const T* e, bool down) {
  Buf<T> out = unwritten_buf<T>(l);
  std::copy(e, e + l, out.data());
  kavrel::stable_sort(out.begin(), out.end(), [down](T x, T y) { return grade_key(x, down) < grade_key(y, down); });
  return out;
}

// Highway's vectorised quicksort, on the element types whose order it
// shares: for integers equal values are one value, so it being unstable
// changes nothing. It cannot look for interrupts; the caller runs a long one
// where it can be abandoned.
template <class T>
constexpr bool vector_sortable = std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t> ||
                                 std::is_same_v<T, int64_t> || std::is_same_v<T, char32_t>;

template <class T>
void vector_sort(T* p, uint64_t l, bool down) {
  thread_local const hwy::Sorter sorter;
  if constexpr (std::is_same_v<T, char32_t>) {
    vector_sort(reinterpret_cast<uint32_t*>(p), l, down);
  } else if (down) {
    sorter(p, size_t(l), hwy::SortDescending());
  } else {
    sorter(p, size_t(l), hwy::SortAscending());
  }
}

// The run of zeros of sorted floats written again in the order of input,
// since the grade ties −0 with 0 where the vector sorts leave them in any
// order or put −0 first.
void zeros_in_input_order(double* values, uint64_t m, const double* e, uint64_t zeros, bool down) {
  double* z = down ? std::lower_bound(values, values + m, 0.0, std::greater<double>())
                   : std::lower_bound(values, values + m, 0.0);
  for (uint64_t i = 0; zeros != 0; i++)
    if (e[i] == 0) *z++ = e[i], zeros--;
}

constexpr uint64_t FLOAT_SIGN = uint64_t(1) << 63, FLOAT_INFINITY = 0x7ff0000000000000ull;

// What the float road must know of the values, counted in the copy it sorts.
struct FloatCounts {
  uint64_t nans = 0, zeros = 0, negative_zeros = 0;
};

FloatCounts copy_counting(uint64_t l, const double* e, double* o) {
  uint64_t nans = 0, zeros = 0, negative_zeros = 0;
  for (uint64_t i = 0; i < l; i++) {
    uint64_t b;
    std::memcpy(&b, e + i, sizeof b);
    std::memcpy(o + i, &b, sizeof b);
    const uint64_t magnitude = b & ~FLOAT_SIGN;
    nans += magnitude > FLOAT_INFINITY;
    zeros += magnitude == 0;
    negative_zeros += b == FLOAT_SIGN;
  }
  return {nans, zeros, negative_zeros};
}

// The NaNs of the copy moved apart in their order of input, at the end going
// up and at the front going down; the rest close up, in any order.
void nans_apart(double* o, uint64_t l, uint64_t nans, bool down) {
  Buf<double> kept = unwritten_buf<double>(nans);
  double* n = kept.data();
  uint64_t k = 0;
  if (down) {
    for (uint64_t i = l; i-- > 0;)
      if (const double x = o[i]; x != x) *n++ = x;
      else o[l - 1 - k++] = x;
    std::reverse_copy(kept.begin(), kept.end(), o);
  } else {
    for (uint64_t i = 0; i < l; i++)
      if (const double x = o[i]; x != x) *n++ = x;
      else o[k++] = x;
    std::copy(kept.begin(), kept.end(), o + k);
  }
}

// Where the processor has no vector sort of floats: the library's sort of
// integers, on the signed integers of the floats' total order, which puts
// −0 before 0.
void key_sort(double* p, size_t n, bool down) {
  const auto flip = [](double* x) {
    int64_t b;
    std::memcpy(&b, x, sizeof b);
    b ^= int64_t(uint64_t(b >> 63) >> 1);  // its own inverse
    std::memcpy(x, &b, sizeof b);
  };
  for (size_t i = 0; i < n; i++) flip(p + i);
  vector_sort(reinterpret_cast<int64_t*>(p), n, down);
  for (size_t i = 0; i < n; i++) flip(p + i);
}

// Floats sorted in place in the one copy made: the copy counts the NaNs,
// which are set apart only when there are some, and the zeros, whose run is
// written again only when it holds both signs.
Buf<double> vector_sorted_floats(uint64_t l, const double* e, bool down, value_sort::FloatSort sort) {
  Buf<double> out = unwritten_buf<double>(l);
  double* o = out.data();
  const FloatCounts c = copy_counting(l, e, o);
  if (c.nans != 0) nans_apart(o, l, c.nans, down);
  const uint64_t m = l - c.nans;
  double* values = down ? o + c.nans : o;
  sort(values, size_t(m), down);
  if (c.negative_zeros != 0 && c.negative_zeros != c.zeros) zeros_in_input_order(values, m, e, c.zeros, down);
  return out;
}

// The copy a sort works in, made in the same pass as the look at the values
// that chooses the road: the range of narrow integers.
template <class T>
Buf<T> sorted_into(uint64_t l, const T* e, bool down) {
  if (l < RADIX_GRADE_FROM) return comparison_values(l, e, down);
  if constexpr (std::is_same_v<T, double>) {
    const value_sort::FloatSort sort = value_sort::float_sort();
    return vector_sorted_floats(l, e, down, sort ? sort : &key_sort);
  } else if constexpr (countable<T>) {
    Buf<T> out = unwritten_buf<T>(l);
    T* o = out.data();
    // At the element's own width, where the extremes take one vector step.
    T lo = e[0], hi = lo;
    for (uint64_t i = 0; i < l; i++) {
      const T x = e[i];
      o[i] = x;
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    const uint64_t range = uint64_t(Wide<T>(hi)) - uint64_t(Wide<T>(lo));
    if (countable_range(range, l)) {
      if (!count_into(l, e, down, Wide<T>(lo), range, o)) return Buf<T>();
      return out;
    }
    if constexpr (vector_sortable<T>) {
      vector_sort(o, l, down);
      return out;
    } else {
      return radix_values(l, e, down);  // bytes are always counted
    }
  } else if constexpr (vector_sortable<T>) {
    Buf<T> out = unwritten_buf<T>(l);
    std::copy(e, e + l, out.data());
    vector_sort(out.data(), l, down);
    return out;
  } else {
    return radix_values(l, e, down);
  }
}

}  // namespace

template <class T>
Buf<T> radix_sorted(uint64_t l, const T* e, bool down) {
  return radix_values(l, e, down);
}
template <class T>
std::optional<Buf<T>> counting_sorted(uint64_t l, const T* e, bool down) {
  if constexpr (countable<T>) return counting_values(l, e, down);
  else return std::nullopt;
}

#define KV_SORTED_INSTANCES(T)                                                 \
  template Buf<T> radix_sorted<T>(uint64_t, const T*, bool);                   \
  template std::optional<Buf<T>> counting_sorted<T>(uint64_t, const T*, bool);
KV_SORTED_INSTANCES(uint8_t)
KV_SORTED_INSTANCES(int16_t)
KV_SORTED_INSTANCES(int32_t)
KV_SORTED_INSTANCES(int64_t)
KV_SORTED_INSTANCES(i64x)
KV_SORTED_INSTANCES(double)
KV_SORTED_INSTANCES(char32_t)
#undef KV_SORTED_INSTANCES

std::optional<Storage> sort_store_typed(const TypedView& v, bool down) {
  const uint64_t l = v.count;
  switch (v.kind) {
    case StorageKind::Boolean: return Storage::booleans(sorted_into(l, v.as<uint8_t>(), down));
    case StorageKind::U8: return Storage::integers(sorted_into(l, v.as<uint8_t>(), down));
    case StorageKind::I16: return Storage::integers(sorted_into(l, v.as<int16_t>(), down));
    case StorageKind::I32: return Storage::integers(sorted_into(l, v.as<int32_t>(), down));
    case StorageKind::I64: return Storage::integers(sorted_into(l, v.as<int64_t>(), down));
    case StorageKind::I64Sentinel: {
      Buf<i64x> s = sorted_into(l, reinterpret_cast<const i64x*>(v.as<int64_t>()), down);
      return Storage::integers(std::move(s).template reinterpret<int64_t>(), true);
    }
    case StorageKind::Float: return Storage::floats(sorted_into(l, v.as<double>(), down));
    case StorageKind::Character: return Storage::characters(sorted_into(l, v.as<char32_t>(), down));
    default: return std::nullopt;
  }
}

}  // namespace kavrel
#endif  // HWY_ONCE
