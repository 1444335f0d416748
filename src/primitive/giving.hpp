// The calls of a primitive whose arguments its caller gives up that skip the
// dispatch's layers: a step of growth and what it grows by.
#pragma once

#include <optional>

#include "primitive/catenate.hpp"
#include "primitive/primitives.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

// X f Y as the dispatch gives it, with its looks, for the few cases that pay
// more for the dispatch than for their work: one item onto a vector or a
// row onto a table held once, and a short row of copies. None, with
// nothing changed and no look made, for any other. Inline: every call of a
// primitive that gives up its arguments asks.
[[gnu::always_inline]] inline Result<std::optional<Item>> primitive_giving_quick(PrimitiveCode code, const Item& x,
                                                                                const Item& y, const CallContext& ctx) {
  if (code == prim::catenate || code == prim::table) {
    if (TRY(catenate_item_over_spare(x, y, code == prim::table, ctx))) return std::move(const_cast<Item&>(x));
  } else if (code == prim::reshape) {
    if (std::optional<Item> laid = reshape_copies(x, y)) {
      // The dispatch's look and reshape's own.
      TRY(ctx.session.control.check_interrupts(ctx.span, 2));
      return laid;
    }
  }
  return std::nullopt;
}

}  // namespace kavrel
