// Searches of float stores by flat tables. Whole values of a small
// magnitude are integers to the tolerant match (two of them are never
// within its tolerance), so they take the integers' first-position maps;
// other floats a table of their distinct values, each placed by the
// bucket of 512 consecutive floats it falls in, whose probe reads the
// value's own bucket and, near its edge, the neighbour where a tolerant
// partner may lie. A self-search sorts the values first: one with no other
// within 128 floats heads a class alone, and only the rest meet the tables;
// a unique mask keeps only its classes' heads, by larger buckets. A table
// too large for the cache is split by its buckets into parts that fit it,
// unless few values are searched in it: those are filed by their buckets,
// and the table is read once.
#include <algorithm>
#include <bit>
#include <cmath>

#include "call/context.hpp"
#include "execution/control.hpp"
#include "number/float_bounds.hpp"
#include "simd/simd.hpp"
#include "search/search.hpp"

namespace kavrel {

namespace {

// Below this magnitude the tolerance between two values is under 0.02: no
// two integers are within it, and a float has at most one integer there,
// its nearest.
constexpr double WHOLE_BOUND = 1099511627776.0;  // 2^40

// Without a call to round: a conversion there and back.
inline bool whole_and_small(double x, int64_t& k) noexcept {
  const bool small = std::fabs(x) < WHOLE_BOUND;
  k = small ? int64_t(x) : 0;
  return small && double(k) == x;
}

uint64_t ordered_image(double x) noexcept {
  const uint64_t b = std::bit_cast<uint64_t>(x + 0.0);
  return b >> 63 ? ~b : b | (uint64_t(1) << 63);
}

constexpr uint64_t NAN_KEY = (uint64_t(1) << 55) - 1;
inline uint64_t bucket_of(double x) noexcept { return x != x ? NAN_KEY : ordered_image(x) >> 9; }

// The buckets a probe of x reads: its own, and the neighbour on the near
// side unless x lies far from that edge. A tolerant partner is at most 91
// floats away (1e-14 × 2^53, one binade's steps; a subnormal has only
// itself), well within 128.
struct Probe {
  uint64_t own;
  bool other;
  uint64_t neighbour;
};
inline Probe probe_of(double x) noexcept {
  if (x != x) return {NAN_KEY, false, 0};
  const uint64_t u = ordered_image(x), b = u >> 9, at = u & 511;
  if (at < 128) return {b, b > 0, b - 1};
  if (at >= 384) return {b, true, b + 1};
  return {b, false, 0};
}

// Distinct values by their bits, each with a position (in a self-search
// only the classes' heads), placed by bucket: linear probing from the
// bucket's slot, at most half the slots full, growing as HashMap64 does.
class FloatSlots {
 public:
  static constexpr uint32_t EMPTY = UINT32_MAX;
  struct Slot {
    uint64_t bits;
    uint32_t at;  // the position
    uint32_t unused;
  };

  explicit FloatSlots(size_t n) : seed_(draw_hash_seed() ^ hash_process_seed()), whole_(whole_slots(n)) {
    const size_t cap = first_slots(whole_);
    mask_ = cap - 1;
    slots_.fill_n(cap, Slot{0, EMPTY, 0});
  }
  // Room for `more` values to come; false when told to stop.
  bool make_room(size_t more, KernelBlocks& blocks) {
    const size_t seen = std::exchange(offered_, offered_ + more);
    const size_t grown = slots_for(mask_ + 1, whole_, count_, seen, more);
    return grown == mask_ + 1 ||
           regrow_slots(slots_, mask_, grown, Slot{0, EMPTY, 0}, [](const Slot& e) { return e.at != EMPTY; },
                        [this](const Slot& e) { return hash_mix(bucket_of(std::bit_cast<double>(e.bits)) ^ seed_); },
                        blocks);
  }
  static Probe probe(double x) noexcept { return probe_of(x); }
  size_t start(uint64_t bucket) const noexcept { return size_t(hash_mix(bucket ^ seed_)) & mask_; }
  void prefetch(uint64_t bucket) const noexcept { fetch_slot(slots_.data() + start(bucket)); }

  // f(slot) for each value of the bucket's run; f returns false to stop.
  template <class F>
  void each(uint64_t bucket, F&& f) const {
    for (size_t s = start(bucket); slots_[s].at != EMPTY; s = (s + 1) & mask_) {
      const Slot& e = slots_[s];
      if (bucket_of(std::bit_cast<double>(e.bits)) == bucket && !f(e)) return;
    }
  }
  // The slot holding these bits, or none.
  const Slot* find(uint64_t bucket, uint64_t bits) const noexcept {
    for (size_t s = start(bucket); slots_[s].at != EMPTY; s = (s + 1) & mask_)
      if (slots_[s].bits == bits) return &slots_[s];
    return nullptr;
  }
  void add(uint64_t bucket, uint64_t bits, uint32_t at) noexcept {
    size_t s = start(bucket);
    while (slots_[s].at != EMPTY) s = (s + 1) & mask_;
    slots_[s] = {bits, at, 0};
    count_++;
  }
  // The same bits added unless they are there already, in one walk.
  void add_new(uint64_t bucket, uint64_t bits, uint32_t at) noexcept {
    size_t s = start(bucket);
    for (; slots_[s].at != EMPTY; s = (s + 1) & mask_)
      if (slots_[s].bits == bits) return;
    slots_[s] = {bits, at, 0};
    count_++;
  }

 private:
  uint64_t seed_;
  size_t mask_ = 0;
  size_t whole_, count_ = 0, offered_ = 0;
  Buf<Slot> slots_;
};

// The slot this many values on is asked for first.
constexpr size_t FLOAT_AHEAD = 12;

// f(i, probe) for each value, the slots of its buckets fetched some
// values before.
template <class Slots, class F>
Result<void> each_probed(std::span<const double> xs, const Slots& slots, const CallContext& ctx, F&& f) {
  return each_probed_ahead<4096, FLOAT_AHEAD>(
      xs, ctx.session.control, ctx.span, [](double x) { return Slots::probe(x); },
      [&](const Probe& p) {
        slots.prefetch(p.own);
        if (p.other) slots.prefetch(p.neighbour);
      },
      f);
}

// The same for f adding to the slots, which make room for each block of
// values first.
template <class Slots, class F>
Result<void> each_probed_adding(std::span<const double> xs, Slots& slots, const CallContext& ctx, F&& f) {
  return each_block_with_room(xs.size(), slots, ctx, [&](size_t first, size_t m) {
    return each_probed(xs.subspan(first, m), slots, ctx, [&](size_t j, const Probe& p) { f(first + j, p); });
  });
}

// The heads of a unique mask's classes by their bits alone, placed as
// FloatSlots places values but by buckets of 2048 floats, so that fewer
// probes read a neighbour. Two heads are never tolerantly equal, so a
// bucket holds a few dozen at most; NaN, one class, is never held, and an
// empty slot is a NaN's bits.
class FloatHeads {
  // The tolerant match of two numbers neither of which is NaN, in line.
  static bool within_tolerance(double c, double d) noexcept {
    if (c == d) return true;
    if (!std::isfinite(c) || !std::isfinite(d)) return false;
    return std::fabs(c - d) <= COMPARISON_TOLERANCE * std::max(std::fabs(c), std::fabs(d));
  }

 public:
  static constexpr uint64_t EMPTY = 0x7FF4000000000001ull;
  static Probe probe(double x) noexcept {
    const uint64_t u = ordered_image(x), b = u >> 11, at = u & 2047;
    if (at < 128) return {b, b > 0, b - 1};
    if (at >= 2048 - 128) return {b, true, b + 1};
    return {b, false, 0};
  }
  explicit FloatHeads(size_t n) : seed_(draw_hash_seed() ^ hash_process_seed()), whole_(whole_slots(n)) {
    const size_t cap = first_slots(whole_);
    mask_ = cap - 1;
    slots_.fill_n(cap, EMPTY);
  }
  // Room for `more` heads to come, as FloatSlots makes it.
  bool make_room(size_t more, KernelBlocks& blocks) {
    const size_t seen = std::exchange(offered_, offered_ + more);
    const size_t grown = slots_for(mask_ + 1, whole_, count_, seen, more);
    return grown == mask_ + 1 ||
           regrow_slots(slots_, mask_, grown, EMPTY, [](uint64_t e) { return e != EMPTY; },
                        [this](uint64_t e) { return hash_mix(probe(std::bit_cast<double>(e)).own ^ seed_); }, blocks);
  }
  void prefetch(uint64_t bucket) const noexcept { fetch_slot(slots_.data() + start(bucket)); }
  // Whether the bucket's run holds a head tolerantly equal to x: any one
  // is a witness, whichever bucket it came from.
  bool partner(uint64_t bucket, double x) const noexcept {
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    for (size_t s = start(bucket); slots_[s] != EMPTY; s = (s + 1) & mask_)
      if (slots_[s] == bits || within_tolerance(std::bit_cast<double>(slots_[s]), x)) return true;
    return false;
  }
  void add(uint64_t bucket, double x) noexcept {
    size_t s = start(bucket);
    while (slots_[s] != EMPTY) s = (s + 1) & mask_;
    slots_[s] = std::bit_cast<uint64_t>(x);
    count_++;
  }

 private:
  size_t start(uint64_t bucket) const noexcept { return size_t(hash_mix(bucket ^ seed_)) & mask_; }
  uint64_t seed_;
  size_t mask_ = 0;
  size_t whole_, count_ = 0, offered_ = 0;
  Buf<uint64_t> slots_;
};

// The least position below `best` among the slots of the probe that hold a
// value tolerantly equal to x.
uint64_t least_partner(const FloatSlots& slots, double x, const Probe& p, uint64_t best) {
  auto look = [&](const FloatSlots::Slot& e) {
    if (e.at < best && tolerant_float_equal(std::bit_cast<double>(e.bits), x)) best = e.at;
    return true;
  };
  slots.each(p.own, look);
  if (p.other) slots.each(p.neighbour, look);
  return best;
}

}  // namespace

namespace {

// Whether every float is whole and below the bound in magnitude, with the
// least and the greatest: one pass without a branch, built for the vector
// units, eight lanes apart so that no lane waits on another's least. Below
// 2^52 a sum with 2^52 rounds to a whole number: a float is one when it
// comes back unchanged.
KV_LOOP inline bool whole_small_floats(const double* x, size_t n, double& least, double& greatest) {
  constexpr size_t LANES = 8;
  if (n == 0) {
    least = greatest = 0;
    return true;
  }
  double lo[LANES], hi[LANES];
  uint64_t whole[LANES];
  for (size_t j = 0; j < LANES; ++j) lo[j] = hi[j] = x[0], whole[j] = 1;
  auto take = [&](size_t j, double e) {
    const double a = std::fabs(e);
    whole[j] &= uint64_t(a < WHOLE_BOUND) & uint64_t((a + 0x1p52) - 0x1p52 == a);
    lo[j] = e < lo[j] ? e : lo[j];
    hi[j] = e > hi[j] ? e : hi[j];
  };
  size_t i = 0;
  for (; i + LANES <= n; i += LANES)
    for (size_t j = 0; j < LANES; ++j) take(j, x[i + j]);
  for (size_t j = 0; i < n; ++i, ++j) take(j, x[i]);
  uint64_t all = 1;
  for (size_t j = 0; j < LANES; ++j) {
    all &= whole[j];
    lo[0] = std::min(lo[0], lo[j]);
    hi[0] = std::max(hi[0], hi[j]);
  }
  least = lo[0], greatest = hi[0];
  return all != 0;
}

// The offsets x[i] − base of whole floats, each below 2^31: the difference
// of two whole floats below 2^41 is exact.
KV_LOOP inline void entry_offsets(const double* x, size_t n, double base, uint32_t* out) {
  for (size_t i = 0; i < n; i++) out[i] = uint32_t(int32_t(x[i] - base));
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> floats_whole(std::span<const double> xs) {
  KernelBlocks blocks;
  int64_t lo = 0, hi = 0;
  for (size_t first = 0; first < xs.size(); first += POLL_BLOCK_ELEMENTS) {
    const size_t end = std::min<size_t>(xs.size(), first + POLL_BLOCK_ELEMENTS);
    double least, greatest;
    const bool whole = simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP {
      return whole_small_floats(xs.data() + first, end - first, least, greatest);
    });
    if (!whole || blocks.stop_after(end - first)) return std::nullopt;
    lo = first == 0 ? int64_t(least) : std::min(lo, int64_t(least));
    hi = first == 0 ? int64_t(greatest) : std::max(hi, int64_t(greatest));
  }
  return std::pair{lo, hi};
}

template <class T>
Positions whole_table_search(std::span<const T> table, std::pair<int64_t, int64_t> range, const TypedView& searched) {
  const FirstIndexMap m = FirstIndexMap::build_in(table, false, range.first, range.second);
  const int64_t n_t = int64_t(table.size());
  Positions out = unwritten_buf<int64_t>(searched.count);
  int64_t* o = out.data();
  auto at = [&](int64_t v) {
    const uint64_t p = m.find(v);
    return p == NO_FIRST_POSITION ? n_t : int64_t(p);
  };
  KernelBlocks blocks;
  bool done = true;
  if (searched.kind == StorageKind::Float) {
    const double* x = searched.as<double>();
    // A whole value finds its integer; any other at most its nearest, where that is within the tolerance.
    done = blocks.each(searched.count, [&](size_t j) {
      const double v = x[j];
      if (!(std::fabs(v) < 2 * WHOLE_BOUND)) {
        o[j] = n_t;
        return;
      }
      const double r = std::nearbyint(v);
      o[j] = r == v || tolerant_float_equal(r, v) ? at(int64_t(r)) : n_t;
    });
  } else {
    visit_view(searched, [&](auto span, auto) {
      using E = typename decltype(span)::value_type;
      if constexpr (std::is_integral_v<E> && !std::is_same_v<E, char32_t>)
        done = blocks.each(span.size(), [&](size_t j) { o[j] = at(int64_t(span[j])); });
    });
  }
  if (!done) return {};
  return out;
}

template Positions whole_table_search<double>(std::span<const double>, std::pair<int64_t, int64_t>, const TypedView&);
template Positions whole_table_search<int64_t>(std::span<const int64_t>, std::pair<int64_t, int64_t>,
                                               const TypedView&);

// Aligned, so that its scatter loop keeps its place among the fetch lines
// whatever code comes before it: moved, it ran a tenth slower or more.
__attribute__((aligned(64))) std::optional<FirstIndexMap> whole_floats_first_map(std::span<const double> xs) {
  const size_t n = xs.size();
  const uint64_t widest = std::max<uint64_t>(2 * n, 1024);
  KernelBlocks blocks;
  int64_t lo = 0, hi = -1;
  std::vector<uint32_t> table;
  // Offsets into the table below 2^31, a block's at a time.
  const bool narrow = widest <= uint64_t(INT32_MAX);
  std::vector<uint32_t> offsets(narrow ? std::min<size_t>(n, POLL_BLOCK_ELEMENTS) : 0);
  uint32_t* at = offsets.data();
  // The blocks from the last, each told whole while the cache holds it and
  // then written from its end: the first position of a value is written last.
  for (size_t end = n; end > 0;) {
    const size_t first = end > POLL_BLOCK_ELEMENTS ? end - POLL_BLOCK_ELEMENTS : 0;
    double least, greatest;
    const bool whole = simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP {
      return whole_small_floats(xs.data() + first, end - first, least, greatest);
    });
    if (!whole || blocks.stop_after(end - first)) return std::nullopt;
    const int64_t l = end == n ? int64_t(least) : std::min(lo, int64_t(least));
    const int64_t h = end == n ? int64_t(greatest) : std::max(hi, int64_t(greatest));
    // Too wide a range for the direct table: the map by the range, made apart.
    if (uint64_t(h - l) >= widest) {
      const std::optional<std::pair<int64_t, int64_t>> range = floats_whole(xs);
      if (!range) return std::nullopt;
      return FirstIndexMap::build_in(xs, false, range->first, range->second);
    }
    if (l != lo || h != hi) {
      // The table widened to the range met so far, what it holds kept.
      std::vector<uint32_t> wider(size_t(h - l) + 1, NO_FIRST_POSITION_32);
      if (!table.empty()) std::copy(table.begin(), table.end(), wider.begin() + (lo - l));
      table = std::move(wider);
      lo = l, hi = h;
    }
    uint32_t* t = table.data();
    if (narrow) {
      // The offsets converted by vectors first, so that the writes are all the loop does.
      const double base = double(lo);
      simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP { entry_offsets(xs.data() + first, end - first, base, at); });
      // The next block's lines asked for meanwhile, one for each eight writes,
      // so that its test reads them from the cache.
      const size_t next = std::min<size_t>(first, POLL_BLOCK_ELEMENTS);
      const double* ahead = xs.data() + (first - next);
      size_t i = end - first;
      for (; i >= 8;) {
        i -= 8;
        if (i < next) __builtin_prefetch(ahead + i, 0, 2);
#pragma GCC unroll 8
        for (size_t k = 8; k-- > 0;) t[at[i + k]] = uint32_t(first + i + k);
      }
      while (i-- > 0) t[at[i]] = uint32_t(first + i);
    } else {
      for (size_t i = end; i-- > first;) t[uint64_t(int64_t(xs[i]) - lo)] = uint32_t(i);
    }
    end = first;
  }
  return FirstIndexMap::of_direct_table(lo, std::move(table));
}

Positions whole_first_positions(std::span<const double> xs, const FirstIndexMap& m) {
  Positions first = unwritten_buf<int64_t>(xs.size());
  int64_t* o = first.data();
  KernelBlocks blocks;
  if (!blocks.each(xs.size(), [&](size_t i) { o[i] = int64_t(m.find(int64_t(xs[i]))); })) return {};
  return first;
}

Buf<uint8_t> whole_unique_mask(size_t n, const FirstIndexMap& m) {
  Buf<uint8_t> mask(n);
  mask.fill_n(n, 0);
  m.for_each_held([&](uint64_t p) { mask[size_t(p)] = 1; });
  return mask;
}

Result<Positions> float_table_search(std::span<const double> table, std::span<const double> searched,
                                     const CallContext& ctx) {
  FloatSlots slots(table.size());
  // The table's distinct values, each at its first position.
  TRY(each_probed_adding(table, slots, ctx, [&](size_t i, const Probe& p) {
    slots.add_new(p.own, std::bit_cast<uint64_t>(table[i]), uint32_t(i));
  }));
  const uint64_t n_t = table.size();
  Positions out = unwritten_buf<int64_t>(searched.size());
  int64_t* o = out.data();
  TRY(each_probed(searched, slots, ctx, [&](size_t j, const Probe& p) {
    o[j] = int64_t(least_partner(slots, searched[j], p, n_t));
  }));
  return out;
}

namespace {

// A float's key for the merge: its ordered image, every NaN the greatest.
inline uint64_t merge_key(double x) noexcept { return x != x ? ~uint64_t(0) : ordered_image(x); }
// The same without a branch, for the vector units.
KV_LOOP inline uint64_t lane_merge_key(double x) noexcept {
  const uint64_t b = std::bit_cast<uint64_t>(x + 0.0);
  return (b ^ (uint64_t(int64_t(b) >> 63) | (uint64_t(1) << 63))) | (uint64_t(0) - uint64_t(x != x));
}
inline double of_merge_key(uint64_t u) noexcept {
  return std::bit_cast<double>(u >> 63 ? u & ~(uint64_t(1) << 63) : ~u);
}

struct __attribute__((packed)) KeyAt {
  uint64_t key;
  uint32_t at;
};

// The values' keys with their positions, in the order of the keys and,
// among equal keys, of the positions: an LSD radix of 11-bit digits over
// the keys' upper 55 bits (buckets of 512 floats, a digit fewer than the
// whole key), passing over a digit every key shares, then each bucket of
// two or more by its whole keys. Empty when told to stop.
Buf<KeyAt> sorted_keys(std::span<const double> xs, KernelBlocks& blocks) {
  constexpr size_t DIGIT = 8, DIGITS = 7, BUCKETS = size_t(1) << DIGIT, LOW = 9;
  const size_t n = xs.size();
  Buf<KeyAt> a = unwritten_buf<KeyAt>(n), b = unwritten_buf<KeyAt>(n);
  std::vector<uint64_t> counts(DIGITS * BUCKETS, 0), offsets(BUCKETS);
  KeyAt* from = a.data();
  KeyAt* to = b.data();
  if (!blocks.each(n, [&](size_t i) {
        const uint64_t k = merge_key(xs[i]);
        from[i] = {k, uint32_t(i)};
        for (size_t d = 0; d < DIGITS; d++) counts[d * BUCKETS + ((k >> (LOW + DIGIT * d)) & (BUCKETS - 1))]++;
      }))
    return {};
  bool in_a = true;
  for (size_t d = 0; d < DIGITS; d++) {
    const uint64_t* c = counts.data() + d * BUCKETS;
    if (std::find(c, c + BUCKETS, uint64_t(n)) != c + BUCKETS) continue;
    for (uint64_t q = 0, t = 0; q < BUCKETS; q++) offsets[q] = t, t += c[q];
    uint64_t* o = offsets.data();
    const unsigned shift = unsigned(LOW + DIGIT * d);
    if (!blocks.each(n, [&](size_t i) { to[o[(from[i].key >> shift) & (BUCKETS - 1)]++] = from[i]; })) return {};
    std::swap(from, to);
    in_a = !in_a;
  }
  // Within a bucket the positions rise: sorting it by key keeps them so among equal keys.
  const auto by_key = [](const KeyAt& x, const KeyAt& y) { return x.key < y.key; };
  for (size_t i = 0; i < n;) {
    const uint64_t bucket = from[i].key >> LOW;
    size_t e = i + 1;
    while (e < n && from[e].key >> LOW == bucket) e++;
    if (e - i == 2) {
      if (from[i + 1].key < from[i].key) std::swap(from[i], from[i + 1]);
    } else if (e - i > 2) {
      std::stable_sort(from + i, from + e, by_key);
    }
    if (blocks.stop_after(e - i)) return {};
    i = e;
  }
  return in_a ? std::move(a) : std::move(b);
}

}  // namespace

Positions float_merge_search(std::span<const double> table, std::span<const double> searched) {
  const size_t n_t = table.size(), n_s = searched.size();
  KernelBlocks blocks;
  Buf<KeyAt> t = sorted_keys(table, blocks);
  if (t.size() != n_t) return {};
  // The table's distinct values in order, each at its first position (equal
  // keys, ±0 among them, keep their order), NaN apart.
  size_t m = 0;
  uint64_t first_nan = n_t;
  for (size_t k = 0; k < n_t; k++) {
    if (t[k].key == ~uint64_t(0)) {
      first_nan = t[k].at;
      break;
    }
    if (m == 0 || t[m - 1].key != t[k].key) t[m++] = t[k];
  }
  const Buf<KeyAt> q = sorted_keys(searched, blocks);
  if (q.size() != n_s) return {};
  Positions out = unwritten_buf<int64_t>(n_s);
  int64_t* o = out.data();
  // The searched values in order, each with the window of the table's
  // values within 128 floats of it, which holds every tolerant partner; the
  // window moves on as the values rise.
  size_t from = 0;
  if (!blocks.each(n_s, [&](size_t k) {
        const uint64_t u = q[k].key;
        if (u == ~uint64_t(0)) {
          o[q[k].at] = int64_t(first_nan);
          return;
        }
        const double x = of_merge_key(u);
        while (from < m && t[from].key < u - 128) from++;
        uint64_t best = n_t;
        for (size_t s = from; s < m && t[s].key <= u + 128; s++)
          if (t[s].at < best && tolerant_float_equal(of_merge_key(t[s].key), x)) best = t[s].at;
        o[q[k].at] = int64_t(best);
      }))
    return {};
  return out;
}

namespace {

// A table too large for the cache split by its buckets' hash into parts of
// a few thousand values whose slots stay in the cache, and the searched
// values by the same hash, each part built and searched in turn. A value
// within 128 floats of its bucket's edge is filed under the neighbour too,
// so that a probe reads its own bucket's run alone: every tolerant partner
// is filed there. Buckets of 1024 floats keep those doubles to a quarter.
constexpr unsigned PART_LOW = 10;
constexpr uint64_t PART_EDGE = 128;
constexpr size_t PART_VALUES = 4096;
// A run longer than this in a part's slots tells values too dense for
// buckets (hundreds in 1024 floats): the merge walks them instead.
constexpr size_t PART_RUN_LIMIT = 128;

struct PartEntry {
  uint64_t key;  // the ordered image; ±0 one key
  uint32_t at;
  uint32_t hash;  // the low half of its bucket's hash
};

class BucketParts {
 public:
  BucketParts(size_t table_values) : seed_(draw_hash_seed() ^ hash_process_seed()) {
    while (parts_ < (1u << 20) && size_t(parts_) * PART_VALUES < table_values) parts_ *= 2;
  }
  uint32_t parts() const noexcept { return parts_; }
  uint64_t hash(uint64_t bucket) const noexcept { return hash_mix(bucket ^ seed_); }
  uint32_t part(uint64_t h) const noexcept { return uint32_t(h >> 32) & (parts_ - 1); }
  // f(hash) for each bucket a table value with this key is filed under.
  template <class F>
  void filed(uint64_t key, F&& f) const {
    const uint64_t b = key >> PART_LOW, at = key & ((uint64_t(1) << PART_LOW) - 1);
    f(hash(b));
    if (at < PART_EDGE && b > 0) f(hash(b - 1));
    if (at >= (uint64_t(1) << PART_LOW) - PART_EDGE) f(hash(b + 1));
  }

  // The entries of xs (NaN left out, told to nan(i)), grouped by part in
  // the order of the values; starts[p] is where part p begins.
  template <bool Table, class Nan>
  bool split(std::span<const double> xs, KernelBlocks& blocks, Buf<PartEntry>& out, std::vector<size_t>& starts,
             Nan&& nan) const {
    std::vector<size_t> counts(size_t(parts_) + 1, 0);
    const auto each_filing = [&](uint64_t key, auto&& f) {
      if constexpr (Table)
        filed(key, f);
      else
        f(hash(key >> PART_LOW));
    };
    if (!blocks.each(xs.size(), [&](size_t i) {
          const double x = xs[i];
          if (x == x) each_filing(ordered_image(x), [&](uint64_t h) { counts[part(h) + 1]++; });
        }))
      return false;
    for (size_t p = 0; p < parts_; p++) counts[p + 1] += counts[p];
    starts = counts;
    out = unwritten_buf<PartEntry>(counts[parts_]);
    PartEntry* o = out.data();
    return blocks.each(xs.size(), [&](size_t i) {
      const double x = xs[i];
      if (x != x) {
        nan(i);
        return;
      }
      const uint64_t key = ordered_image(x);
      each_filing(key, [&](uint64_t h) { o[counts[part(h)]++] = {key, uint32_t(i), uint32_t(h)}; });
    });
  }

 private:
  uint64_t seed_;
  uint32_t parts_ = 1;
};

inline double of_ordered_image(uint64_t u) noexcept {
  return std::bit_cast<double>(u >> 63 ? u & ~(uint64_t(1) << 63) : ~u);
}

// The search by parts; none where the values are too dense for it (empty
// when told to stop).
std::optional<Positions> parted_search(std::span<const double> table, std::span<const double> searched,
                                       KernelBlocks& blocks) {
  const size_t n_t = table.size(), n_s = searched.size();
  const BucketParts parts(n_t);
  uint64_t first_nan = n_t;
  Buf<PartEntry> t, q;
  std::vector<size_t> t_at, q_at;
  if (!parts.split<true>(table, blocks, t, t_at, [&](size_t i) { first_nan = std::min<uint64_t>(first_nan, i); }))
    return Positions{};
  Positions out = unwritten_buf<int64_t>(n_s);
  int64_t* o = out.data();
  if (!parts.split<false>(searched, blocks, q, q_at, [&](size_t j) { o[j] = int64_t(first_nan); }))
    return Positions{};
  struct Slot {
    uint64_t key;
    uint32_t at;
  };
  constexpr uint32_t EMPTY = UINT32_MAX;
  size_t widest = 0;
  for (uint32_t p = 0; p < parts.parts(); p++) widest = std::max(widest, t_at[p + 1] - t_at[p]);
  size_t cap = 16;
  while (cap < 2 * widest) cap *= 2;
  Buf<Slot> room = unwritten_buf<Slot>(cap);
  Slot* slots = room.data();
  for (uint32_t p = 0; p < parts.parts(); p++) {
    const size_t t0 = t_at[p], t1 = t_at[p + 1], q0 = q_at[p], q1 = q_at[p + 1];
    size_t c = 16;
    while (c < 2 * (t1 - t0)) c *= 2;
    const size_t mask = c - 1;
    std::fill_n(slots, c, Slot{0, EMPTY});
    // The part's values in the table's order: a repeat's key is met on its
    // run, the first position kept.
    for (size_t k = t0; k < t1; k++) {
      const PartEntry& e = t[k];
      size_t s = e.hash & mask, walked = 0;
      for (; slots[s].at != EMPTY && slots[s].key != e.key; s = (s + 1) & mask)
        if (++walked > PART_RUN_LIMIT) return std::nullopt;
      if (slots[s].at == EMPTY) slots[s] = {e.key, e.at};
    }
    for (size_t k = q0; k < q1; k++) {
      // The answer's line asked for ahead: the answers fall all over.
      if (k + 16 < q1) __builtin_prefetch(o + q[k + 16].at, 1);
      const PartEntry& e = q[k];
      const double x = of_ordered_image(e.key);
      uint64_t best = n_t;
      for (size_t s = e.hash & mask; slots[s].at != EMPTY; s = (s + 1) & mask) {
        const Slot& h = slots[s];
        if (h.key - e.key + PART_EDGE <= 2 * PART_EDGE && h.at < best &&
            tolerant_float_equal(of_ordered_image(h.key), x))
          best = h.at;
      }
      o[e.at] = int64_t(best);
    }
    if (blocks.stop_after(t1 - t0 + q1 - q0)) return Positions{};
  }
  return out;
}

// Few searched values beside a large table: they are filed by bucket
// instead (a distinct key once, near an edge under the neighbour too, so
// that every tolerant partner's bucket holds it) and the table is read once
// in order, each value set against the keys filed under its own bucket: the
// first that matches a key is its answer. Most table values meet an empty
// slot at once.
constexpr size_t FEW_PROBES_MOST = 4096;
constexpr size_t FEW_TABLE_PER_PROBE = 16;
// Past these, keys crowd: a bucket's list, or a run of the buckets' slots,
// would cost every table value that meets it too much.
constexpr size_t FEW_BUCKET_KEYS = 64;
constexpr size_t FEW_RUN_LIMIT = 32;

bool few_probes(size_t n_t, size_t n_s) { return n_s <= FEW_PROBES_MOST && n_s * FEW_TABLE_PER_PROBE <= n_t; }

// The search by the searched values' buckets; none where their keys crowd
// (empty when told to stop).
std::optional<Positions> few_probes_search(std::span<const double> table, std::span<const double> searched,
                                           KernelBlocks& blocks) {
  const size_t n_t = table.size(), n_s = searched.size();
  // The distinct keys, ±0 one, and each searched value's; NaN apart.
  constexpr uint32_t NAN_AT = UINT32_MAX;
  std::vector<std::pair<uint64_t, uint32_t>> by_key;
  by_key.reserve(n_s);
  for (size_t j = 0; j < n_s; j++)
    if (searched[j] == searched[j]) by_key.emplace_back(ordered_image(searched[j]), uint32_t(j));
  std::sort(by_key.begin(), by_key.end());
  std::vector<uint32_t> which(n_s, NAN_AT);
  std::vector<uint64_t> keys;
  for (const auto& [key, j] : by_key) {
    if (keys.empty() || keys.back() != key) keys.push_back(key);
    which[j] = uint32_t(keys.size() - 1);
  }
  // The keys filed under each bucket, in the order of the buckets.
  std::vector<std::pair<uint64_t, uint32_t>> filings;
  filings.reserve(2 * keys.size());
  for (size_t d = 0; d < keys.size(); d++) {
    const uint64_t b = keys[d] >> 9, at = keys[d] & 511;
    filings.emplace_back(b, uint32_t(d));
    if (at < 128 && b > 0) filings.emplace_back(b - 1, uint32_t(d));
    if (at >= 512 - 128) filings.emplace_back(b + 1, uint32_t(d));
  }
  std::sort(filings.begin(), filings.end());
  size_t distinct = 0;
  for (size_t k = 0; k < filings.size(); k++) distinct += k == 0 || filings[k].first != filings[k - 1].first;
  // Each distinct bucket's slot, by a multiplicative hash of the bucket,
  // holds its run of filings; an empty slot is a bucket no key has. A
  // filter of a bit for each of many more slots, by the same hash, turns
  // nearly every table value away first, eight at a time with one branch.
  constexpr uint64_t EMPTY = ~uint64_t(0);
  unsigned bits = 6;
  while ((size_t(1) << bits) < 4 * distinct) bits++;
  const unsigned filter_bits = std::max(bits + 6, 16u);
  const size_t mask = (size_t(1) << bits) - 1;
  const auto hash = [](uint64_t b) { return b * 0x9E3779B97F4A7C15ull; };
  const auto slot_of = [&](uint64_t b) { return size_t(hash(b) >> (64 - bits)); };
  const auto bit_of = [&](uint64_t b) { return size_t(hash(b) >> (64 - filter_bits)); };
  std::vector<uint64_t> filter(size_t(1) << (filter_bits - 6), 0);
  std::vector<uint64_t> buckets(mask + 1, EMPTY);
  std::vector<std::pair<uint32_t, uint32_t>> runs(mask + 1);
  for (size_t k = 0; k < filings.size();) {
    size_t e = k + 1;
    while (e < filings.size() && filings[e].first == filings[k].first) e++;
    if (e - k > FEW_BUCKET_KEYS) return std::nullopt;
    size_t s = slot_of(filings[k].first);
    while (buckets[s] != EMPTY) s = (s + 1) & mask;
    buckets[s] = filings[k].first, runs[s] = {uint32_t(k), uint32_t(e)};
    const size_t f = bit_of(filings[k].first);
    filter[f >> 6] |= uint64_t(1) << (f & 63);
    k = e;
  }
  for (size_t s = 0, run = 0; s < 2 * (mask + 1); s++) {
    run = buckets[s & mask] == EMPTY ? 0 : run + 1;
    if (run > FEW_RUN_LIMIT) return std::nullopt;
  }
  std::vector<uint64_t> best(keys.size(), n_t);
  std::vector<double> values(keys.size());
  for (size_t d = 0; d < keys.size(); d++) values[d] = of_ordered_image(keys[d]);
  size_t left = keys.size();
  const uint64_t* bk = buckets.data();
  const uint64_t* fw = filter.data();
  const auto passes = [&](uint64_t b) {
    const size_t f = bit_of(b);
    return (fw[f >> 6] >> (f & 63)) & 1;
  };
  const auto meet = [&](size_t i) {
    const double x = table[i];
    const uint64_t b = ordered_image(x) >> 9;
    for (size_t s = slot_of(b); bk[s] != EMPTY; s = (s + 1) & mask) {
      if (bk[s] != b) continue;
      for (uint32_t k = runs[s].first; k < runs[s].second; k++) {
        const uint32_t d = filings[k].second;
        if (best[d] == n_t && tolerant_float_equal(x, values[d])) best[d] = i, left--;
      }
      return;
    }
  };
  for (size_t first = 0; first < n_t && left > 0; first += POLL_BLOCK_ELEMENTS) {
    const size_t end = std::min<size_t>(n_t, first + POLL_BLOCK_ELEMENTS);
    size_t i = first;
    for (; i + 8 <= end; i += 8) {
      uint64_t any = 0;
      for (size_t k = 0; k < 8; k++) any |= passes(ordered_image(table[i + k]) >> 9);
      if (any) [[unlikely]]
        for (size_t k = 0; k < 8; k++) meet(i + k);
    }
    for (; i < end; i++) meet(i);
    if (blocks.stop_after(end - first)) return Positions{};
  }
  // NaN finds the first NaN.
  uint64_t first_nan = n_t;
  if (by_key.size() < n_s)
    for (size_t first = 0; first < n_t && first_nan == n_t; first += POLL_BLOCK_ELEMENTS) {
      const size_t end = std::min<size_t>(n_t, first + POLL_BLOCK_ELEMENTS);
      for (size_t i = first; i < end && first_nan == n_t; i++)
        if (table[i] != table[i]) first_nan = i;
      if (blocks.stop_after(end - first)) return Positions{};
    }
  Positions out = unwritten_buf<int64_t>(n_s);
  for (size_t j = 0; j < n_s; j++) out[j] = int64_t(which[j] == NAN_AT ? first_nan : best[which[j]]);
  return out;
}

}  // namespace

Positions float_large_table_search(std::span<const double> table, std::span<const double> searched) {
  KernelBlocks blocks;
  if (few_probes(table.size(), searched.size()))
    if (std::optional<Positions> found = few_probes_search(table, searched, blocks)) return std::move(*found);
  if (blocks.stopped) return {};
  if (std::optional<Positions> found = parted_search(table, searched, blocks)) return std::move(*found);
  if (blocks.stopped) return {};
  return float_merge_search(table, searched);
}

namespace {

// The positions of the values that may match another: those within 128
// floats of another value (an equal one among them), found from the values
// sorted; every other value heads a class alone, and in most float data
// that is nearly every value. `all` where they are most of the values.
struct Crowd {
  std::vector<uint32_t> at;
  bool all = false;
  size_t patterns = 0;  // at least the count of distinct bit patterns the careful road meets
};

// Whether a sample of the values meets near ones often: one value in each
// of m stretches, m = 8√n, so that where a fraction f of the values stands
// in pairs (or larger groups) of near ones, some 32·f such pairs are met
// whatever n; the crowd is then a good part of the values.
bool crowded_sample(std::span<const double> xs) {
  const size_t n = xs.size(), m = std::min(n / 8, size_t(8 * std::sqrt(double(n))));
  if (m < 2) return false;
  std::vector<uint64_t> s(m);
  const size_t stretch = n / m;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t k = 0; k < m; k++) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    s[k] = merge_key(xs[k * stretch + size_t((static_cast<unsigned __int128>(x >> 11) * stretch) >> 53)]);
  }
  std::sort(s.begin(), s.end());
  size_t near = 0;
  for (size_t k = 1; k < m; k++) near += s[k] - s[k - 1] <= 128;
  return near >= 8;
}

Result<Crowd> crowd_of(const Item& v, std::span<const double> xs, const CallContext& ctx) {
  const size_t n = xs.size();
  Crowd crowd;
  // The looks of a look for each value, made at once; the passes then look by blocks.
  TRY(ctx.session.control.check_interrupts(ctx.span, uint32_t(std::min<size_t>(n, UINT32_MAX))));
  if (crowded_sample(xs)) {
    crowd.all = true, crowd.patterns = n;
    return crowd;
  }
  const std::optional<Storage> store = TRY(sorted_store(v, false, ctx));
  if (n == 0 || !store || store->size() != n) {
    crowd.all = n != 0, crowd.patterns = n;
    return crowd;
  }
  const double* s = storage_kind(*store).as<double>();
  KernelPolling polling(ctx.session.control, ctx.span);
  KernelBlocks blocks;
  // The distinct keys of the values near another, rising.
  std::vector<uint64_t> keys;
  // Zeros and NaNs share a key with other bits.
  constexpr uint64_t ZERO_KEY = uint64_t(1) << 63;
  size_t items = 0, shared = 0;
  bool near_before = false;
  // A stretch of values whose pairs (the last's with the next among them)
  // are all far apart is passed over by one test of its pairs, made by the
  // vector units: in most float data that is nearly every stretch.
  constexpr size_t STRETCH = 1024;
  for (size_t first = 0; first < n; first += STRETCH) {
    const size_t end = std::min(n, first + STRETCH), pairs_end = std::min(end, n - 1);
    const bool near = simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP {
      uint64_t any = 0;
      for (size_t j = first; j < pairs_end; j++) any |= uint64_t(lane_merge_key(s[j + 1]) - lane_merge_key(s[j]) <= 128);
      return any != 0;
    });
    if (near || near_before) {
      uint64_t before = merge_key(s[first]);
      for (size_t j = first; j < end; j++) {
        const uint64_t k = before, next = j + 1 < n ? merge_key(s[j + 1]) : k;
        const bool near_next = j + 1 < n && next - k <= 128;
        if (near_before || near_next) {
          items++;
          if (keys.empty() || keys.back() != k) keys.push_back(k);
          shared += k == ZERO_KEY || k == ~uint64_t(0);
        }
        before = next, near_before = near_next;
      }
    }
    if (blocks.stop_after(end - first)) TRY(polling.outcome());
  }
  if (items == 0) return crowd;
  if (items > n / 4) {
    crowd.all = true, crowd.patterns = keys.size() + shared + (n - items);
    return crowd;
  }
  crowd.patterns = items;
  // Their positions, by a set of their keys (no key is 0), its slot for a
  // value some way on asked for ahead.
  size_t cap = 16;
  while (cap < 2 * keys.size()) cap *= 2;
  const size_t mask = cap - 1;
  const uint64_t seed = draw_hash_seed() ^ hash_process_seed();
  Buf<uint64_t> room;
  room.fill_n(cap, 0);
  uint64_t* set = room.data();
  const auto slot = [&](uint64_t k) { return size_t(hash_mix(k ^ seed)) & mask; };
  for (const uint64_t k : keys) {
    size_t at = slot(k);
    while (set[at] != 0) at = (at + 1) & mask;
    set[at] = k;
  }
  crowd.at.reserve(items);
  if (!blocks.each(n, [&](size_t i) {
        if (i + FLOAT_AHEAD < n) __builtin_prefetch(set + slot(merge_key(xs[i + FLOAT_AHEAD])));
        const uint64_t k = merge_key(xs[i]);
        for (size_t at = slot(k); set[at] != 0; at = (at + 1) & mask)
          if (set[at] == k) {
            crowd.at.push_back(uint32_t(i));
            break;
          }
      })) {
    TRY(polling.outcome());
  }
  return crowd;
}

// The values the careful road reads: all of them, or the crowd's, held in room.
std::span<const double> crowd_values(std::span<const double> xs, const Crowd& crowd, std::vector<double>& room) {
  if (crowd.all) return xs;
  room.reserve(crowd.at.size());
  for (const uint32_t i : crowd.at) room.push_back(xs[i]);
  return room;
}

// put(i, c) for every value of xs, or of the crowd's positions where one is
// given, with the head of its class: each value is set against the heads
// only, as the match is not transitive, and the table holds them alone, so
// that near values do not lengthen its runs; a head's repeat is that head.
// The heads a value may match lie in the crowd with it.
template <class Put>
Result<void> crowd_classes(std::span<const double> xs, const Crowd& crowd, const CallContext& ctx, Put&& put) {
  std::vector<double> room;
  const std::span<const double> values = crowd_values(xs, crowd, room);
  FloatSlots slots(crowd.patterns);
  return each_probed_adding(values, slots, ctx, [&](size_t j, const Probe& p) {
    const double x = values[j];
    const uint64_t i = crowd.all ? j : crowd.at[j];
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    if (const FloatSlots::Slot* seen = slots.find(p.own, bits)) {
      put(i, seen->at);
      return;
    }
    const uint64_t best = least_partner(slots, x, p, i);
    if (best == i) slots.add(p.own, bits, uint32_t(i));
    put(i, best);
  });
}

// Each position its own, as every value outside the crowd finds itself.
Result<Positions> own_positions(size_t n, const CallContext& ctx) {
  Positions out = unwritten_buf<int64_t>(n);
  int64_t* o = out.data();
  KernelPolling polling(ctx.session.control, ctx.span);
  KernelBlocks blocks;
  if (!blocks.each(n, [&](size_t i) { o[i] = int64_t(i); })) TRY(polling.outcome());
  return out;
}

}  // namespace

Result<Positions> float_first_positions(const Item& v, std::span<const double> xs, const CallContext& ctx) {
  const Crowd crowd = TRY(crowd_of(v, xs, ctx));
  Positions out = crowd.all ? unwritten_buf<int64_t>(xs.size()) : TRY(own_positions(xs.size(), ctx));
  int64_t* o = out.data();
  TRY(crowd_classes(xs, crowd, ctx, [&](uint64_t i, uint64_t c) { o[i] = int64_t(c); }));
  return out;
}

Result<std::optional<Positions>> float_self_search(const Item& v, std::span<const double> xs, const CallContext& ctx) {
  const Crowd crowd = TRY(crowd_of(v, xs, ctx));
  if (crowd.all) return std::nullopt;
  Positions out = TRY(own_positions(xs.size(), ctx));
  if (crowd.at.empty()) return out;
  int64_t* o = out.data();
  // The crowd searched in itself, its positions those of the whole.
  std::vector<double> room;
  const std::span<const double> values = crowd_values(xs, crowd, room);
  const Positions found = TRY(float_table_search(values, values, ctx));
  for (size_t j = 0; j < values.size(); j++)
    o[crowd.at[j]] = found[j] < int64_t(values.size()) ? int64_t(crowd.at[size_t(found[j])]) : int64_t(xs.size());
  return out;
}

Result<Buf<uint8_t>> float_unique_mask(const Item& v, std::span<const double> xs, const CallContext& ctx) {
  const Crowd crowd = TRY(crowd_of(v, xs, ctx));
  std::vector<double> room;
  const std::span<const double> values = crowd_values(xs, crowd, room);
  Buf<uint8_t> mask = unwritten_buf<uint8_t>(xs.size());
  uint8_t* o = mask.data();
  if (!crowd.all) std::fill_n(o, xs.size(), uint8_t(1));
  // Only the classes' heads are kept: any one a value matches tells it a repeat.
  FloatHeads heads(crowd.patterns);
  bool nan_seen = false;
  TRY(each_probed_adding(values, heads, ctx, [&](size_t j, const Probe& p) {
    const double x = values[j];
    const size_t i = crowd.all ? j : crowd.at[j];
    if (x != x) {
      o[i] = !nan_seen;
      nan_seen = true;
      return;
    }
    const bool repeat = heads.partner(p.own, x) || (p.other && heads.partner(p.neighbour, x));
    if (!repeat) heads.add(p.own, x);
    o[i] = !repeat;
  }));
  return mask;
}

}  // namespace kavrel
