#include "array/array.hpp"
#include "operator/cell_loop.hpp"
#include "operator/operators.hpp"

namespace kavrel {

Result<Outcome> apply_each(Session& s, const Ref<FunctionValue>& f, const std::optional<Item>& left,
                           const Item& right, const SourceSpan& span, bool mixed) {
  const bool arrays = right.is(Tag::Array) || (left && left->is(Tag::Array));
  // A scalar primitive already pairs items, so f¨ is f itself on whole arguments.
  if (!arrays || is_scalar_primitive(*f, left.has_value())) return apply_function(s, f, left, right, span);
  KindResult<CellPairing> paired = pair_frames(left ? &*left : nullptr, right);
  if (!paired) return std::unexpected(make_error(span, paired.error(), "frames do not agree"));
  const CellPairing& p = *paired;
  const CellSide y(right, p.agreement.right, p.count());
  std::optional<CellSide> x;
  if (left) x.emplace(*left, p.agreement.left, p.count());
  CellResults r = TRY(run_cell_loop(s, f, p.count(), x ? &*x : nullptr, y, span, mixed));
  if (r.no_result) return NoValue{};
  KindResult<Item> made = array_result_assemble(std::move(r.store.storage), array_shape_clone(p.shape),
                                                std::move(r.prototype));
  if (!made) return std::unexpected(make_error(span, made.error(), "invalid result"));
  return Outcome(std::move(*made));
}

}  // namespace kavrel
