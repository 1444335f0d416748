// How many characters a display or a source form holds at least, known from
// the shapes, the settings and the items alone, before any text is made: a
// value built from few shared parts may show far more than it holds.
#pragma once

#include <cstdint>

#include "array/item.hpp"

namespace kavrel {

// The positions a text shows: the display's hiding rules of every axis.
struct ShownSettings {
  uint64_t limit;
  uint64_t edges;
  uint64_t column_budget;
  uint64_t prec;  // the significant digits numbers are written with
};

// At least this many characters, counted up to a little past `cap` (any
// count above it means "more than cap"): each shown number's text, one for
// each shown character, function or operator, and one between the shown
// items of a vector that is no text. A part laid out otherwise (keys, empty
// arrays) counts nothing; no layout shows less.
uint64_t shown_characters_at_least(const Item& value, const ShownSettings& settings, uint64_t cap);

}  // namespace kavrel
