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
#include "base/utf8.hpp"
#include "display/boxes.hpp"
#include "display/layout.hpp"
#include "display/settings.hpp"
#include "display/source_form.hpp"
#include "execution/output_events.hpp"

namespace kavrel {

// A block of text lines and its width in terminal columns (text_lines of the
// output module splits a text into one).
using TextLines = TextBlock;

TextLines text_lines_of(std::vector<std::string> lines);

std::string number_display_text(const DisplaySettings& settings, const Item& number);
std::string fmt_function_value(const FunctionValue& f);
std::string fmt_operator_value(const OperatorValue& o);

}  // namespace kavrel
