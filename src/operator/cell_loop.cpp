#include "operator/cell_loop.hpp"

#include <cstring>

#include "agreement/agreement.hpp"
#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/rebuild.hpp"
#include "base/stack.hpp"
#include "eval/apply_function.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {
// About as many small results as fill one arena run.
constexpr uint64_t ARENA_LOOP_CALLS = 512;

// A left item handed to a primitive as the optional it takes, read in place
// as the right one is: the item's bytes without a count of their own, never
// released. A primitive keeps nothing of an argument but by a copy.
class LentLeft {
 public:
  LentLeft() noexcept : slot_(std::in_place) {}
  ~LentLeft() { forget(); }
  LentLeft(const LentLeft&) = delete;
  LentLeft& operator=(const LentLeft&) = delete;
  const std::optional<Item>& lend(const Item& v) noexcept {
    std::memcpy(static_cast<void*>(&*slot_), static_cast<const void*>(&v), sizeof(Item));
    return slot_;
  }

 private:
  void forget() noexcept {
    const Item none;
    std::memcpy(static_cast<void*>(&*slot_), static_cast<const void*>(&none), sizeof(Item));
  }
  std::optional<Item> slot_;
};
}  // namespace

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

OperandCalls::OperandCalls(Session& s, const Ref<FunctionValue>& f, bool dyadic, const SourceSpan& span,
                           BlockArena* arena)
    : s_(s), f_(f), ctx_{s, span, nullptr, nullptr, arena} {
  if (f->kind != FunctionKind::Primitive || f->has_late_bound) return;
  code_ = f->primitive;
  if (!applies_as_primitive(code_, dyadic)) return;
  // At the limit every call fails as apply_function fails it.
  straight_ = s.depth.depth < EVAL_DEPTH_LIMIT && stack_room(s.control.stack);
  if (straight_) entry_ = primitive_plain_entry(code_, dyadic);
}

Result<Item> OperandCalls::value(const std::optional<Item>& left, const Item& right) const {
  if (straight_) return primitive(left, right);
  return apply_function_value(s_, f_, left, right, ctx_.span);
}

Result<CellResults> run_cell_loop(Session& s, const Ref<FunctionValue>& f, uint64_t count, const CellSide* left,
                                  const CellSide& right, const SourceSpan& span, bool mixed) {
  CellResults r;
  Item left_scratch, right_scratch;
  std::optional<Item> x;
  if (count == 0) {
    if (left) x = left->at(0, left_scratch);
    Outcome o = TRY(apply_in_prototype_mode(s, true, f, x, right.at(0, right_scratch), span));
    TRY(cell_results_take(r, std::move(o), true, span));
    return r;
  }
  growing_reserve_more(r.store, size_t(count));
  // A left side of one item is read once for all the calls.
  const CellSide* varying = left && !left->constant() ? left : nullptr;
  if (left && !varying) x = left->at(0, left_scratch);
  const auto exceeds = [&](const Item& v) { return mixed && mix_exceeds_limit(count, v); };
  constexpr const char* CANNOT_MIX = "cannot assemble cells";
  // Results of a long loop, which mostly go together, share arena runs: no
  // allocator call per result. A short loop's would hold a run each.
  std::optional<BlockArena> arena;
  if (count >= ARENA_LOOP_CALLS) arena.emplace();
  const OperandCalls calls(s, f, left != nullptr, span, arena ? &*arena : nullptr);
  if (calls.straight()) {
    LentLeft lent;
    std::vector<Item>* items = nullptr;  // the store's, once it is mixed
    for (uint64_t i = 0; i < count; ++i) {
      // The call itself does not look, as apply_function would.
      TRY(s.control.check_interrupt(span));
      // A primitive changes no argument: both items are read in place.
      const std::optional<Item>& xi = varying ? lent.lend(varying->at(i, left_scratch)) : x;
      Item v = TRY(calls.primitive(xi, right.at(i, right_scratch)));
      if (exceeds(v)) return std::unexpected(make_error(span, ErrorCode::Limit, CANNOT_MIX));
      // A mixed store takes each result as it is, as storage_push_item would.
      if (items) {
        items->push_back(std::move(v));
        continue;
      }
      storage_push_item(r.store, std::move(v));
      if (!r.store.fresh && r.store.storage.is_mixed()) items = &r.store.storage.items();
    }
    return r;
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (varying) x = varying->at(i, left_scratch);
    const Item y = right.at(i, right_scratch);
    Outcome o = TRY(apply_function(s, f, x, y, span));
    if (const Item* v = std::get_if<Item>(&o); v && exceeds(*v))
      return std::unexpected(make_error(span, ErrorCode::Limit, CANNOT_MIX));
    TRY(cell_results_take(r, std::move(o), false, span));
  }
  return r;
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
