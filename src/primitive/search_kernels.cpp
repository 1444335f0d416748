/*
 * Finds a pattern at each place of an array, and orders an array's major cells. Find works out the
 * pattern's offsets once, chooses one way to compare elements for the whole run, then tries each
 * place in ravel order. Grade takes a typed sort where one applies, and otherwise builds the cells
 * and sorts their positions by comparing values. The long loops poll as they go, so that a call
 * can be stopped.
 */
#include "primitive/search_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "number/match.hpp"
#include "array/cells.hpp"
#include "array/match.hpp"
#include "call/context.hpp"
#include "number/compare.hpp"
#include "primitive/order.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

// Counted in find's units of work, which are places visited plus elements compared.
constexpr size_t POLL_EVERY = 4096;

}  // namespace

// ---------------------------------------------------------------------------
// Find

namespace {

// Whether the elements at pattern position i and y position j are alike, for
// one pair of typed views; none when the pair needs items.
struct ElementPair {
  TypedView p, y;
  enum Kind : uint8_t { Booleans, Characters, Integers, Floats, Items } kind;
};

// The kind starts as Items and changes only when both sides suit one typed comparison. An integer
// pattern in a float array therefore stays with the general match.
ElementPair element_pair(const Item& pattern, const Item& y) {
  ElementPair e{value_typed_view(pattern), value_typed_view(y), ElementPair::Items};
  const StorageKind a = e.p.kind, b = e.y.kind;
  // A sentinel store's codes are infinities and NaN (its two NaN codes one
  // value): it takes the match.
  auto integer = [](StorageKind k) { return kind_is_integer(k) && k != StorageKind::I64Sentinel; };
  if (a == StorageKind::Boolean && b == StorageKind::Boolean) e.kind = ElementPair::Booleans;
  else if (a == StorageKind::Character && b == StorageKind::Character) e.kind = ElementPair::Characters;
  else if (integer(a) && integer(b)) e.kind = ElementPair::Integers;
  else if (a == StorageKind::Float && b == StorageKind::Float) e.kind = ElementPair::Floats;
  return e;
}

// Widening to 64 bits lets stores of different widths be compared. The default reads 64-bit
// elements, so only the integer kinds may come here.
int64_t integer_at(const TypedView& v, size_t i) {
  switch (v.kind) {
    case StorageKind::U8: return v.as<uint8_t>()[i];
    case StorageKind::I16: return v.as<int16_t>()[i];
    case StorageKind::I32: return v.as<int32_t>()[i];
    default: return v.as<int64_t>()[i];
  }
}

Result<bool> elements_alike(const ElementPair& e, const Item& pattern, const Item& y, size_t i, size_t j,
                            const MatchContext& mc) {
  switch (e.kind) {
    case ElementPair::Booleans: return e.p.as<uint8_t>()[i] == e.y.as<uint8_t>()[j];
    case ElementPair::Characters: return e.p.as<char32_t>()[i] == e.y.as<char32_t>()[j];
    case ElementPair::Integers: return integer_at(e.p, i) == integer_at(e.y, j);
    case ElementPair::Floats: {
      const double a = e.p.as<double>()[i], b = e.y.as<double>()[j];
      // Two NaNs count as alike, which a plain comparison would deny.
      return (std::isnan(a) && std::isnan(b)) || tolerantly_equal_f64(a, b);
    }
    case ElementPair::Items: break;
  }
  return values_match(value_ravel_item(pattern, i), value_ravel_item(y, j), mc);
}

}  // namespace

Result<Buf<uint8_t>> find_kernel(const Item& pattern, const Item& y, const CallContext& ctx) {
  const auto ydims = value_dims(y);
  const size_t ry = ydims.size(), rx = value_rank(pattern), count = value_count(y);
  Buf<uint8_t> out(count);
  for (size_t i = 0; i < count; i++) out.push_back(0);
  // A pattern of higher rank than y occurs nowhere, so the mask stays all 0.
  if (rx > ry) return out;
  // Leading axes of length 1 bring the pattern to y's rank: a pattern of length 3 in a matrix is
  // treated as 1 by 3.
  std::vector<uint64_t> p(ry - rx, 1);
  for (uint64_t d : value_dims(pattern)) p.push_back(d);
  const std::vector<uint64_t> strides = row_major_strides(ydims);
  // The offset in y of each pattern element, in ravel order.
  const size_t pn = value_count(pattern);
  std::vector<uint64_t> offsets(pn, 0);
  for (size_t e = 0; e < pn; e++) {
    uint64_t rest = e, off = 0;
    for (size_t a = ry; a-- > 0;) {
      // The element's number is split into coordinates, last axis first. For a 2 by 2 pattern in a
      // 3 by 4 array, element 3 has coordinates 1 1 and offset 4 + 1 = 5. An empty pattern never
      // gets here, so no division by 0 arises.
      off += (rest % p[a]) * strides[a];
      rest /= p[a];
    }
    offsets[e] = off;
  }
  const ElementPair pair = element_pair(pattern, y);
  const MatchContext mc = call_match_context(ctx);
  std::vector<uint64_t> coord(ry, 0);
  // A place costs the elements compared there: a long pattern looks as
  // often as that many places of a short one would.
  uint64_t work = 0;
  for (size_t i = 0; i < count; i++) {
    if (work >= POLL_EVERY) {
      TRY(call_poll_work(ctx, work));
      work = 0;
    }
    // A place where the pattern does not fit counts too, so the polling goes on through long
    // stretches of them.
    work++;
    bool fits = true;
    // The coordinate is below its dimension, so the subtraction cannot wrap. With length 5 and a
    // pattern of 3, place 2 fits and place 3 leaves only 2.
    for (size_t a = 0; a < ry && fits; a++) fits = ydims[a] - coord[a] >= p[a];
    if (fits) {
      bool all = true;
      size_t e = 0;
      // An empty pattern compares nothing and leaves a 1 at each place where it fits.
      for (; e < pn && all; e++) all = TRY(elements_alike(pair, pattern, y, e, i + offsets[e], mc));
      work += e;
      out[i] = all;
    }
    // The coordinates step along with i, carrying from the last axis: in a 3 by 4 array, 0 3 is
    // followed by 1 0.
    for (size_t a = ry; a-- > 0;) {
      if (++coord[a] < ydims[a]) break;
      coord[a] = 0;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Grade

Result<Permutation> grade_kernel(const Item& y, uint64_t l, bool down, const CallContext& ctx) {
  // The elements in each of the l cells: 12 elements in 3 cells give 4. With no cells the division
  // is skipped.
  const uint64_t h = l == 0 ? 0 : value_count(y) / l;
  // An empty result means the typed sort does not take this store or shape, and the comparing sort
  // takes over.
  if (auto typed = grade_cells_typed(value_typed_view(y), l, h, down)) return std::move(*typed);
  return general_grade(y, l, down, ctx);
}

namespace {

// The cells a grade compares: a vector's items themselves (so that a rank-0
// array orders as the scalar it holds), else the major cells, built.
Result<std::vector<Item>> grade_cells_of(const Item& y, const CallContext& ctx) {
  const size_t rank = value_rank(y);
  if (rank == 1) {
    const uint64_t n = value_count(y);
    std::vector<Item> items;
    items.reserve(size_t(n));
    for (uint64_t i = 0; i < n; i++) {
      if (i % POLL_BLOCK_ELEMENTS == 0) TRY(call_poll(ctx));
      items.push_back(value_ravel_item(y, size_t(i)));
    }
    return items;
  }
  // This needs a rank of at least 1, since rank - 1 would wrap at 0.
  KindResult<CellView> view = value_frame_count(y, rank - 1);
  if (!view) return call_error(ctx, view.error(), "invalid grade cells");
  std::vector<Item> cells;
  cells.reserve(size_t(view->frame_count));
  for (uint64_t p = 0; p < view->frame_count; p++) {
    if (p % POLL_BLOCK_ITEMS == 0) TRY(call_poll(ctx));
    KindResult<Item> c = item_in_array_at(*view, p);
    if (!c) return call_error(ctx, c.error(), "invalid grade cells");
    cells.push_back(std::move(*c));
  }
  return cells;
}

}  // namespace

Result<Permutation> general_grade(const Item& y, uint64_t l, bool down, const CallContext& ctx) {
  const std::vector<Item> cells = TRY(grade_cells_of(y, ctx));
  // The positions index the cells built above, so l must not exceed their number.
  std::vector<uint64_t> perm = identity_permutation(l);
  bool unordered = false;
  std::optional<EvalError> stopped;
  // Descending order changes the test and does not reverse the result, so equal cells keep their
  // order: 3 5 3 graded down gives 1 0 2.
  const Ordering before = down ? Ordering::Greater : Ordering::Less;
  stable_sort_positions(perm, [&](uint64_t p, uint64_t q) {
    // A comparison cannot return an error, so the failure is noted outside and each later call
    // answers false at once. The order reached is then discarded.
    if (unordered || stopped) return false;
    if (Result<void> r = call_poll(ctx); !r) {
      stopped = std::move(r.error());
      return false;
    }
    const Ordering o = compare_values(cells[size_t(p)], cells[size_t(q)]);
    if (o == Ordering::Unordered) unordered = true;
    return o == before;
  });
  if (stopped) return std::unexpected(std::move(*stopped));
  if (unordered) return call_error(ctx, ErrorCode::Domain, "functions have no ordering");
  Permutation out(perm.size());
  for (uint64_t p : perm) out.push_back(int64_t(p));
  return out;
}

// The range excludes end, and first equal to end gives an empty list. The first cell that fails
// ends the call with its error, and the cells made so far are dropped.
KindResult<std::vector<Item>> value_cells_collect(const CellView& view, uint64_t first, uint64_t end) {
  KV_CHECK(first <= end && end <= view.frame_count, "cell range outside the frame");
  std::vector<Item> out;
  out.reserve(size_t(end - first));
  for (uint64_t p = first; p < end; p++) out.push_back(TRY(item_in_array_at(view, p)));
  return out;
}

}  // namespace kavrel
