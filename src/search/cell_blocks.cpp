// Fast cases: cells of integer, Boolean and character stores compared as
// blocks of their store's bytes, never built as arrays: equal bytes are
// equal cells there and nothing else is (one class a side, one width: two
// widths meet widened to 64 bits). Cells whose columns hold few distinct
// values are one number each (a combined key, one for one), and a cell of
// at most eight bytes its own 64-bit key, searched by the first-position
// maps; other cells hash, and each candidate of a chain is compared byte
// for byte.
// Declined: sentinel, float, complex and mixed stores (their cells are
// built), and two sides of different classes.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "array/cells.hpp"
#include "search/search.hpp"

namespace kavrel {

namespace {

bool block_kind(StorageKind k) {
  return (kind_is_integer(k) && k != StorageKind::I64Sentinel) || k == StorageKind::Boolean ||
         k == StorageKind::Character;
}

// The cells as bytes: count cells of `bytes` each from data on, elements
// of the kind.
struct Blocks {
  const uint8_t* data = nullptr;
  size_t count = 0, bytes = 0;
  StorageKind kind = StorageKind::U8;
  const uint8_t* at(size_t i) const noexcept { return data + i * bytes; }
  size_t width() const noexcept { return bytes / kind_info(kind).size; }
};

Blocks blocks_of(const CellView& v, const TypedView& t) {
  return {static_cast<const uint8_t*>(t.data), size_t(v.frame_count), size_t(v.cell_count) * kind_info(t.kind).size,
          t.kind};
}

// body(elements) with the blocks' elements as their C++ type.
template <class Body>
void with_elements(const Blocks& b, Body body) {
  switch (b.kind) {
    case StorageKind::I16: return body(reinterpret_cast<const int16_t*>(b.data));
    case StorageKind::I32: return body(reinterpret_cast<const int32_t*>(b.data));
    case StorageKind::I64: return body(reinterpret_cast<const int64_t*>(b.data));
    case StorageKind::Character: return body(reinterpret_cast<const char32_t*>(b.data));
    default: return body(b.data);
  }
}

// Cells of few distinct values a column as one number each: column c's
// element less its least, times the product of the later columns' ranges,
// summed; one number for each cell and each cell's own, where the ranges'
// product stays below 2^62 (a table over a small product is a direct one).
struct DenseRanges {
  std::vector<int64_t> least, greatest;
  void take(const Blocks& b) {
    const size_t w = b.width();
    if (least.empty()) least.assign(w, INT64_MAX), greatest.assign(w, INT64_MIN);
    with_elements(b, [&](auto* e) {
      KernelBlocks looks;
      looks.each(b.count, [&](size_t i) {
        for (size_t c = 0; c < w; ++c) {
          const int64_t x = int64_t(e[i * w + c]);
          least[c] = std::min(least[c], x), greatest[c] = std::max(greatest[c], x);
        }
      });
    });
  }
  // The columns' multipliers, none where the product of the ranges is too large.
  std::optional<std::vector<int64_t>> multipliers() const {
    std::vector<int64_t> m(least.size());
    __int128 product = 1;
    for (size_t c = least.size(); c-- > 0;) {
      m[c] = int64_t(product);
      // No cells on either side leave a column without a range.
      if (greatest[c] >= least[c]) product *= __int128(greatest[c]) - least[c] + 1;
      if (product > (__int128(1) << 62)) return std::nullopt;
    }
    return m;
  }
  Buf<int64_t> keys(const Blocks& b, const std::vector<int64_t>& m) const {
    const size_t w = b.width();
    Buf<int64_t> out(b.count);
    int64_t* k = out.grow(b.count);
    with_elements(b, [&](auto* e) {
      KernelBlocks looks;
      looks.each(b.count, [&](size_t i) {
        int64_t key = 0;
        for (size_t c = 0; c < w; ++c) key += (int64_t(e[i * w + c]) - least[c]) * m[c];
        k[i] = key;
      });
    });
    return out;
  }
};

// A cell of at most eight bytes as the one 64-bit key of its bytes.
Buf<int64_t> packed_keys(const Blocks& b) {
  Buf<int64_t> keys(b.count);
  int64_t* k = keys.grow(b.count);
  KernelBlocks looks;
  looks.each(b.count, [&](size_t i) {
    uint64_t w = 0;
    std::memcpy(&w, b.at(i), b.bytes);
    k[i] = int64_t(w);
  });
  return keys;
}

// Longer cells by a hash of their bytes under one seed.
std::vector<uint64_t> hashed_keys(const Blocks& b, uint64_t seed) {
  std::vector<uint64_t> keys(b.count);
  KernelBlocks looks;
  looks.each(b.count, [&](size_t i) {
    const uint8_t* p = b.at(i);
    uint64_t h = seed ^ b.bytes;
    size_t at = 0;
    for (; at + 8 <= b.bytes; at += 8) {
      uint64_t w;
      std::memcpy(&w, p + at, 8);
      h = hash_mix(h ^ w) + at;
    }
    if (at < b.bytes) {
      uint64_t w = 0;
      std::memcpy(&w, p + at, b.bytes - at);
      h = hash_mix(h ^ w);
    }
    keys[i] = h;
  });
  return keys;
}

// A side's store, or its elements widened to 64 bits for a side of
// another integer width.
struct Side {
  Blocks blocks;
  Buf<int64_t> room;
};

Side side_of(const CellView& v, bool widen) {
  const TypedView t = value_typed_view(*v.value);
  Side s;
  s.blocks = blocks_of(v, t);
  if (widen) {
    s.room = Buf<int64_t>(t.count);
    int64_t* w = s.room.grow(t.count);
    visit_view(t, [&](auto span, auto) {
      using E = typename decltype(span)::value_type;
      if constexpr (std::is_integral_v<E>)
        for (size_t i = 0; i < span.size(); ++i) w[i] = int64_t(span[i]);
    });
    s.blocks = {reinterpret_cast<const uint8_t*>(w), size_t(v.frame_count), size_t(v.cell_count) * 8,
                StorageKind::I64};
  }
  return s;
}

}  // namespace

KindResult<SearchCells> search_cells_of_rank(const Item& v, size_t k) {
  KindResult<CellView> view = value_frame_count(v, k);
  if (!view) return std::unexpected(view.error());
  SearchCells c;
  if (v.is(Tag::Array) && block_kind(value_typed_view(v).kind)) {
    c.blocks = *view;
    return c;
  }
  c.cells.reserve(size_t(view->frame_count));
  // A block of cells made is a block's worth of work.
  KernelBlocks looks;
  for (uint64_t first = 0; first < view->frame_count; first += POLL_BLOCK_ITEMS) {
    const uint64_t end = std::min(view->frame_count, first + POLL_BLOCK_ITEMS);
    for (uint64_t i = first; i < end; ++i) c.cells.push_back(TRY(item_in_array_at(*view, i)));
    if (looks.stop_after(POLL_BLOCK_ELEMENTS)) break;
  }
  return c;
}

Item SearchCells::block_at(uint64_t i) const {
  KindResult<Item> c = item_in_array_at(*blocks, i);
  KV_CHECK(c.has_value(), "a cell of a view that holds it");
  return std::move(*c);
}

SearchCells search_cells_built(const SearchCells& cells) {
  if (!cells.blocks) return cells;
  SearchCells c;
  c.cells.reserve(size_t(cells.count()));
  for (uint64_t i = 0; i < cells.count(); ++i) c.cells.push_back(cells.at(i));
  return c;
}

Result<Positions> index_blocks_road(const CellList& cells, const CallContext& ctx) {
  KV_CHECK(cells.blocks.has_value(), "the block road of built cells");
  const Blocks b = blocks_of(*cells.blocks, value_typed_view(*cells.blocks->value));
  KernelPolling polling(ctx.session.control, ctx.span);
  DenseRanges ranges;
  ranges.take(b);
  std::optional<std::vector<int64_t>> m = ranges.multipliers();
  if (m || b.bytes <= 8) {
    const Buf<int64_t> keys = m ? ranges.keys(b, *m) : packed_keys(b);
    std::optional<Positions> found = index_typed_road(TypedView{StorageKind::I64, keys.data(), keys.size()});
    TRY(polling.outcome());
    return std::move(*found);
  }
  const std::vector<uint64_t> keys = hashed_keys(b, draw_hash_seed());
  SearchTable index{b.count};
  Positions first(b.count);
  int64_t* o = first.grow(b.count);
  KernelBlocks looks;
  looks.each_block(b.count, [&](size_t from, size_t to) {
    if (!index.room_at(from, b.count, looks)) return;
    for (size_t i = from; i < to; i++) {
      int64_t found = int64_t(i);
      CandidateIter it(index, keys[i]);
      while (std::optional<uint64_t> r = it.next())
        if (std::memcmp(b.at(size_t(*r)), b.at(i), b.bytes) == 0) {
          found = int64_t(*r);
          break;
        }
      if (found == int64_t(i)) index.add(keys[i], i);
      o[i] = found;
    }
  });
  TRY(polling.outcome());
  return first;
}

Result<std::optional<Positions>> blocks_search(const CellList& table, const CellList& searched,
                                               const CallContext& ctx) {
  if (!table.blocks || !searched.blocks) return std::nullopt;
  const StorageKind tk = value_typed_view(*table.blocks->value).kind;
  const StorageKind sk = value_typed_view(*searched.blocks->value).kind;
  const bool widen = tk != sk;
  if (widen && !(kind_is_integer(tk) && kind_is_integer(sk))) return std::nullopt;
  const Side t = side_of(*table.blocks, widen), s = side_of(*searched.blocks, widen);
  if (t.blocks.bytes != s.blocks.bytes) return std::nullopt;
  KernelPolling polling(ctx.session.control, ctx.span);
  DenseRanges ranges;
  ranges.take(t.blocks), ranges.take(s.blocks);
  std::optional<std::vector<int64_t>> m = ranges.multipliers();
  if (m || t.blocks.bytes <= 8) {
    const Buf<int64_t> tkeys = m ? ranges.keys(t.blocks, *m) : packed_keys(t.blocks);
    const Buf<int64_t> skeys = m ? ranges.keys(s.blocks, *m) : packed_keys(s.blocks);
    Positions found = hashed_index<int64_t>(std::span<const int64_t>(tkeys.data(), tkeys.size()),
                                             std::span<const int64_t>(skeys.data(), skeys.size()));
    TRY(polling.outcome());
    return std::optional<Positions>(std::move(found));
  }
  const uint64_t seed = draw_hash_seed();
  const std::vector<uint64_t> tkeys = hashed_keys(t.blocks, seed), skeys = hashed_keys(s.blocks, seed);
  SearchTable index{t.blocks.count};
  KernelBlocks looks;
  looks.each_block(t.blocks.count, [&](size_t from, size_t to) {
    if (!index.room_at(from, t.blocks.count, looks)) return;
    for (size_t i = from; i < to; i++) index.add(tkeys[i], i);
  });
  const size_t n_s = s.blocks.count;
  Positions out(n_s);
  int64_t* o = out.grow(n_s);
  looks.each(n_s, [&](size_t j) {
    int64_t found = int64_t(t.blocks.count);
    CandidateIter it(index, skeys[j]);
    while (std::optional<uint64_t> c = it.next())
      if (std::memcmp(t.blocks.at(size_t(*c)), s.blocks.at(j), t.blocks.bytes) == 0) {
        found = int64_t(*c);
        break;
      }
    o[j] = found;
  });
  TRY(polling.outcome());
  return std::optional<Positions>(std::move(out));
}

}  // namespace kavrel
