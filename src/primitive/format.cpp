#include "display/format.hpp"
#include "display/poll.hpp"
#include "eval/session.hpp"
#include "primitive/entries.hpp"

namespace kavrel {

Result<Item> entry::format(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  KindResult<Item> text = TRY(polled_display(ctx.session.control, ctx.span, [&] { return format_as_text(y); }));
  return call_result(std::move(text), ctx, "formatted array is too large");
}

Result<Item> entry::format_spec(const MaybeLeft&, const Item&, MaybeAxis, const CallContext& ctx) {
  return call_error(ctx, ErrorCode::Unsupported, "dyadic format is not supported yet");
}

}  // namespace kavrel
