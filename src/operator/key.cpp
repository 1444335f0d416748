#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/rebuild.hpp"
#include "eval/apply_function.hpp"
#include "keyed/keyed.hpp"
#include "operator/cell_loop.hpp"
#include "operator/operators.hpp"
#include "primitive/search_kernels.hpp"
#include "selection/positions.hpp"

namespace kavrel {

namespace {

// The values of f⌸Y: for each position of Y's first axis its key where it
// has one, else the position itself.
Result<Item> group_positions(const Item& y, const SourceSpan& span) {
  const Array& a = y.as_array();
  const uint64_t n = a.dims()[0];
  const AxisInfo* info = a.axis_info();
  const AxisKeys* keys = info && !info->keys.empty() ? info->keys[0].get() : nullptr;
  KindResult<Item> made;
  if (!keys) {
    made = array_index_range(Dims{n}, n, 0, n);
  } else {
    std::vector<Item> items;
    items.reserve(size_t(n));
    for (uint64_t i = 0; i < n; ++i) {
      const Text& k = keys->keys[size_t(i)];
      items.push_back(k ? text_to_char_vector(k->text) : Item::integer(int64_t(i)));
    }
    made = array_from_items(Dims{n}, std::move(items));
  }
  if (!made) return fail(span, made.error(), "invalid group indices");
  return std::move(*made);
}

Result<SearchCells> key_cells(const Item& k, const SourceSpan& span) {
  if (value_rank(k) == 1) return SearchCells::items_of(k);
  KindResult<CellView> view = value_frame_count(k, value_rank(k) - 1);
  if (!view) return fail(span, view.error(), "invalid key cells");
  SearchCells cells;
  cells.cells.reserve(size_t(view->frame_count));
  for (uint64_t i = 0; i < view->frame_count; ++i) {
    KindResult<Item> c = item_in_array_at(*view, i);
    if (!c) return fail(span, c.error(), "invalid key cells");
    cells.cells.push_back(std::move(*c));
  }
  return cells;
}

}  // namespace

Result<Item> apply_key(Session& s, const Ref<FunctionValue>& f, const std::optional<Item>& left, const Item& right,
                       const SourceSpan& span) {
  const CallContext ctx{s, span};
  const Item& k = left ? *left : right;
  if (!k.is(Tag::Array) || value_rank(k) == 0 || !right.is(Tag::Array) || value_rank(right) == 0)
    return fail(span, ErrorCode::Rank, "key arguments must have major cells");
  if (value_dims(k)[0] != value_dims(right)[0])
    return fail(span, ErrorCode::Length, "key arguments must have equal tallies");
  const Item values = left ? right : TRY(group_positions(right, span));
  const SearchCells cells = TRY(key_cells(k, span));
  const Buf<int64_t> first = TRY(index_of_cells(cells, ctx));
  // Groups in the order of their first cells, positions ascending in each.
  const size_t n = first.size();
  std::vector<uint64_t> group_of(n);
  std::vector<std::vector<int64_t>> groups;
  for (size_t i = 0; i < n; ++i) {
    const size_t f0 = size_t(first[i]);
    if (f0 == i) {
      group_of[i] = groups.size();
      groups.emplace_back();
    } else {
      group_of[i] = group_of[f0];
    }
    groups[size_t(group_of[i])].push_back(int64_t(i));
  }
  KindResult<CellView> vcells = value_frame_count(values, value_rank(values) - 1);
  if (!vcells) return fail(span, vcells.error(), "key cell is too large");
  std::vector<Item> results;
  results.reserve(groups.size());
  for (const std::vector<int64_t>& g : groups) {
    Buf<int64_t> positions(g.size());
    positions.append(g.data(), g.data() + g.size());
    const Item index = TRY(call_result(array_from_i64s(Dims{uint64_t(g.size())}, std::move(positions)), ctx,
                                       "invalid group keys"));
    const PositionSet set = TRY(major_cell_axis(values, index, ctx));
    const Item group = TRY(select_positions(set, values, ctx));
    results.push_back(TRY(apply_function_value(s, f, cells.at(uint64_t(g[0])), group, span)));
    // Known once one result is: the mix of them all cannot be built.
    if (mix_exceeds_limit(groups.size(), results.back())) return fail(span, ErrorCode::Limit, "invalid key result");
  }
  Item prototype;
  if (groups.empty()) {
    KindResult<CellView> kview = value_frame_count(k, value_rank(k) - 1);
    if (!kview) return fail(span, kview.error(), "invalid key prototype");
    KindResult<Item> key = value_fill_cell(*kview);
    if (!key) return fail(span, key.error(), "invalid key prototype");
    const Item none = TRY(call_result(array_from_i64s(Dims{0}, Buf<int64_t>()), ctx, "invalid key group"));
    const Item group = TRY(select_positions(TRY(major_cell_axis(values, none, ctx)), values, ctx));
    Outcome o = TRY(apply_in_prototype_mode(s, true, f, *key, group, span));
    prototype = TRY(expect_value(std::move(o), span));
  } else {
    prototype = results[0];
  }
  KindResult<Item> made = array_mix_cells(Shape(Dims{uint64_t(results.size())}), results, prototype, false);
  if (!made) return fail(span, made.error(), "invalid key result");
  return std::move(*made);
}

}  // namespace kavrel
