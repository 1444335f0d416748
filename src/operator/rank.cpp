/*
 * Applies a function to the cells of one or two arguments and joins the results into one array.
 * apply_rank reads the rank operand as integers, turns them into cell ranks that fit each
 * argument, encloses the cells and hands them to apply_each, then mixes the results under the
 * frame. When neither argument has a frame, or a primitive already works at that cell rank, the
 * function is called once on the whole arguments.
 */
#include <cmath>
#include <limits>

#include "array/cells.hpp"
#include "eval/apply_function.hpp"
#include "eval/derive.hpp"
#include "eval/fail.hpp"
#include "number/convert.hpp"
#include "operator/operators.hpp"
#include "primitive/dispatch.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

// The rank of the cells an argument of rank n gives for a requested rank k.
size_t effective_rank(int64_t k, size_t n) {
  if (k >= 0) return uint64_t(k) < n ? size_t(k) : n;
  // A negative k counts the axes left to the frame: k = -1 on rank 3 has magnitude 1 and gives
  // cells of rank 2, while k = -5 gives 0. Adding 1 before negating keeps the lowest int64_t,
  // which has no positive counterpart, from overflowing.
  const uint64_t magnitude = uint64_t(-(k + 1)) + 1;
  return n >= magnitude ? size_t(n - magnitude) : 0;
}

Result<Item> cells_of(Session& s, const Item& value, size_t c, const SourceSpan& span) {
  if (!value.is(Tag::Array)) return value;
  KindResult<CellView> view = value_frame_count(value, c);
  if (!view) return fail(span, view.error(), "invalid rank cells");
  // A million cells take a while to make: the run looks as it makes them.
  std::optional<EvalError> stopped;
  KindResult<Item> cells = value_enclose_cells(*view, [&] {
    auto looked = s.control.check_interrupt(span);
    if (!looked) stopped = std::move(looked.error());
    return stopped.has_value();
  });
  // The callback can only answer stop or go on, so it leaves the interrupt's error in stopped.
  // Testing that before cells gives the caller the interrupt and not a cell error.
  if (stopped) return std::unexpected(std::move(*stopped));
  if (!cells) return fail(span, cells.error(), "invalid rank cells");
  return std::move(*cells);
}

}  // namespace

Result<std::vector<int64_t>> cell_ranks_from_value(const Item& rank_operand, const SourceSpan& span) {
  if (rank_operand.is(Tag::Array)) {
    if (value_rank(rank_operand) > 1) return fail(span, ErrorCode::Rank, "rank operand must be a unit or vector");
    const size_t n = value_count(rank_operand);
    if (n < 1 || n > 3) return fail(span, ErrorCode::Length, "rank operand needs one to three items");
  }
  std::vector<int64_t> out;
  for (size_t i = 0; i < value_item_count(rank_operand); ++i) {
    const Item it = value_item_at(rank_operand, i);
    if (!it.is_number()) return fail(span, ErrorCode::Domain, "cell ranks must be numeric");
    if (it.is(Tag::Float) && std::isinf(it.as_f64())) {
      // effective_rank later cuts the highest int64_t down to the argument's own rank and takes
      // the lowest to 0, so infinity asks for the whole argument and minus infinity for single
      // items.
      out.push_back(it.as_f64() > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min());
      continue;
    }
    KindResult<int64_t> k = item_to_integer(it);
    if (!k) return fail(span, k.error(), "cell ranks must be integers");
    out.push_back(*k);
  }
  return out;
}

Result<Outcome> apply_rank(Session& s, const Ref<FunctionValue>& f, const Item& rank_operand,
                           const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  const std::vector<int64_t> ranks = TRY(cell_ranks_from_value(rank_operand, span));
  // Three ranks are read as monadic, left, right; two as left, right, the last also serving a call
  // without a left argument; one serves for all. So 0 1 2 gives requested 0, left_rank 1 and
  // right_rank 2.
  const int64_t monadic = ranks.back(), right_rank = ranks.back();
  const int64_t left_rank = ranks.size() == 1 ? ranks[0] : ranks[ranks.size() - 2];
  const int64_t requested = ranks.size() == 3 ? ranks[0] : monadic;
  const size_t ny = value_rank(right), cy = effective_rank(left ? right_rank : requested, ny);
  const size_t nx = left ? value_rank(*left) : 0, cx = left ? effective_rank(left_rank, nx) : 0;
  const bool y_frame = right.is(Tag::Array) && ny > cy;
  const bool x_frame = left && left->is(Tag::Array) && nx > cx;
  if (!y_frame && !x_frame) return apply_function(s, f, left, right, span);
  // A primitive that already works cell by cell takes the whole argument.
  if (!left && f->kind == FunctionKind::Primitive && rank_fits_primitive(f->primitive, cy))
    return apply_function(s, f, left, right, span);
  const Item ycells = TRY(cells_of(s, right, cy, span));
  std::optional<Item> xcells;
  if (left) xcells = TRY(cells_of(s, *left, cx, span));
  // Each pairs the cells and makes the empty frame's prototype call; mix pads
  // the results to one shape under the frame.
  Outcome o = TRY(apply_each(s, f, xcells, ycells, span, true));
  if (!std::holds_alternative<Item>(o)) return o;
  const CallContext ctx{s, span};
  return Outcome(TRY(apply_primitive(prim::pick, std::nullopt, std::get<Item>(o), std::nullopt, ctx)));
}

}  // namespace kavrel
