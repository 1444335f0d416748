// The display's text of a float trimmed of its trailing zeros, for labels.
// A stand-in until the display's own fixed-point format exists: the display
// replaces the fixed-point step, the trimming stays.
#pragma once

#include <string>

namespace kavrel {

// The fixed-point text of v without trailing "0"s and then a trailing "."; "-0" gives "0".
std::string format_float_trimmed(double v);

}  // namespace kavrel
