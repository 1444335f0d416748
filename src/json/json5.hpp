#pragma once
// The JSON5 reader behind •json: one pass over the text with a depth counter,
// into the strict reader's Value. Numbers keep a text the value walk reads
// again: an integer (decimal or hexadecimal, within the signed or unsigned
// 128-bit range) as optional "-" and decimal digits, every other number with a
// point or an exponent, or as "NaN", "Infinity" or "-Infinity".

#include <expected>
#include <string_view>

#include "json/json.hpp"

namespace kavrel::json {

// Deeper documents fail with "recursion limit exceeded".
inline constexpr int json5_max_depth = 1000;

// Failures name their condition, at the character where reading stopped (the
// end of the text for the EOF messages); columns count characters, and LF,
// CR, CR LF, U+2028 and U+2029 end lines.
std::expected<Value, ParseError> parse_json5(std::string_view input);

}  // namespace kavrel::json
