/*
 * Applies a function along chosen axes. apply_with_axes hands folds, and primitives that take axes
 * themselves, to their own routines; apply_by_cells serves the rest by moving the chosen axes to
 * the end, running apply_rank on the cells and moving the result's axes back. Both moves go
 * through axis_order, where perm[i] is the place that axis i takes in the result.
 */
#include <algorithm>
#include <numeric>

#include "array/array.hpp"
#include "eval/apply_function.hpp"
#include "eval/fail.hpp"
#include "operator/operators.hpp"
#include "primitive/dispatch.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

Result<Item> int_vector(std::span<const int64_t> values, const SourceSpan& span, std::string_view msg) {
  Buf<int64_t> buf;
  int64_t* p = buf.grow(values.size());
  std::copy(values.begin(), values.end(), p);
  KindResult<Item> made = array_from_i64s(Dims{values.size()}, std::move(buf));
  if (!made) return fail(span, made.error(), msg);
  return std::move(*made);
}

}  // namespace

Result<Item> axis_order(Session& s, const Item& value, std::span<const size_t> perm, const SourceSpan& span) {
  // An order that changes nothing, the empty one included, returns the value without a call of the
  // primitive.
  bool identity = true;
  for (size_t i = 0; i < perm.size(); ++i) identity = identity && perm[i] == i;
  if (identity) return value;
  std::vector<int64_t> p(perm.begin(), perm.end());
  Item left = TRY(int_vector(p, span, "invalid axis order"));
  return apply_primitive(prim::transpose, left, value, std::nullopt, CallContext{s, span});
}

Result<AxesMoved> move_axes_last(Session& s, std::span<const size_t> axes, const Item& value,
                                 const SourceSpan& span) {
  const size_t rank = value_rank(value);
  // Axes this value lacks are dropped, since the list was made for the argument of higher rank. If
  // axes were asked for and none is left, the whole value is one cell.
  std::vector<size_t> present;
  for (size_t a : axes)
    if (a < rank) present.push_back(a);
  // No axes asked for make cells of single items.
  if (present.empty()) return AxesMoved{value, axes.empty() ? 0 : rank};
  // The other axes keep their order in front, and the chosen ones follow in the order listed: rank
  // 3 with axis 0 gives perm 2 0 1.
  std::vector<size_t> perm(rank);
  size_t at = 0;
  for (size_t i = 0; i < rank; ++i)
    if (std::ranges::find(present, i) == present.end()) perm[i] = at++;
  for (size_t a : present) perm[a] = at++;
  Item moved = TRY(axis_order(s, value, perm, span));
  return AxesMoved{std::move(moved), present.size()};
}

Result<Outcome> apply_by_cells(Session& s, const Ref<FunctionValue>& f, const Item& axes,
                               const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  // The axes are resolved against the argument of higher rank, the right one on a tie, and its
  // rank less the axes gives the frame rank fr.
  const Item& reference = left && value_rank(*left) > value_rank(right) ? *left : right;
  const size_t r = value_rank(reference);
  const Item resolved = TRY(resolve_axes(axes, reference, span));
  const std::vector<size_t> list = TRY(axes_arg(resolved, r, span));
  const size_t n = list.size(), fr = r - n;

  AxesMoved y = TRY(move_axes_last(s, list, right, span));
  std::optional<AxesMoved> x;
  if (left) x = TRY(move_axes_last(s, list, *left, span));
  // Each argument has its own cell rank, the left one first, because the one of lower rank may
  // lack some of the axes.
  std::vector<int64_t> ranks;
  if (x) ranks.push_back(int64_t(x->cell_rank));
  ranks.push_back(int64_t(y.cell_rank));
  const Item rank_operand = TRY(int_vector(ranks, span, "invalid cell ranks"));

  std::optional<Item> xv;
  if (x) xv = std::move(x->value);
  Outcome o = TRY(apply_rank(s, f, rank_operand, xv, y.value, span));
  Item result = TRY(expect_value(std::move(o), span));
  // A result with fewer axes than the frame has none to put back and is returned as it is; this
  // also keeps the subtraction below from wrapping.
  if (!result.is(Tag::Array) || value_rank(result) < fr) return Outcome(std::move(result));

  const size_t c = value_rank(result) - fr;
  std::vector<size_t> perm;
  if (c == n) {
    // Cells of the rank they had return to the axes they came from.
    for (size_t i = 0; i < r; ++i)
      if (std::ranges::find(list, i) == list.end()) perm.push_back(i);
    perm.insert(perm.end(), list.begin(), list.end());
  } else {
    // Otherwise the cells start where the first selected axis was.
    size_t q = 0;
    // q counts the unselected axes in front of the first one listed, which is where the cell axes
    // go in.
    if (!list.empty())
      for (size_t i = 0; i < list.front(); ++i) q += std::ranges::find(list, i) == list.end();
    // With r = 3, axis 1 chosen and cells of rank 2 in the result, q is 1 and perm is 0 3 1 2: the
    // second frame axis moves behind the cell.
    for (size_t i = 0; i < fr; ++i) perm.push_back(i < q ? i : i + c);
    for (size_t j = 0; j < c; ++j) perm.push_back(q + j);
  }
  return Outcome(TRY(axis_order(s, result, perm, span)));
}

Result<Outcome> apply_with_axes(Session& s, const Ref<FunctionValue>& f, const Item& axes,
                                const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  const FunctionValue& g = *f;
  if (g.kind == FunctionKind::GlyphFold)
    return Outcome(TRY(apply_fold_scan(s, g.f, g.fold, &axes, left, right, span)));
  if (g.kind == FunctionKind::DerivedMonadic && g.op.kind == OperatorKind::Fold && g.left.is_function())
    return Outcome(TRY(apply_fold_scan(s, Ref<FunctionValue>::share(&g.left.as_function()), g.op.fold, &axes, left,
                                       right, span)));
  if (g.kind == FunctionKind::Primitive) {
    // The primitive layer applies these along the axes itself.
    const PrimitiveInfo& info = primitive_metadata(g.primitive);
    // Axis support is looked up for the valence in use, as a primitive may have it in one and not
    // in the other; without it the call falls through to the cells.
    if (left ? info.dyadic && info.dyadic->axis : info.monadic && info.monadic->axis)
      return Outcome(TRY(apply_primitive_axes(g.primitive, left, right, axes, CallContext{s, span})));
  }
  return apply_by_cells(s, f, axes, left, right, span);
}

}  // namespace kavrel
