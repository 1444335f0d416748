// The functions behind some entries of the dispatch (primitive/entries.hpp).
// Each takes the optional left argument, the right argument and the call's
// context (call/context.hpp), and gives the result or an error at
// the call's span.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"
#include "call/context.hpp"

namespace kavrel {

// ---- Reshape, iota, transpose, catenate ----
// Each dyadic-only entry needs the left argument, each monadic-only entry
// refuses it: the dispatch by valence guarantees both.

// S⍴Y: Y's items laid into the shape S, cycled or cut; a keyed S names the axes.
PrimitiveResult primitive_reshape(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// S⍴Y for a count S of at most a block and a number or a character Y, as
// primitive_reshape gives it but for its look; none for any other.
std::optional<Item> reshape_copies(const Item& s, const Item& y);
// ⍳Y: counting from 0, or the coordinate vectors of a shape; exact for an exact Y.
PrimitiveResult primitive_iota(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// ⍉Y and A⍉Y.
PrimitiveResult primitive_transpose(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// ≢Y: the length of the first axis, 1 for a scalar; it reads no element.
Item tally_item(const Item& y);
// X,Y along axis, else the last axis (the first for ⍪).
PrimitiveResult primitive_catenate(const Item& x, const Item& y, std::optional<uint64_t> axis, bool first,
                                   const CallContext& ctx);

// ---- D⍕Y: numbers in columns of given widths and precisions (primitive/format.cpp) ----

// The field text of one number: p digits after the point, or for a negative p
// exponent notation with |p| significant digits; ¯ for the minus.
Result<std::string> format_numbers(const Item& number, int64_t p, const CallContext& ctx);

// ---- Radices and positions (primitive/encode.cpp, primitive/where.cpp) ----

PrimitiveResult primitive_encode(const Item& b, const Item& y, const CallContext& ctx);
PrimitiveResult primitive_decode(const Item& b, const Item& y, const CallContext& ctx);
PrimitiveResult primitive_binary_encode(const Item& y, const CallContext& ctx);
// B⊥⁻¹Y: Y's digits in base B, as many as the largest value needs for a unit B.
PrimitiveResult primitive_inverse_decode(const Item& b, const Item& y, const CallContext& ctx);
// ∨Y (polar clear) and ∧Y: a new last axis of two parts.
PrimitiveResult primitive_decomposition(const Item& y, bool polar, const CallContext& ctx);
// ⍸⁻¹Y: the count of each position that Y lists.
PrimitiveResult primitive_inverse_where(const Item& y, const CallContext& ctx);

// ---- Nesting ----

// N⊂Y (partition flag clear) or N⊆Y along the axis (0 when none).
PrimitiveResult primitive_partition(const Item& marks, const Item& y, std::optional<size_t> axis, bool partition,
                                    const CallContext& ctx);
// The cells of Y along the given distinct axes, each enclosed, framed by the other axes.
PrimitiveResult primitive_enclose_cells(const Item& y, std::span<const size_t> cell_axes, const CallContext& ctx);
// ↓Y: the vectors along the axis (the last when none), enclosed.
PrimitiveResult primitive_split(const Item& y, std::optional<size_t> axis, const CallContext& ctx);
// ⊃⍠K Y: the mix with its cell axes at the result positions K.
PrimitiveResult primitive_mix(const Item& y, const Item& axes, const CallContext& ctx);
// ∊Y: every simple scalar of Y, depth first.
PrimitiveResult primitive_enlist(const Item& y, const CallContext& ctx);

// ---- Windows ----

// A window specification: a size per windowed axis (negative: padded and
// centred), and the movements when a second row gives them.
struct ParsedWindows {
  std::vector<int64_t> sizes;
  std::optional<std::vector<int64_t>> movements;
};
// S for an argument of the given rank: a unit, a vector or a two-row matrix.
Result<ParsedWindows> parse_window_spec(const Item& s, size_t rank, const CallContext& ctx);
// S↕Y.
PrimitiveResult primitive_windows(const Item& s, const Item& y, const CallContext& ctx);
// f/W, where W is the windows of a vector not yet made (S↕Y as a view of Y)
// and f a scalar primitive: the reduction of each window read from Y, as
// the vector of the results (the caller gives it W's frame axis). None for
// any other W, and where no kernel reduces them so.
Result<std::optional<Item>> windows_view_reduced(PrimitiveCode f, const Item& windows, const CallContext& ctx);
// f/P, where P is a product X × Y of two float vectors not yet made: for f
// the primitive +, the dot product of X and Y, bit for bit the sum of P.
// None for any other f or P.
Result<std::optional<Item>> products_view_summed(PrimitiveCode f, const Item& products, const CallContext& ctx);

// ---- Pick, take, drop, rotate, replicate ----

// P⊃Y; ↑Y is 0⊃Y. In prototype mode a coordinate outside Y picks a fill cell.
PrimitiveResult primitive_pick(const Item& p, const Item& y, bool prototype_mode, const CallContext& ctx);

// X↑Y (take) or X↓Y: count i on axis i, or on the i-th of the given axes.
PrimitiveResult primitive_take_drop(bool take, const Item& x, const Item& y, std::optional<std::span<const size_t>> axes,
                                    const CallContext& ctx);
// ⌽Y along axis k, or X⌽Y: one count, or one count per position of the frame
// (Y's dimensions without k).
PrimitiveResult primitive_rotate(const std::optional<Item>& x, const Item& y, size_t k, const CallContext& ctx);
// N#Y along the axis (0 when none); with inverse set, the expand that undoes
// N# (a fill cell for each count that is not positive).
PrimitiveResult primitive_replicate(const Item& counts, const Item& y, std::optional<size_t> axis, bool inverse,
                                    const CallContext& ctx);

}  // namespace kavrel
