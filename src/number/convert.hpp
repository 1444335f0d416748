// Exact numbers in canonical form, and the conversions between numbers.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

#include "array/error.hpp"
#include "array/item.hpp"
#include "number/float_bounds.hpp"

namespace kavrel {

// An exact whole number within 64 bits becomes an integer item; anything else
// stays a boxed rational.
Item item_from_rational(Rational q);
// A count or a dimension as an exact whole number: an integer item below
// 2^63, a rational beyond.
Item item_from_u64(uint64_t n);
// num/den reduced; a zero denominator is a bare DOMAIN.
KindResult<Item> rational_item_from_pair(const BigInt& num, const BigInt& den);

// The whole-number test: r is x rounded half away from zero; whole when
// |x − r| <= COMPARISON_TOLERANCE × max(|x|, |r|). NaN and infinities are never whole.
// Inline: the float binomial's kernel asks it of every element.
inline std::optional<double> float_whole_value(double x) noexcept {
  const double r = std::round(x);
  const double d = std::fabs(x - r);
  if (std::isnan(d)) return std::nullopt;  // NaN and both infinities
  if (d <= COMPARISON_TOLERANCE * std::max(std::fabs(x), std::fabs(r))) return r;
  return std::nullopt;
}

KindResult<int64_t> item_to_integer(const Item& it);
KindResult<uint64_t> item_to_count(const Item& it);
MsgResult<double> item_real_value(const Item& it);
// The nearest float of a real number item (Boolean, integer, float, rational);
// a rational beyond the range is an infinity.
double real_number_f64(const Item& it);
// A number item as a complex pair; a real number has imaginary part 0.
Complex number_as_complex(const Item& it);
Result<double> item_as_real(const Item& it, const SourceSpan& span);
MsgResult<Complex> item_to_complex(const Item& it);
MsgResult<bool> item_to_boolean(const Item& it);
KindResult<bool> value_single_boolean(const Item& value);
std::optional<BigInt> item_to_big_integer(const Item& it);
Item float_to_integer_item(double x);
std::optional<Rational> item_to_rational(const Item& it);

}  // namespace kavrel
