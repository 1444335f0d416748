/*
 * Appends chosen items of a source to a growing storage: by position, by cell, through index
 * views, in a cycle, by repeat counts or by a mask. The routes share one shape.
 * growing_prepare_for comes first and gives a typed view of the source, then a typed routine is
 * tried unless the destination is mixed. If that route is not open, storage_make_mixed runs and
 * the items are pushed one by one. The item helpers accept a scalar source as one element at
 * position 0.
 */
#include "array/gather.hpp"

namespace kavrel {

namespace {

// The result refers either to the value itself or to the caller's slot. The next call may
// overwrite the slot, so the result must be used before then.
const Item& scalar_or_item_at(const Item& value, uint64_t p, Item& slot) {
  if (!value.is(Tag::Array)) {
    KV_CHECK(p == 0, "a scalar has one element");
    return value;
  }
  slot = item_at(value.as_array().store(), size_t(p));
  return slot;
}

// Copying an item of a store counts its array once more: an atomic step
// that waits for its line, and each waits for the one before. The line of
// the item this many on is asked for first, to be written.
constexpr size_t COUNT_AHEAD = 16;
// This is only a hint and changes no result. It tests the range itself, so callers may pass a
// position they have not checked yet.
inline void fetch_count_ahead(const Item& value, uint64_t p) noexcept {
  if (!value.is(Tag::Array)) return;
  const Storage& s = value.as_array().store();
  if (!s.is_mixed()) return;
  const std::span<const Item> items = s.items();
  if (p < items.size() && items[p].is(Tag::Array)) __builtin_prefetch(&items[p].as_array(), 1);
}

void push_item_of(std::vector<Item>& out, const Item& value, uint64_t p) {
  if (!value.is(Tag::Array)) {
    KV_CHECK(p == 0, "a scalar has one element");
    out.push_back(item_clone(value));
    return;
  }
  out.push_back(item_at(value.as_array().store(), size_t(p)));
}

// Each level of recursion handles one view, outermost first, and adds its position to base; with
// no views left, base is the item to push. An invalid index stands for a whole block of fills:
// with view lengths 2 and 3, inner is 3 and 1, so an invalid outer index pushes 3 fills.
void items_mapped(std::vector<Item>& out, const Item& value, const Item& fill, uint64_t base,
                  std::span<const IndexView> views, std::span<const uint64_t> inner) {
  if (views.empty()) return push_item_of(out, value, base);
  uint64_t len = index_view_length(views[0]);
  for (uint64_t i = 0; i < len; i++) {
    ViewPosition vp = index_view_get(views[0], i);
    if (!vp.valid) {
      for (uint64_t k = 0; k < inner[0]; k++) out.push_back(item_clone(fill));
      continue;
    }
    items_mapped(out, value, fill, base + vp.position, views.subspan(1), inner.subspan(1));
  }
}

template <class P>
void items_at_positions(std::vector<Item>& out, std::span<const P> indices, const Item& value) {
  uint64_t n = value_count(value);
  out.reserve(out.size() + indices.size());
  for (size_t k = 0; k < indices.size(); k++) {
    if (k + COUNT_AHEAD < indices.size()) {
      const P y = indices[k + COUNT_AHEAD];
      fetch_count_ahead(value, y < 0 ? uint64_t(int64_t(y)) + n : uint64_t(y));
    }
    const P x = indices[k];
    // Negative positions count from the end through unsigned wraparound. With n = 5, -2 becomes 3,
    // while -6 wraps to a huge number and fails the check below.
    uint64_t p = x < 0 ? uint64_t(int64_t(x)) + n : uint64_t(x);
    KV_CHECK(p < n, "position outside the source");
    push_item_of(out, value, p);
  }
}

// False, with what was appended left, where a position lies outside the
// source: the typed road finds it as it reads, the items road before.
template <class P>
bool append_positions(GrowingStorage& b, const Item& source, std::span<const P> positions) {
  // Returning before the preparation leaves the destination untouched.
  if (positions.empty()) return true;
  TypedView v = growing_prepare_for(b, source);
  // The typed routine has three outcomes. Only Declined goes on to the items below; any other
  // settles the answer.
  if (!b.storage.is_mixed())
    if (const PositionsAppend done = storage_append_positions_typed(b.storage, v, positions);
        done != PositionsAppend::Declined)
      return done == PositionsAppend::Done;
  const uint64_t n = value_count(source);
  // The whole list is tested before the destination is made mixed, so a failure here appends
  // nothing and the check in items_at_positions cannot fire.
  for (const P x : positions)
    if ((x < 0 ? uint64_t(int64_t(x)) + n : uint64_t(x)) >= n) return false;
  storage_make_mixed(b);
  items_at_positions(b.storage.items(), positions, source);
  return true;
}

template <class M>
void append_compressed(GrowingStorage& b, const Item& source, std::span<const M> entries, uint64_t n) {
  TypedView v = growing_prepare_for(b, source);
  if (!b.storage.is_mixed()) {
    bool done;
    if constexpr (std::is_same_v<M, uint8_t>) done = storage_compress_mask_typed(b.storage, v, entries, n);
    else done = storage_compress_counts_typed(b.storage, v, entries, n);
    if (done) return;
  }
  storage_make_mixed(b);
  std::vector<Item>& out = b.storage.items();
  // Entries beyond the source, or items beyond the entries, are ignored on this route.
  size_t m = std::min(entries.size(), size_t(value_count(source)));
  for (size_t i = 0; i < m; i++) {
    bool take;
    // A mask entry is taken by its lowest bit, a count only when it equals 1.
    if constexpr (std::is_same_v<M, uint8_t>) take = (entries[i] & 1) != 0;
    else take = entries[i] == 1;
    if (i + COUNT_AHEAD < m && entries[i + COUNT_AHEAD] != 0) fetch_count_ahead(source, i + COUNT_AHEAD);
    if (take) push_item_of(out, source, i);
  }
}

}  // namespace

// A position names a cell of c consecutive items: with c = 4, position 2 covers items 8 to 11.
void storage_gather(GrowingStorage& b, const Item& value, std::span<const uint64_t> positions, uint64_t c) {
  if (positions.empty() || c == 0) return;
  TypedView v = growing_prepare_for(b, value);
  // All positions are checked before anything is appended. With 12 items and c = 4, only positions
  // 0 to 2 pass.
  for (uint64_t p : positions) KV_CHECK(p < v.count / c, "cell outside the source");
  if (!b.storage.is_mixed()) {
    if (c == 1 && storage_gather_at(b.storage, v, positions)) return;
    if (c > 1) {
      size_t k = 0;
      growing_reserve_more(b, size_t(positions.size() * c));
      // Cells are copied directly for as long as that is accepted; k then marks the first cell
      // still to do, and conversion resumes from there.
      while (k < positions.size() && storage_append_same_kind(b.storage, v, positions[k] * c, positions[k] * c + c))
        k++;
      if (k < positions.size() && kernel_pair_exists(b.storage.kind(), v.kind)) {
        for (; k < positions.size(); k++) storage_extend_converted(b.storage, v, positions[k] * c, positions[k] * c + c);
      }
      if (k == positions.size()) return;
      // The items route below starts again from the first position, so cells already appended
      // would appear twice.
      KV_CHECK(k == 0, "a cell of another kind after copied ones");
    }
  }
  storage_make_mixed(b);
  std::vector<Item>& out = b.storage.items();
  out.reserve(out.size() + size_t(positions.size() * c));
  for (uint64_t p : positions)
    for (uint64_t e = p * c; e < p * c + c; e++) push_item_of(out, value, e);
}

std::vector<IndexView> index_views_simplified(uint64_t& base, std::span<const IndexView> views) {
  std::vector<IndexView> work;
  work.reserve(views.size());
  for (const IndexView& view : views) {
    if (index_view_length(view) == 1) {
      ViewPosition vp = index_view_get(view, 0);
      // A valid single index is folded into base. An invalid one must stay as a view, since it
      // still has to yield fill.
      if (vp.valid) {
        base += vp.position;
        continue;
      }
    }
    work.push_back(view);
    // Two linear views join when the inner one is contiguous and the outer one steps by exactly
    // its length. Outer base 8, length 3, stride 4 over inner base 0, length 4, stride 1 becomes
    // base 8, length 12, stride 1. The loop repeats because the joined view may in turn fit the
    // one before it.
    while (work.size() >= 2) {
      auto* outer = std::get_if<IndexView::Linear>(&work[work.size() - 2].v);
      auto* last = std::get_if<IndexView::Linear>(&work.back().v);
      if (!outer || !last || last->stride != 1 || outer->stride < 0 || uint64_t(outer->stride) != last->length)
        break;
      // The merged view is built before the pop, which ends the life of the view that last points
      // to.
      IndexView::Linear merged{outer->base + last->base, outer->length * last->length, 1};
      work.pop_back();
      work.back().v = merged;
    }
  }
  return work;
}

void storage_gather_mapped(GrowingStorage& b, const Item& value, uint64_t base, std::span<const IndexView> views) {
  // This also advances the local base, so it must come before both routes that use it.
  std::vector<IndexView> work = index_views_simplified(base, views);
  TypedView v = growing_prepare_for(b, value);
  if (!b.storage.is_mixed() && storage_gather_mapped_typed(b.storage, v, base, work)) return;
  storage_make_mixed(b);
  std::vector<uint64_t> inner(work.size());
  uint64_t block = 1;
  // Runs from the innermost view outwards: lengths 2, 3, 4 give inner 12, 4, 1 and a block of 24
  // items. With no views left the block is 1, the single item at base.
  for (size_t k = work.size(); k-- > 0;) {
    inner[k] = block;
    block *= index_view_length(work[k]);
  }
  std::vector<Item>& out = b.storage.items();
  out.reserve(out.size() + size_t(block));
  items_mapped(out, value, fill_item(value), base, work, inner);
}

void storage_append_cyclic(GrowingStorage& b, const Item& value, uint64_t n, uint64_t first) {
  // Asking for nothing is allowed even for an empty source, which the checks below would reject.
  if (n == 0) return;
  TypedView v = growing_prepare_for(b, value);
  uint64_t period = v.count;
  KV_CHECK(period >= 1, "cycling an empty source");
  KV_CHECK(first < period, "a cycle starting beyond its source");
  if (!b.storage.is_mixed() && kernel_pair_exists(b.storage.kind(), v.kind)) {
    if (period == 1) {
      const uint64_t count[] = {n};
      storage_replicate_typed(b.storage, v, count, n);
      return;
    }
    growing_reserve_more(b, size_t(n));
    // Only the first run starts at first; later ones start at 0. With period 3, first 2 and n = 7,
    // the runs take 1, 3 and 3 items.
    for (uint64_t done = 0, at = first; done < n; at = 0) {
      const uint64_t k = std::min(period - at, n - done);
      storage_extend_converted(b.storage, v, size_t(at), size_t(at + k));
      done += k;
    }
    return;
  }
  storage_make_mixed(b);
  items_cycle_take(b.storage.items(), value, n, first);
}

void storage_append_replicated(GrowingStorage& b, const Item& value, std::span<const uint64_t> counts,
                               uint64_t total) {
  storage_append_replicated(b, value, 0, value_count(value), counts, total);
}

void storage_append_replicated(GrowingStorage& b, const Item& value, uint64_t first, uint64_t end,
                               std::span<const uint64_t> counts, uint64_t total) {
  TypedView v = growing_prepare_for(b, value);
  KV_CHECK(first <= end && end <= v.count, "replicated range outside the source");
  // Either one count serves every item of the range, or each item has its own.
  KV_CHECK(counts.size() == 1 || counts.size() == end - first, "counts do not fit the source");
  const size_t width = kind_info(v.kind).size;
  // The view is narrowed to the range by moving its pointer first items on, so counts[0] belongs
  // to item first, as in the loop below.
  const TypedView range{v.kind, static_cast<const char*>(v.data) + first * width, size_t(end - first)};
  if (!b.storage.is_mixed() && storage_replicate_typed(b.storage, range, counts, total)) return;
  storage_make_mixed(b);
  std::vector<Item>& out = b.storage.items();
  // On this route total only sizes the reservation; the counts decide what is appended.
  out.reserve(out.size() + size_t(total));
  Item slot;
  for (uint64_t i = first; i < end; i++) {
    uint64_t k = counts.size() == 1 ? counts[0] : counts[i - first];
    if (k == 0) continue;
    items_extend_repeat(out, scalar_or_item_at(value, i, slot), k);
  }
}

// The element type is unsigned, so these positions count from the front only; the signed forms
// below also accept negative ones.
bool storage_append_positions_u8(GrowingStorage& b, const Item& source, std::span<const uint8_t> positions) {
  return append_positions(b, source, positions);
}
bool storage_append_positions_i16(GrowingStorage& b, const Item& source, std::span<const int16_t> positions) {
  return append_positions(b, source, positions);
}
bool storage_append_positions_i32(GrowingStorage& b, const Item& source, std::span<const int32_t> positions) {
  return append_positions(b, source, positions);
}
bool storage_append_positions_i64(GrowingStorage& b, const Item& source, std::span<const int64_t> positions) {
  return append_positions(b, source, positions);
}

// The element type picks the rule in append_compressed: bytes are read as a mask, 64-bit integers
// as counts.
void storage_append_compressed_mask(GrowingStorage& b, const Item& source, std::span<const uint8_t> mask,
                                    uint64_t n) {
  append_compressed(b, source, mask, n);
}
void storage_append_compressed_counts(GrowingStorage& b, const Item& source, std::span<const int64_t> counts,
                                      uint64_t n) {
  append_compressed(b, source, counts, n);
}

}  // namespace kavrel
