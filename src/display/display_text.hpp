// What the display cells need of the display: its settings, the text of
// numbers under them, the lines of a text and of a value, and the evaluator's
// texts of functions and operators. Plain stand-ins until those exist.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "array/item.hpp"
#include "execution/output.hpp"
#include "display/layout.hpp"
#include "display/source_form.hpp"

namespace kavrel {

// ∞ in the count fields of the settings.
inline constexpr uint64_t UNBOUNDED = std::numeric_limits<uint64_t>::max();

struct DisplaySettings {
  LayoutSettings layout;
  // Nested values in source form: runs longer than `limit` keep their first and last `keep`.
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  uint64_t edges = 0;
  uint64_t prec = UNBOUNDED;
  uint64_t width = UNBOUNDED;          // the widest display line, in terminal columns
  uint64_t column_budget = UNBOUNDED;  // set only by display_value, on its own copy
  bool box = false;
  bool trees = false;
  bool fns = false;
  SourceContext source_context() const { return SourceContext{limit, edges, layout, prec, column_budget}; }
};

// A block of text lines and its width in terminal columns (text_lines of the
// output module splits a text into one).
using TextLines = TextBlock;

// Code points of a UTF-8 text.
size_t text_char_count(std::string_view text);
TextLines text_lines_of(std::vector<std::string> lines);

std::string number_display_text(const DisplaySettings& settings, const Item& number);
TextLines render_value_lines(const Item& value, const DisplaySettings& settings);
std::string fmt_function_value(const FunctionValue& f);
std::string fmt_operator_value(const OperatorValue& o);

}  // namespace kavrel
