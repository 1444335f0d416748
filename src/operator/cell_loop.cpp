#include "operator/cell_loop.hpp"

#include "agreement/agreement.hpp"
#include "array/array.hpp"
#include "array/cells.hpp"

namespace kavrel {

Result<Outcome> apply_in_prototype_mode(Session& s, bool flag, const Ref<FunctionValue>& f,
                                        const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  PrototypeModeGuard guard(s, flag);
  // apply_function checks for an interrupt before the call.
  return apply_function(s, f, left, right, span);
}

KindResult<CellPairing> pair_frames(const Item* left, const Item& right) {
  static const Shape scalar;
  CellPairing p;
  p.agreement = TRY(agree_frames(left ? value_shape(*left) : scalar, value_shape(right)));
  p.shape = agreement_shape(p.agreement);
  return p;
}

CellArgs cell_pair(const CellPairing& p, const std::optional<Item>& left, const Item& right, uint64_t i) {
  auto [x, y] = agreement_cell_pair(p.agreement, left ? &*left : nullptr, right, i);
  return CellArgs{std::move(x), std::move(y)};
}

Result<void> cell_results_take(CellResults& r, Outcome o, bool prototype, const SourceSpan& span) {
  Item v;
  if (auto* it = std::get_if<Item>(&o)) v = std::move(*it);
  else if (auto* f = std::get_if<Ref<FunctionValue>>(&o)) v = Item::function(std::move(*f));
  else if (std::holds_alternative<NoValue>(o)) {
    r.no_result = true;
    return {};
  } else
    return std::unexpected(make_error(span, ErrorCode::Syntax, "the operand must return an array, function or no result"));
  if (prototype) r.prototype = std::move(v);
  else storage_push_item(r.store, std::move(v));
  return {};
}

KindResult<Item> array_result_assemble(Storage storage, Shape shape, std::optional<Item> prototype) {
  Dims dims = shape.dims;
  Item made;
  if (storage.size() > 0) {
    made = TRY(array_try_new(std::move(dims), std::move(storage)));
  } else {
    KV_CHECK(prototype.has_value(), "an empty frame's result needs a prototype");
    // A mixed store that never held an item keeps an array or function
    // prototype as it is.
    made = TRY(array_empty(std::move(dims), item_prototype(*prototype), storage.is_mixed()));
  }
  if (!shape.axis_info || shape.axis_info->is_empty()) return made;
  return value_with_shape(std::move(made), std::move(shape));
}

}  // namespace kavrel
