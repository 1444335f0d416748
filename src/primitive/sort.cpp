#include "primitive/sort.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "array/assemble.hpp"
#include "array/deferred.hpp"
#include "base/quick_roads.hpp"
#include "call/context.hpp"
#include "call/support.hpp"
#include "primitive/entries.hpp"
#include "primitive/order.hpp"
#include "primitive/search.hpp"
#include "search/search.hpp"
#include "search/texts.hpp"

namespace kavrel {

namespace {

// The rank and size checks of both forms of grade; the first dimension.
Result<uint64_t> graded_length(const Item& y, const CallContext& ctx) {
  if (value_rank(y) == 0) return call_error(ctx, ErrorCode::Rank, "grade needs arrays of rank at least one");
  const uint64_t l = value_dims(y)[0];
  if (l > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, "grade result is too large");
  return l;
}

Result<Item> grade_result(const Item& y, Permutation perm, const CallContext& ctx) {
  const uint64_t l = perm.size();
  return positions_result(y, Shape(Dims{l}), std::move(perm), l, ctx, "invalid grade result");
}

bool simple_characters(const Item& v) {
  if (!fill_item(v).is(Tag::Char)) return false;
  return value_typed_view(v).kind == StorageKind::Character;
}

// The collation key of each character of x: per axis, the last axis first,
// the least coordinate at which it occurs; absent characters take x's axis
// lengths, beyond every coordinate.
struct Collation {
  std::vector<uint64_t> absent;
  std::unordered_map<char32_t, std::vector<uint64_t>> keys;

  const std::vector<uint64_t>& of(char32_t c) const {
    auto f = keys.find(c);
    return f == keys.end() ? absent : f->second;
  }
};

Collation collation_of(const Item& x) {
  Collation c;
  const auto dims = value_dims(x);
  const size_t r = dims.size();
  for (size_t s = 0; s < r; s++) c.absent.push_back(dims[r - 1 - s]);
  const TypedView v = value_typed_view(x);
  const char32_t* chars = v.as<char32_t>();
  std::vector<uint64_t> coord(r, 0);  // slot s: the coordinate on axis r − 1 − s
  for (size_t i = 0; i < v.count; i++) {
    auto [it, fresh] = c.keys.try_emplace(chars[i], coord);
    if (!fresh)
      for (size_t s = 0; s < r; s++) it->second[s] = std::min(it->second[s], coord[s]);
    for (size_t s = 0; s < r; s++) {
      if (++coord[s] < dims[r - 1 - s]) break;
      coord[s] = 0;
    }
  }
  return c;
}

Result<Item> grade_by_collation(const Item& x, const Item& y, bool down, const CallContext& ctx) {
  TRY(graded_length(x, ctx));
  const uint64_t l = TRY(graded_length(y, ctx));
  if (!simple_characters(x) || !simple_characters(y))
    return call_error(ctx, ErrorCode::Domain, "dyadic grade needs simple character arrays");
  const Collation collation = collation_of(x);
  const auto ydims = value_dims(y);
  KindResult<uint64_t> cell = dims_product_checked(Dims(ydims.begin() + 1, ydims.end()));
  if (!cell) return call_error(ctx, cell.error(), "invalid grade cell shape");
  const TypedView v = value_typed_view(y);
  const char32_t* chars = v.as<char32_t>();
  std::vector<const std::vector<uint64_t>*> keys(v.count);
  for (size_t i = 0; i < v.count; i++) keys[i] = &collation.of(chars[i]);
  const size_t slots = collation.absent.size(), h = size_t(*cell);
  std::vector<uint64_t> perm = identity_permutation(l);
  std::optional<EvalError> stopped;
  stable_sort_positions(perm, [&](uint64_t p, uint64_t q) {
    if (stopped) return false;
    if (Result<void> r = call_poll(ctx); !r) {
      stopped = std::move(r.error());
      return false;
    }
    for (size_t s = 0; s < slots; s++)
      for (size_t e = 0; e < h; e++) {
        const uint64_t a = (*keys[p * h + e])[s], b = (*keys[q * h + e])[s];
        if (a != b) return down ? a > b : a < b;
      }
    return false;
  });
  if (stopped) return std::unexpected(std::move(*stopped));
  Permutation out(perm.size());
  for (uint64_t p : perm) out.push_back(int64_t(p));
  return grade_result(y, std::move(out), ctx);
}

std::optional<Storage> complex_grade_store(const TypedView& v, uint64_t l, uint64_t h, bool down);

// Below this many cells a grade is made at once: the sort it may save costs
// less than its view.
constexpr uint64_t GRADE_VIEW_FROM = 256;

// The grade of a vector of a typed store, made when first read: a selection
// of that vector by it sorts the vector instead.
class GradeView final : public DeferredElements {
 public:
  GradeView(Item y, uint64_t l, bool down) noexcept
      : DeferredElements(std::move(y), StorageKind(uint8_t(index_width_for_bound(l)))), l(l), down(down) {}
  const uint64_t l;
  const bool down;

 protected:
  std::optional<Storage> make(const Item& y, bool finish) const override {
    std::optional<KernelPolling::Paused> paused;
    if (finish) paused.emplace();
    const TypedView v = value_typed_view(y);
    std::optional<Storage> store =
        v.kind == StorageKind::Complex ? complex_grade_store(v, l, 1, down) : grade_store_typed(v, l, 1, down);
    KV_CHECK(store.has_value(), "a grade view of a store the drivers do not grade");
    // A driver told to stop gives up; its permutation is not one.
    if (KernelPolling::stop()) return std::nullopt;
    return store;
  }
};

// Whether the drivers grade and sort vectors of this kind. (A mixed store is
// asked first, by is_mixed: a packed list would make its items for a view.)
bool sorts_by_value(StorageKind k) { return k != StorageKind::Mixed; }

// Complex cells graded by the float driver as cells of their parts, which
// the total order compares in turn. An element whose imaginary part is zero
// is the float it reads as, and the float NaN and infinities stand beyond
// every complex number: where the store holds such an element, each part
// pair leads with its rank among those (−∞ first, then the rest, then +∞,
// then NaN). None for cells too long for the driver.
std::optional<Storage> complex_grade_store(const TypedView& v, uint64_t l, uint64_t h, bool down) {
  const Complex* z = v.as<Complex>();
  const auto beyond = [](Complex c) { return c.im == 0.0 && !std::isfinite(c.re); };
  if (!std::any_of(z, z + v.count, beyond)) {
    if (2 * h > TYPED_GRADE_CELL_LIMIT) return std::nullopt;
    return grade_store_typed(TypedView{StorageKind::Float, z, 2 * v.count}, l, 2 * h, down);
  }
  if (3 * h > TYPED_GRADE_CELL_LIMIT) return std::nullopt;
  Buf<double> ranked(3 * v.count);
  for (size_t i = 0; i < v.count; i++) {
    const Complex c = z[i];
    const double rank = !beyond(c) ? 1 : c.re != c.re ? 3 : c.re > 0 ? 2 : 0;
    ranked.push_back(rank);
    ranked.push_back(c.re);
    ranked.push_back(c.im);
  }
  return grade_store_typed(TypedView{StorageKind::Float, ranked.data(), ranked.size()}, l, 3 * h, down);
}

Result<Item> grade(const MaybeLeft& x, const Item& y, bool down, const CallContext& ctx) {
  if (x) return grade_by_collation(*x, y, down, ctx);
  const uint64_t l = TRY(graded_length(y, ctx));
  if (l >= GRADE_VIEW_FROM && value_rank(y) == 1 && !y.as_array().axis_info() &&
      !y.as_array().store().is_mixed() && sorts_by_value(value_typed_view(y).kind) && quick_roads_on())
    return call_result(array_try_new(Dims{l}, Storage::deferred(size_t(l), std::make_unique<GradeView>(y, l, down))),
                       ctx, "invalid grade result");
  // Without keys to name the positions, typed drivers write the result at its own width.
  const AxisInfo* info = y.is(Tag::Array) ? y.as_array().axis_info() : nullptr;
  KernelPolling polling(ctx.session.control, ctx.span);
  // Texts are read where they lie, a packed list's without its items.
  if (value_rank(y) == 1)
    if (std::optional<TextList> texts = text_list(y)) {
      Permutation perm = texts->stopped ? Permutation() : text_grade(*texts, down);
      TRY(polling.outcome());
      return grade_result(y, std::move(perm), ctx);
    }
  if (!(info && !info->keys.empty() && info->keys[0])) {
    const uint64_t h = l == 0 ? 0 : value_count(y) / l;
    const TypedView view = value_typed_view(y);
    if (std::optional<Storage> store = view.kind == StorageKind::Complex ? complex_grade_store(view, l, h, down)
                                                                         : grade_store_typed(view, l, h, down)) {
      TRY(polling.outcome());
      return call_result(array_try_new(Dims{l}, std::move(*store)), ctx, "invalid grade result");
    }
  }
  Permutation perm = TRY(grade_kernel(y, l, down, ctx));
  TRY(polling.outcome());
  return grade_result(y, std::move(perm), ctx);
}

// y's values sorted straight, as gathering them by their grade gives them.
Result<std::optional<Item>> sorted_vector(const Item& y, bool down, const CallContext& ctx) {
  if (!y.is(Tag::Array) || value_rank(y) != 1 || y.as_array().axis_info()) return std::nullopt;
  TRY(made_whole(y, ctx));
  std::optional<Storage> store = TRY(sorted_store(y, down, ctx));
  if (!store) return std::nullopt;
  return call_result(array_try_new(Dims{value_dims(y)[0]}, std::move(*store)), ctx, "invalid grade result");
}

// ---------------------------------------------------------------------------
// The interval index of typed stores

// Reals in one order of 64-bit keys, as the total order of numbers gives
// them: integers by value; where either side holds floats, every number as a
// float (integers beyond 2^53 decline), −0 with 0 and NaN above all, once.
constexpr int64_t WHOLE_FLOAT_REACH = int64_t(1) << 53;
inline uint64_t float_order_key(double x) noexcept {
  if (x != x) return UINT64_MAX;
  const uint64_t b = std::bit_cast<uint64_t>(x + 0.0);
  return b >> 63 ? ~b : b | uint64_t(1) << 63;
}

enum class KeyDomain { Integers, Floats, Characters };

std::optional<KeyDomain> key_domain(StorageKind a, StorageKind b) {
  const auto integer = [](StorageKind k) { return k == StorageKind::Boolean || kind_is_integer(k); };
  const auto real = [&](StorageKind k) { return integer(k) || k == StorageKind::Float || k == StorageKind::I64Sentinel; };
  if (integer(a) && integer(b) && a != StorageKind::I64Sentinel && b != StorageKind::I64Sentinel) return KeyDomain::Integers;
  if (real(a) && real(b)) return KeyDomain::Floats;
  if (a == StorageKind::Character && b == StorageKind::Character) return KeyDomain::Characters;
  return std::nullopt;
}

// The order keys of a view's elements into out; false where an integer
// lies beyond the floats' whole reach.
bool order_keys(const TypedView& v, KeyDomain domain, uint64_t* out) {
  const bool sentinels = v.kind == StorageKind::I64Sentinel;
  return visit_view(v, [&](auto span, auto) {
    using E = std::remove_cv_t<typename decltype(span)::element_type>;
    if constexpr (std::is_same_v<E, double>) {
      for (size_t i = 0; i < span.size(); i++) out[i] = float_order_key(span[i]);
    } else if constexpr (std::is_same_v<E, char32_t>) {
      for (size_t i = 0; i < span.size(); i++) out[i] = uint64_t(span[i]);
    } else if constexpr (std::is_integral_v<E>) {
      if (domain == KeyDomain::Integers) {
        for (size_t i = 0; i < span.size(); i++) out[i] = uint64_t(int64_t(span[i])) ^ uint64_t(1) << 63;
        return true;
      }
      for (size_t i = 0; i < span.size(); i++) {
        const int64_t x = int64_t(span[i]);
        if (sentinels && is_sentinel_value(x)) {
          out[i] = float_order_key(f64_of_sentinel(x));
          continue;
        }
        if (x > WHOLE_FLOAT_REACH || x < -WHOLE_FLOAT_REACH) return false;
        out[i] = float_order_key(double(x));
      }
    } else {
      return false;
    }
    return true;
  });
}

// The answers of the binary search over boundaries of keys, probe for probe
// as it runs on items (so unsorted boundaries give what it gives), for a
// block of queries at once: their probes are independent, so their reads of
// memory overlap.
Result<void> search_order_keys(std::span<const uint64_t> keys, std::span<const uint64_t> asked, int64_t* out,
                               const CallContext& ctx) {
  constexpr size_t LANES = 32, BLOCK = 4096;
  const size_t n = keys.size(), m = asked.size();
  const unsigned steps = unsigned(std::bit_width(n));
  const uint64_t* k = keys.data();
  for (size_t first = 0; first < m; first += BLOCK) {
    const size_t end = std::min(m, first + BLOCK);
    TRY(ctx.session.control.check_interrupts(ctx.span, uint32_t(1 + (end - first) * steps / POLL_BLOCK_ELEMENTS)));
    for (size_t lane0 = first; lane0 < end; lane0 += LANES) {
      const size_t lanes = std::min(LANES, end - lane0);
      size_t lo[LANES], hi[LANES];
      for (size_t j = 0; j < lanes; j++) lo[j] = 0, hi[j] = n;
      for (unsigned step = 0; step < steps; step++)
        for (size_t j = 0; j < lanes; j++) {
          const size_t l = lo[j], h = hi[j], mid = l + (h - l) / 2;
          const bool open = l < h;
          const bool at_or_below = k[open ? mid : 0] <= asked[lane0 + j];
          lo[j] = open && at_or_below ? mid + 1 : l;
          hi[j] = open && !at_or_below ? mid : h;
        }
      for (size_t j = 0; j < lanes; j++) out[lane0 + j] = int64_t(lo[j]);
    }
  }
  return {};
}

// Every value of a narrow kind, in order: queries of these kinds are
// answered once a value and looked up.
template <class E>
std::optional<std::pair<Buf<E>, int64_t>> every_value(size_t queries, bool boolean) {
  const int64_t least = boolean ? 0 : int64_t(std::numeric_limits<E>::min());
  const size_t count = boolean ? 2 : size_t(1) << (8 * sizeof(E));
  if (queries < 4 * count) return std::nullopt;
  Buf<E> all(count);
  for (size_t v = 0; v < count; v++) all.push_back(E(least + int64_t(v)));
  return std::pair{std::move(all), least};
}

// The interval index of typed stores; none where they have no common order of keys.
Result<std::optional<Buf<int64_t>>> typed_interval_index(const Item& x, const Item& y, const CallContext& ctx) {
  if (!x.is(Tag::Array) || value_rank(x) != 1) return std::nullopt;
  TRY(made_whole(x, ctx));
  TRY(made_whole(y, ctx));
  const TypedView bounds = value_typed_view(x), queries = value_typed_view(y);
  const std::optional<KeyDomain> domain = key_domain(bounds.kind, queries.kind);
  if (!domain) return std::nullopt;
  const size_t n = bounds.count, m = queries.count;
  Buf<uint64_t> keys(n);
  if (!order_keys(bounds, *domain, keys.grow(n))) return std::nullopt;
  Buf<int64_t> answers(m);
  int64_t* out = answers.grow(m);
  const bool looked_up = TRY(with_kind(queries.kind, [&](auto kc) -> Result<bool> {
    using E = KindT<decltype(kc)::value>;
    if constexpr (std::is_same_v<E, uint8_t> || std::is_same_v<E, int16_t>) {
      auto all = every_value<E>(m, queries.kind == StorageKind::Boolean);
      if (!all) return false;
      const TypedView every{queries.kind, all->first.data(), all->first.size()};
      Buf<uint64_t> asked(every.count);
      Buf<int64_t> table(every.count);
      order_keys(every, *domain, asked.grow(every.count));
      TRY(search_order_keys(keys.span(), asked.span(), table.grow(every.count), ctx));
      const E* q = queries.as<E>();
      for (size_t i = 0; i < m; i++) out[i] = table[size_t(int64_t(q[i]) - all->second)];
      return true;
    } else {
      return false;
    }
  }));
  if (!looked_up) {
    Buf<uint64_t> asked(m);
    if (!order_keys(queries, *domain, asked.grow(m))) return std::nullopt;
    TRY(search_order_keys(keys.span(), asked.span(), out, ctx));
  }
  return std::optional<Buf<int64_t>>(std::move(answers));
}

}  // namespace

Result<std::optional<Item>> sorted_by_own_grade(const Item& i, const Item& y, const CallContext& ctx) {
  if (!i.is(Tag::Array) || !y.is(Tag::Array)) return std::nullopt;
  const Array& selector = i.as_array();
  if (selector.rank() > 1 || selector.count() != 1 || selector.axis_info() || !selector.store().is_mixed())
    return std::nullopt;
  const Item& g = selector.store().items()[0];
  if (!g.is(Tag::Array)) return std::nullopt;
  const Array& grade = g.as_array();
  const auto* view = dynamic_cast<const GradeView*>(grade.store().deferred());
  if (!view || grade.rank() != 1 || grade.axis_info() || !quick_roads_on()) return std::nullopt;
  std::optional<Item> graded = view->source();
  if (graded && &graded->as_array().store() == &y.as_array().store() && value_rank(y) == 1 &&
      value_dims(y)[0] == grade.dims()[0])
    if (std::optional<Item> sorted = TRY(sorted_vector(y, view->down, ctx))) return sorted;
  // The selection reads the grade.
  TRY(made_whole(g, ctx));
  return std::nullopt;
}

Result<Item> entry::grade_up(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return grade(x, y, false, ctx);
}

Result<Item> entry::grade_down(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return grade(x, y, true, ctx);
}

// X⍸Y: for each cell of Y the number of boundaries of X at or below it, by a
// binary search that assumes X sorted and applies no tolerance.
Result<Item> entry::interval_index(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  SearchLayout layout = TRY(search_cells_setup(*x, y, ctx));
  if (layout.cell_rank == 0)
    if (std::optional<Buf<int64_t>> typed = TRY(typed_interval_index(*x, y, ctx)))
      return positions_result(*x, std::move(layout.frame), std::move(*typed), value_dims(*x)[0] + 1, ctx,
                              "invalid interval index");
  const SearchSplit split = TRY(search_split(*x, y, layout, ctx));
  const uint64_t n = split.n, m = split.query.count();
  const std::vector<Item> bounds = [&] {
    std::vector<Item> out;
    out.reserve(size_t(n));
    for (uint64_t i = 0; i < n; i++) out.push_back(split.searched.at(i));
    return out;
  }();
  Buf<int64_t> answers(m);
  for (uint64_t j = 0; j < m; j++) {
    const Item q = split.query.at(j);
    uint64_t lo = 0, hi = n;
    while (lo < hi) {
      TRY(call_poll(ctx));
      const uint64_t mid = lo + (hi - lo) / 2;
      const Ordering o = compare_values(bounds[size_t(mid)], q);
      if (o == Ordering::Unordered) return call_error(ctx, ErrorCode::Domain, "functions have no ordering");
      if (o != Ordering::Greater) lo = mid + 1;
      else hi = mid;
    }
    answers.push_back(int64_t(lo));
  }
  return positions_result(*x, std::move(layout.frame), std::move(answers), n + 1, ctx, "invalid interval index");
}

}  // namespace kavrel
