// The source form of values: text in the language's notation that reads back
// to an equal value, with elision of long runs under the display's settings,
// quoting and the parenthesizing scans.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "array/function_value.hpp"
#include "array/item.hpp"
#include "array/quoting.hpp"
#include "display/layout.hpp"

namespace kavrel {

// The display settings a source form obeys. The defaults are unbounded: every
// item and every digit, so the text reads back to an equal value.
struct SourceContext {
  uint64_t limit = std::numeric_limits<uint64_t>::max();  // more items: the list is shown in part
  uint64_t keep = 0;  // positions kept at each end then (the edges)
  LayoutSettings layout;
  uint64_t prec = std::numeric_limits<uint64_t>::max();  // significant digits of floats; above 16: all
  // Positions kept at each end of a vector while a display is narrowed.
  uint64_t column_budget = std::numeric_limits<uint64_t>::max();
};

// When `on` and a run has more than 2·keep entries, only its first and last
// `keep` are written, with one "…" between them.
struct Elision {
  bool on = false;
  uint64_t keep = 0;
  bool elides(uint64_t n) const noexcept { return on && n > keep && n - keep > keep; }
};

// Text in the language's notation that evaluates back to the value.
std::string value_to_source(const Item& value, const SourceContext& ctx);
// The same, or none when it would hold more than `max_chars` characters: known
// at once where the shown positions tell it, else where the text passes it.
std::optional<std::string> value_to_source_within(const Item& value, const SourceContext& ctx, uint64_t max_chars);

// A number's text, floats rounded to the context's `prec` first.
std::string number_to_source(const SourceContext& ctx, const Item& number);
// A number without its own exactness mark; the form around it carries one "ₓ".
std::string exact_element_text(const Item& number, const SourceContext& ctx = {});

// '…' for a character, three quotes for the quote itself, •ucs N for a control.
std::string character_source(char32_t c);
// Codes 0–31 and 127–159, which no literal shows as they are.
bool is_control_code(char32_t c) noexcept;
// The quoted text when the value is a text of printable characters.
std::optional<std::string> text_as_quoted_literal(const Item& value);

// Whether the text names a function of the table of system names; a system
// function that does not (a record's function) shows in ⟨⟩. The evaluator's
// table answers (eval/system_names.cpp).
bool names_system_function(std::string_view text) noexcept;

// The function's source text, parenthesised when it holds a blank or ends
// where the suffix would join a number, then the suffix.
std::string function_text_with_suffix(const FunctionValue& f, std::string_view suffix, unsigned depth_budget);

// The source form, in parentheses when it holds a blank or a colon at depth 0.
std::string source_parenthesized(const Item& value, const SourceContext& ctx);
// Each axis's labels: quoted keys and positions, "[k]" for one, "⍬" for none.
std::vector<std::string> axis_keys_text(const Item& array, Elision el);

// Some axis of the array carries keys.
bool value_has_axis_keys(const Item& value);
bool value_holds_function(const Item& value);

}  // namespace kavrel
