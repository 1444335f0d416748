// Fixed-decimal float text for the numbers that other formats write (plots,
// tick labels): not a display text, its minus is "-".
#pragma once

#include <string>

namespace kavrel {

// v with 10 decimals, then without trailing "0"s and a trailing "."; "-0" gives "0".
std::string format_float_trimmed(double v);

}  // namespace kavrel
