/*
 * For each cell of a list, finds the position of the first class head that matches it, and from
 * that or by shorter ways which cells are unique. index_of_cells picks a road by how the cells are
 * stored, from typed maps through hash keys and float buckets to the linear scan. A cell whose
 * position is its own index heads its class, and mask_from_first_indices reads the unique mask off
 * that. The unique kernels try ways that skip the positions before they fall back on
 * index_of_cells. Block-wise kernels can stop early with partial results, so polling.outcome() is
 * tested before a result is returned.
 */
#include <bit>

#include "call/context.hpp"
#include "number/match.hpp"
#include "search/search.hpp"
#include "search/texts.hpp"

namespace kavrel {

namespace {

// f(span of the elements) for a typed integer, Boolean or character view;
// none for kinds without a first-position map.
template <class F>
std::optional<std::invoke_result_t<F, std::span<const uint8_t>>> with_map_span(const TypedView& v, F&& f) {
  // Booleans share the byte span and sentinel stores the plain 64-bit one, so f cannot tell them
  // apart by the span's type; the callers capture a sentinels flag for that.
  switch (v.kind) {
    case StorageKind::Boolean:
    case StorageKind::U8: return f(v.span<uint8_t>());
    case StorageKind::I16: return f(v.span<int16_t>());
    case StorageKind::I32: return f(v.span<int32_t>());
    case StorageKind::I64:
    case StorageKind::I64Sentinel: return f(v.span<int64_t>());
    case StorageKind::Character: return f(v.span<char32_t>());
    default: return std::nullopt;
  }
}

// Each kind accepted here needs a case in with_map_span: index_of_cells and the unique kernels
// dereference its optional without a test.
bool typed_self_search_kind(StorageKind k) {
  return kind_is_integer(k) || k == StorageKind::Boolean || k == StorageKind::Character;
}

// Whole arrays of 16 or more items of a typed integer, Boolean or character store.
const TypedView* typed_whole(const CellList& cells, TypedView& room) {
  // The order matters: the value must exist before its tag is read, and be an array before its
  // store is.
  if (!cells.value || !cells.value->is(Tag::Array) || cells.count() < 16) return nullptr;
  if (cells.value->as_array().store().is_mixed()) return nullptr;  // a packed list would make its items
  // The returned pointer aims at the caller's room, so room has to outlive its use.
  room = value_typed_view(*cells.value);
  return typed_self_search_kind(room.kind) ? &room : nullptr;
}

}  // namespace

// Each cell is compared with the representatives only: tolerance is not
// transitive, and a cell that matches a later member of a class but not its
// first heads a class of its own.
Result<Positions> index_linear_road(const CellList& cells, const CallContext& ctx) {
  const uint64_t n = cells.count();
  const MatchContext mc = call_match_context(ctx);
  // reps and rep_at run in parallel: the head itself and its position. With a matching b, b
  // matching c, but a not matching c, the cells a b c give 0 0 2, as c is tested against a alone.
  std::vector<Item> reps;
  std::vector<int64_t> rep_at;
  Positions first(n);
  for (uint64_t i = 0; i < n; i++) {
    TRY(call_poll(ctx));
    Item c = cells.at(i);
    int64_t found = int64_t(i);
    for (size_t r = 0; r < reps.size(); r++)
      if (TRY(values_match(reps[r], c, mc))) {
        // Heads are listed in ascending position, so the first hit is also the lowest and the scan
        // can end.
        found = rep_at[r];
        break;
      }
    if (found == int64_t(i)) {
      reps.push_back(std::move(c));
      rep_at.push_back(found);
    }
    first.push_back(found);
  }
  return first;
}

// The map is built from the same span it is then asked about, so a finished build knows each
// value. If the work is stopped the positions are incomplete, and the caller has to test its
// polling before using them.
std::optional<Positions> index_typed_road(const TypedView& v) {
  const bool sentinels = v.kind == StorageKind::I64Sentinel;
  return with_map_span(v, [&](auto span) {
    const FirstIndexMap m = FirstIndexMap::build(span, sentinels);
    Positions first(v.count);
    int64_t* o = first.grow(v.count);
    KernelBlocks blocks;
    // widen_element needs the same sentinels flag as the build, or the looked-up value could
    // differ from the stored one.
    blocks.each(span.size(), [&](size_t i) { o[i] = int64_t(m.find(widen_element(span[i], sentinels))); });
    return first;
  });
}

// keys holds one hash per cell, and matching cells must have equal keys or the match is missed.
// Unequal cells may share a key, since values_match decides.
Result<Positions> index_exact_road(const CellList& cells, const std::vector<uint64_t>& keys, const CallContext& ctx) {
  const uint64_t n = cells.count();
  const MatchContext mc = call_match_context(ctx);
  SearchTable index{size_t(n)};
  KernelPolling polling(ctx.session.control, ctx.span);
  KernelBlocks blocks;
  Positions first(n);
  for (uint64_t i = 0; i < n; i++) {
    TRY(call_poll(ctx));
    // No room means the table's work was cut short; the outcome then carries the error out of the
    // road.
    if (!index.room_at(i, n, blocks)) TRY(polling.outcome());
    const Item c = cells.at(i);
    int64_t found = int64_t(i);
    CandidateIter it(index, keys[i]);
    while (std::optional<uint64_t> r = it.next()) {
      // Stopping at the first hit is right only while a cell can match no more than one head. The
      // bucket roads, where tolerance lets it match several, go on to look for the lowest.
      if (TRY(values_match(cells.at(*r), c, mc))) {
        found = int64_t(*r);
        break;
      }
    }
    // Added after its own lookup, so a cell never meets itself as a candidate, and only if it
    // heads a class.
    if (found == int64_t(i)) index.add(keys[i], i);
    first.push_back(found);
  }
  return first;
}

// The chains of the bucket roads hold representatives only, as the linear
// road's list does; a cell identical to one of them matches it without a test.
Result<Positions> index_bucket_road_cells(const CellList& cells, const std::vector<double>& numbers,
                                          const CallContext& ctx) {
  const uint64_t n = cells.count();
  const MatchContext mc = call_match_context(ctx);
  // Each cell is built once up front, because a head may be compared with many later cells.
  std::vector<Item> items;
  items.reserve(size_t(n));
  for (uint64_t i = 0; i < n; i++) {
    if (i % POLL_BLOCK_ITEMS == 0) TRY(call_poll(ctx));
    items.push_back(cells.at(i));
  }
  SearchTable index{size_t(n)};
  KernelPolling polling(ctx.session.control, ctx.span);
  KernelBlocks blocks;
  Positions first(n);
  for (uint64_t i = 0; i < n; i++) {
    TRY(call_poll(ctx));
    if (!index.room_at(i, n, blocks)) TRY(polling.outcome());
    const BucketKey k = bucket_keys(numbers[i]);
    uint64_t best = i;
    // A head is filed under its key alone but sought under the key and its neighbour, so that
    // tolerant partners on either side of a bucket's edge still meet.
    CandidateIter it(index, k.key, k.neighbour);
    while (std::optional<uint64_t> r = it.next()) {
      // Candidates need not come in order, and a later one cannot improve the answer. For cell 9
      // with candidates 5, 2, 7 that all match, best goes to 5, then 2, and 7 is skipped untested.
      if (*r >= best) continue;
      const Item& c = items[size_t(*r)];
      if (items_equal(c, items[size_t(i)]) || TRY(values_match(c, items[size_t(i)], mc))) best = *r;
    }
    if (best == i) index.add(k.key, i);
    first.push_back(int64_t(best));
  }
  return first;
}

Result<Positions> index_bucket_road_numbers(const RealSide& side, const CallContext& ctx) {
  const size_t n = side.values.size();
  const MatchContext mc = call_match_context(ctx);
  // In a float store each cell is a float, which spares the two is_float tests per pair.
  const bool floats = side.view.kind == StorageKind::Float;
  SearchTable index{n};
  KernelPolling polling(ctx.session.control, ctx.span);
  KernelBlocks blocks;
  Positions first(n);
  for (size_t i = 0; i < n; i++) {
    TRY(call_poll(ctx));
    if (!index.room_at(i, n, blocks)) TRY(polling.outcome());
    const double x = side.values[i];
    const BucketKey k = bucket_keys(x);
    uint64_t best = i;
    CandidateIter it(index, k.key, k.neighbour);
    while (std::optional<uint64_t> r = it.next()) {
      if (*r >= best) continue;
      const size_t c = size_t(*r);
      // Floats by the tolerant test; any other pair by the match, so that
      // exact integers beyond a float's precision stay apart.
      bool hit;
      // The integers 2^53 and 2^53 + 1 both round to the double 9007199254740992 and so share a
      // bucket; same_real compares them exactly and values_match then has the say, not the rounded
      // values.
      if (same_real(side, c, i)) hit = true;
      else if (floats || (side.is_float(c) && side.is_float(i))) hit = tolerant_float_equal(side.values[c], x);
      else hit = TRY(values_match(side.cells->at(c), side.cells->at(i), mc));
      if (hit) best = c;
    }
    if (best == i) index.add(k.key, i);
    first.push_back(int64_t(best));
  }
  return first;
}

Result<Positions> index_of_cells(const CellList& cells, const CallContext& ctx) {
  if (cells.blocks) return index_blocks_road(cells, ctx);
  const uint64_t n = cells.count();
  const bool whole_array = cells.value && cells.value->is(Tag::Array);
  // Short lists are not worth a table, and a value that is not an array has no store for the roads
  // below to read. Past this line a non-null cells.value is an array.
  if (n <= 15 || (cells.value && !whole_array)) return index_linear_road(cells, ctx);
  TypedView room;
  if (const TypedView* v = typed_whole(cells, room)) {
    KernelPolling polling(ctx.session.control, ctx.span);
    Positions first = std::move(*index_typed_road(*v));
    // Tested before the positions are returned, since a stopped kernel leaves them incomplete.
    TRY(polling.outcome());
    return first;
  }
  if (whole_array) {
    KernelPolling polling(ctx.session.control, ctx.span);
    if (std::optional<TextList> texts = text_list(*cells.value)) {
      // The empty positions for a stopped list are a placeholder: the outcome on the next line
      // returns the error in their place.
      Positions first = texts->stopped ? Positions() : text_first_positions(*texts);
      TRY(polling.outcome());
      return first;
    }
  }
  if (whole_array && value_typed_view(*cells.value).kind == StorageKind::Float) {
    const std::span<const double> xs = value_typed_view(*cells.value).span<double>();
    KernelPolling polling(ctx.session.control, ctx.span);
    const std::optional<FirstIndexMap> whole = whole_floats_first_map(xs);
    // whole is none both when a value is not whole and when told to stop. The outcome must come
    // first, or a stop would be taken for the former and start the float road.
    TRY(polling.outcome());
    if (!whole) return float_first_positions(*cells.value, xs, ctx);
    Positions first = whole_first_positions(xs, *whole);
    TRY(polling.outcome());
    return first;
  }
  if (whole_array && value_typed_view(*cells.value).kind == StorageKind::Complex)
    return complex_first_positions(value_typed_view(*cells.value).span<Complex>(), ctx);
  // Keys and numbers read with looks: told to stop, none, and the error.
  std::optional<std::vector<uint64_t>> keys;
  {
    KernelPolling polling(ctx.session.control, ctx.span);
    keys = cell_hashes(cells, 0, n, draw_hash_seed());
    // Missing keys can also mean a stop, so this has to precede the choice of road; the same holds
    // for the numbers below.
    TRY(polling.outcome());
  }
  if (keys) return index_exact_road(cells, *keys, ctx);
  if (cells.value) {
    // Only a store of single numbers gives a RealSide; a mixed store with anything else in it goes
    // on to the leading numbers.
    const StorageKind k = value_typed_view(*cells.value).kind;
    if (k == StorageKind::Float || k == StorageKind::Mixed)
      if (std::optional<RealSide> side = real_side(cells)) return index_bucket_road_numbers(*side, ctx);
  }
  std::optional<std::vector<double>> numbers;
  {
    KernelPolling polling(ctx.session.control, ctx.span);
    numbers = cell_numbers(cells);
    TRY(polling.outcome());
  }
  if (numbers) return index_bucket_road_cells(cells, *numbers, ctx);
  // The last resort needs no keys or numbers, at the cost of comparing each cell with up to all
  // the heads before it.
  return index_linear_road(cells, ctx);
}

// ---------------------------------------------------------------------------
// Unique mask and key groups

Buf<uint8_t> mask_from_first_indices(const Positions& first) {
  Buf<uint8_t> mask(first.size());
  for (size_t i = 0; i < first.size(); i++) mask.push_back(first[i] == int64_t(i));
  return mask;
}

namespace {

// The direct first-position map of a typed view, none where its range is too wide.
std::optional<FirstIndexMap> typed_direct_map(const TypedView& v) {
  const bool sentinels = v.kind == StorageKind::I64Sentinel;
  // The result is an optional within an optional: the outer is none for an unsuited kind, the
  // inner for too wide a range. value_or folds both into one none.
  return with_map_span(v, [&](auto span) -> std::optional<FirstIndexMap> {
    uint64_t range;
    // An empty span has no least or greatest value, so the range 0 to 0 stands in for it.
    const auto [lo, hi] = span.empty() ? std::pair<int64_t, int64_t>{0, 0} : widened_range(span, sentinels);
    if (!direct_range(lo, hi, span.size(), &range)) return std::nullopt;
    return FirstIndexMap::build_in(span, sentinels, lo, hi);
  }).value_or(std::nullopt);
}

// The unique cells of n by a direct map: the positions where its held
// entries are at most one in 16 of the cells (the table then has at most
// 2n + 1 entries to read), put in order by a bit a cell, else the mask.
UniqueCells unique_of_map(size_t n, const FirstIndexMap& m) {
  UniqueCells u;
  size_t held = 0;
  m.for_each_held([&](uint64_t) { held++; });
  // With n = 100 the positions are given for up to 6 held entries; from 7 on, the mask.
  if (held <= n / 16) {
    std::vector<uint64_t> bits((n + 63) / 64, 0);
    // The map's entries do not come by position, so each sets a bit instead: position 70 sets bit
    // 6 of word 1, read back below as 64 * 1 + 6.
    m.for_each_held([&](uint64_t p) { bits[size_t(p >> 6)] |= uint64_t(1) << (p & 63); });
    Positions at(held);
    // b &= b - 1 clears the lowest set bit, so each word gives its positions in ascending order.
    for (size_t w = 0; w < bits.size(); w++)
      for (uint64_t b = bits[w]; b != 0; b &= b - 1) at.push_back(int64_t(64 * w + size_t(std::countr_zero(b))));
    u.positions = std::move(at);
    return u;
  }
  u.mask = whole_unique_mask(n, m);
  return u;
}

}  // namespace

std::optional<Buf<uint8_t>> unique_mask_typed(const TypedView& v) {
  const bool sentinels = v.kind == StorageKind::I64Sentinel;
  return with_map_span(v, [&](auto span) {
    uint64_t range;
    const auto [lo, hi] = span.empty() ? std::pair<int64_t, int64_t>{0, 0} : widened_range(span, sentinels);
    if (!direct_range(lo, hi, span.size(), &range)) {
      // Too wide a range for a table: a set of the values seen, each
      // value's first sighting in one pass.
      HashMap64<KeysOnly> seen(span.size());
      // The mask starts unwritten, and a break below leaves its tail so. The caller must test its
      // polling before reading it.
      Buf<uint8_t> mask = unwritten_buf<uint8_t>(v.count);
      uint8_t* o = mask.data();
      constexpr size_t AHEAD = 16;
      KernelBlocks blocks;
      for (size_t first = 0; first < span.size(); first += POLL_BLOCK_ELEMENTS) {
        const size_t end = std::min<size_t>(span.size(), first + POLL_BLOCK_ELEMENTS);
        // Room for the whole block is made before its inserts, and a refusal ends the pass.
        if (!seen.make_room(end - first, blocks)) break;
        for (size_t p = first; p < end; p++) {
          // Prefetches the slot of the value 16 places on, across the block's end too; the test
          // keeps the read within the span.
          if (p + AHEAD < span.size()) seen.prefetch(uint64_t(widen_element(span[p + AHEAD], sentinels)));
          // emplace reports true only when the value was not yet in the set, so 5 9 5 writes 1 1
          // 0.
          o[p] = seen.emplace(uint64_t(widen_element(span[p], sentinels)), KeysOnly{}).second;
        }
        if (blocks.stop_after(end - first)) break;
      }
      return mask;
    }
    return whole_unique_mask(v.count, FirstIndexMap::build_in(span, sentinels, lo, hi));
  });
}

Result<Buf<uint8_t>> unique_mask_kernel(const CellList& cells, const CallContext& ctx) {
  TypedView room;
  if (const TypedView* v = typed_whole(cells, room)) {
    KernelPolling polling(ctx.session.control, ctx.span);
    Buf<uint8_t> mask = std::move(*unique_mask_typed(*v));
    TRY(polling.outcome());
    return mask;
  }
  // Whole floats of a small magnitude: the integers' mask.
  if (cells.value && cells.value->is(Tag::Array) && cells.count() >= 16 && !cells.value->as_array().store().is_mixed() &&
      value_typed_view(*cells.value).kind == StorageKind::Float) {
    KernelPolling polling(ctx.session.control, ctx.span);
    const std::span<const double> xs = value_typed_view(*cells.value).span<double>();
    std::optional<Buf<uint8_t>> mask;
    const std::optional<FirstIndexMap> whole = whole_floats_first_map(xs);
    // Without a map the mask stays none, and after the outcome has ruled out a stop the general
    // float mask takes over.
    if (whole) mask = whole_unique_mask(xs.size(), *whole);
    TRY(polling.outcome());
    if (mask) return std::move(*mask);
    return float_unique_mask(*cells.value, xs, ctx);
  }
  if (cells.value && cells.value->is(Tag::Array) && cells.count() >= 16 && !cells.value->as_array().store().is_mixed() &&
      value_typed_view(*cells.value).kind == StorageKind::Complex)
    return complex_unique_mask(value_typed_view(*cells.value).span<Complex>(), ctx);
  // Texts: the mask as the table fills, without the positions.
  if (!cells.blocks && cells.value && cells.value->is(Tag::Array) && cells.count() >= 16) {
    KernelPolling polling(ctx.session.control, ctx.span);
    if (std::optional<TextList> texts = text_list_unchecked(*cells.value)) {
      std::optional<Buf<uint8_t>> mask = texts->stopped ? Buf<uint8_t>() : text_unique_mask(*texts);
      TRY(polling.outcome());
      // A text list may still yield no mask; the cells then go through index_of_cells.
      if (mask) return std::move(*mask);
    }
  }
  const Positions first = TRY(index_of_cells(cells, ctx));
  return mask_from_first_indices(first);
}

// Fills either the positions or the mask of UniqueCells, so a caller has to check which it got.
// Positions come only from a direct map with few held entries.
Result<UniqueCells> unique_cells_kernel(const CellList& cells, const CallContext& ctx) {
  TypedView room;
  if (const TypedView* v = typed_whole(cells, room)) {
    KernelPolling polling(ctx.session.control, ctx.span);
    std::optional<FirstIndexMap> m = typed_direct_map(*v);
    TRY(polling.outcome());
    if (m) return unique_of_map(v->count, *m);
    UniqueCells u;
    // No direct map and no stop means the range is too wide, so this call takes its hash-set pass.
    u.mask = std::move(*unique_mask_typed(*v));
    TRY(polling.outcome());
    return u;
  }
  if (cells.value && cells.value->is(Tag::Array) && cells.count() >= 16 && !cells.value->as_array().store().is_mixed() &&
      value_typed_view(*cells.value).kind == StorageKind::Float) {
    KernelPolling polling(ctx.session.control, ctx.span);
    const std::span<const double> xs = value_typed_view(*cells.value).span<double>();
    std::optional<FirstIndexMap> m = whole_floats_first_map(xs);
    TRY(polling.outcome());
    // Only a direct map is walked for its held entries; any other map of whole floats still gives
    // the mask without a second look at the values.
    if (m && m->direct()) return unique_of_map(xs.size(), *m);
    UniqueCells u;
    if (m) u.mask = whole_unique_mask(xs.size(), *m);
    else u.mask = TRY(float_unique_mask(*cells.value, xs, ctx));
    return u;
  }
  UniqueCells u;
  u.mask = TRY(unique_mask_kernel(cells, ctx));
  return u;
}

// ---------------------------------------------------------------------------
// The search entry

Result<Positions> search_kernel(const CellList& table, const CellList& searched, const CallContext& ctx) {
  return cell_search(table, searched, ctx);
}

}  // namespace kavrel
