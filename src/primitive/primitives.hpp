// What every primitive receives besides its arguments, and the functions
// behind some entries of the dispatch (primitive/entries.hpp). Each takes the
// optional left argument, the right argument and the call's context, and
// gives the result or an error at the call's span.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "array/error.hpp"
#include "array/item.hpp"

namespace kavrel {

struct Session;

// What every primitive receives besides its arguments.
struct CallContext {
  Session& session;
  SourceSpan span;
};

using PrimitiveResult = Result<Item>;

// The error of a failed call, at the call's span.
inline std::unexpected<EvalError> call_error(const CallContext& ctx, ErrorKind kind, std::string_view msg) {
  return std::unexpected(make_error(ctx.span, kind, msg));
}
// A kind-only result as the call's: a failure gets msg at the call's span.
inline Result<Item> call_result(KindResult<Item> r, const CallContext& ctx, std::string_view msg) {
  if (!r) return call_error(ctx, r.error(), msg);
  return std::move(*r);
}
// The session's look for an interrupt or a passed deadline, at the call's
// span; a loop whose length the data decides makes it once per block.
Result<void> call_poll(const CallContext& ctx);
// What a primitive gives for a case that is not built yet.
inline std::unexpected<EvalError> not_supported(const CallContext& ctx) {
  return call_error(ctx, ErrorCode::Unsupported, "primitives are not supported yet");
}

// ---- Keys (src/keyed) ----

// `K:Y` puts keys on Y (the dispatch's own unkey serves `:Y`).
PrimitiveResult primitive_colon(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// `K:⍠A Y` keys the axes A; `:⍠A Y` removes their keys.
PrimitiveResult primitive_colon_axes(const std::optional<Item>& left, const Item& right,
                                     std::span<const size_t> axes, const CallContext& ctx);

// ---- Reshape, iota, transpose, catenate ----
// Each dyadic-only entry needs the left argument, each monadic-only entry
// refuses it: the dispatch by valence guarantees both.

// S⍴Y: Y's items laid into the shape S, cycled or cut; a keyed S names the axes.
PrimitiveResult primitive_reshape(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// ⍳Y: counting from 0, or the coordinate vectors of a shape; exact for an exact Y.
PrimitiveResult primitive_iota(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// ⍉Y and A⍉Y.
PrimitiveResult primitive_transpose(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// X,Y along axis, else the last axis (the first for ⍪).
PrimitiveResult primitive_catenate(const Item& x, const Item& y, std::optional<uint64_t> axis, bool first,
                                   const CallContext& ctx);

}  // namespace kavrel
