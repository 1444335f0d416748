#include "primitive/search_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "array/match.hpp"
#include "array/readers.hpp"
#include "eval/session.hpp"
#include "number/compare.hpp"
#include "primitive/order.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

constexpr size_t POLL_EVERY = 4096;

Result<void> poll(const CallContext& ctx) { return ctx.session.control.check_interrupt(ctx.span); }

// The element families whose typed searches need no item: exact integers
// (Booleans among them), reals that compare as floats (floats, and the
// integers and infinities of a sentinel store), and characters.
enum class Family : uint8_t { Integer, Float, Character, Other };

Family family_of(StorageKind k) {
  switch (k) {
    case StorageKind::U8:
    case StorageKind::I16:
    case StorageKind::I32:
    case StorageKind::I64:
    case StorageKind::Boolean: return Family::Integer;
    case StorageKind::Float:
    case StorageKind::I64Sentinel: return Family::Float;
    case StorageKind::Character: return Family::Character;
    default: return Family::Other;
  }
}

template <class T, class F>
void read_as(const TypedView& v, F&& f) {
  visit_view(v, [&](auto span, auto) {
    using E = typename decltype(span)::element_type;
    if constexpr (std::is_convertible_v<E, T> && !std::is_same_v<std::remove_cv_t<E>, Item> &&
                  !std::is_same_v<std::remove_cv_t<E>, Complex>)
      for (size_t i = 0; i < span.size(); i++) f(i, T(span[i]));
  });
}

// Exact values: the first position of each, then one look-up per query.
template <class T, class Hash = std::hash<T>>
Result<Buf<int64_t>> search_exact(std::span<const T> a, std::span<const T> b, const CallContext& ctx) {
  std::unordered_map<T, int64_t, Hash> first;
  first.reserve(a.size());
  for (size_t i = 0; i < a.size(); i++) first.emplace(a[i], int64_t(i));
  Buf<int64_t> out(b.size());
  const int64_t n = int64_t(a.size());
  for (size_t j = 0; j < b.size(); j++) {
    if (j % POLL_EVERY == 0) TRY(poll(ctx));
    auto f = first.find(b[j]);
    out.push_back(f == first.end() ? n : f->second);
  }
  return out;
}

// The view's elements as T: the view itself when its kind stores T, else copied.
template <class T>
std::span<const T> elements_as(const TypedView& v, std::vector<T>& room) {
  constexpr StorageKind own = std::is_same_v<T, char32_t> ? StorageKind::Character : StorageKind::I64;
  if (v.kind == own) return v.span<T>();
  room.reserve(v.count);
  read_as<T>(v, [&](size_t, T x) { room.push_back(x); });
  return room;
}

// An integer of a store, told apart from the infinities and NaN that the
// extremes of a sentinel store stand for (any NaN like any other).
struct ExactInteger {
  int64_t value;
  uint8_t sentinel;  // 0: an integer; 1 NaN, 2 +∞, 3 −∞
  bool operator==(const ExactInteger&) const = default;
};
struct ExactIntegerHash {
  size_t operator()(const ExactInteger& e) const noexcept { return std::hash<int64_t>()(e.value) ^ e.sentinel; }
};

std::vector<ExactInteger> exact_integers(const TypedView& v) {
  std::vector<ExactInteger> out;
  out.reserve(v.count);
  if (v.kind == StorageKind::I64Sentinel) {
    for (int64_t e : v.span<int64_t>()) {
      if (!is_sentinel_value(e)) out.push_back({e, 0});
      else out.push_back({0, uint8_t(e == I64_MAX ? 2 : e == I64_MIN ? 3 : 1)});
    }
  } else {
    read_as<int64_t>(v, [&](size_t, int64_t x) { out.push_back({x, 0}); });
  }
  return out;
}

// Floats: the distinct values of the searched side in order, each with its
// first position; a query's matches are the values within its tolerant
// interval, and the answer the least of their positions. NaN matches NaN.
Result<Buf<int64_t>> search_floats(std::span<const double> a, std::span<const double> b, const CallContext& ctx) {
  const double* xs = a.data();
  const int64_t n = int64_t(a.size());
  std::vector<uint64_t> order;
  order.reserve(a.size());
  int64_t first_nan = n;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::isnan(xs[i])) first_nan = std::min(first_nan, int64_t(i));
    else order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](uint64_t p, uint64_t q) { return xs[p] < xs[q]; });
  std::vector<double> values;
  std::vector<int64_t> firsts;
  for (uint64_t p : order) {
    if (values.empty() || values.back() != xs[p]) {
      values.push_back(xs[p]);
      firsts.push_back(int64_t(p));
    }
  }
  const double* qs = b.data();
  Buf<int64_t> out(b.size());
  for (size_t j = 0; j < b.size(); j++) {
    if (j % POLL_EVERY == 0) TRY(poll(ctx));
    const std::optional<std::pair<double, double>> range = float_tolerant_interval(qs[j]);
    if (!range) {
      out.push_back(first_nan);
      continue;
    }
    auto lo = std::lower_bound(values.begin(), values.end(), range->first);
    auto hi = std::upper_bound(lo, values.end(), range->second);
    int64_t best = n;
    for (auto it = lo; it != hi; ++it) best = std::min(best, firsts[size_t(it - values.begin())]);
    out.push_back(best);
  }
  return out;
}

// A real view as floats, the way the match compares an integer with a float:
// a float view itself, any other converted into `room`.
std::span<const double> as_floats(const TypedView& v, std::vector<double>& room) {
  if (v.kind == StorageKind::Float) return v.span<double>();
  room.reserve(v.count);
  if (v.kind == StorageKind::I64Sentinel) {
    for (int64_t e : v.span<int64_t>()) room.push_back(is_sentinel_value(e) ? f64_of_sentinel(e) : double(e));
  } else {
    read_as<double>(v, [&](size_t, double x) { room.push_back(x); });
  }
  return room;
}

// The typed searches of two values whose items are the cells; none when the
// pair of element families has none.
std::optional<Result<Buf<int64_t>>> search_typed(const Item& searched, const Item& query, const CallContext& ctx) {
  const TypedView a = value_typed_view(searched), b = value_typed_view(query);
  const Family fa = family_of(a.kind), fb = family_of(b.kind);
  if (fa == Family::Character && fb == Family::Character) {
    std::vector<char32_t> ra, rb;
    return search_exact<char32_t>(elements_as(a, ra), elements_as(b, rb), ctx);
  }
  const auto real = [](Family f) { return f == Family::Integer || f == Family::Float; };
  if (!real(fa) || !real(fb)) return std::nullopt;
  // Integers against integers stay exact, whatever their size; only a float
  // side makes the comparison tolerant.
  if (a.kind != StorageKind::Float && b.kind != StorageKind::Float) {
    if (fa == Family::Integer && fb == Family::Integer) {
      std::vector<int64_t> ra, rb;
      return search_exact<int64_t>(elements_as(a, ra), elements_as(b, rb), ctx);
    }
    const std::vector<ExactInteger> ra = exact_integers(a), rb = exact_integers(b);
    return search_exact<ExactInteger, ExactIntegerHash>(ra, rb, ctx);
  }
  std::vector<double> ra, rb;
  return search_floats(as_floats(a, ra), as_floats(b, rb), ctx);
}

std::vector<Item> cells_list(const SearchCells& c) {
  if (!c.value) return c.cells;
  return value_ravel_items(*c.value);
}

}  // namespace

Result<Buf<int64_t>> search_kernel(const SearchCells& searched, const SearchCells& query, const CallContext& ctx) {
  if (searched.value && query.value)
    if (auto typed = search_typed(*searched.value, *query.value, ctx)) return std::move(*typed);
  const std::vector<Item> pool = cells_list(searched);
  const uint64_t n = pool.size(), m = query.count();
  const MatchContext mc = call_match_context(ctx);
  Buf<int64_t> out(m);
  for (uint64_t j = 0; j < m; j++) {
    TRY(poll(ctx));
    const Item q = query.at(j);
    int64_t found = int64_t(n);
    for (uint64_t g = 0; g < n; g++) {
      if (TRY(values_match(pool[size_t(g)], q, mc))) {
        found = int64_t(g);
        break;
      }
    }
    out.push_back(found);
  }
  return out;
}

Result<Buf<int64_t>> index_of_cells(const SearchCells& cells, const CallContext& ctx) {
  return search_kernel(cells, cells, ctx);
}

Result<Buf<uint8_t>> unique_mask_kernel(const SearchCells& cells, const CallContext& ctx) {
  const Buf<int64_t> first = TRY(index_of_cells(cells, ctx));
  Buf<uint8_t> mask(first.size());
  for (size_t j = 0; j < first.size(); j++) mask.push_back(first[j] == int64_t(j));
  return mask;
}

// ---------------------------------------------------------------------------
// Find

namespace {

// Whether the elements at pattern position i and y position j are alike, for
// one pair of typed views; none when the pair needs items.
struct ElementPair {
  TypedView p, y;
  enum Kind : uint8_t { Booleans, Characters, Integers, Floats, Items } kind;
};

ElementPair element_pair(const Item& pattern, const Item& y) {
  ElementPair e{value_typed_view(pattern), value_typed_view(y), ElementPair::Items};
  const StorageKind a = e.p.kind, b = e.y.kind;
  auto integer = [](StorageKind k) { return kind_is_integer(k); };
  if (a == StorageKind::Boolean && b == StorageKind::Boolean) e.kind = ElementPair::Booleans;
  else if (a == StorageKind::Character && b == StorageKind::Character) e.kind = ElementPair::Characters;
  else if (integer(a) && integer(b)) e.kind = ElementPair::Integers;
  else if (a == StorageKind::Float && b == StorageKind::Float) e.kind = ElementPair::Floats;
  return e;
}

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
  if (rx > ry) return out;
  std::vector<uint64_t> p(ry - rx, 1);
  for (uint64_t d : value_dims(pattern)) p.push_back(d);
  const std::vector<uint64_t> strides = row_major_strides(ydims);
  // The offset in y of each pattern element, in ravel order.
  const size_t pn = value_count(pattern);
  std::vector<uint64_t> offsets(pn, 0);
  for (size_t e = 0; e < pn; e++) {
    uint64_t rest = e, off = 0;
    for (size_t a = ry; a-- > 0;) {
      off += (rest % p[a]) * strides[a];
      rest /= p[a];
    }
    offsets[e] = off;
  }
  const ElementPair pair = element_pair(pattern, y);
  const MatchContext mc = call_match_context(ctx);
  std::vector<uint64_t> coord(ry, 0);
  for (size_t i = 0; i < count; i++) {
    if (i % POLL_EVERY == 0) TRY(poll(ctx));
    bool fits = true;
    for (size_t a = 0; a < ry && fits; a++) fits = ydims[a] - coord[a] >= p[a];
    if (fits) {
      bool all = true;
      for (size_t e = 0; e < pn && all; e++) all = TRY(elements_alike(pair, pattern, y, e, i + offsets[e], mc));
      out[i] = all;
    }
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
  const uint64_t h = l == 0 ? 0 : value_count(y) / l;
  if (auto typed = grade_cells_typed(value_typed_view(y), l, h, down)) return std::move(*typed);
  return general_grade(y, l, down, ctx);
}

Result<Permutation> general_grade(const Item& y, uint64_t l, bool down, const CallContext& ctx) {
  const size_t rank = value_rank(y);
  KindResult<CellView> view = value_frame_count(y, rank - 1);
  KindResult<std::vector<Item>> cells = view ? value_cells_collect(*view, 0, view->frame_count)
                                             : KindResult<std::vector<Item>>(std::unexpected(view.error()));
  if (!cells) return call_error(ctx, cells.error(), "invalid grade cells");
  std::vector<uint64_t> perm = identity_permutation(l);
  bool unordered = false;
  std::optional<EvalError> stopped;
  const Ordering before = down ? Ordering::Greater : Ordering::Less;
  stable_sort_positions(perm, [&](uint64_t p, uint64_t q) {
    if (unordered || stopped) return false;
    if (Result<void> r = poll(ctx); !r) {
      stopped = std::move(r.error());
      return false;
    }
    const Ordering o = compare_values((*cells)[size_t(p)], (*cells)[size_t(q)]);
    if (o == Ordering::Unordered) unordered = true;
    return o == before;
  });
  if (stopped) return std::unexpected(std::move(*stopped));
  if (unordered) return call_error(ctx, ErrorCode::Domain, "functions have no ordering");
  Permutation out(perm.size());
  for (uint64_t p : perm) out.push_back(int64_t(p));
  return out;
}

}  // namespace kavrel
