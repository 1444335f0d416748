// Source-form pieces of values: the array forms that the display's source form
// delegates to, with elision of long runs, quoting and the parenthesizing scans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "array/array.hpp"
#include "display/source_form.hpp"

namespace kavrel {

// When `on` and a run has more than 2·keep entries, only its first and last
// `keep` are written, with one "…" between them.
struct Elision {
  bool on = false;
  uint64_t keep = 0;
  bool elides(uint64_t n) const noexcept { return on && n > keep && n - keep > keep; }
};

// Writes one element of an array inside a form.
using ElementRenderer = std::string (*)(const Item& element, const SourceContext& ctx);

std::string source_literal_vector(const Item& array, ElementRenderer r, const SourceContext& ctx, Elision el);
std::string source_cell_text(const Item& cell, ElementRenderer r, const SourceContext& ctx, Elision el);
std::string source_vector(const Item& vector, const SourceContext& ctx, Elision el);
std::string source_empty_array(const Item& array, const SourceContext& ctx);
std::string source_keyed_array(const Item& array, const SourceContext& ctx);
std::string source_enclosed_item(const Item& item, const SourceContext& ctx);
std::string source_parenthesized(const Item& value, const SourceContext& ctx);
// An array operand inside a function's text: bare only when it reads as numbers.
std::string source_operand(const Item& value);
std::string elements_text(const Item& value, ElementRenderer r, const SourceContext& ctx, Elision el);
std::string char_row_text(const Item& value, Elision el);
// One row, eliding when its element count exceeds `limit`.
std::string source_row_text(const Item& row, ElementRenderer r, const SourceContext& ctx, uint64_t limit, uint64_t keep);
// Some axis of the array carries keys.
bool value_has_axis_keys(const Item& value);
std::vector<std::string> axis_keys_text(const Item& array, Elision el);
// A number without its own exactness mark; the form around it carries one "ₓ".
std::string exact_element_text(const Item& number, const SourceContext& ctx = {});
// The text as a string literal of the language: quotes doubled inside.
std::string quoted_literal_text(std::string_view text);
// The quoted text when the value is a text of printable characters.
std::optional<std::string> text_as_quoted_literal(const Item& value);
bool value_holds_function(const Item& value);
bool value_shows_flat(const Item& value);

// The same array without its keys (names and renderer stay).
Item value_without_keys(const Item& value);

}  // namespace kavrel
