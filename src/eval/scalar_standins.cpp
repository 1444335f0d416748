#include "eval/primitive_standins.hpp"

namespace kavrel {

std::optional<Result<Outcome>> apply_scalar_standin(Session&, PrimitiveCode, const std::optional<Item>&, const Item&,
                                                    const SourceSpan&) {
  return std::nullopt;
}

}  // namespace kavrel
