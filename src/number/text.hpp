// The written form of numbers: ¯ for minus, ∞, $n, $t/$f and the marks ₓ ᵣ ⱼ ₑ.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "array/item.hpp"

namespace kavrel {

// A text sink with the alternate flag of a format directive (# leaves out ₓ).
struct NumberSink {
  std::string& out;
  bool alternate = false;
};

// Writes the number's text; false when the sink failed (a string never does).
bool write_number_text(const Item& number, NumberSink sink);
void write_float_text(std::string& out, double x);
// "1.5e20" → "1.5ₑ20"; a text without an exponent mark is an internal fault.
std::string float_to_text(std::string_view exponent_text);
void negative_sign_text(std::string& out, std::string_view text);
Item number_round_digits(const Item& number, unsigned n);
double float_round_digits(unsigned n, double x);
std::optional<Item> number_from_text(std::string_view s);

// Convenience: the text of a number with the ₓ mark.
inline std::string number_text(const Item& number, bool alternate = false) {
  std::string s;
  write_number_text(number, NumberSink{s, alternate});
  return s;
}

}  // namespace kavrel
