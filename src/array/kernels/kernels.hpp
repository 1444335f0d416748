// Typed kernels over element stores: converting copies, repeats, selections,
// compresses, replicates and gathers through index views.
//
// Every family is one template over (destination kind, source kind) and every
// element moves through convert<D, S>, the single conversion rule table. A
// family's name joins the kinds' names from the trait table:
// gather_mapped_c64_from_i64s is gather_mapped<Complex, I64Sentinel>,
// gather_f64_from_f64_at_u8 is gather_positions<Float, Float, uint8_t>. The
// store-level entries at the end pick the instance once per call through a
// table over the typed kinds; a pair without a kernel answers false and the
// caller takes the items road.
//
// Kernels raise no language error: callers validate positions and counts first.
// A position outside the source is an internal fault, thrown after the
// destination's length has been set back to exactly the elements written.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "array/item.hpp"
#include "array/storage.hpp"
#include "base/core.hpp"

namespace kavrel {

// Both 64-bit integer kinds: the same element bits, sentinels or not.
constexpr bool kind_is_int64(StorageKind k) noexcept { return kind_info(k).width == IntegerWidth::I64; }

// The pairs that have a typed kernel. Promotion never narrows, so a narrower
// integer destination meets only narrower sources, or a 64-bit integer scalar
// whose value fits; a float meets an integer destination only as infinities
// and NaN joining the sentinel store. A narrow integer into the sentinel store
// is the promotion of `1 2 3,∞` and widens as it does into a 64-bit store.
// Mixed stores have none.
constexpr bool has_pair(StorageKind d, StorageKind s) noexcept {
  using K = StorageKind;
  if (d == K::Mixed || s == K::Mixed) return false;
  switch (d) {
    case K::Boolean: return s == K::Boolean;
    case K::U8:
    case K::I16:
    case K::I32:
      return s == K::I64 || (s != K::I64Sentinel && kind_is_integer(s) && *kind_info(s).chain <= *kind_info(d).chain) ||
             s == K::Boolean;
    case K::I64: return s == K::Boolean || kind_is_integer(s);
    case K::I64Sentinel: return s == K::Boolean || kind_is_integer(s) || s == K::Float;
    case K::Float: return s == K::Boolean || kind_is_integer(s) || s == K::Float;
    case K::Complex: return s != K::Character;
    case K::Character: return s == K::Character;
    case K::Mixed: break;
  }
  return false;
}

// What an absent position receives.
template <StorageKind D>
constexpr KindT<D> zero() noexcept {
  if constexpr (D == StorageKind::Complex) return Complex{0.0, 0.0};
  else if constexpr (D == StorageKind::Character) return U' ';
  else return KindT<D>(0);
}

// Whether a pair copies its elements' bytes unchanged.
template <StorageKind D, StorageKind S>
constexpr bool copies_bits() noexcept {
  return D == S || (kind_is_int64(D) && kind_is_int64(S)) || (D == StorageKind::U8 && S == StorageKind::Boolean);
}

// The conversion rule of every pair; no C++ cast ever sees a non-finite float
// or a sentinel.
template <StorageKind D, StorageKind S>
constexpr KindT<D> convert(KindT<S> x) noexcept {
  using K = StorageKind;
  static_assert(has_pair(D, S), "no conversion for this pair");
  if constexpr (copies_bits<D, S>()) {
    return x;
  } else if constexpr (kind_is_integer(D)) {
    if constexpr (S == K::Float) {
      return sentinel_of_f64(x);
    } else {
      // Widening keeps the value; 64 bits into a narrower width keeps the low bits.
      return static_cast<KindT<D>>(x);
    }
  } else if constexpr (D == K::Float) {
    if constexpr (S == K::I64Sentinel) {
      if (is_sentinel_value(x)) {
        if (x == I64_MAX) return std::numeric_limits<double>::infinity();
        if (x == I64_MIN) return -std::numeric_limits<double>::infinity();
        return std::numeric_limits<double>::quiet_NaN();
      }
      return static_cast<double>(x);
    } else {
      return static_cast<double>(x);
    }
  } else {
    static_assert(D == K::Complex);
    return Complex{convert<K::Float, S>(x), 0.0};
  }
}

// ---------------------------------------------------------------------------
// Index views: the position map of one result axis.

struct IndexView {
  // Index i gives base + i × stride, modulo 2^64; always valid.
  struct Linear {
    uint64_t base;
    uint64_t length;
    int64_t stride;
  };
  // Index i is valid exactly when 0 ≤ offset + i < bound, and gives the low 64
  // bits of stride × (offset + i).
  struct Bounded {
    uint64_t length;
    uint64_t bound;
    uint64_t stride;
    __int128 offset;
  };
  // Index i gives ((offset + i) mod length) × stride; length ≥ 1, offset ≤ length.
  struct Cyclic {
    uint64_t offset;
    uint64_t length;
    uint64_t stride;
  };
  struct TableEntry {
    uint64_t valid;  // 1 valid, 0 not
    uint64_t position;
  };
  struct Table {
    std::vector<TableEntry> entries;
  };
  std::variant<Linear, Bounded, Cyclic, Table> v;
};

struct ViewPosition {
  bool valid;
  uint64_t position;
};

inline ViewPosition index_view_get(const IndexView& view, uint64_t i) {
  switch (view.v.index()) {
    case 0: {
      const auto& l = std::get<IndexView::Linear>(view.v);
      return {true, l.base + i * uint64_t(l.stride)};
    }
    case 1: {
      const auto& b = std::get<IndexView::Bounded>(view.v);
      __int128 j = b.offset + __int128(i);
      if (j < 0 || j >= __int128(b.bound)) return {false, 0};
      return {true, uint64_t(j) * b.stride};
    }
    case 2: {
      const auto& c = std::get<IndexView::Cyclic>(view.v);
      KV_CHECK(c.length > 0, "cyclic view of length 0");
      return {true, ((c.offset + i) % c.length) * c.stride};
    }
    default: {
      const auto& t = std::get<IndexView::Table>(view.v);
      KV_CHECK(i < t.entries.size(), "index beyond a table view");
      const IndexView::TableEntry& e = t.entries[i];
      return {e.valid != 0, e.position};
    }
  }
}

inline uint64_t index_view_length(const IndexView& view) noexcept {
  switch (view.v.index()) {
    case 0: return std::get<IndexView::Linear>(view.v).length;
    case 1: return std::get<IndexView::Bounded>(view.v).length;
    case 2: return std::get<IndexView::Cyclic>(view.v).length;
    default: return std::get<IndexView::Table>(view.v).entries.size();
  }
}

// ---------------------------------------------------------------------------
// Typed kernels. Each appends to dst and reserves once for the whole call.

// n copies of one value already of the destination type (a byte fill for bytes).
template <StorageKind D>
void extend_repeat(Buf<KindT<D>>& dst, uint64_t n, KindT<D> value);
// The source element at each position in list order; a signed position below 0
// counts from the end (count is added once). False at a position outside the
// source, dst then holding the elements before it.
template <StorageKind D, StorageKind S, class P>
bool gather_positions(Buf<KindT<D>>& dst, const P* positions, size_t npositions, const KindT<S>* src,
                      uint64_t count);
// n elements: data element i counts[i] times, or, with a single count d, each
// data element d times; n is the total the caller computed.
template <StorageKind D, StorageKind S>
void replicate(Buf<KindT<D>>& dst, const KindT<S>* data, uint64_t ndata, const uint64_t* counts,
               size_t ncounts, uint64_t n);
// The elements whose entry is 1 (M: mask bytes or 64-bit counts, all 0 or 1);
// n is the number of ones. A branch-free scatter, four elements per bound test.
template <StorageKind D, StorageKind S, class M>
void compress(Buf<KindT<D>>& dst, const KindT<S>* src, uint64_t count, const M* entries, size_t nentries,
              uint64_t n);
// Row-major over views (the first slowest): the element at base plus the sum of
// the views' positions, fill where a view has no position. What an absent
// position holds is the primitive's choice, so the fill is a parameter.
template <StorageKind D, StorageKind S>
void gather_mapped(Buf<KindT<D>>& dst, const KindT<S>* src, uint64_t count, uint64_t base,
                   std::span<const IndexView> views, KindT<D> fill = zero<D>());

// ---------------------------------------------------------------------------
// Store-level entries: dst is a typed store whose kind (and sentinel flag) the
// caller has set; src a typed view. Each returns false, touching nothing, when
// the pair has no kernel (a mixed side, or a pair outside the table).

bool kernel_pair_exists(StorageKind dst, StorageKind src) noexcept;

// Elements [first, end) of the view.
bool storage_extend_converted(Storage& dst, const TypedView& src, size_t first, size_t end);
// Runs of several views in turn, frame after frame, for frames [first, end):
// frame f appends run elements from f × run of each source. False, touching
// nothing, when a source's pair has no kernel.
struct RunSource {
  TypedView view;
  uint64_t run;
};
bool storage_append_interleaved(Storage& dst, std::span<const RunSource> sources, uint64_t first, uint64_t end);
// The view's elements at unsigned positions.
bool storage_gather_at(Storage& dst, const TypedView& src, std::span<const uint64_t> positions);
// Positions of each integer store width; signed ones count from the end. The
// positions are checked as they are read: Outside at one outside the source.
enum class PositionsAppend : uint8_t { Declined, Done, Outside };
PositionsAppend storage_append_positions_typed(Storage& dst, const TypedView& src, std::span<const uint8_t> positions);
PositionsAppend storage_append_positions_typed(Storage& dst, const TypedView& src, std::span<const int16_t> positions);
PositionsAppend storage_append_positions_typed(Storage& dst, const TypedView& src, std::span<const int32_t> positions);
PositionsAppend storage_append_positions_typed(Storage& dst, const TypedView& src, std::span<const int64_t> positions);
bool storage_replicate_typed(Storage& dst, const TypedView& src, std::span<const uint64_t> counts, uint64_t n);
bool storage_compress_mask_typed(Storage& dst, const TypedView& src, std::span<const uint8_t> mask, uint64_t n);
bool storage_compress_counts_typed(Storage& dst, const TypedView& src, std::span<const int64_t> counts,
                                   uint64_t n);
// fill: the item absent positions receive (null: the destination's zero); a
// fill the destination cannot hold as it is answers false like a missing pair.
bool storage_gather_mapped_typed(Storage& dst, const TypedView& src, uint64_t base,
                                 std::span<const IndexView> views, const Item* fill = nullptr);

// The item as an element of kind D by the same rules, when it is one exactly.
template <StorageKind D>
bool element_from_item(const Item& it, KindT<D>& out);

// ---------------------------------------------------------------------------
// The items road and texts.

// n − 1 clones of item, then item itself; n = 0 (or no item) releases it.
void items_extend_repeat(std::vector<Item>& out, Item item, uint64_t n);
// n items of the endless repetition of value's items from item first on (a
// scalar is its own single item); an empty value appends nothing.
void items_cycle_take(std::vector<Item>& out, const Item& value, uint64_t n, uint64_t first = 0);
// n − 1 clones of item followed by item.
std::vector<Item> items_repeat(Item item, uint64_t n);
// One character per code point of well-formed UTF-8.
void extend_chars_from_bytes(Buf<char32_t>& out, std::string_view text);
// Decodes valid UTF-8 to `to`, room for a character per byte; the end of what it wrote.
char32_t* chars_from_bytes(std::string_view text, char32_t* to);

}  // namespace kavrel
