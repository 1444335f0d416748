#include "display/format.hpp"
#include "primitive/entries.hpp"

namespace kavrel {

Result<Item> entry::format(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  return call_result(format_as_text(y), ctx, "formatted array is too large");
}

Result<Item> entry::format_spec(const MaybeLeft&, const Item&, MaybeAxis, const CallContext& ctx) {
  return call_error(ctx, ErrorCode::Unsupported, "dyadic format is not supported yet");
}

}  // namespace kavrel
