// The index structures every search shares: per-process and per-table seeds, an open
// hash map that grows as its keys come, the chained SearchTable of cells, the keys that
// feed it (exact cell hashes, tolerant float buckets), and FirstIndexMap, the
// first position of every value of a typed store. Keys only narrow the
// candidates: the searches decide equality themselves, so no result depends
// on a hash value, a seed or the order of a map.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "array/item.hpp"
#include "array/storage.hpp"
#include "execution/control.hpp"
#include "search/cells.hpp"
#include "simd/simd.hpp"

namespace kavrel {

// ---- Probes ----

// Whether an item is one real number (Boolean, integer, float, or a rank-0 array
// of one), with its value; never for rationals, complex numbers or characters.
std::optional<double> single_number_of(const Item& item);

// The bucket of a float for tolerant search: its order-preserving image shifted
// right by 9 (−0 as +0, NaN in the last bucket), and the neighbouring bucket a
// probe visits as well (none below bucket 0).
uint64_t float_bucket_key(double x);
std::optional<uint64_t> float_neighbour_bucket(double x);
// Tolerant equality of two stored floats; NaN matches NaN.
bool floats_match_tolerantly(double c, double d);

using CellList = SearchCells;

// ---------------------------------------------------------------------------
// Seeds and the 64-bit mixer

// Drawn once per process, from address-space and clock entropy.
uint64_t hash_process_seed();
// The next seed of this thread's sequence; two draws never give one seed.
uint64_t draw_hash_seed();

// A slot's line asked for ahead of its probe, as an instruction of its own:
// the optimiser drops the builtin from some probe loops.
inline void fetch_slot(const void* p) noexcept {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// f(i, probe) for each element, a block at a time: the block's probes made
// first, then each one's slots fetched (fetch(probe)) `Ahead` elements
// before its look, so that their reads of memory overlap without filling
// the queue of misses; looking as a look for each element would (a block's
// looks at once), the first error of a look ending it.
template <size_t Block, size_t Ahead, class E, class ProbeOf, class Fetch, class F>
std::expected<void, EvalError> each_probed_ahead(std::span<const E> xs, EvalControl& control, const SourceSpan& span,
                                                 ProbeOf&& probe_of, Fetch&& fetch, F&& f) {
  using P = decltype(probe_of(xs[0]));
  std::vector<P> probes(std::min<size_t>(xs.size(), Block));
  for (size_t first = 0; first < xs.size(); first += Block) {
    const size_t end = std::min<size_t>(xs.size(), first + Block), m = end - first;
    TRY(control.check_interrupts(span, uint32_t(m)));
    for (size_t j = 0; j < m; j++) probes[j] = probe_of(xs[first + j]);
    for (size_t j = 0; j < std::min(m, Ahead); j++) fetch(probes[j]);
    for (size_t j = 0; j < m; j++) {
      if (j + Ahead < m) fetch(probes[j + Ahead]);
      f(first + j, probes[j]);
    }
  }
  return {};
}

inline uint64_t hash_mix(uint64_t x) noexcept {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return x;
}

// ---------------------------------------------------------------------------
// Open tables that grow as their keys come

// The slots of an open table for up to n keys, at most half of them full.
inline size_t whole_slots(size_t n) noexcept {
  size_t cap = 16;
  while (cap < 2 * n) cap *= 2;
  return cap;
}
// The slots such a table starts with: all of them while they are few (4 MiB
// of 16-byte slots), else a size the cache holds (1 MiB), so that a long
// list of few distinct keys neither clears a table of its length nor
// passes a deadline doing so.
inline size_t first_slots(size_t whole) noexcept {
  return whole <= (size_t(1) << 18) ? whole : size_t(1) << 16;
}
// The slots a table of cap slots, count keys held of the seen offered so
// far, needs before `more` come, at most half full: cap where they fit;
// its whole size where most keys so far were new, else four times cap.
inline size_t slots_for(size_t cap, size_t whole, size_t count, size_t seen, size_t more) noexcept {
  if (2 * (count + more) <= cap || cap >= whole) return cap;
  size_t grown = 2 * count > seen ? whole : std::min(whole, 4 * cap);
  while (grown < whole && grown < 2 * (count + more)) grown *= 2;
  return grown;
}
// The held slots (held(slot)) moved into `grown` slots, each from
// start(slot) on, clearing and moving with looks; false when told to stop,
// the table as it was.
template <class Slot, class Held, class Start>
bool regrow_slots(Buf<Slot>& slots, size_t& mask, size_t grown, const Slot& empty, Held&& held, Start&& start,
                  KernelBlocks& blocks) {
  Buf<Slot> fresh(grown);
  Slot* to = fresh.grow(grown);
  // Fresh pages cost their faults a byte: 64 KiB of slots cleared is a
  // block's work, as a block of 32-bit elements is.
  constexpr size_t CLEARED = std::max<size_t>(1, POLL_BLOCK_ELEMENTS * 4 / sizeof(Slot));
  for (size_t first = 0; first < grown; first += CLEARED) {
    std::fill(to + first, to + std::min(grown, first + CLEARED), empty);
    if (blocks.stop_after(POLL_BLOCK_ELEMENTS)) return false;
  }
  const size_t m = grown - 1;
  const Slot* from = slots.data();
  if (!blocks.each(mask + 1, [&](uint64_t i) {
        if (!held(from[i])) return;
        size_t s = size_t(start(from[i])) & m;
        while (held(to[s])) s = (s + 1) & m;
        to[s] = from[i];
      }))
    return false;
  slots = std::move(fresh);
  mask = m;
  return true;
}

// body(first, count) for the blocks of n elements in order, the growing
// table `slots` given room for each block's first (make_room); the error
// of a look there, or of the body.
template <class Slots, class Body>
Result<void> each_block_with_room(size_t n, Slots& slots, const CallContext& ctx, Body&& body) {
  KernelPolling polling(ctx.session.control, ctx.span);
  KernelBlocks blocks;
  for (size_t first = 0; first < n; first += POLL_BLOCK_ELEMENTS) {
    const size_t m = std::min<size_t>(n - first, POLL_BLOCK_ELEMENTS);
    if (!slots.make_room(m, blocks)) return polling.outcome();
    TRY(body(first, m));
  }
  return {};
}

// An open-addressing map from 64-bit keys, for up to n keys: it starts
// small and grows before each block of keys that could fill it past half
// (make_room), so that filling it is all its probes. A key and its value
// share a slot, so that a probe misses the caches once; a map of no values
// is a set of keys in 8-byte slots.
struct KeysOnly {};
template <class V>
class HashMap64 {
  struct Slot {
    uint64_t key;
    [[no_unique_address]] V value;
  };

 public:
  explicit HashMap64(size_t n) : seed_(draw_hash_seed() ^ hash_process_seed()), whole_(whole_slots(n)) {
    const size_t cap = first_slots(whole_);
    mask_ = cap - 1;
    slots_.fill_n(cap, Slot{EMPTY, V{}});
  }
  // Room for `more` keys to come; false when told to stop, when no more
  // may be added.
  bool make_room(size_t more, KernelBlocks& blocks) {
    const size_t seen = std::exchange(offered_, offered_ + more);
    const size_t grown = slots_for(mask_ + 1, whole_, count_, seen, more);
    return grown == mask_ + 1 ||
           regrow_slots(slots_, mask_, grown, Slot{EMPTY, V{}}, [](const Slot& e) { return e.key != EMPTY; },
                        [this](const Slot& e) { return hash_mix(e.key ^ seed_); }, blocks);
  }

  V* find(uint64_t key) noexcept {
    if (key == EMPTY) return has_empty_ ? &empty_value_ : nullptr;
    for (size_t i = slot(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (slots_[i].key == EMPTY) return nullptr;
    }
  }
  const V* find(uint64_t key) const noexcept { return const_cast<HashMap64*>(this)->find(key); }
  // The value of the key, inserted as `fresh` when absent; second: whether it was.
  std::pair<V*, bool> emplace(uint64_t key, const V& fresh) noexcept {
    if (key == EMPTY) {
      const bool was = has_empty_;
      if (!was) empty_value_ = fresh, has_empty_ = true;
      return {&empty_value_, !was};
    }
    for (size_t i = slot(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return {&slots_[i].value, false};
      if (slots_[i].key == EMPTY) {
        slots_[i] = {key, fresh};
        count_++;
        return {&slots_[i].value, true};
      }
    }
  }
  // The slot a key starts from brought near, for a later find or emplace.
  void prefetch(uint64_t key) const noexcept { fetch_slot(slots_.data() + slot(key)); }
  template <class F>
  void for_each_value(F&& f) const {
    for (size_t i = 0; i <= mask_; i++)
      if (slots_[i].key != EMPTY) f(slots_[i].value);
    if (has_empty_) f(empty_value_);
  }

 private:
  static constexpr uint64_t EMPTY = 0x8000000000000001ull;
  size_t slot(uint64_t key) const noexcept { return size_t(hash_mix(key ^ seed_)) & mask_; }
  uint64_t seed_;
  size_t mask_ = 0;
  size_t whole_, count_ = 0, offered_ = 0;
  Buf<Slot> slots_;
  bool has_empty_ = false;
  V empty_value_{};
};

// ---------------------------------------------------------------------------
// SearchTable: chains of cells by key, each in increasing index order.

struct SearchTable {
  struct Ends {
    uint32_t first, last;
  };
  // Each cell's next in its chain, written as the cell is added.
  Buf<int32_t> links;
  HashMap64<Ends> chains;

  explicit SearchTable(size_t n) : chains(n) { links.grow(n); }
  // Before cell i of n is added: at the start of each block, room for the
  // block in the chains' map (HashMap64::make_room); false when told to stop.
  bool room_at(uint64_t i, uint64_t n, KernelBlocks& blocks) {
    return i % POLL_BLOCK_ELEMENTS != 0 || chains.make_room(size_t(std::min(POLL_BLOCK_ELEMENTS, n - i)), blocks);
  }
  // Cell i (added in increasing order) at the end of its key's chain.
  void add(uint64_t key, uint64_t i) {
    links[size_t(i)] = -1;
    auto [ends, fresh] = chains.emplace(key, Ends{uint32_t(i), uint32_t(i)});
    if (!fresh) {
      links[ends->last] = int32_t(i);
      ends->last = uint32_t(i);
    }
  }
};

// The cells of one key's chain and then of a second, optional key.
class CandidateIter {
 public:
  CandidateIter(const SearchTable& t, uint64_t key, std::optional<uint64_t> second = std::nullopt)
      : table_(t), second_(second.value_or(0)), has_second_(second.has_value()) {
    start(key);
  }
  // The next candidate, or none for ever after the last.
  std::optional<uint64_t> next() {
    while (cursor_ < 0) {
      if (!has_second_) return std::nullopt;
      has_second_ = false;
      start(second_);
    }
    const uint64_t c = uint64_t(cursor_);
    cursor_ = table_.links[c];
    return c;
  }

 private:
  void start(uint64_t key) {
    const auto* ends = table_.chains.find(key);
    cursor_ = ends ? int32_t(ends->first) : -1;
  }
  const SearchTable& table_;
  uint64_t second_;
  bool has_second_;
  int32_t cursor_ = -1;
};

// ---------------------------------------------------------------------------
// Keys of cells

// The exact keys of cells [a, b) under one seed (hash_item_exact, which
// hashes Booleans as the integers 0 and 1 and refuses floats, complex numbers,
// functions and arrays with axis information at any depth); none when a cell
// is refused, or when told to stop (KernelPolling).
std::optional<std::vector<uint64_t>> cell_hashes(const CellList& cells, uint64_t a, uint64_t b, uint64_t seed);

// A real number among the searched that its float may stand for (a Boolean,
// integer or float scalar); none for anything else, a rank-0 array included:
// it never matches a number, so no number may place it among them.
std::optional<double> scalar_number_of(const Item& item);
// The number that places a cell in a bucket: its first item's number for an
// array without axis keys, else the cell's own; none when it has none.
std::optional<double> cell_number_of(const Item& cell);
// The numbers of cells [a, b), or none when one has none or when told to stop.
std::optional<std::vector<double>> collect_cell_numbers(const CellList& cells, uint64_t a, uint64_t b);
std::optional<std::vector<double>> cell_numbers(const CellList& cells);

// The bucket of a float (512 consecutive floats of one sign, −0 with +0, NaN
// apart) and the neighbour on the near side, where a tolerant partner may lie.
struct BucketKey {
  uint64_t key;
  std::optional<uint64_t> neighbour;
};
inline BucketKey bucket_keys(double x) { return {float_bucket_key(x), float_neighbour_bucket(x)}; }

// Equal floats (±0, an infinity with itself), two NaNs, or finite floats
// within the relative tolerance.
inline bool tolerant_float_equal(double t, double x) { return floats_match_tolerantly(t, x); }

// ---------------------------------------------------------------------------
// FirstIndexMap: the first position of every value of a typed store.

inline constexpr uint64_t NO_FIRST_POSITION = ~uint64_t(0);
// The same in the direct table's 32-bit entries: positions fit 32 bits (an
// array holds at most 10^9 items), so the table takes half the memory of
// 64-bit entries.
inline constexpr uint32_t NO_FIRST_POSITION_32 = ~uint32_t(0);

// An element widened to 64 bits; a sentinel store's second NaN code becomes
// the first, since both are one value.
template <class T>
inline int64_t widen_element(T e, bool sentinels) noexcept {
  if constexpr (std::is_same_v<T, int64_t>) return sentinels && e == SENTINEL_NAN_LOW ? SENTINEL_NAN_HIGH : e;
  else return int64_t(e);
}

// Its builds and searches look once per block (KernelPolling).
class FirstIndexMap {
 public:
  // Direct when max − min does not overflow and lies below max(2n, 1024).
  template <class T>
  static FirstIndexMap build(std::span<const T> values, bool sentinels = false);
  // The same, with the least and greatest widened values known.
  template <class T>
  static FirstIndexMap build_in(std::span<const T> values, bool sentinels, int64_t lo, int64_t hi);

  // The direct form of a table made elsewhere: entry d for the value min + d.
  static FirstIndexMap of_direct_table(int64_t min, std::vector<uint32_t> table) {
    FirstIndexMap m;
    m.min_ = min;
    m.table_ = std::move(table);
    return m;
  }

  bool direct() const noexcept { return direct_; }
  // The first position of a value, or NO_FIRST_POSITION.
  uint64_t find(int64_t v) const noexcept {
    if (direct_) return direct_table().find(v);
    const uint64_t* p = map_->find(uint64_t(v));
    return p ? *p : NO_FIRST_POSITION;
  }
  // The direct table as plain values, for a loop to hold in registers:
  // stores through the loop's output could otherwise be the map's own
  // fields, which the loop would then read again for every element.
  struct Direct {
    int64_t min;
    uint64_t size;
    const uint32_t* table;
    uint64_t find(int64_t v) const noexcept {
      const uint64_t d = uint64_t(v) - uint64_t(min);
      if (v < min || d >= size) return NO_FIRST_POSITION;
      return table[d] == NO_FIRST_POSITION_32 ? NO_FIRST_POSITION : table[d];
    }
  };
  Direct direct_table() const noexcept { return {min_, table_.size(), table_.data()}; }
  // Every position an entry holds, in any order.
  template <class F>
  void for_each_held(F&& f) const {
    if (direct_) {
      for (uint32_t p : table_)
        if (p != NO_FIRST_POSITION_32) f(uint64_t(p));
    } else {
      map_->for_each_value(f);
    }
  }

 private:
  bool direct_ = true;
  int64_t min_ = 0;
  std::vector<uint32_t> table_;
  std::unique_ptr<HashMap64<uint64_t>> map_;
};

// The range rule of the direct form.
inline bool direct_range(int64_t lo, int64_t hi, uint64_t n, uint64_t* range) noexcept {
  int64_t r;
  if (__builtin_sub_overflow(hi, lo, &r) || r < 0) return false;
  *range = uint64_t(r);
  return *range < std::max<uint64_t>(2 * n, 1024);
}

namespace map_loops {

template <class T, bool Sentinels>
KV_LOOP inline T widened_lane(T e) noexcept {
  if constexpr (Sentinels && std::is_same_v<T, int64_t>) return e == SENTINEL_NAN_LOW ? SENTINEL_NAN_HIGH : e;
  else return e;
}

// The least and greatest of n ≥ 1 elements, widened: two vectors of each
// held in registers (a lane of an array would be kept in memory, each step
// waiting on the last one's store), the rest one at a time.
template <class T, bool Sentinels>
KV_LOOP inline void lanes_range(const T* x, size_t n, T& least, T& greatest) {
  using E = std::conditional_t<std::is_same_v<T, char32_t>, uint32_t, T>;
  constexpr size_t LANES = 32 / sizeof(E);
  typedef E V __attribute__((vector_size(32)));
  const auto widen = [](V& a) {
    if constexpr (Sentinels && std::is_same_v<E, int64_t>) a = a == SENTINEL_NAN_LOW ? V{} + SENTINEL_NAN_HIGH : a;
  };
  E l = E(widened_lane<T, Sentinels>(x[0])), h = l;
  size_t i = 0;
  if (n >= 2 * LANES) {
    V lo0 = V{} + l, hi0 = lo0, lo1 = lo0, hi1 = lo0;
    for (; i + 2 * LANES <= n; i += 2 * LANES) {
      V a, b;
      std::memcpy(&a, x + i, sizeof a);
      std::memcpy(&b, x + i + LANES, sizeof b);
      widen(a), widen(b);
      lo0 = a < lo0 ? a : lo0, hi0 = a > hi0 ? a : hi0;
      lo1 = b < lo1 ? b : lo1, hi1 = b > hi1 ? b : hi1;
    }
    lo0 = lo1 < lo0 ? lo1 : lo0, hi0 = hi1 > hi0 ? hi1 : hi0;
#pragma GCC unroll 32
    for (size_t j = 0; j < LANES; j++) l = std::min<E>(l, lo0[j]), h = std::max<E>(h, hi0[j]);
  }
  for (; i < n; i++) {
    const E e = E(widened_lane<T, Sentinels>(x[i]));
    l = std::min(l, e), h = std::max(h, e);
  }
  least = T(l), greatest = T(h);
}

// The direct table's offsets of a block's integers, below 2^32.
template <class T, bool Sentinels>
KV_LOOP inline void direct_offsets(const T* x, size_t n, int64_t lo, uint32_t* out) {
  for (size_t i = 0; i < n; i++) out[i] = uint32_t(uint64_t(int64_t(widened_lane<T, Sentinels>(x[i]))) - uint64_t(lo));
}

// Each first position among [0, to) written to the table t at its
// value's offset: the offsets of a block made by vectors first, so that the
// writes, from the block's end (a value's first position written last), are
// all its loop does. False when told to stop.
template <class T>
bool first_positions_into(std::span<const T> values, size_t to, bool sentinels, int64_t lo, uint32_t* t, uint32_t* at,
                          KernelBlocks& blocks) {
  for (size_t end = to; end > 0;) {
    const size_t first = end > POLL_BLOCK_ELEMENTS ? end - POLL_BLOCK_ELEMENTS : 0;
    const T* x = values.data() + first;
    if (sentinels)
      simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP { direct_offsets<T, true>(x, end - first, lo, at); });
    else
      simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP { direct_offsets<T, false>(x, end - first, lo, at); });
    size_t i = end - first;
    for (; i >= 4;) {
      i -= 4;
      const uint32_t p = uint32_t(first + i);
      t[at[i + 3]] = p + 3, t[at[i + 2]] = p + 2, t[at[i + 1]] = p + 1, t[at[i]] = p;
    }
    while (i-- > 0) t[at[i]] = uint32_t(first + i);
    if (blocks.stop_after(end - first)) return false;
    end = first;
  }
  return true;
}

}  // namespace map_loops

// The least and greatest widened values of a store of one or more, a
// block at a time with looks. Told to stop, the widest range: no table is
// direct for it, and the map's road, sound for any values, stops at once.
template <class T>
std::pair<int64_t, int64_t> widened_range(std::span<const T> values, bool sentinels) {
  KernelBlocks blocks;
  int64_t lo = widen_element(values[0], sentinels), hi = lo;
  const bool done = blocks.each_block(values.size(), [&](uint64_t first, uint64_t end) {
    if constexpr (std::is_integral_v<T>) {
      T l, h;
      const T* x = values.data() + first;
      const size_t n = size_t(end - first);
      if (sentinels)
        simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP { map_loops::lanes_range<T, true>(x, n, l, h); });
      else
        simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP { map_loops::lanes_range<T, false>(x, n, l, h); });
      lo = std::min(lo, int64_t(l)), hi = std::max(hi, int64_t(h));
    } else {
      for (uint64_t i = first; i < end; i++) {
        const int64_t v = widen_element(values[i], sentinels);
        lo = std::min(lo, v), hi = std::max(hi, v);
      }
    }
  });
  if (!done) return {INT64_MIN, INT64_MAX};
  return {lo, hi};
}

template <class T>
FirstIndexMap FirstIndexMap::build(std::span<const T> values, bool sentinels) {
  if (values.empty()) return FirstIndexMap();
  const auto [lo, hi] = widened_range(values, sentinels);
  return build_in(values, sentinels, lo, hi);
}

template <class T>
FirstIndexMap FirstIndexMap::build_in(std::span<const T> values, bool sentinels, int64_t lo, int64_t hi) {
  KernelBlocks blocks;  // told to stop, the map is left partial: the caller drops it
  FirstIndexMap m;
  const size_t n = values.size();
  if (n == 0) return m;
  uint64_t range;
  if (direct_range(lo, hi, n, &range)) {
    m.min_ = lo;
    // Cleared with looks; told to stop meanwhile, an empty map instead.
    m.table_.reserve(range + 1);
    if (!blocks.each_block(range + 1, [&](uint64_t first, uint64_t end) {
          m.table_.insert(m.table_.end(), size_t(end - first), NO_FIRST_POSITION_32);
        })) {
      m.table_.clear();
      m.direct_ = false;
      m.map_ = std::make_unique<HashMap64<uint64_t>>(0);
      return m;
    }
    uint32_t* t = m.table_.data();
    if constexpr (std::is_integral_v<T>) {
      std::vector<uint32_t> room(std::min<size_t>(n, POLL_BLOCK_ELEMENTS));
      uint32_t* at = room.data();
      // A range of few values, most often all met early: where a prefix of
      // sixteen values an entry holds every value of the range, it holds
      // every first position, and the rest need not be read.
      const uint64_t entries = range + 1;
      const size_t prefix = size_t(std::min<uint64_t>(n / 16, 16 * entries));
      if (entries <= prefix) {
        if (!map_loops::first_positions_into(values, prefix, sentinels, lo, t, at, blocks)) return m;
        if (std::find(t, t + entries, NO_FIRST_POSITION_32) == t + entries) return m;
      }
      map_loops::first_positions_into(values, n, sentinels, lo, t, at, blocks);
    } else {
      blocks.each_backwards(n, [&](size_t p) { t[uint64_t(widen_element(values[p], sentinels) - lo)] = uint32_t(p); });
    }
    return m;
  }
  m.direct_ = false;
  m.map_ = std::make_unique<HashMap64<uint64_t>>(n);
  // A key's slot fetched some elements ahead: most keys of a large store miss the caches.
  constexpr size_t AHEAD = 16;
  HashMap64<uint64_t>& map = *m.map_;
  for (size_t end = n; end > 0;) {
    const size_t first = end > POLL_BLOCK_ELEMENTS ? end - POLL_BLOCK_ELEMENTS : 0;
    if (!map.make_room(end - first, blocks)) return m;
    for (size_t p = end; p-- > first;) {
      if (p >= AHEAD) map.prefetch(uint64_t(widen_element(values[p - AHEAD], sentinels)));
      *map.emplace(uint64_t(widen_element(values[p], sentinels)), p).first = p;
    }
    if (blocks.stop_after(end - first)) return m;
    end = first;
  }
  return m;
}

}  // namespace kavrel
