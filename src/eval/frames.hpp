// The lexical frames of running dfns and scopes: opening one on the stack,
// the closure check of what leaves it, and cutting the stack back. Dfn calls,
// scopes and modules share them.
#pragma once

#include <optional>

#include "eval/session.hpp"

namespace kavrel {

// LIMIT "lexical frame depth exceeds 20000" when the stack is full.
Result<void> frame_limit_reached(const SourceSpan& span);

// A fresh frame at the top of the stack, made current.
inline Result<LexicalFrame*> open_frame(Session& s, const SourceSpan& span) {
  if (s.frames.size() >= FRAME_LIMIT) [[unlikely]]
    return std::unexpected(std::move(frame_limit_reached(span).error()));
  LexicalFrame& top = s.frames.push();
  s.current_frame = s.frames.size() - 1;
  return &top;
}

// The frame pushed and made current, as open_frame does.
Result<void> push_lexical_frame(Session& s, LexicalFrame frame, const SourceSpan& span);

inline void cut_frames(Session& s, size_t depth, std::optional<size_t> saved) noexcept {
  if (s.frames.size() > depth) s.frames.truncate(depth);
  s.current_frame = saved;
}

// The common exit of a call or scope: the closure check of its result (none
// after an error or for a tail call), then the frames cut back to the depth
// at entry and the current frame restored.
Result<void> leave_lexical_scope(Session& s, size_t depth, std::optional<size_t> saved, const Outcome* result,
                                 const SourceSpan& span);
ClosureLevel outcome_closure_level(const Outcome& o);

}  // namespace kavrel
