#include <utility>

#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/gather.hpp"
#include "array/growing.hpp"
#include "array/rebuild.hpp"
#include "eval/apply_function.hpp"
#include "keyed/keyed.hpp"
#include "operator/cell_loop.hpp"
#include "operator/operators.hpp"
#include "pervasive/float_fold_order.hpp"
#include "primitive/search_kernels.hpp"
#include "selection/positions.hpp"
#include "syntax/tree.hpp"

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

Result<SearchCells> key_cells(const Item& k, const CallContext& ctx) {
  if (value_rank(k) == 1) return SearchCells::items_of(k);
  KernelPolling polling(ctx.session.control, ctx.span);
  KindResult<SearchCells> cells = search_cells_of_rank(k, value_rank(k) - 1);
  TRY(polling.outcome());
  if (!cells) return fail(ctx.span, cells.error(), "invalid key cells");
  return std::move(*cells);
}

// What a dfn of one expression does to its group, where that is one step
// the loop can take without the call: ≢⍵ its tally, g/⍵ a reduction by the
// primitive g. Any other function is called.
struct GroupStep {
  enum class Kind : uint8_t { Call, Tally, Reduce } kind = Kind::Call;
  Ref<FunctionValue> reduce;
};

GroupStep group_step(const Ref<FunctionValue>& f) {
  const NodeList* expression = dfn_sole_expression(*f);
  if (!expression) return {};
  const NodeList& n = *expression;
  const bool omega = !n.empty() && n.back().kind == NodeKind::Name && n.back().text == "⍵";
  if (!omega || n[0].kind != NodeKind::Primitive) return {};
  if (tallies_its_argument(*f)) return {GroupStep::Kind::Tally, {}};
  if (n.size() == 3 && n[1].kind == NodeKind::Operator && !n[1].op.is_superscript() &&
      n[1].op.code.kind == OperatorKind::Fold && n[1].op.code.fold == FoldForm{})
    return {GroupStep::Kind::Reduce, FunctionValue::make_primitive(n[0].primitive)};
  return {};
}

// The sum of the group's elements as +/ gives it for two or more: integers
// exactly (none past 64 bits: the exact road takes those), floats in the
// fixed order of float runs, gathered into scratch first.
std::optional<Item> group_sum(const TypedView& v, const uint64_t* at, size_t size, Buf<double>& scratch) {
  if (v.kind == StorageKind::Float) {
    const double* x = v.as<double>();
    scratch.clear();
    double* g = scratch.grow(size);
    // A group's positions lie apart: the value some way on is asked for first.
    constexpr size_t AHEAD = 16;
    for (size_t i = 0; i < size; ++i) {
      if (i + AHEAD < size) __builtin_prefetch(x + at[i + AHEAD]);
      g[i] = x[at[i]];
    }
    return Item::real(float_order::run<float_order::Add>(g, size));
  }
  if (v.kind == StorageKind::I64Sentinel || (!kind_is_integer(v.kind) && v.kind != StorageKind::Boolean))
    return std::nullopt;
  __int128 sum = 0;
  visit_view(v, [&](auto span, auto) {
    using E = typename decltype(span)::value_type;
    if constexpr (std::is_integral_v<E> && !std::is_same_v<E, char32_t>)
      for (size_t i = 0; i < size; ++i) sum += span[at[i]];
  });
  if (sum < INT64_MIN || sum > INT64_MAX) return std::nullopt;
  return Item::integer(int64_t(sum));
}

// The float + of a run, one element at a time in the run's order, in the
// order of float runs (pervasive/float_fold_order.hpp) for the run's
// length known at the start: the same bits as float_order::run.
struct StreamedRun {
  using Op = float_order::Add;
  double p[4][8];
  double acc[8];
  double l0, l1, t;
  uint64_t n, j = 0, grouped_end = 0, blocks_end = 0;

  explicit StreamedRun(uint64_t length) : l0(Op::e), l1(Op::e), t(Op::e), n(length) {
    for (auto& q : p)
      for (double& a : q) a = Op::e;
    for (double& a : acc) a = Op::e;
    grouped_end = 8 * float_order::grouped_blocks(size_t(n));
    blocks_end = 8 * (n / 8);
  }
  void add(double x) noexcept {
    if (j < grouped_end) {
      double& a = p[(j / 8) % 4][j % 8];
      a = Op::op(a, x);
    } else {
      if (j == grouped_end && grouped_end > 0) float_order::columns_of_groups<Op>(p, acc);
      if (j < blocks_end) {
        acc[j % 8] = Op::op(acc[j % 8], x);
      } else {
        const uint64_t tail = n % 8, k = j - blocks_end;
        if (tail == 1) t = Op::op(Op::e, x);
        else if (k + 1 < tail || tail % 2 == 0) (k % 2 == 0 ? l0 : l1) = Op::op(k % 2 == 0 ? l0 : l1, x);
        else t = Op::op(Op::op(l0, l1), x);  // the odd last of the tail
      }
    }
    j++;
  }
  double sum() noexcept {
    if (grouped_end > 0 && grouped_end == n) float_order::columns_of_groups<Op>(p, acc);
    const uint64_t tail = n % 8;
    if (tail >= 2 && tail % 2 == 0) t = Op::op(l0, l1);
    return float_order::combine<Op>(acc, t);
  }
};

// Groups this many or fewer, of eight or more values on average, are
// summed in one pass over the values, each value into its group's run:
// the groups' values lie apart, and gathering them waited on each.
constexpr size_t STREAMED_GROUPS = size_t(1) << 12;

// The sums of the groups as +/ of each gives them (none where one is not
// such a sum, or the values are not floats or integers).
using GroupSums = std::optional<std::vector<std::optional<Item>>>;

Result<GroupSums> streamed_group_sums(const TypedView& v, const Buf<uint64_t>& group_of,
                                     const std::vector<uint64_t>& starts, const CallContext& ctx) {
  const size_t groups = starts.size() - 1, n = v.count;
  if (groups > STREAMED_GROUPS || n < 8 * groups) return GroupSums();
  std::vector<std::optional<Item>> out(groups);
  // f(i) for every value, looking once a block.
  auto each = [&](auto&& f) -> Result<void> {
    for (size_t first = 0; first < n; first += POLL_BLOCK_ELEMENTS) {
      TRY(call_poll(ctx));
      for (size_t i = first, end = std::min<size_t>(n, first + POLL_BLOCK_ELEMENTS); i < end; i++) f(i);
    }
    return {};
  };
  if (v.kind == StorageKind::Float) {
    std::vector<StreamedRun> runs;
    runs.reserve(groups);
    for (size_t g = 0; g < groups; g++) runs.emplace_back(starts[g + 1] - starts[g]);
    const double* x = v.as<double>();
    TRY(each([&](size_t i) { runs[size_t(group_of[i])].add(x[i]); }));
    for (size_t g = 0; g < groups; g++) out[g] = Item::real(runs[g].sum());
    return GroupSums(std::move(out));
  }
  if (v.kind == StorageKind::I64Sentinel || (!kind_is_integer(v.kind) && v.kind != StorageKind::Boolean))
    return GroupSums();
  std::vector<__int128> sums(groups, 0);
  Result<void> done;
  visit_view(v, [&](auto span, auto) {
    using E = typename decltype(span)::value_type;
    if constexpr (std::is_integral_v<E> && !std::is_same_v<E, char32_t>)
      done = each([&](size_t i) { sums[size_t(group_of[i])] += span[i]; });
  });
  TRY(done);
  for (size_t g = 0; g < groups; g++)
    if (sums[g] >= INT64_MIN && sums[g] <= INT64_MAX) out[g] = Item::integer(int64_t(sums[g]));
  return GroupSums(std::move(out));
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
  const SearchCells cells = TRY(key_cells(k, ctx));
  const Buf<int64_t> first = TRY(index_of_cells(cells, ctx));
  // Groups in the order of their first cells, positions ascending in each:
  // the cells counted by group, then laid out group after group.
  const size_t n = first.size();
  // Of the kept mappings: fresh pages cost as much as the counting.
  Buf<uint64_t> group_of = unwritten_buf<uint64_t>(n);
  std::vector<uint64_t> starts;
  // Both passes look once a block, outside their loops.
  for (size_t from = 0; from < n; from += POLL_BLOCK_ELEMENTS) {
    TRY(call_poll(ctx));
    for (size_t i = from, end = std::min<size_t>(n, from + POLL_BLOCK_ELEMENTS); i < end; ++i) {
      const size_t f0 = size_t(first[i]);
      if (f0 == i) {
        group_of[i] = starts.size();
        starts.push_back(0);
      } else {
        group_of[i] = group_of[f0];
      }
      ++starts[size_t(group_of[i])];
    }
  }
  const size_t groups = starts.size();
  uint64_t at = 0;
  for (uint64_t& g : starts) at += std::exchange(g, at);
  starts.push_back(n);
  Buf<uint64_t> members = unwritten_buf<uint64_t>(n);
  {
    std::vector<uint64_t> next(starts.begin(), starts.end() - 1);
    for (size_t from = 0; from < n; from += POLL_BLOCK_ELEMENTS) {
      TRY(call_poll(ctx));
      for (size_t i = from, end = std::min<size_t>(n, from + POLL_BLOCK_ELEMENTS); i < end; ++i)
        members[size_t(next[size_t(group_of[i])]++)] = i;
    }
  }
  KindResult<CellView> vcells = value_frame_count(values, value_rank(values) - 1);
  if (!vcells) return fail(span, vcells.error(), "key cell is too large");
  // Values without keys, names or renderer: each group's cells gathered
  // straight, as the selection of their positions gathers them.
  const bool plain = !values.as_array().axis_info();
  const GroupStep step = group_step(f);
  const OperandCalls calls(s, f, true, span);
  // +/ of a vector's groups of two or more summed where they lie.
  const bool sums = plain && step.kind == GroupStep::Kind::Reduce && step.reduce->primitive == prim::plus &&
                    value_rank(values) == 1;
  Buf<double> scratch;
  GroupSums streamed;
  if (sums) streamed = TRY(streamed_group_sums(value_typed_view(values), group_of, starts, ctx));
  std::vector<Item> results;
  results.reserve(groups);
  auto add = [&](Item r) -> Result<void> {
    results.push_back(std::move(r));
    // Known once one result is: the mix of them all cannot be built.
    if (mix_exceeds_limit(groups, results.back())) return fail(span, ErrorCode::Limit, "invalid key result");
    return {};
  };
  for (size_t g = 0; g < groups; ++g) {
    const uint64_t* from = members.data() + starts[g];
    const size_t size = size_t(starts[g + 1] - starts[g]);
    if (step.kind == GroupStep::Kind::Tally) {
      TRY(call_poll(ctx));
      TRY(add(Item::integer(int64_t(size))));
      continue;
    }
    if (step.kind == GroupStep::Kind::Reduce && sums && size >= 2) {
      if (streamed && (*streamed)[g]) {
        TRY(call_poll(ctx));
        TRY(add(std::move(*(*streamed)[g])));
        continue;
      }
      if (std::optional<Item> sum = group_sum(value_typed_view(values), from, size, scratch)) {
        TRY(call_poll(ctx));
        TRY(add(std::move(*sum)));
        continue;
      }
    }
    Item group;
    if (plain) {
      Dims dims(value_dims(values).begin(), value_dims(values).end());
      dims[0] = size;
      GrowingStorage b = growing_storage_fresh(size_t(size * vcells->cell_count), false);
      storage_gather(b, values, std::span<const uint64_t>(from, size), vcells->cell_count);
      group = TRY(call_result(array_with_prototype_of(std::move(b), Shape(std::move(dims)), values), ctx,
                              "invalid selection"));
    } else {
      Buf<int64_t> positions(size);
      for (size_t i = 0; i < size; ++i) positions.push_back(int64_t(from[i]));
      const Item index =
          TRY(call_result(array_from_i64s(Dims{uint64_t(size)}, std::move(positions)), ctx, "invalid group keys"));
      const PositionSet set = TRY(major_cell_axis(values, index, ctx));
      group = TRY(select_positions(set, values, ctx));
    }
    if (step.kind == GroupStep::Kind::Reduce) {
      // A reduction that fails is the dfn's call again, for its error.
      if (Result<Item> r = apply_fold_scan(s, step.reduce, FoldForm{}, nullptr, std::nullopt, group, span)) {
        TRY(add(std::move(*r)));
        continue;
      }
    }
    TRY(add(TRY(calls.value(cells.at(from[0]), group))));
  }
  Item prototype;
  if (groups == 0) {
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
