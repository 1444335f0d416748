// The display of values for output: boxed or not, narrowed to the width.
#pragma once

#include <string>
#include <vector>

#include "display/display_text.hpp"
#include "display/grid.hpp"

namespace kavrel {

// The text a user sees for a value; it fails only when stopped under
// polled_display. Output made inside a function is boxed only when `fns` is
// on as well as `box`.
std::string display_value(const DisplaySettings& settings, const Item& value, bool inside_function);

// Explicit output holds every item and digit and is never narrowed; it
// keeps the session's boxing.
DisplaySettings explicit_output_settings(const DisplaySettings& session);

// The two renderings the display chooses between.
std::string unboxed_display_text(const DisplaySettings& settings, const Item& value);
std::string boxed_display_text(const DisplaySettings& settings, const Item& value);

// display_value with another rendering of one display under given settings.
using DisplayRenderer = std::string (*)(const DisplaySettings& settings, const Item& value, bool boxed);
std::string display_value_with(const DisplaySettings& settings, const Item& value, bool inside_function,
                               DisplayRenderer render);

}  // namespace kavrel
