// A UTF-8 text as a character vector: the one list builder that the system
// names, the evaluator and the front ends all share.
#pragma once

#include <string_view>

#include "array/item.hpp"

namespace kavrel {

class BlockArena;

// With an arena, a short text's block is placed in it.
Item char_vector_of_text(std::string_view text, BlockArena* arena = nullptr);
// The same for a text known to be ASCII.
Item char_vector_of_ascii(std::string_view text, BlockArena* arena = nullptr);

}  // namespace kavrel
