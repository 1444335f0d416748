// The display's texts of single values: numbers under the settings, functions
// and operators; with the display's pieces that the cells are built from.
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

std::string number_display_text(const DisplaySettings& settings, const Item& number);
std::string fmt_function_value(const FunctionValue& f);
std::string fmt_operator_value(const OperatorValue& o);

}  // namespace kavrel
