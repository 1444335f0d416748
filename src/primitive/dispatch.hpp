// The one entry of every primitive function application: valence and axis
// checks, then the row of the primitive in the dispatch table.
//
// Adding a primitive: its row in symbols/primitive_list.inc, its row in the
// table of primitive/dispatch.cpp (the build fails until the two agree), and
// its monadic and dyadic entries, declared in primitive/entries.hpp, in the
// file of their family (primitive/structural.cpp, select.cpp ...).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "primitive/entries.hpp"
#include "primitive/primitives.hpp"
#include "symbols/vocabulary.hpp"

namespace kavrel {

// The axis, when given, is already resolved against the arguments. A case
// that is not built yet gives UNSUPPORTED "primitives are not supported yet".
Result<Item> apply_primitive(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                             std::optional<size_t> axis, const CallContext& ctx);
// apply_primitive after its look for an interrupt, for a caller that has
// made that look and found no two scalars within the number rules.
Result<Item> apply_primitive_looked(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                    std::optional<size_t> axis, const CallContext& ctx);

// The entry that apply_primitive, with no axis, calls for every pair of
// arguments of this code in this valence, after one look for an interrupt;
// null where the arguments choose the road (the scalar rule) or the call
// fails. A loop of many calls resolves it once.
PrimitiveEntry primitive_plain_entry(PrimitiveCode code, bool dyadic);

// Two scalars within the number rules of a scalar primitive: its number
// function, which apply_scalar_number applies with the result, the looks for
// an interrupt and the error apply_primitive gives; null for anything else.
struct ItemFunction;
const ItemFunction* scalar_number_function(PrimitiveCode code, const Item* left, const Item& right);
Result<Item> apply_scalar_number(const ItemFunction& f, const Item* left, const Item& right, const CallContext& ctx);
// The number function of a scalar primitive in one valence, or Kind::None.
ItemFunction scalar_valence_function(PrimitiveCode code, bool dyadic);
// The common cases of number_item on two scalars (x null: monadic) that can
// neither fail nor leave their kinds: Boolean and integer arithmetic without
// overflow, the residue of integers, float arithmetic, minimum and maximum,
// and comparisons of two integers or two finite floats. False leaves the
// pair to number_item.
bool quick_number(const ItemFunction& f, const Item* x, const Item& y, Item& out) noexcept;

// Axis values: numbers (negative from the last axis), axis names, or
// vectors of them.
//
// The primitive applied along an axis value; names resolve against the
// right argument, or the higher-rank argument of a dyadic scalar function.
Result<Item> apply_primitive_axes(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                  const Item& axes, const CallContext& ctx);
// Every axis name replaced by the number of the axis of reference that bears it.
Result<Item> resolve_axes(const Item& axes, const Item& reference, const SourceSpan& span);
// Exactly one axis, checked against the rank.
Result<size_t> single_axis_arg(const Item& axes, size_t rank, const SourceSpan& span);
// Distinct axes within the rank, in the order given.
Result<std::vector<size_t>> axes_arg(const Item& axes, size_t rank, const SourceSpan& span);

}  // namespace kavrel
