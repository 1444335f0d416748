/*
 * Keeps the stack of frames in which running dfns and scopes hold their names. A caller notes the
 * stack depth and the current frame, pushes a frame, runs its body and leaves through
 * leave_lexical_scope with both notes. That exit compares the closure level of the result with the
 * noted depth, then cuts the stack back whether or not the check passes.
 */
#include "eval/frames.hpp"

#include <fmt/format.h>

namespace kavrel {

Result<void> frame_limit_reached(const SourceSpan& span) {
  return fail(span, ErrorCode::Limit, fmt::format("lexical frame depth exceeds {}", FRAME_LIMIT));
}

Result<void> push_lexical_frame(Session& s, LexicalFrame frame, const SourceSpan& span) {
  LexicalFrame* top = TRY(open_frame(s, span));
  *top = std::move(frame);
  return {};
}

ClosureLevel outcome_closure_level(const Outcome& o) {
  if (auto* it = std::get_if<Item>(&o)) return item_closure_level(*it);
  if (auto* f = std::get_if<Ref<FunctionValue>>(&o)) return (*f)->closure_level;
  if (auto* op = std::get_if<Ref<OperatorValue>>(&o)) return operator_closure_level(**op);
  return ClosureLevel();
}

namespace {

// The error is made while its frames stand. Out of line: most calls make none.
[[gnu::noinline]] Result<void> left_with_closure(Session& s, size_t depth, std::optional<size_t> saved,
                                                 const SourceSpan& span) {
  Result<void> checked = fail(span, ErrorCode::Domain, "result would return a local closure");
  cut_frames(s, depth, saved);
  return checked;
}

}  // namespace

Result<void> leave_lexical_scope(Session& s, size_t depth, std::optional<size_t> saved, const Outcome* result,
                                 const SourceSpan& span) {
  // A number holds no closure: most results are one.
  const Item* number = result ? std::get_if<Item>(result) : nullptr;
  const ClosureLevel level =
      result && !(number && number->is_number()) ? outcome_closure_level(*result) : ClosureLevel();
  // With depth 3 at entry, a result of level 3 or more is refused and one of level 2 passes. A
  // result without a level passes too.
  if (level && *level >= depth) [[unlikely]]
    return left_with_closure(s, depth, saved, span);
  cut_frames(s, depth, saved);
  return {};
}

}  // namespace kavrel
