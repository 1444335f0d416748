// Compiled once per Highway target (hwy/foreach_target.h): the vector sort
// of floats is Highway's quicksort instantiated here with an order of our
// own; the rest is compiled once, under HWY_ONCE.
#include <algorithm>
#include <array>
#include <bit>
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
// The copy holds every zero as 0: a vector sort then never meets two keys
// that differ in their bits and compare equal, which the library's scan for
// a run of equal keys takes for a difference it can find, reading on past
// the run's end to look for it.
struct FloatCounts {
  uint64_t nans = 0, zeros = 0, negative_zeros = 0;
};

FloatCounts copy_counting(uint64_t l, const double* e, double* o) {
  uint64_t nans = 0, zeros = 0, negative_zeros = 0;
  for (uint64_t i = 0; i < l; i++) {
    uint64_t b;
    std::memcpy(&b, e + i, sizeof b);
    const uint64_t kept = b == FLOAT_SIGN ? 0 : b;
    std::memcpy(o + i, &kept, sizeof kept);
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

// Where the processor has no vector sort of floats, for fewer values than
// the radix road takes or values that repeat: the library's sort of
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
  if (c.negative_zeros != 0) zeros_in_input_order(values, m, e, c.zeros, down);
  return out;
}

// The radix road of floats, where the processor has no vector sort of them.
// Keys are the floats' bits turned into unsigned integers of the order in
// force (complemented going down); one count of their leading digit places
// them in buckets of a few thousand, and each bucket is then split again in
// cache on the digit below the bits its keys share, down to runs of about
// one key that one insertion pass puts in order as it writes the floats
// back. Equal keys cost the vector quicksort nothing and the radix a split
// each, so values seen to repeat in a sample take the vector road instead.
constexpr uint64_t FLOAT_RADIX_FROM = uint64_t(1) << 15;
// A bucket of the leading digit is closed before it passes this many keys.
constexpr uint64_t FLOAT_BUCKET_KEYS = 4096;
// Runs this short are left to the insertion pass; longer ones are split again.
constexpr size_t FLOAT_RUN_SPLIT = 16;
// Below this many keys a split aims at runs of a key or none; from it, it
// takes a digit of 11 bits and splits its runs again.
constexpr size_t FLOAT_LEAF_SPLIT = size_t(1) << 16;

// A float's key: unsigned, ascending in the direction in force (dir all ones
// going down), −0 just before 0 going up. A NaN's is never used.
inline uint64_t float_key(uint64_t b, uint64_t dir) { return b ^ (uint64_t(int64_t(b) >> 63) | FLOAT_SIGN) ^ dir; }
// What a key is XORed with to give its float back: the same for all keys of
// one sign, which every bucket holds alone.
inline uint64_t float_of_key_mask(uint64_t k, uint64_t dir) {
  return dir ^ (uint64_t(int64_t(~(k ^ dir)) >> 63) | FLOAT_SIGN);
}

inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

void insertion_sort_keys(uint64_t* k, size_t n) {
  for (size_t i = 1; i < n; i++) {
    const uint64_t x = k[i];
    size_t j = i;
    for (; j > 0 && k[j - 1] > x; j--) k[j] = k[j - 1];
    k[j] = x;
  }
}

void sort_keys(uint64_t* k, size_t n, uint64_t* spare);

// The n keys at k moved to spare by the digit below the bits they all share,
// each run longer than FLOAT_RUN_SPLIT sorted there in turn (k left free for
// it); false, moving nothing, when the keys are all one. Where known, the
// keys less base are below 2^width, which saves looking at them first.
bool split_keys(uint64_t* k, size_t n, uint64_t* spare, unsigned width = 0, uint64_t base = 0) {
  unsigned low = 0;
  if (width == 0) {
    base = 0;
    uint64_t differ = 0;
    for (size_t i = 1; i < n; i++) differ |= k[i] ^ k[0];
    if (differ == 0) return false;
    // The digit's lowest bit is one that varies, so that keys which differ
    // only in high bits do not fall on counts a power of two apart (which the
    // processor takes for the same address, stalling every count).
    width = unsigned(std::bit_width(differ)), low = unsigned(std::countr_zero(differ));
  }
  const unsigned aim = n < FLOAT_LEAF_SPLIT ? unsigned(std::bit_width(n)) : 11;
  const unsigned bits = std::min(aim, width - low), shift = width - bits;
  const size_t buckets = size_t(1) << bits;
  std::array<uint32_t, 257> small;
  std::vector<uint32_t> large;
  uint32_t* c = small.data();
  if (buckets >= small.size()) large.resize(buckets + 1), c = large.data();
  else std::fill(small.begin(), small.begin() + ptrdiff_t(buckets + 1), 0);
  for (size_t i = 0; i < n; i++) c[(((k[i] - base) >> shift) & (buckets - 1)) + 1]++;
  // The runs to split again, noted as the counts are summed; past the room
  // for them, all runs are looked at again.
  std::array<uint32_t, 64> long_runs;
  size_t longs = 0;
  for (size_t q = 1; q <= buckets; q++) {
    if (c[q] > FLOAT_RUN_SPLIT) [[unlikely]] {
      if (longs < long_runs.size()) long_runs[longs] = uint32_t(q - 1);
      longs++;
    }
    c[q] += c[q - 1];
  }
  // c[q] from the start of run q to its end, the start of run q + 1.
  for (size_t i = 0; i < n; i++) {
    const uint64_t x = k[i];
    spare[c[((x - base) >> shift) & (buckets - 1)]++] = x;
  }
  const auto split_run = [&](size_t q) {
    const size_t t = q == 0 ? 0 : c[q - 1];
    if (c[q] - t > FLOAT_RUN_SPLIT) sort_keys(spare + t, c[q] - t, k + t);
  };
  if (longs <= long_runs.size()) {
    for (size_t r = 0; r < longs; r++) split_run(long_runs[r]);
  } else {
    for (size_t q = 0; q < buckets; q++) split_run(q);
  }
  return true;
}

// The keys of a split put in order from spare into k, each written as
// put(key): a bubble pass that carries the largest key so far moves most keys
// of a short run to their place, and the few it leaves out of order are
// inserted back, comparing what put gave.
template <class Put, class Less>
void keys_in_order(const uint64_t* spare, size_t n, uint64_t* k, Put put, Less less) {
  uint64_t carry = spare[0], last = 0;
  const auto insert = [&](size_t i, uint64_t y) {
    const uint64_t v = put(y);
    size_t j = i;
    for (; j > 0 && less(v, k[j - 1]); j--) k[j] = k[j - 1];
    k[j] = v;
  };
  for (size_t i = 1; i < n; i++) {
    const uint64_t x = spare[i], y = std::min(x, carry);
    carry = std::max(x, carry);
    if (y < last) [[unlikely]] {
      insert(i - 1, y);
    } else {
      k[i - 1] = put(y);
      last = y;
    }
  }
  if (carry < last) insert(n - 1, carry);
  else k[n - 1] = put(carry);
}

// n keys sorted in place, spare holding as many.
void sort_keys(uint64_t* k, size_t n, uint64_t* spare) {
  if (n <= FLOAT_RUN_SPLIT) return insertion_sort_keys(k, n);
  if (!split_keys(k, n, spare)) return;
  keys_in_order(spare, n, k, [](uint64_t x) { return x; }, [](uint64_t a, uint64_t b) { return a < b; });
}

// A bucket of keys of one sign, less base below 2^width, sorted in place and
// written as floats.
void sort_bucket(uint64_t* k, size_t n, uint64_t* spare, uint64_t dir, unsigned width, uint64_t base) {
  const uint64_t mask = float_of_key_mask(k[0], dir);
  if (n <= FLOAT_RUN_SPLIT || !split_keys(k, n, spare, width, base)) {
    insertion_sort_keys(k, n);
    for (size_t i = 0; i < n; i++) k[i] ^= mask;
    return;
  }
  keys_in_order(spare, n, k, [mask](uint64_t x) { return x ^ mask; },
                [mask](uint64_t a, uint64_t b) { return (a ^ mask) < (b ^ mask); });
}

// Each float's key written at the next place of its bucket, four at a time
// so that the keys are formed ahead of the stores; where there may be NaNs,
// they go as they are to the last bucket. False when told to stop.
template <bool NANS>
bool place_keys(uint64_t l, const double* e, uint64_t dir, unsigned shift, uint64_t digit_mask,
                const uint16_t* bucket_of, size_t nan_bucket, uint64_t* at, uint64_t* o, KernelBlocks& blocks) {
  const auto place = [&](uint64_t b) {
    const uint64_t k = float_key(b, dir);
    if (NANS && (b & ~FLOAT_SIGN) > FLOAT_INFINITY) [[unlikely]] o[at[nan_bucket]++] = b;
    else o[at[bucket_of[(k >> shift) & digit_mask]]++] = k;
  };
  for (uint64_t first = 0; first < l; first += POLL_BLOCK_ELEMENTS) {
    const uint64_t end = std::min(l, first + POLL_BLOCK_ELEMENTS);
    uint64_t i = first;
    if constexpr (NANS) {
      for (; i < end; i++) place(bits_of(e[i]));
    } else {
      for (; i + 4 <= end; i += 4) {
        const uint64_t k0 = float_key(bits_of(e[i]), dir), k1 = float_key(bits_of(e[i + 1]), dir),
                       k2 = float_key(bits_of(e[i + 2]), dir), k3 = float_key(bits_of(e[i + 3]), dir);
        const size_t q0 = bucket_of[(k0 >> shift) & digit_mask], q1 = bucket_of[(k1 >> shift) & digit_mask],
                     q2 = bucket_of[(k2 >> shift) & digit_mask], q3 = bucket_of[(k3 >> shift) & digit_mask];
        o[at[q0]++] = k0;
        o[at[q1]++] = k1;
        o[at[q2]++] = k2;
        o[at[q3]++] = k3;
      }
      for (; i < end; i++) place(bits_of(e[i]));
    }
    if (blocks.stop_after(end - first)) return false;
  }
  return true;
}

// Whether the values repeat enough in a sample, taken at positions a fixed
// sequence chooses, to make the vector sort the quicker. Of s values drawn
// from D equally common ones about s²/2D repeat, so a sample that grows as
// the root of the count sees as many repeats at one number of copies per
// value, whatever the count; four are seen at about 60 copies.
bool floats_repeat(uint64_t l, const double* e) {
  std::array<uint64_t, 1024> s;
  const size_t n = std::min(s.size(), size_t(1) << ((std::bit_width(l) - 3) / 2));
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < n; i++) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    s[i] = bits_of(e[uint64_t((static_cast<unsigned __int128>(x >> 11) * l) >> 53)]);
  }
  std::sort(s.begin(), s.begin() + ptrdiff_t(n));
  return n - size_t(std::unique(s.begin(), s.begin() + ptrdiff_t(n)) - s.begin()) >= 4;
}

// The leading bits that the keys of a sample of 64 share, less two for the
// keys it missed, and its first key, where those bits hold the sign and
// exponent of finite floats (so that no key sharing them is a NaN's); none
// otherwise. No more than most bits.
std::pair<unsigned, uint64_t> sampled_prefix(uint64_t l, const double* e, uint64_t dir, unsigned most) {
  uint64_t x = 0x2545F4914F6CDD1Dull, first = 0, differ = 0;
  for (int i = 0; i < 64; i++) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t k = float_key(bits_of(e[uint64_t((static_cast<unsigned __int128>(x >> 11) * l) >> 53)]), dir);
    if (i == 0) first = k;
    differ |= k ^ first;
  }
  const unsigned shared = unsigned(std::countl_zero(differ));
  const uint64_t exponent = first >> 52;
  if (shared < 14 || exponent == 0 || exponent == 0xfff) return {0, 0};
  return {std::min(shared - 2, most), first};
}

// The radix road. The leading digit's count finds no NaN when its extreme
// digits, where only infinities and NaNs fall, are empty; else the NaNs are
// counted and kept apart in their order of input. A run of zeros with both
// signs is written again in order of input. The passes over all the values
// look for interrupts, and so does the loop over the buckets; a bucket's
// sort does not, as the vector sort does not. Empty when told to stop.
Buf<double> radix_sorted_floats(uint64_t l, const double* e, bool down) {
  if (l == 0) return {};
  const uint64_t dir = down ? ~uint64_t(0) : 0;
  const unsigned top = unsigned(std::clamp(int(std::bit_width(l)) - 5, 8, 16));
  const size_t digits = size_t(1) << top;
  // The digit of a key: its bits from shift up, top of them, below the
  // prefix of the keys of a sample where that holds the sign and exponent.
  const auto [shared, prefix] = sampled_prefix(l, e, dir, 64 - top);
  unsigned shift = 64 - top - shared;
  KernelBlocks blocks;
  std::vector<uint32_t> counts(digits, 0);
  uint32_t* h = counts.data();
  if (shared != 0) {
    uint64_t outside = 0;
    if (!blocks.each(l, [&](uint64_t i) {
          const uint64_t k = float_key(bits_of(e[i]), dir);
          outside |= k ^ prefix;
          h[(k >> shift) & (digits - 1)]++;
        }))
      return {};
    if (outside >> (64 - shared) != 0) shift = 64 - top, std::fill(counts.begin(), counts.end(), 0);
  }
  if (shift == 64 - top && !blocks.each(l, [&](uint64_t i) { h[float_key(bits_of(e[i]), dir) >> shift]++; }))
    return {};
  // Under a prefix of finite floats there is no NaN; else the digits below
  // the least and above the greatest key of a finite float tell.
  bool extreme = false;
  if (shift == 64 - top) {
    const size_t ends = top > 12 ? size_t(1) << (top - 12) : 1;
    for (size_t q = 0; q < ends; q++) extreme |= h[q] != 0 || h[digits - 1 - q] != 0;
  }
  uint64_t nans = 0;
  if (extreme && !blocks.each(l, [&](uint64_t i) {
        const uint64_t b = bits_of(e[i]);
        if ((b & ~FLOAT_SIGN) > FLOAT_INFINITY) nans++, h[float_key(b, dir) >> shift]--;
      }))
    return {};
  // Only a digit that holds the sign splits the keys by it.
  const size_t sign_digit = shift + top == 64 ? digits / 2 : digits;
  // Digits joined into buckets of up to FLOAT_BUCKET_KEYS keys (one digit
  // may hold more), never across the sign; the NaNs' bucket is the last. A
  // bucket's keys less its least digit's least key are below 2^width, the
  // width of its digits' span.
  std::vector<uint16_t> bucket_of(digits), lows;
  std::vector<uint64_t> sizes;
  std::vector<uint8_t> widths;
  sizes.reserve(size_t(l / FLOAT_BUCKET_KEYS) * 2 + 2);
  widths.reserve(sizes.capacity()), lows.reserve(sizes.capacity());
  uint64_t size = 0;
  size_t lowest = 0, highest = 0;
  const auto close = [&] {
    sizes.push_back(size);
    lows.push_back(uint16_t(lowest));
    widths.push_back(uint8_t(shift + std::bit_width(highest - lowest)));
    size = 0;
  };
  for (size_t q = 0; q < digits; q++) {
    if (size != 0 && (size + h[q] > FLOAT_BUCKET_KEYS || q == sign_digit)) close();
    bucket_of[q] = uint16_t(sizes.size());
    if (h[q] != 0) {
      if (size == 0) lowest = q;
      highest = q;
    }
    size += h[q];
  }
  close();
  const size_t nan_bucket = sizes.size();
  const uint64_t m = l - nans, first = down ? nans : 0;
  std::vector<uint64_t> at(nan_bucket + 1);
  for (size_t q = 0, t = first; q < nan_bucket; q++) at[q] = t, t += sizes[q];
  at[nan_bucket] = down ? 0 : m;
  Buf<uint64_t> out = unwritten_buf<uint64_t>(l);
  uint64_t* o = out.data();
  const bool placed =
      extreme ? place_keys<true>(l, e, dir, shift, digits - 1, bucket_of.data(), nan_bucket, at.data(), o, blocks)
              : place_keys<false>(l, e, dir, shift, digits - 1, bucket_of.data(), nan_bucket, at.data(), o, blocks);
  if (!placed) return {};
  Buf<uint64_t> spare = unwritten_buf<uint64_t>(*std::max_element(sizes.begin(), sizes.end()));
  for (size_t q = 0, t = first; q < nan_bucket; t += sizes[q++]) {
    if (sizes[q] != 0) {
      // The bits above the digit are those all keys share.
      const uint64_t base = ((o[t] >> shift >> top << top) + lows[q]) << shift;
      sort_bucket(o + t, sizes[q], spare.data(), dir, widths[q], base);
    }
    if (blocks.stop_after(sizes[q])) return {};
  }
  Buf<double> sorted = std::move(out).reinterpret<double>();
  double* values = sorted.data() + first;
  const auto [z, z_end] = down ? std::equal_range(values, values + m, 0.0, std::greater<double>())
                               : std::equal_range(values, values + m, 0.0);
  if (z != z_end && bits_of(*z) != bits_of(z_end[-1])) zeros_in_input_order(values, m, e, uint64_t(z_end - z), down);
  return sorted;
}

// The copy a sort works in, made in the same pass as the look at the values
// that chooses the road: the range of narrow integers.
template <class T>
Buf<T> sorted_into(uint64_t l, const T* e, bool down) {
  if (l < RADIX_GRADE_FROM) return comparison_values(l, e, down);
  if constexpr (std::is_same_v<T, double>) {
    const value_sort::FloatSort sort = value_sort::float_sort();
    if (!sort && l >= FLOAT_RADIX_FROM && !floats_repeat(l, e)) return radix_sorted_floats(l, e, down);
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

// Complex numbers sorted as 128-bit keys, the real part's order key above
// the imaginary part's: the lexicographic order of the parts that the
// grade's float cells give where no element stands beyond the complex
// numbers (a float infinity or NaN) and no part is −0 or a NaN. Without
// those, elements of equal keys are one value, so an unstable sort changes
// nothing; with any, none, and the grade sorts them.
std::optional<Buf<Complex>> complex_sorted(uint64_t l, const Complex* z, bool down) {
  constexpr uint64_t SIGN = uint64_t(1) << 63;
  Buf<hwy::uint128_t> keys = unwritten_buf<hwy::uint128_t>(l);
  hwy::uint128_t* k = keys.data();
  const auto key = [](uint64_t b) { return b >> 63 ? ~b : b | SIGN; };
  for (uint64_t i = 0; i < l; i++) {
    const uint64_t re = std::bit_cast<uint64_t>(z[i].re), im = std::bit_cast<uint64_t>(z[i].im);
    if (z[i].re != z[i].re || z[i].im != z[i].im || re == SIGN || im == SIGN || (im == 0 && !std::isfinite(z[i].re)))
      return std::nullopt;
    k[i] = {key(im), key(re)};
  }
  thread_local const hwy::Sorter sorter;
  if (down) sorter(k, size_t(l), hwy::SortDescending());
  else sorter(k, size_t(l), hwy::SortAscending());
  const auto bits = [](uint64_t u) { return std::bit_cast<double>(u >> 63 ? u & ~SIGN : ~u); };
  Buf<Complex> out = std::move(keys).template reinterpret<Complex>();
  Complex* o = out.data();
  for (uint64_t i = 0; i < l; i++) {
    const hwy::uint128_t u = k[i];
    o[i] = {bits(u.hi), bits(u.lo)};
  }
  return out;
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
Buf<double> float_radix_sorted(uint64_t l, const double* e, bool down) { return radix_sorted_floats(l, e, down); }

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
    case StorageKind::Complex: {
      std::optional<Buf<Complex>> sorted = complex_sorted(l, v.as<Complex>(), down);
      if (!sorted) return std::nullopt;
      return Storage::complexes(std::move(*sorted));
    }
    default: return std::nullopt;
  }
}

}  // namespace kavrel
#endif  // HWY_ONCE
