// What a primitive, a kernel or a system-name handler receives besides its
// arguments: the session's services it may use and the call's span. The
// session (eval/session.hpp) is one of these services; code below the
// evaluator sees only this part of it.
#pragma once

#include <algorithm>
#include <expected>
#include <string_view>
#include <utility>

#include "array/error.hpp"
#include "array/item.hpp"
#include "number/match.hpp"
#include "execution/control.hpp"

namespace kavrel {

class BlockArena;

// The part of a session that a call reaches: its evaluation control (the
// interrupt, the deadline, the output and standard input of the run).
struct SessionServices {
  EvalControl control;
};

struct CallContext {
  SessionServices& session;
  SourceSpan span;
  // The arguments the evaluator gives up to this call, which drops them
  // after it: a scalar function may write its result over one of them that
  // nobody else holds. Only the very objects count; null for none.
  const Item* spare_left = nullptr;
  const Item* spare_right = nullptr;
  // A cell loop's arena, where a primitive may place the small result it
  // makes: the loop's results mostly go together. Null for none.
  BlockArena* arena = nullptr;
};

// A call's context over a span its caller holds for the whole call: no
// count of the source is taken and dropped (two locked steps a call).
class LentContext {
 public:
  LentContext(SessionServices& s, const SourceSpan& span, const Item* spare_left, const Item* spare_right) noexcept
      : ctx{s, SourceSpan{Ref<SourceText>::adopt(span.source.get()), span.start, span.end}, spare_left, spare_right} {}
  ~LentContext() { ctx.span.source.release(); }
  LentContext(const LentContext&) = delete;
  LentContext& operator=(const LentContext&) = delete;
  CallContext ctx;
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
// span; a loop whose length the data decides makes it once per block. Inline:
// a countdown and a compare unless a real look is due.
inline Result<void> call_poll(const CallContext& ctx) { return ctx.session.control.check_interrupt(ctx.span); }
// The look of one step that did `elements` elements' work (a long row, a
// long pattern tried at one place): one look for each block of them, so
// that a loop of long steps meets its deadline after as much work as a loop
// of short ones.
inline Result<void> call_poll_work(const CallContext& ctx, uint64_t elements) {
  const uint64_t looks = std::clamp<uint64_t>(elements / POLL_BLOCK_ELEMENTS, 1, UINT32_MAX);
  return ctx.session.control.check_interrupts(ctx.span, uint32_t(looks));
}

// The match context of a call: its span, and the session's interrupt poll.
inline MatchContext call_match_context(const CallContext& ctx) {
  constexpr MatchContext::Poll poll = [](void* state, const SourceSpan& span) -> Result<void> {
    return static_cast<SessionServices*>(state)->control.check_interrupt(span);
  };
  return MatchContext{ctx.span, poll, &ctx.session};
}

// What a primitive gives for a case that is not built yet.
inline std::unexpected<EvalError> not_supported(const CallContext& ctx) {
  return call_error(ctx, ErrorCode::Unsupported, "primitives are not supported yet");
}

}  // namespace kavrel
