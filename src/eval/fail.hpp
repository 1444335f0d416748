// The evaluator's error returns: an error of a kind at a span, the messages
// that several steps give, and the span that covers two others.
#pragma once

#include <expected>
#include <string_view>

#include "array/error.hpp"

namespace kavrel {

inline std::unexpected<EvalError> fail(const SourceSpan& span, ErrorKind kind, std::string_view msg) {
  return std::unexpected(make_error(span, kind, msg));
}

inline constexpr const char* ALPHA_ABSENT =
    "⍺ is absent in a call with one argument: it can only be an argument, or get a default from ⍺←";
inline constexpr const char* STRAND_TARGET =
    "a strand can't be assigned: write A.[I]← or (I⌷A)← to assign a selection, or [a b]← to assign several names";

// From the start of a to the end of b, in a's source.
inline SourceSpan join_spans(const SourceSpan& a, const SourceSpan& b) { return SourceSpan{a.source, a.start, b.end}; }

}  // namespace kavrel
