// The binary digits that monadic encode lays along its new last axis.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "array/item.hpp"
#include "number/rational.hpp"

namespace kavrel {

// Appends bits high−1 down to low of n (nonnegative), most significant first:
// integer items 0/1 for a Boolean, integer or rational kind (an Item tag),
// float items 0.0/1.0 for any other. Nothing when low ≥ high. The caller
// reserves room: encode knows the whole count up front.
void push_binary_digits(const BigInt& n, uint64_t low, uint64_t high, uint8_t kind, std::vector<Item>& out);

// The largest bit length among the numbers (nonnegative); 0 for none or all zero.
uint64_t binary_width(std::span<const BigInt> numbers);

}  // namespace kavrel
