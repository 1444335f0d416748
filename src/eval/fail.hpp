// Messages that several of the evaluator's steps give (fail and join_spans
// are the error module's).
#pragma once

#include <expected>
#include <string_view>

#include "array/error.hpp"

namespace kavrel {

inline constexpr const char* ALPHA_ABSENT =
    "⍺ is absent in a call with one argument: it can only be an argument, or get a default from ⍺←";
inline constexpr const char* STRAND_TARGET =
    "a strand can't be assigned: write A.[I]← or (I⌷A)← to assign a selection, or [a b]← to assign several names";

}  // namespace kavrel
