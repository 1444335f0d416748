#include <bit>
#include <cmath>

#include "array/assemble.hpp"
#include "call/context.hpp"
#include "number/match.hpp"
#include "search/search.hpp"
#include "search/texts.hpp"
#include "simd/simd.hpp"

namespace kavrel {

namespace {

template <class T>
std::span<const T> as_span(const void* p, size_t n) {
  return {static_cast<const T*>(p), n};
}

bool integer_class(StorageKind k) { return kind_is_integer(k); }

bool mixed_store(const Item& v) { return v.is(Tag::Array) && v.as_array().store().is_mixed(); }  // U8 … I64 and the sentinel store

// The view's elements as 64-bit integers, a sentinel store's NaN codes as one.
std::vector<int64_t> widened(const TypedView& v) {
  std::vector<int64_t> out(v.count);
  const bool sentinels = v.kind == StorageKind::I64Sentinel;
  visit_view(v, [&](auto span, auto) {
    using E = typename decltype(span)::value_type;
    if constexpr (std::is_integral_v<E> && !std::is_same_v<E, char32_t>)
      for (size_t i = 0; i < span.size(); i++) out[i] = widen_element(span[i], sentinels);
  });
  return out;
}


template <class F>
decltype(auto) with_element_type(StorageKind k, F&& f) {
  switch (k) {
    case StorageKind::Boolean:
    case StorageKind::U8: return f(uint8_t{});
    case StorageKind::I16: return f(int16_t{});
    case StorageKind::I32: return f(int32_t{});
    case StorageKind::Character: return f(char32_t{});
    default: return f(int64_t{});
  }
}

// f(table span, searched span) at the pair's element types; Booleans and
// characters meet only their own kind.
template <class F>
decltype(auto) with_pair_spans(const TypedPair& p, F&& f) {
  if (p.table_kind == StorageKind::Boolean || p.table_kind == StorageKind::Character)
    return with_element_type(p.table_kind, [&](auto t) {
      using T = decltype(t);
      return f(as_span<T>(p.table, p.n_t), as_span<T>(p.searched, p.n_s));
    });
  return with_element_type(p.table_kind, [&](auto t) {
    using T = decltype(t);
    return with_element_type(p.searched_kind, [&](auto u) {
      using S = decltype(u);
      return f(as_span<T>(p.table, p.n_t), as_span<S>(p.searched, p.n_s));
    });
  });
}

}  // namespace

template <class T, class S>
Positions linear_index(std::span<const T> table, std::span<const S> searched) {
  Positions out(searched.size());
  for (const S x : searched) {
    size_t p = 0;
    while (p < table.size() && int64_t(table[p]) != int64_t(x)) p++;
    out.push_back(int64_t(p));
  }
  return out;
}

namespace {

// A bit for each value from the table's least to its greatest. Taken where a
// direct table would be, and also for a range too wide for one while its bits
// stay in the cache (2^23 of them) and take no more than a word per element
// searched: most searched values then miss without a probe of the map.
struct RangeBits {
  int64_t lo = 0;
  uint64_t range = 0;
  // Bit k at words[k / 32], with the bit just past the range there and clear
  // for the vector blocks.
  std::vector<uint32_t> words;
  // Whether the range lies within 32 bits, as the vector blocks need.
  bool narrow = false;

  // The bits as plain values for a loop to hold in registers, as
  // FirstIndexMap::Direct is.
  struct View {
    int64_t lo;
    uint64_t range;
    const uint32_t* words;
    bool has(int64_t v) const noexcept {
      const uint64_t d = uint64_t(v) - uint64_t(lo);
      return v >= lo && d <= range && (words[size_t(d / 32)] >> (d % 32) & 1);
    }
  };
  View view() const noexcept { return {lo, range, words.data()}; }

  template <class S>
  const simd::RangeBitsBlocks<S>* vector() const noexcept {
    if constexpr (simd::SearchedWidth<S>) return narrow ? simd::range_bits_blocks<S>() : nullptr;
    else return nullptr;
  }

  // out[i] = whether s[i] is in, for each i.
  template <class S>
  void bytes(std::span<const S> s, uint8_t* out) const noexcept {
    size_t i = 0;
    if (const simd::RangeBitsBlocks<S>* v = vector<S>())
      i = v->bytes(out, s.data(), s.size(), int32_t(lo), int32_t(lo + int64_t(range)), words.data());
    const View b = view();
    for (; i < s.size(); i++) out[i] = b.has(int64_t(s[i]));
  }
  // The same as bits, a word for each step of 64 (the last one's bits past
  // the run clear).
  template <class S>
  void bits(std::span<const S> s, uint64_t* present) const noexcept {
    size_t i = 0;
    if (const simd::RangeBitsBlocks<S>* v = vector<S>())
      i = v->bits(present, s.data(), s.size(), int32_t(lo), int32_t(lo + int64_t(range)), words.data());
    const View b = view();
    for (; i < s.size(); i += 64) {
      const size_t stop = std::min<size_t>(s.size(), i + 64);
      uint64_t w = 0;
      for (size_t j = i; j < stop; j++) w |= uint64_t(b.has(int64_t(s[j]))) << (j - i);
      present[i / 64] = w;
    }
  }
};

inline constexpr uint64_t RANGE_BITS_LIMIT = uint64_t(1) << 23;

// None where the range is too wide, or when told to stop.
template <class T>
std::optional<RangeBits> range_bits(std::span<const T> table, uint64_t n_s) {
  if (table.empty()) return std::nullopt;
  const auto [lo, hi] = widened_range(table, false);
  uint64_t range = 0;
  if (!direct_range(lo, hi, table.size(), &range)) {
    int64_t r;
    if (__builtin_sub_overflow(hi, lo, &r) || uint64_t(r) >= RANGE_BITS_LIMIT) return std::nullopt;
    range = uint64_t(r);
    if (range / 64 > n_s) return std::nullopt;
  }
  RangeBits b{lo, range, std::vector<uint32_t>(size_t((range + 1) / 32 + 1), 0)};
  KernelBlocks blocks;
  if (!blocks.each(table.size(), [&](size_t i) {
        const uint64_t d = uint64_t(int64_t(table[i])) - uint64_t(lo);
        b.words[size_t(d / 32)] |= uint32_t(1) << (d % 32);
      }))
    return std::nullopt;
  b.narrow = lo >= INT32_MIN && hi <= INT32_MAX;
  return b;
}

}  // namespace

namespace {

// The direct table's answers, each entry's position or missing, gathered a
// vector at a time from 32-bit entries (one more past the range, missing);
// false where no vector block takes the pair.
template <class O, class S>
bool direct_answers_by_vector(const FirstIndexMap::Direct& d, std::span<const S> searched, O* o, O missing,
                              KernelBlocks& blocks) {
  if constexpr (!simd::SearchedWidth<S> || std::is_same_v<O, int64_t>) {
    return false;
  } else {
    if (d.min < INT32_MIN || d.min + int64_t(d.size) - 1 > INT32_MAX) return false;
    const simd::DirectAnswerBlocks<S>* v = simd::direct_answer_blocks<S>();
    if (!v) return false;
    const auto block = [v] {
      if constexpr (std::is_same_v<O, uint8_t>) return v->u8;
      else if constexpr (std::is_same_v<O, int16_t>) return v->i16;
      else return v->i32;
    }();
    std::vector<int32_t> answers(size_t(d.size) + 1, int32_t(missing));
    for (uint64_t k = 0; k < d.size; k++)
      if (d.table[k] != NO_FIRST_POSITION_32) answers[size_t(k)] = int32_t(d.table[k]);
    const int32_t lo = int32_t(d.min), hi = int32_t(d.min + int64_t(d.size) - 1);
    blocks.each_block(searched.size(), [&](size_t first, size_t end) {
      size_t i = first + block(o + first, searched.data() + first, end - first, lo, hi, answers.data());
      for (; i < end; i++) {
        const uint32_t k = std::min(uint32_t(int32_t(searched[i])) - uint32_t(lo), uint32_t(d.size));
        o[i] = O(answers[k]);
      }
    });
    return true;
  }
}

// The first positions of the searched values written into o as O, n_t for
// the missing ones; O holds every position up to n_t.
template <class O, class T, class S>
void hashed_index_into(std::span<const T> table, std::span<const S> searched, O* o) {
  const FirstIndexMap m = FirstIndexMap::build(table);
  const O missing = O(table.size());
  KernelBlocks blocks;
  if (m.direct()) {
    const FirstIndexMap::Direct d = m.direct_table();
    if (d.size <= searched.size()) {
      // Each entry already the answer it gives, at the result's width: the
      // loop reads one narrow entry and no test of it. Made only where the
      // search is at least as long as the table's range.
      if (direct_answers_by_vector(d, searched, o, missing, blocks)) return;
      Buf<O> answers = unwritten_buf<O>(d.size);
      O* a = answers.data();
      for (uint64_t k = 0; k < d.size; k++) a[k] = d.table[k] == NO_FIRST_POSITION_32 ? missing : O(d.table[k]);
      const int64_t lo = d.min;
      const uint64_t size = d.size;
      blocks.each(searched.size(), [o, searched, a, lo, size, missing](size_t i) {
        const int64_t v = int64_t(searched[i]);
        const uint64_t k = uint64_t(v) - uint64_t(lo);
        o[i] = v >= lo && k < size ? a[k] : missing;
      });
      return;
    }
    blocks.each(searched.size(), [o, searched, d, missing](size_t i) {
      const uint64_t p = d.find(int64_t(searched[i]));
      o[i] = p == NO_FIRST_POSITION ? missing : O(p);
    });
    return;
  }
  const auto position = [&](int64_t v) {
    const uint64_t p = m.find(v);
    return p == NO_FIRST_POSITION ? missing : O(p);
  };
  if (const std::optional<RangeBits> bits = range_bits(table, searched.size())) {
    // Most probes miss: a block's bits are found first, its results all
    // written missing, and only the few set bits probe the map.
    static_assert(POLL_BLOCK_ELEMENTS % 64 == 0);
    blocks.each_block(searched.size(), [&](size_t first, size_t end) {
      uint64_t present[POLL_BLOCK_ELEMENTS / 64];
      bits->bits(searched.subspan(first, end - first), present);
      std::fill(o + first, o + end, missing);
      for (size_t k = 0; k * 64 < end - first; k++)
        for (uint64_t w = present[k]; w; w &= w - 1) {
          const size_t i = first + 64 * k + size_t(std::countr_zero(w));
          o[i] = position(int64_t(searched[i]));
        }
    });
  } else {
    blocks.each(searched.size(), [&](size_t i) { o[i] = position(int64_t(searched[i])); });
  }
}

}  // namespace

template <class T, class S>
Positions hashed_index(std::span<const T> table, std::span<const S> searched) {
  Positions out(searched.size());
  hashed_index_into(table, searched, out.grow(searched.size()));
  return out;
}

#define KV_TYPED_SEARCH(T)                                                              \
  template Positions linear_index<T, T>(std::span<const T>, std::span<const T>);      \
  template Positions hashed_index<T, T>(std::span<const T>, std::span<const T>);
KV_TYPED_SEARCH(uint8_t)
KV_TYPED_SEARCH(int16_t)
KV_TYPED_SEARCH(int32_t)
KV_TYPED_SEARCH(int64_t)
KV_TYPED_SEARCH(char32_t)
#undef KV_TYPED_SEARCH

std::optional<TypedPair> typed_pair(const TypedView& t, const TypedView& s) {
  TypedPair p;
  p.n_t = t.count;
  p.n_s = s.count;
  p.table = t.data;
  p.searched = s.data;
  p.table_kind = t.kind;
  p.searched_kind = s.kind;
  if (t.kind == StorageKind::Boolean || t.kind == StorageKind::Character) {
    if (s.kind != t.kind) return std::nullopt;
    return p;
  }
  if (!integer_class(t.kind) || !integer_class(s.kind)) return std::nullopt;
  // A plain 64-bit value equal to a code is an integer; on a sentinel store's
  // side the same bits are an infinity or NaN.
  const auto plain_with_codes = [](const TypedView& v) {
    return v.kind == StorageKind::I64 && i64s_hold_sentinel(v.as<int64_t>(), v.count);
  };
  const bool ft = t.kind == StorageKind::I64Sentinel, fs = s.kind == StorageKind::I64Sentinel;
  if ((ft && plain_with_codes(s)) || (fs && plain_with_codes(t))) return std::nullopt;
  // A sentinel side is copied with its second NaN code made the first.
  if (ft) {
    p.table_room = widened(t);
    p.table = p.table_room.data();
    p.table_kind = StorageKind::I64;
  }
  if (fs) {
    p.searched_room = widened(s);
    p.searched = p.searched_room.data();
    p.searched_kind = StorageKind::I64;
  }
  return p;
}

Positions typed_linear_search(const TypedPair& p) {
  return with_pair_spans(p, [](auto table, auto searched) { return linear_index(table, searched); });
}

Positions typed_hashed_search(const TypedPair& p) {
  return with_pair_spans(p, [](auto table, auto searched) { return hashed_index(table, searched); });
}

namespace {

template <class O>
Storage typed_hashed_store(const TypedPair& p) {
  Buf<O> out(p.n_s);
  O* o = out.grow(p.n_s);
  with_pair_spans(p, [o](auto table, auto searched) { hashed_index_into(table, searched, o); });
  return Storage::integers(std::move(out));
}

// The general scans cell_search takes for one searched cell, a table of a
// few, or a small product of the two counts.
bool scanned_search(uint64_t n_t, uint64_t n_s) {
  uint64_t product;
  const bool small_product = !__builtin_mul_overflow(n_t, n_s, &product) && product < 256;
  return n_s <= 1 || n_t <= 7 || small_product;
}

// Past a few texts on either side, a table of hashes costs less than the
// scans, and never makes a packed list's items.
bool text_search_pays(uint64_t n_t, uint64_t n_s) { return n_t > 16 || n_s > 16; }

// Two whole sides of texts, made alike; none where either is no list of
// texts, and stopped where told to stop while they were read.
struct TextPair {
  TextList table, searched;
  bool stopped = false;
};
std::optional<TextPair> text_pair(const CellList& table, const CellList& searched) {
  std::optional<TextList> t = text_list(*table.value);
  if (!t) return std::nullopt;
  std::optional<TextList> s = t->stopped ? TextList::stopped_list() : text_list(*searched.value);
  if (!s) return std::nullopt;
  TextPair p{std::move(*t), std::move(*s)};
  p.stopped = p.table.stopped || p.searched.stopped || !text_lists_alike(p.table, p.searched);
  return p;
}

}  // namespace

Result<std::optional<Storage>> typed_positions_store(const CellList& table, const CellList& searched,
                                                     const CallContext& ctx) {
  const uint64_t n_t = table.count(), n_s = searched.count();
  if (!table.value || !searched.value || n_s <= 16 || scanned_search(n_t, n_s) || mixed_store(*table.value) ||
      mixed_store(*searched.value))
    return std::nullopt;
  const std::optional<TypedPair> p = typed_pair(value_typed_view(*table.value), value_typed_view(*searched.value));
  if (!p) return std::nullopt;
  KernelPolling polling(ctx.session.control, ctx.span);
  Storage store = [&] {
    switch (index_width_for_bound(n_t + 1)) {
      case IntegerWidth::U8: return typed_hashed_store<uint8_t>(*p);
      case IntegerWidth::I16: return typed_hashed_store<int16_t>(*p);
      case IntegerWidth::I32: return typed_hashed_store<int32_t>(*p);
      case IntegerWidth::I64: break;
    }
    return typed_hashed_store<int64_t>(*p);
  }();
  TRY(polling.outcome());
  return std::optional<Storage>(std::move(store));
}

template <class T, class S>
Buf<uint8_t> member_mask(std::span<const T> table, std::span<const S> searched) {
  Buf<uint8_t> out(searched.size());
  uint8_t* o = out.grow(searched.size());
  if (table.empty()) {
    for (size_t i = 0; i < searched.size(); i++) o[i] = 0;
    return out;
  }
  if (const std::optional<RangeBits> bits = range_bits(table, searched.size())) {
    KernelBlocks blocks;
    blocks.each_block(searched.size(),
                      [&](size_t first, size_t end) { bits->bytes(searched.subspan(first, end - first), o + first); });
    return out;
  }
  const FirstIndexMap m = FirstIndexMap::build(table);
  KernelBlocks blocks;
  blocks.each(searched.size(), [&](size_t i) { o[i] = m.find(int64_t(searched[i])) != NO_FIRST_POSITION; });
  return out;
}

Buf<uint8_t> typed_member_mask(const TypedPair& p) {
  return with_pair_spans(p, [](auto table, auto searched) { return member_mask(table, searched); });
}

Result<Buf<uint8_t>> found_mask(const CellList& table, const CellList& searched, const CallContext& ctx) {
  if (table.value && searched.value && searched.count() > 16 && !mixed_store(*table.value) &&
      !mixed_store(*searched.value))
    if (std::optional<TypedPair> p = typed_pair(value_typed_view(*table.value), value_typed_view(*searched.value))) {
      KernelPolling polling(ctx.session.control, ctx.span);
      Buf<uint8_t> mask = typed_member_mask(*p);
      TRY(polling.outcome());
      return mask;
    }
  if (table.value && searched.value && text_search_pays(table.count(), searched.count())) {
    KernelPolling polling(ctx.session.control, ctx.span);
    if (std::optional<TextPair> texts = text_pair(table, searched)) {
      Buf<uint8_t> mask = texts->stopped ? Buf<uint8_t>() : text_member_mask(texts->table, texts->searched);
      TRY(polling.outcome());
      return mask;
    }
  }
  const Positions positions = TRY(cell_search(table, searched, ctx));
  const int64_t n_t = int64_t(table.count());
  Buf<uint8_t> out(positions.size());
  for (int64_t x : positions) out.push_back(x < n_t);
  return out;
}

Result<Positions> match_scan_search(const CellList& table, const CellList& searched, const CallContext& ctx) {
  std::vector<Item> pool;
  const uint64_t n_t = table.count(), n_s = searched.count();
  pool.reserve(size_t(n_t));
  for (uint64_t i = 0; i < n_t; i++) pool.push_back(table.at(i));
  const MatchContext mc = call_match_context(ctx);
  Positions out(n_s);
  for (uint64_t j = 0; j < n_s; j++) {
    const Item q = searched.at(j);
    int64_t found = int64_t(n_t);
    for (uint64_t g = 0; g < n_t; g++) {
      if ((g & (POLL_BLOCK_ITEMS - 1)) == 0) TRY(call_poll(ctx));
      if (TRY(values_match(pool[size_t(g)], q, mc))) {
        found = int64_t(g);
        break;
      }
    }
    out.push_back(found);
  }
  return out;
}

namespace {

// Step 2: at most 16 searched values of two whole sides.
std::optional<Positions> small_search(const CellList& table, const CellList& searched) {
  const TypedView t = value_typed_view(*table.value), s = value_typed_view(*searched.value);
  if (std::optional<TypedPair> p = typed_pair(t, s)) return typed_linear_search(*p);
  const bool real_table = t.kind == StorageKind::Float || (integer_class(t.kind) && t.kind != StorageKind::I64Sentinel);
  if (!real_table) return std::nullopt;
  std::optional<RealSide> xs = real_side(searched);
  if (!xs) return std::nullopt;
  return visit_view(t, [&](auto span, auto) -> std::optional<Positions> {
    using E = typename decltype(span)::value_type;
    if constexpr (std::is_same_v<E, uint8_t> || std::is_same_v<E, int16_t> || std::is_same_v<E, int32_t> ||
                  std::is_same_v<E, int64_t> || std::is_same_v<E, double>)
      return tolerant_index<E>(span, *xs);
    else
      return std::nullopt;
  });
}

// Step 5: both sides hashed under one seed; chains verified by the match.
std::optional<Result<Positions>> hashed_cells_search(const CellList& table, const CellList& searched,
                                                     const CallContext& ctx) {
  const uint64_t seed = draw_hash_seed();
  const uint64_t n_t = table.count(), n_s = searched.count();
  KernelPolling polling(ctx.session.control, ctx.span);
  const std::optional<std::vector<uint64_t>> tk = cell_hashes(table, 0, n_t, seed);
  const std::optional<std::vector<uint64_t>> sk = tk ? cell_hashes(searched, 0, n_s, seed) : std::nullopt;
  if (Result<void> looked = polling.outcome(); !looked) return Result<Positions>(std::unexpected(looked.error()));
  if (!sk) return std::nullopt;
  return [&]() -> Result<Positions> {
    SearchTable index{size_t(n_t)};
    KernelPolling polling(ctx.session.control, ctx.span);
    KernelBlocks blocks;
    for (uint64_t i = 0; i < n_t; i++) {
      if ((i & (POLL_BLOCK_ELEMENTS - 1)) == 0) TRY(call_poll(ctx));
      if (!index.room_at(i, n_t, blocks)) TRY(polling.outcome());
      index.add((*tk)[i], i);
    }
    const MatchContext mc = call_match_context(ctx);
    Positions out(n_s);
    for (uint64_t j = 0; j < n_s; j++) {
      TRY(call_poll(ctx));
      const Item q = searched.at(j);
      int64_t found = int64_t(n_t);
      CandidateIter it(index, (*sk)[j]);
      while (std::optional<uint64_t> c = it.next()) {
        if (TRY(values_match(table.at(*c), q, mc))) {
          found = int64_t(*c);
          break;
        }
      }
      out.push_back(found);
    }
    return out;
  }();
}

constexpr size_t FLOAT_TABLE_MERGED_FROM = size_t(1) << 16;

// A float table searched for floats, Booleans or integers, or an integer
// table for floats, by the flat float tables; none for other pairs.
Result<std::optional<Positions>> flat_float_search(const Item& table, const TypedView& t, const TypedView& s,
                                                   const CallContext& ctx) {
  const auto exact = [](StorageKind k) { return k == StorageKind::Boolean || (kind_is_integer(k) && k != StorageKind::I64Sentinel); };
  KernelPolling polling(ctx.session.control, ctx.span);
  std::optional<Positions> found;
  if (t.kind == StorageKind::Float) {
    if (s.kind != StorageKind::Float && !exact(s.kind)) return std::nullopt;
    if (const std::optional<std::pair<int64_t, int64_t>> range = floats_whole(t.span<double>())) {
      found = whole_table_search(t.span<double>(), *range, s);
    } else if (s.kind == StorageKind::Float) {
      TRY(polling.outcome());
      if (t.data == s.data && t.count == s.count)
        if (std::optional<Positions> self = TRY(float_self_search(table, t.span<double>(), ctx))) return self;
      // A table whose slots outgrow the cache is searched by parts instead.
      found = t.count < FLOAT_TABLE_MERGED_FROM ? TRY(float_table_search(t.span<double>(), s.span<double>(), ctx))
                                                : float_large_table_search(t.span<double>(), s.span<double>());
    }
  } else if (exact(t.kind) && s.kind == StorageKind::Float) {
    std::vector<int64_t> room = widened(t);
    if (!room.empty()) {
      const auto [lo, hi] = std::minmax_element(room.begin(), room.end());
      if (*lo > -(int64_t(1) << 40) && *hi < (int64_t(1) << 40))
        found = whole_table_search(std::span<const int64_t>(room), {*lo, *hi}, s);
    }
  }
  TRY(polling.outcome());
  return found;
}

// Complex numbers on either side, the other complex or real: by the grid of
// complex cells; none for other pairs.
Result<std::optional<Positions>> complex_search(const TypedView& t, const TypedView& s, const CallContext& ctx) {
  if (t.kind != StorageKind::Complex && s.kind != StorageKind::Complex) return std::nullopt;
  const std::optional<ComplexSide> table = complex_side(t);
  if (!table) return std::nullopt;
  const std::optional<ComplexSide> searched = complex_side(s);
  if (!searched) return std::nullopt;
  return std::optional<Positions>(TRY(complex_table_search(table->values, searched->values, ctx)));
}

}  // namespace

Result<Positions> cell_search(const CellList& table, const CellList& searched, const CallContext& ctx) {
  if (table.blocks || searched.blocks) {
    if (std::optional<Positions> p = TRY(blocks_search(table, searched, ctx))) return std::move(*p);
    return cell_search(search_cells_built(table), search_cells_built(searched), ctx);
  }
  const uint64_t n_t = table.count(), n_s = searched.count();
  const bool whole = table.value && searched.value;
  if (whole && text_search_pays(n_t, n_s)) {
    KernelPolling polling(ctx.session.control, ctx.span);
    if (std::optional<TextPair> texts = text_pair(table, searched)) {
      Positions found = texts->stopped ? Positions() : text_positions(texts->table, texts->searched);
      TRY(polling.outcome());
      return found;
    }
  }
  // A mixed store has no typed view to take (a packed list would make its items for one).
  const bool typed_table = whole && !mixed_store(*table.value);
  if (n_s <= 16 && typed_table)
    if (std::optional<Positions> p = small_search(table, searched)) return std::move(*p);
  if (scanned_search(n_t, n_s)) return match_scan_search(table, searched, ctx);
  if (typed_table && !mixed_store(*searched.value))
    if (std::optional<TypedPair> p = typed_pair(value_typed_view(*table.value), value_typed_view(*searched.value))) {
      KernelPolling polling(ctx.session.control, ctx.span);
      Positions found = typed_hashed_search(*p);
      TRY(polling.outcome());
      return found;
    }
  if (typed_table && !mixed_store(*searched.value))
    if (std::optional<Positions> found =
            TRY(flat_float_search(*table.value, value_typed_view(*table.value), value_typed_view(*searched.value), ctx)))
      return std::move(*found);
  if (typed_table && !mixed_store(*searched.value))
    if (std::optional<Positions> found =
            TRY(complex_search(value_typed_view(*table.value), value_typed_view(*searched.value), ctx)))
      return std::move(*found);
  if (std::optional<Result<Positions>> r = hashed_cells_search(table, searched, ctx)) return std::move(*r);
  if (whole)
    if (std::optional<RealSide> t = real_side(table))
      if (std::optional<RealSide> s = real_side(searched)) return float_bucket_search(*t, *s, ctx);
  std::optional<std::vector<double>> tn, sn;
  {
    KernelPolling polling(ctx.session.control, ctx.span);
    tn = cell_numbers(table);
    if (tn) sn = cell_numbers(searched);
    TRY(polling.outcome());
  }
  if (sn) return number_key_search(*tn, *sn, table, searched, ctx);
  return match_scan_search(table, searched, ctx);
}

}  // namespace kavrel
