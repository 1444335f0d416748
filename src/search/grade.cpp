#include "search/grade.hpp"

#include <algorithm>

#include "array/assemble.hpp"
#include "call/context.hpp"
#include "execution/control.hpp"
#include "search/search.hpp"
#include "search/sort_orders.hpp"

namespace kavrel {

namespace {

// LSD radix over pairs of (key of the store's width, index of the narrowest
// width for L); a column of keys, last element first, then its digits from the
// least significant, skipping a digit that all keys share. Keys of four bytes
// and more take 11-bit digits: a quarter fewer passes over the pairs, and the
// 2048 buckets' counts still fit beside the stores in cache.
template <class T, class Index, class Out>
Buf<Out> radix_pairs(uint64_t l, uint64_t h, const T* e, bool down) {
  using Key = typename GradeKey<T>::Key;
  constexpr size_t KEY_BITS = 8 * sizeof(Key);
  constexpr size_t DIGIT = sizeof(Key) >= 4 ? 11 : 8;
  constexpr size_t DIGITS = (KEY_BITS + DIGIT - 1) / DIGIT;
  constexpr size_t BUCKETS = size_t(1) << DIGIT;
  // Packed: a 64-bit key with a 32-bit index moves 12 bytes a pass, not 16.
  struct __attribute__((packed)) Pair {
    Key key;
    Index index;
  };
  // Both pair buffers are permutation buffers, so the result is compacted
  // into whichever holds the last pass: fresh pages cost as much as a pass.
  const size_t words = (size_t(l) * std::max(sizeof(Pair), sizeof(Out)) + 7) / 8;
  Buf<int64_t> a = unwritten_buf<int64_t>(words), b = unwritten_buf<int64_t>(words);
  Pair* from = reinterpret_cast<Pair*>(a.data());
  Pair* to = reinterpret_cast<Pair*>(b.data());
  bool in_a = true;
  for (uint64_t i = 0; i < l; i++) from[i].index = Index(i);
  std::vector<uint64_t> counts(DIGITS * BUCKETS), offsets(BUCKETS);
  KernelBlocks blocks;
  for (uint64_t col = h; col-- > 0;) {
    std::fill(counts.begin(), counts.end(), 0);
    for (uint64_t first = 0; first < l; first += POLL_BLOCK_ELEMENTS) {
      const uint64_t end = std::min(l, first + POLL_BLOCK_ELEMENTS);
      for (uint64_t i = first; i < end; i++) {
        const Key k = grade_key(e[uint64_t(from[i].index) * h + col], down);
        from[i].key = k;
        for (size_t d = 0; d < DIGITS; d++) counts[d * BUCKETS + ((k >> (DIGIT * d)) & (BUCKETS - 1))]++;
      }
      if (blocks.stop_after(end - first)) return {};
    }
    for (size_t d = 0; d < DIGITS; d++) {
      const uint64_t* c = counts.data() + d * BUCKETS;
      if (std::find(c, c + BUCKETS, l) != c + BUCKETS) continue;
      for (uint64_t q = 0, t = 0; q < BUCKETS; q++) offsets[q] = t, t += c[q];
      uint64_t* o = offsets.data();
      for (uint64_t first = 0; first < l; first += POLL_BLOCK_ELEMENTS) {
        const uint64_t end = std::min(l, first + POLL_BLOCK_ELEMENTS);
        for (uint64_t i = first; i < end; i++) to[o[(from[i].key >> (DIGIT * d)) & (BUCKETS - 1)]++] = from[i];
        if (blocks.stop_after(end - first)) return {};
      }
      std::swap(from, to);
      in_a = !in_a;
    }
  }
  Buf<Out> out = std::move(in_a ? a : b).template reinterpret<Out>();
  Out* o = out.data();
  // In place: forwards when a pair is at least as wide as an index, else
  // backwards, so that no pair is overwritten before it is read.
  if constexpr (sizeof(Pair) >= sizeof(Out)) {
    for (uint64_t i = 0; i < l; i++) {
      const Index x = from[i].index;
      o[i] = Out(x);
    }
  } else {
    for (uint64_t i = l; i-- > 0;) {
      const Index x = from[i].index;
      o[i] = Out(x);
    }
  }
  out.truncate(size_t(l));
  out.shrink_to_fit();
  return out;
}

template <class T>
constexpr bool counted = std::is_integral_v<T>;


template <class T, class Out>
Buf<Out> comparison_into(uint64_t l, uint64_t h, const T* e, bool down) {
  std::vector<uint64_t> p(l);
  for (uint64_t i = 0; i < l; i++) p[i] = i;
  kavrel::stable_sort(p.begin(), p.end(), [&](uint64_t a, uint64_t b) {
    for (uint64_t k = 0; k < h; k++) {
      const auto x = grade_key(e[a * h + k], down), y = grade_key(e[b * h + k], down);
      if (x != y) return x < y;
    }
    return false;
  });
  Buf<Out> out = unwritten_buf<Out>(l);
  for (uint64_t i = 0; i < l; i++) out[i] = Out(p[i]);
  return out;
}

template <class T, class Out>
Buf<Out> radix_into(uint64_t l, uint64_t h, const T* e, bool down) {
  if (l <= UINT32_MAX) return radix_pairs<T, uint32_t, Out>(l, h, e, down);
  return radix_pairs<T, uint64_t, Out>(l, h, e, down);
}

// One histogram of value − min, its exclusive prefix sums (from the top going
// down) and one stable scatter of the indices into the result. Offsets stay
// 32-bit where they can, so the table of a thousand buckets sits in L1.
template <class T, class Off, class Out>
Buf<Out> counting_scatter(uint64_t l, const T* e, bool down, uint64_t lo_bits, uint64_t range) {
  using Wide = std::conditional_t<std::is_unsigned_v<T>, uint64_t, int64_t>;
  const Wide lo = Wide(lo_bits);
  std::vector<Off> room(range + 1, 0);
  Off* offsets = room.data();
  KernelBlocks blocks;
  for (uint64_t first = 0; first < l; first += POLL_BLOCK_ELEMENTS) {
    const uint64_t end = std::min(l, first + POLL_BLOCK_ELEMENTS);
    for (uint64_t i = first; i < end; i++) offsets[uint64_t(Wide(e[i]) - lo)]++;
    if (blocks.stop_after(end - first)) return {};
  }
  Off t = 0;
  if (!down) {
    for (uint64_t b = 0; b <= range; b++) {
      const Off c = offsets[b];
      offsets[b] = t;
      t += c;
    }
  } else {
    for (uint64_t b = range + 1; b-- > 0;) {
      const Off c = offsets[b];
      offsets[b] = t;
      t += c;
    }
  }
  Buf<Out> out = unwritten_buf<Out>(l);
  Out* o = out.data();
  // Each bucket is its own stream of stores: with many buckets their lines
  // miss L1, so the line a store lands on a few elements ahead is fetched
  // for writing first (about a third of the scatter's time on 10^7 keys).
  constexpr uint64_t AHEAD = 32;
  uint64_t i = 0;
  if (range >= 64)
    while (i + AHEAD < l) {
      const uint64_t end = std::min(l - AHEAD, i + POLL_BLOCK_ELEMENTS), first = i;
      for (; i < end; i++) {
        __builtin_prefetch(o + offsets[uint64_t(Wide(e[i + AHEAD]) - lo)], 1, 3);
        o[offsets[uint64_t(Wide(e[i]) - lo)]++] = Out(i);
      }
      if (blocks.stop_after(end - first)) return {};
    }
  while (i < l) {
    const uint64_t end = std::min(l, i + POLL_BLOCK_ELEMENTS), first = i;
    for (; i < end; i++) o[offsets[uint64_t(Wide(e[i]) - lo)]++] = Out(i);
    if (blocks.stop_after(end - first)) return {};
  }
  return out;
}

template <class T, class Out>
std::optional<Buf<Out>> counting_into(uint64_t l, const T* e, bool down) {
  if constexpr (!counted<T>) {
    return std::nullopt;
  } else {
    using Wide = std::conditional_t<std::is_unsigned_v<T>, uint64_t, int64_t>;
    if (l == 0) return Buf<Out>();
    Wide lo = Wide(e[0]), hi = Wide(e[0]);
    for (uint64_t i = 1; i < l; i++) {
      lo = std::min(lo, Wide(e[i]));
      hi = std::max(hi, Wide(e[i]));
    }
    uint64_t range;
    if constexpr (std::is_signed_v<Wide>) {
      int64_t r;
      if (__builtin_sub_overflow(hi, lo, &r)) return std::nullopt;
      range = uint64_t(r);
    } else {
      range = hi - lo;
    }
    if (range >= std::max<uint64_t>(2 * l, 1024)) return std::nullopt;
    if (l <= UINT32_MAX) return counting_scatter<T, uint32_t, Out>(l, e, down, uint64_t(lo), range);
    return counting_scatter<T, uint64_t, Out>(l, e, down, uint64_t(lo), range);
  }
}

template <class T, class Out>
Buf<Out> grade_into(uint64_t l, uint64_t h, const T* e, bool down) {
  if (l < RADIX_GRADE_FROM) return comparison_into<T, Out>(l, h, e, down);
  if (h == 0) {  // all cells equal: the stable order is the identity
    Buf<Out> out = unwritten_buf<Out>(l);
    for (uint64_t i = 0; i < l; i++) out[i] = Out(i);
    return out;
  }
  if (h == 1)
    if (std::optional<Buf<Out>> p = counting_into<T, Out>(l, e, down)) return std::move(*p);
  return radix_into<T, Out>(l, h, e, down);
}

// f(elements) at the element type of a typed view; none for other kinds.
template <class F>
auto with_grade_elements(const TypedView& v, F&& f) -> std::optional<decltype(f(v.as<uint8_t>()))> {
  using Answer = std::optional<decltype(f(v.as<uint8_t>()))>;
  return visit_view(v, [&]<class T, StorageKind K>(std::span<const T> e, std::integral_constant<StorageKind, K>) {
    if constexpr (K == StorageKind::I64Sentinel) return Answer(f(reinterpret_cast<const i64x*>(e.data())));
    else if constexpr (K == StorageKind::Complex || K == StorageKind::Mixed) return Answer();
    else return Answer(f(e.data()));
  });
}

}  // namespace

template <class T>
Permutation grade_cells(uint64_t l, uint64_t h, const T* e, bool down) {
  return grade_into<T, int64_t>(l, h, e, down);
}
template <class T>
Permutation comparison_grade(uint64_t l, uint64_t h, const T* e, bool down) {
  return comparison_into<T, int64_t>(l, h, e, down);
}
template <class T>
Permutation radix_grade(uint64_t l, uint64_t h, const T* e, bool down) {
  return radix_into<T, int64_t>(l, h, e, down);
}
template <class T>
std::optional<Permutation> counting_grade(uint64_t l, const T* e, bool down) {
  return counting_into<T, int64_t>(l, e, down);
}

#define KV_GRADE_INSTANCES(T)                                                               \
  template Permutation grade_cells<T>(uint64_t, uint64_t, const T*, bool);                 \
  template Permutation comparison_grade<T>(uint64_t, uint64_t, const T*, bool);            \
  template Permutation radix_grade<T>(uint64_t, uint64_t, const T*, bool);                 \
  template std::optional<Permutation> counting_grade<T>(uint64_t, const T*, bool);
KV_GRADE_INSTANCES(uint8_t)
KV_GRADE_INSTANCES(int16_t)
KV_GRADE_INSTANCES(int32_t)
KV_GRADE_INSTANCES(int64_t)
KV_GRADE_INSTANCES(i64x)
KV_GRADE_INSTANCES(double)
KV_GRADE_INSTANCES(char32_t)
#undef KV_GRADE_INSTANCES

std::optional<Permutation> grade_cells_typed(const TypedView& v, uint64_t l, uint64_t h, bool down) {
  if (h > TYPED_GRADE_CELL_LIMIT) return std::nullopt;
  return with_grade_elements(v, [&](auto e) { return grade_cells(l, h, e, down); });
}

std::optional<Storage> grade_store_typed(const TypedView& v, uint64_t l, uint64_t h, bool down) {
  if (h > TYPED_GRADE_CELL_LIMIT) return std::nullopt;
  return with_grade_elements(v, [&](auto e) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(e)>>;
    switch (index_width_for_bound(l)) {
      case IntegerWidth::U8: return Storage::integers(grade_into<T, uint8_t>(l, h, e, down));
      case IntegerWidth::I16: return Storage::integers(grade_into<T, int16_t>(l, h, e, down));
      case IntegerWidth::I32: return Storage::integers(grade_into<T, int32_t>(l, h, e, down));
      case IntegerWidth::I64: break;
    }
    return Storage::integers(grade_into<T, int64_t>(l, h, e, down));
  });
}

// About a millisecond of sorting: from here a sort runs on a thread of its own.
inline constexpr uint64_t ABANDONABLE_SORT_FROM = uint64_t(1) << 16;

Result<std::optional<Storage>> sorted_store(const Item& y, bool down, const CallContext& ctx) {
  const TypedView view = value_typed_view(y);
  // Values of 16 bits or fewer are always counted, which looks as it goes.
  const bool counted = view.kind == StorageKind::Boolean || view.kind == StorageKind::U8 || view.kind == StorageKind::I16;
  if (view.count < ABANDONABLE_SORT_FROM || counted) {
    KernelPolling polling(ctx.session.control, ctx.span);
    std::optional<Storage> store = sort_store_typed(view, down);
    TRY(polling.outcome());
    return store;
  }
  // The vector sort cannot look for interrupts: a long one runs where it
  // can be left to finish alone, holding the vector it reads.
  return run_abandonable(ctx.session.control, ctx.span, [y, down] { return sort_store_typed(value_typed_view(y), down); });
}

}  // namespace kavrel
