/*
 * Applies g to each pairing of an item of X with an item of Y, giving a result whose axes are X's
 * followed by Y's. Two non-arrays go straight to g, a scalar primitive becomes one application
 * over the joined frame, and anything else runs through the cell loop, whose storage and prototype
 * then take the joined shape.
 */
#include "agreement/agreement.hpp"
#include "array/array.hpp"
#include "eval/fail.hpp"
#include "operator/cell_loop.hpp"
#include "operator/operators.hpp"
#include "primitive/apply_scalar.hpp"

namespace kavrel {

namespace {

constexpr const char* TOO_LARGE = "outer product is too large";

}  // namespace

Result<Outcome> apply_outer_product(Session& s, const Ref<FunctionValue>& g, const std::optional<Item>& left,
                                    const Item& right, const SourceSpan& span) {
  if (!left) return fail(span, ErrorCode::Syntax, "outer product needs a left argument");
  const Item& x = *left;
  if (!x.is(Tag::Array) && !right.is(Tag::Array)) return apply_function(s, g, left, right, span);
  if (is_scalar_primitive(*g, true)) {
    // One pervasive application over the outer frame, never item by item.
    KindResult<FrameAgreement> agreed = agree_frames_outer(value_shape(x), value_shape(right));
    if (!agreed) return fail(span, agreed.error(), TOO_LARGE);
    return Outcome(TRY(primitive_result_assemble(g->primitive, left, right, CallContext{s, span}, false,
                                                 std::move(*agreed))));
  }
  // Shapes 2 3 and 4 join to 2 3 4, so 24 calls; size and rank are checked before any of them
  // runs.
  Shape shape = shape_concat(value_shape(x), value_shape(right));
  KindResult<uint64_t> count = element_count_checked(shape.dims);
  if (!count || shape.rank() > MAX_RANK) return fail(span, ErrorCode::Limit, TOO_LARGE);
  // Each item of X meets every item of Y in turn.
  const uint64_t ny = right.is(Tag::Array) ? value_count(right) : 1;
  // With ny = 4, pair 6 takes item 1 of X (6÷4) and item 2 of Y (6 mod 4). An empty Y still gives
  // a period of 1, while the count is 0.
  const PositionalMap repeat(PositionalMap::Repeated, ny <= 1 ? 1 : ny), cycle(PositionalMap::Cyclic, ny <= 1 ? 1 : ny);
  const CellSide xs(x, repeat, *count), ys(right, cycle, *count);
  CellResults r = TRY(run_cell_loop(s, g, *count, &xs, ys, span));
  if (r.no_result) return NoValue{};
  KindResult<Item> made = array_result_assemble(std::move(r.store.storage), std::move(shape), std::move(r.prototype));
  if (!made) return fail(span, made.error(), "invalid result");
  return Outcome(std::move(*made));
}

}  // namespace kavrel
