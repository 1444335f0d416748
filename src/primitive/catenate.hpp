// Catenation's argument extension and the plan by which the evaluator grows
// an array in place for A,←B and A⍪←B.
#pragma once

#include <optional>
#include <vector>

#include "array/array.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

// A brought to rank r for catenation along axis k: unchanged at rank r, a new
// length-1 axis at k when one rank short, a slab of other's shape for a scalar.
Result<Item> primitive_catenate_extend(const Item& a, const Item& other, size_t r, size_t k, const CallContext& ctx);

// How A grows along its first axis by B.
struct AppendPlan {
  Item addition;  // B as major cells of A's rank, aligned to A's keys
  Dims dims;      // A's dimensions after the growth
  // The first-axis keys of the new major cells; none when neither side has
  // first-axis keys.
  std::optional<std::vector<Text>> keys;
};
// None when the plan does not apply and ordinary catenation must run.
Result<std::optional<AppendPlan>> catenate_keyed_axes(const Item& a, const Item& b, bool first,
                                                      const CallContext& ctx);

// X,Y (X⍪Y where `first`) in place for an array X that its caller gives up
// and nobody else holds: a number or character onto a vector, or one major
// cell, or a number or character extended to one, along the first axis of
// an array of higher rank; with the general road's result and looks. False,
// with nothing changed and no look made, where that road must run.
Result<bool> catenate_item_over_spare(const Item& x, const Item& y, bool first, const CallContext& ctx);

// A short row that a join has copied, given up and held by nobody else,
// kept for the next short reshape to write over (reshape.cpp); any other
// value stays as it is.
void keep_short_row(Item& row) noexcept;

}  // namespace kavrel
