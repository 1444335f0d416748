/*
 * Finds, for each searched number, the first table position that matches it, or the table's length
 * when none does. real_side turns a list of cells into doubles plus a view of the original
 * storage, so exact integers stay reachable through exact_at where a double would round them.
 * tolerant_index scans a typed table once per searched value. float_bucket_search and
 * number_key_search instead index the table by bucket key, then test the candidates and keep the
 * lowest matching position.
 */
#include <cmath>

#include "call/context.hpp"
#include "number/match.hpp"
#include "number/compare.hpp"
#include "search/search.hpp"

namespace kavrel {

namespace {

// Compares by bit pattern: 0.0 and -0.0 differ, and a NaN equals another NaN with the same bits.
uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

}  // namespace

bool RealSide::is_float(size_t i) const noexcept {
  switch (view.kind) {
    case StorageKind::Float: return true;
    // A sentinel in integer storage stands for a float, so the kind is decided per element, not
    // per store.
    case StorageKind::I64Sentinel: return is_sentinel_value(view.as<int64_t>()[i]);
    case StorageKind::Mixed: return view.as<Item>()[i].is(Tag::Float);
    default: return false;
  }
}

bool same_real(const RealSide& a, size_t i, size_t j) noexcept {
  const bool fi = a.is_float(i), fj = a.is_float(j);
  if (fi && fj) return bits_of(a.values[i]) == bits_of(a.values[j]);
  // An exact number and a float are not the same here even at equal value, so a table holding 3
  // and 3.0 keeps both.
  return !fi && !fj && a.exact_at(i) == a.exact_at(j);
}

// Meaningful where is_float is false; for a sentinel it would give back the raw stored integer.
int64_t RealSide::exact_at(size_t i) const noexcept {
  switch (view.kind) {
    case StorageKind::Boolean:
    case StorageKind::U8: return view.as<uint8_t>()[i];
    case StorageKind::I16: return view.as<int16_t>()[i];
    case StorageKind::I32: return view.as<int32_t>()[i];
    case StorageKind::I64:
    case StorageKind::I64Sentinel: return view.as<int64_t>()[i];
    case StorageKind::Mixed: {
      const Item& it = view.as<Item>()[i];
      return it.is(Tag::Boolean) ? int64_t(it.as_bool()) : it.as_int();
    }
    default: return 0;
  }
}

std::optional<RealSide> real_side(const CellList& cells) {
  if (!cells.value) return std::nullopt;
  RealSide r;
  // The side borrows the list, so cells must outlive it.
  r.cells = &cells;
  r.view = value_typed_view(*cells.value);
  const TypedView& v = r.view;
  switch (v.kind) {
    case StorageKind::Float: r.values = v.span<double>(); return r;
    case StorageKind::Complex:
    case StorageKind::Character: return std::nullopt;
    case StorageKind::I64Sentinel:
      r.room.reserve(v.count);
      for (int64_t e : v.span<int64_t>()) r.room.push_back(is_sentinel_value(e) ? f64_of_sentinel(e) : double(e));
      break;
    case StorageKind::Mixed:
      r.room.reserve(v.count);
      for (const Item& it : v.span<Item>()) {
        std::optional<double> x = scalar_number_of(it);
        // One item without a scalar number rules out the whole side; no partial side is returned.
        if (!x) return std::nullopt;
        r.room.push_back(*x);
      }
      break;
    default:
      r.room.reserve(v.count);
      // The conversion may round: 9007199254740993 becomes 9007199254740992. Exact comparisons
      // therefore go through exact_at, not values.
      visit_view(v, [&](auto span, auto) {
        using E = typename decltype(span)::value_type;
        if constexpr (std::is_integral_v<E> && !std::is_same_v<E, char32_t>)
          for (E e : span) r.room.push_back(double(e));
      });
      break;
  }
  // Taken after the last push_back, since values refers to room's buffer.
  r.values = r.room;
  return r;
}

// Exact integers (and Booleans) among the searched compare exactly with an
// integer table; a float does when it is integral below 2^43, else through
// its tolerant interval.
template <class T>
Positions tolerant_index(std::span<const T> table, const RealSide& searched) {
  const size_t n_t = table.size();
  Positions out(searched.values.size());
  auto first_where = [&](auto&& hit) {
    // A miss leaves p at n_t, the position that means not found.
    size_t p = 0;
    while (p < n_t && !hit(table[p])) p++;
    return int64_t(p);
  };
  for (size_t i = 0; i < searched.values.size(); i++) {
    const double x = searched.values[i];
    if constexpr (std::is_same_v<T, double>) {
      // NaN fails the ordered comparisons of an interval, so it is paired with the first NaN in
      // the table before an interval is asked for.
      if (x != x) {
        out.push_back(first_where([](double g) { return g != g; }));
        continue;
      }
      const auto [lo, hi] = *float_tolerant_interval(x);
      out.push_back(first_where([&](double g) { return lo <= g && g <= hi; }));
    } else {
      if (!searched.is_float(i)) {
        const int64_t e = searched.exact_at(i);
        out.push_back(first_where([&](T g) { return int64_t(g) == e; }));
      } else if (std::fabs(x) < 8796093022208.0 && x == std::trunc(x)) {
        // The bound and the trunc test make this cast exact: 3.0 looks for the integer 3.
        const int64_t e = int64_t(x);
        out.push_back(first_where([&](T g) { return int64_t(g) == e; }));
      } else if (std::optional<std::pair<double, double>> range = float_tolerant_interval(x)) {
        const auto [lo, hi] = *range;
        out.push_back(first_where([&](T g) { return lo <= double(g) && double(g) <= hi; }));
      } else {
        out.push_back(int64_t(n_t));
      }
    }
  }
  return out;
}

// The template's body is in this source file, so other sources can link to just the element types
// instantiated here.
template Positions tolerant_index<uint8_t>(std::span<const uint8_t>, const RealSide&);
template Positions tolerant_index<int16_t>(std::span<const int16_t>, const RealSide&);
template Positions tolerant_index<int32_t>(std::span<const int32_t>, const RealSide&);
template Positions tolerant_index<int64_t>(std::span<const int64_t>, const RealSide&);
template Positions tolerant_index<double>(std::span<const double>, const RealSide&);

namespace {

// Two reals of the bucket roads alike: floats by the tolerant test, exact
// numbers (and an exact number with a float) by the match.
Result<bool> reals_match(const RealSide& a, size_t i, const RealSide& b, size_t j, const MatchContext& mc) {
  if (a.is_float(i) && b.is_float(j)) return tolerant_float_equal(a.values[i], b.values[j]);
  // The match gets the original cells rather than the doubles, so a large integer keeps its low
  // digits.
  return values_match(a.cells->at(i), b.cells->at(j), mc);
}

}  // namespace

Result<Positions> float_bucket_search(const RealSide& table, const RealSide& searched, const CallContext& ctx) {
  const size_t n_t = table.values.size(), n_s = searched.values.size();
  SearchTable index{n_t};
  KernelPolling polling(ctx.session.control, ctx.span);
  KernelBlocks blocks;
  for (size_t i = 0; i < n_t; i++) {
    if ((i & (POLL_BLOCK_ITEMS - 1)) == 0) TRY(call_poll(ctx));
    if (!index.room_at(i, n_t, blocks)) TRY(polling.outcome());
    const uint64_t key = bucket_keys(table.values[i]).key;
    // Only a bitwise or exact repeat is dropped, not a tolerant one, because tolerant equality is
    // not transitive: with table values a and b close to each other, a searched x may match b and
    // not a, and the answer 1 would be lost if b had been dropped. The first of identical values
    // stays, so the lowest position survives.
    CandidateIter it(index, key);
    bool duplicate = false;
    while (std::optional<uint64_t> c = it.next())
      if ((duplicate = same_real(table, size_t(*c), i))) break;
    if (!duplicate) index.add(key, i);
  }
  const MatchContext mc = call_match_context(ctx);
  const bool floats = table.view.kind == StorageKind::Float && searched.view.kind == StorageKind::Float;
  Positions out(n_s);
  for (size_t j = 0; j < n_s; j++) {
    TRY(call_poll(ctx));
    const double x = searched.values[j];
    const BucketKey k = bucket_keys(x);
    // best is both the answer so far and a bound: if candidates 7, 2 and 5 all match, 7 gives way
    // to 2 and 5 is skipped untested. Candidates may therefore come in any order.
    uint64_t best = n_t;
    // The table was indexed under one key per value, so the search probes the neighbouring bucket
    // too, where a tolerantly equal value may lie.
    CandidateIter it(index, k.key, k.neighbour);
    while (std::optional<uint64_t> c = it.next()) {
      if (*c >= best) continue;
      const bool hit = floats ? tolerant_float_equal(table.values[size_t(*c)], x)
                              : TRY(reals_match(table, size_t(*c), searched, j, mc));
      if (hit) best = *c;
    }
    out.push_back(int64_t(best));
  }
  return out;
}

Result<Positions> number_key_search(const std::vector<double>& tn, const std::vector<double>& sn,
                                    const CellList& table, const CellList& searched, const CallContext& ctx) {
  const size_t n_t = tn.size(), n_s = sn.size();
  std::vector<Item> cells;
  // Each table cell is fetched once here, since the build and the search may compare it many
  // times.
  cells.reserve(n_t);
  for (size_t i = 0; i < n_t; i++) {
    if (i % POLL_BLOCK_ITEMS == 0) TRY(call_poll(ctx));
    cells.push_back(table.at(i));
  }
  SearchTable index{n_t};
  KernelPolling polling(ctx.session.control, ctx.span);
  KernelBlocks blocks;
  for (size_t i = 0; i < n_t; i++) {
    if ((i & (POLL_BLOCK_ITEMS - 1)) == 0) TRY(call_poll(ctx));
    if (!index.room_at(i, n_t, blocks)) TRY(polling.outcome());
    // tn and sn only choose buckets; items_equal and values_match decide on the cells themselves.
    // Both vectors must run parallel to their cell lists.
    const uint64_t key = bucket_keys(tn[i]).key;
    CandidateIter it(index, key);
    bool duplicate = false;
    while (std::optional<uint64_t> c = it.next())
      if ((duplicate = items_equal(cells[size_t(*c)], cells[i]))) break;
    if (!duplicate) index.add(key, i);
  }
  const MatchContext mc = call_match_context(ctx);
  Positions out(n_s);
  for (size_t j = 0; j < n_s; j++) {
    TRY(call_poll(ctx));
    const Item q = searched.at(j);
    const BucketKey k = bucket_keys(sn[j]);
    uint64_t best = n_t;
    CandidateIter it(index, k.key, k.neighbour);
    while (std::optional<uint64_t> c = it.next())
      if (*c < best && TRY(values_match(cells[size_t(*c)], q, mc))) best = *c;
    out.push_back(int64_t(best));
  }
  return out;
}

}  // namespace kavrel
