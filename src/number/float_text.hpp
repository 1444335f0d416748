// Fixed-decimal float text for the numbers that other formats write (plots,
// tick labels): not a display text, its minus is "-".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavrel {

// v with 10 decimals, then without trailing "0"s and a trailing "."; "-0" gives "0".
// A whole value past 2^53 is its shortest digits then zeros, as below.
std::string format_float_trimmed(double v);

// The shortest digits d1…dn that read back as a finite x = ±0.d1…dn × 10^K,
// laid out for JSON: plain with a point for 0 < K ≤ 16 (".0" when no digit
// follows it), "0." and −K zeros before the digits for −5 < K ≤ 0, else
// d1 "." d2…dn "e" K−1 (no point for one digit). Zero is "0.0" or "-0.0".
// The text is at most 24 characters; the room is for the whole-word stores
// that lay it out, which may reach past it.
inline constexpr size_t JSON_FLOAT_TEXT_MAX = 40;
size_t json_float_chars(double x, char (&out)[JSON_FLOAT_TEXT_MAX]);
// The same written at out, which has room for JSON_FLOAT_TEXT_MAX; C is char
// or char32_t. Returns the length; what lies past it is left undefined.
template <class C>
size_t json_float_text(double x, C* out);
// The texts of the n finite floats at p, one call for all of them: each after
// a comma, the first only when comma_first. out has room for n times
// 1 + JSON_FLOAT_TEXT_MAX; C is char32_t. Returns the length.
template <class C>
size_t json_float_list(const double* p, size_t n, bool comma_first, C* out);

// v in decimal at out, which has room for INTEGER_TEXT_MAX; C is char or
// char32_t. Returns the length.
inline constexpr size_t INTEGER_TEXT_MAX = 20;
template <class C>
size_t integer_text(int64_t v, C* out);

// The same digits positionally, never with an exponent, zeros filling the
// places the digits leave (1e20 is a 1 and twenty zeros, never the binary
// value's expansion): whole values without a point, as XML attributes
// write them; CSV adds ".0" to them and writes the infinities "inf" and
// "-inf". x is finite for the first.
std::string positional_float_text(double x);
std::string csv_float_text(double x);

}  // namespace kavrel
