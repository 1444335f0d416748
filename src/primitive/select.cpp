/*
 * Entry points of the selection primitives under one shared signature. Apart from materialise,
 * which returns its operand, they hand on to the routines that do the work, adding the flags and
 * default operands that tell the cases apart.
 */
#include "primitive/entries.hpp"
#include "primitive/sort.hpp"
#include "selection/positions.hpp"

namespace kavrel {

Result<Item> entry::materialise(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext&) { return y; }

Result<Item> entry::index(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (!axis) {
    // Indexing y by its own unmade grade sorts the values directly; an empty answer means the
    // ordinary selection must run.
    if (std::optional<Item> sorted = TRY(sorted_by_own_grade(*x, y, ctx))) return std::move(*sorted);
    return primitive_squad(*x, y, std::nullopt, ctx);
  }
  const size_t one[] = {*axis};
  return primitive_squad(*x, y, one, ctx);
}

// The evaluator applies ⊃ and ↑ itself, in the session's prototype mode.
Result<Item> entry::pick(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_pick(*x, y, false, ctx);
}

Result<Item> entry::first(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_pick(Item::integer(0), y, false, ctx);
}

Result<Item> entry::replicate(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  return primitive_replicate(*x, y, axis, false, ctx);
}

}  // namespace kavrel
