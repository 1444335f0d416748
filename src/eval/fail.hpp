// The evaluator's error returns: an error of a kind at a span, and the span
// that covers two others.
#pragma once

#include <expected>
#include <string_view>

#include "array/error.hpp"

namespace kavrel {

inline std::unexpected<EvalError> fail(const SourceSpan& span, ErrorKind kind, std::string_view msg) {
  return std::unexpected(make_error(span, kind, msg));
}

// From the start of a to the end of b, in a's source.
inline SourceSpan join_spans(const SourceSpan& a, const SourceSpan& b) { return SourceSpan{a.source, a.start, b.end}; }

}  // namespace kavrel
