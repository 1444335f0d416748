#include "primitive/binary_digits.hpp"

#include <algorithm>

#include "number/rational.hpp"

namespace kavrel {

void push_binary_digits(const BigInt& n, uint64_t low, uint64_t high, uint8_t kind, std::vector<Item>& out) {
  // mpz_tstbit reads a negative number as infinite two's complement: its
  // leading positions would all be 1.
  KV_CHECK(n.sign() >= 0, "binary digits of a negative number");
  if (low >= high) return;
  const bool exact = kind == uint8_t(Tag::Boolean) || kind == uint8_t(Tag::Integer) || kind == uint8_t(Tag::Rational);
  for (uint64_t i = high; i-- > low;) {
    const bool bit = mpz_tstbit(n.raw(), mp_bitcnt_t(i)) != 0;
    out.push_back(exact ? Item::integer(bit) : Item::real(bit ? 1.0 : 0.0));
  }
}

uint64_t binary_width(std::span<const BigInt> numbers) {
  uint64_t width = 0;
  for (const BigInt& n : numbers) width = std::max(width, n.bit_length());
  return width;
}

}  // namespace kavrel
