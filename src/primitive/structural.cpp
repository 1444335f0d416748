/*
 * Implements the structural primitives, which read or rearrange an item's shape and nesting.
 * Depth, match, shape, tally, ravel, table, nest and mix are worked out here from dimensions,
 * storage and axis information; most others fix the flag, axis or absent operand that
 * distinguishes them and forward to a shared routine. Helpers that fail with a bare error kind go
 * through call_result or call_error, which make it an error of the current call. Entries with a
 * left operand dereference it untested, so callers must supply it.
 */
#include <algorithm>

#include "array/cells.hpp"
#include "array/elements.hpp"
#include "array/keys.hpp"
#include "number/match.hpp"
#include "array/rebuild.hpp"
#include "base/stack.hpp"
#include "call/context.hpp"
#include "number/convert.hpp"
#include "primitive/dispatch.hpp"
#include "primitive/entries.hpp"
#include "primitive/structural.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

// True at the first element that passes; reads nothing after it.
template <class P>
bool any_element(ValueElements& it, P pass) {
  while (std::optional<Item> e = it.step())
    if (pass(std::move(*e))) return true;
  // An empty sequence has no element that passes.
  return false;
}


const AxisInfo* info_of(const Item& v) { return v.is(Tag::Array) ? v.as_array().axis_info() : nullptr; }

// Both match and not_match compare through here, under the same context, so they stay exact
// opposites.
Result<bool> matches(const Item& x, const Item& y, const CallContext& ctx) {
  return values_match(x, y, call_match_context(ctx));
}

// Nesting depth: 0 for a non-array, 1 for an array whose store is not mixed, read from the store
// alone, and otherwise one more than the deepest item. A vector holding a simple vector and a
// number has items of depth 1 and 0, so it gives 2.
int64_t depth_of(const Item& y) {
  if (!y.is(Tag::Array)) return 0;
  const Storage& s = y.as_array().store();
  if (s.variant() != StoreVariant::Mixed) return 1;
  // The recursion goes as deep as the data nests, hence the stack guard.
  return with_stack_guard([&] {
    // An empty mixed array has no items to measure, so its fill item stands in: a numeric fill
    // gives 1, a simple vector as fill gives 2.
    if (s.size() == 0) return 1 + depth_of(fill_item(y));
    int64_t most = 0;
    for (size_t i = 0; i < s.size(); ++i) most = std::max(most, depth_of(item_at(s, i)));
    return 1 + most;
  });
}

// Y's items laid into fresh dimensions without names or keys.
KindResult<Item> relaid(const Item& y, Dims dims) {
  // Callers keep the element count unchanged (a 2 3 4 array becomes 24 in ravel and 2 12 in
  // table), so an array's storage serves under the new shape as it is. A non-array has no storage
  // to reuse and is reshaped by value.
  if (!y.is(Tag::Array)) return value_reshaped(y, std::move(dims));
  TRY(element_count_checked(dims));
  return array_item_with_shape(Shape(std::move(dims)), y.as_array().storage());
}

Result<Item> enclosed(const Item& y, const CallContext& ctx) {
  return call_result(item_to_rank0_array(y), ctx, "invalid enclosure");
}

// Goes back through the general dispatcher with the axis as an integer item, so ravel and enclose
// need no axis handling of their own.
Result<Item> along_axis(PrimitiveCode code, const Item& y, size_t axis, const CallContext& ctx) {
  return apply_primitive_axes(code, std::nullopt, y, Item::integer(int64_t(axis)), ctx);
}

}  // namespace

Result<Item> entry::same(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext&) { return y; }

Result<Item> entry::right(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext&) { return y; }

Result<Item> entry::left(const MaybeLeft& x, const Item&, MaybeAxis, const CallContext&) { return *x; }

Result<Item> entry::iota(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_iota(std::nullopt, y, ctx);
}

Result<Item> entry::depth(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext&) {
  return Item::integer(depth_of(y));
}

Result<Item> entry::match(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return Item::boolean(TRY(matches(*x, y, ctx)));
}

Result<Item> entry::not_match(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return Item::boolean(!TRY(matches(*x, y, ctx)));
}

Result<Item> entry::shape(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  const std::span<const uint64_t> d = value_dims(y);
  std::vector<Item> items;
  items.reserve(d.size());
  for (uint64_t n : d) items.push_back(item_from_u64(n));
  const uint64_t rank = d.size();
  const AxisInfo* info = info_of(y);
  // A rank-0 y leaves no items to tell the type of the result, so the integer 0 is supplied for
  // the empty vector.
  auto made = array_from_items_or_empty({rank}, std::move(items), Item::integer(0));
  // Axis names of y, where present, become the keys of the result's single axis, so each length is
  // labelled by the axis it measures. Without names the plain vector is the answer, and a failure
  // in making it is reported here too.
  if (!made || !info || info->names.empty()) return call_result(std::move(made), ctx, "invalid shape");
  auto keys = axis_keys_new(info->names);
  if (!keys) return call_error(ctx, keys.error(), "invalid shape");
  return call_result(value_set_axis_keys(std::move(*made), {std::move(*keys)}), ctx, "invalid shape");
}

Result<Item> entry::reshape(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_reshape(x, y, ctx);
}

// A rank-0 value tallies 1, any other its leading dimension: a 3 4 matrix gives 3 and an empty
// vector 0.
Item tally_item(const Item& y) {
  const std::span<const uint64_t> d = value_dims(y);
  return item_from_u64(d.empty() ? 1 : d[0]);
}

Result<Item> entry::tally(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext&) { return tally_item(y); }

Result<Item> entry::ravel(const MaybeLeft&, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (axis) return along_axis(prim::catenate, y, *axis, ctx);
  // A scalar counts as one element and so becomes a one-element vector.
  return call_result(relaid(y, {uint64_t(value_count(y))}), ctx, "invalid ravel");
}

Result<Item> entry::catenate(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  return primitive_catenate(*x, y, axis, false, ctx);
}

// Keeps the first axis and folds the rest into one: 2 3 4 becomes 2 12, a vector of 5 becomes 5 1
// and a scalar 1 1.
Result<Item> entry::table(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  const std::span<const uint64_t> d = value_dims(y);
  const uint64_t first = d.empty() ? 1 : d[0];
  auto rest = element_count_checked(d.empty() ? Dims{} : Dims(d.begin() + 1, d.end()));
  if (!rest) return call_error(ctx, rest.error(), "invalid table shape");
  Item t = TRY(call_result(relaid(y, {first, *rest}), ctx, "invalid table"));
  const AxisInfo* info = info_of(y);
  if (!info) return t;
  std::vector<Ref<AxisKeys>> keys;
  std::vector<Text> names;
  // The first axis survives, so its keys do. The second survives only when y is a matrix; a folded
  // or added column axis gets an empty entry. The indexing relies on keys and names being either
  // empty or one per axis.
  if (!info->keys.empty()) keys = {info->keys[0], d.size() == 2 ? info->keys[1] : Ref<AxisKeys>()};
  if (!info->names.empty()) names = {info->names[0], d.size() == 2 ? info->names[1] : Text()};
  // The relaid item has a bare shape, so the kept keys and names go onto a new shape of the same
  // dimensions, which then replaces it.
  auto shaped = shape_set_axis_keys(Shape(Dims{first, *rest}), std::move(keys));
  if (!shaped) return call_error(ctx, shaped.error(), "invalid table");
  return call_result(value_with_shape(std::move(t), shape_set_axis_names(std::move(*shaped), std::move(names))), ctx,
                     "invalid table");
}

Result<Item> entry::catenate_first(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  return primitive_catenate(*x, y, axis, true, ctx);
}

Result<Item> entry::enclose(const MaybeLeft&, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (axis) return along_axis(prim::enclose, y, *axis, ctx);
  return enclosed(y, ctx);
}

Result<Item> entry::nest(const MaybeLeft&, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (axis) return call_error(ctx, ErrorCode::Syntax, "nest does not take an axis");
  // The fill item settles the empty case, where there are no elements to ask: an empty vector
  // whose fill is an array is already nested and returned as it is, while an empty numeric one is
  // enclosed.
  if (y.is(Tag::Array) && (any_element_is_array(y) || fill_item(y).is(Tag::Array))) return y;
  return enclosed(y, ctx);
}

Result<Item> entry::mix(const MaybeLeft&, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (axis) return primitive_mix(y, Item::integer(int64_t(*axis)), ctx);
  // A simple scalar is its own single cell.
  if (!y.is(Tag::Array) || value_is_simple(y)) return y;
  // The items of y, in ravel order, are the cells and y's shape is the frame around them: two
  // vectors of length 3 in a vector give a 2 3 matrix.
  std::vector<Item> cells;
  const size_t n = value_count(y);
  cells.reserve(n);
  for (size_t i = 0; i < n; ++i) cells.push_back(value_ravel_item(y, i));
  return call_result(array_mix_cells(array_shape_clone(y.as_array().shape), cells, fill_item(y), false), ctx,
                     "cannot assemble cells");
}

Result<Item> entry::partitioned_enclose(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  return primitive_partition(*x, y, axis, false, ctx);
}

Result<Item> entry::partition(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  return primitive_partition(*x, y, axis, true, ctx);
}

Result<Item> entry::split(const MaybeLeft&, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  return primitive_split(y, axis, ctx);
}

Result<Item> entry::windows(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_windows(*x, y, ctx);
}

Result<Item> entry::enlist(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_enlist(y, ctx);
}

Result<Item> entry::transpose(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_transpose(std::nullopt, y, ctx);
}

Result<Item> entry::reorder_axes(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_transpose(x, y, ctx);
}

namespace {

// The last axis for ⌽, the first for ⊖, unless an axis is given.
size_t rotation_axis(const Item& y, MaybeAxis axis, bool first) {
  // A given axis is used as it stands, with no range check here. For rank 3 the defaults are 2 and
  // 0. Rank 0 must be caught, since r - 1 would wrap around in unsigned arithmetic.
  if (axis) return *axis;
  const size_t r = value_rank(y);
  return first || r == 0 ? 0 : r - 1;
}

}  // namespace

Result<Item> entry::take(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (!axis) return primitive_take_drop(true, *x, y, std::nullopt, ctx);
  // The shared routine takes a list of axes, so a single axis becomes a list of one; the local
  // array outlives the call that reads it.
  const size_t one[] = {*axis};
  return primitive_take_drop(true, *x, y, one, ctx);
}

Result<Item> entry::drop(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (!axis) return primitive_take_drop(false, *x, y, std::nullopt, ctx);
  const size_t one[] = {*axis};
  return primitive_take_drop(false, *x, y, one, ctx);
}

// Reversal is the rotation routine called without a left operand.
Result<Item> entry::reverse(const MaybeLeft&, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  return primitive_rotate(std::nullopt, y, rotation_axis(y, axis, false), ctx);
}

Result<Item> entry::rotate(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  return primitive_rotate(x, y, rotation_axis(y, axis, false), ctx);
}

Result<Item> entry::reverse_first(const MaybeLeft&, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  return primitive_rotate(std::nullopt, y, rotation_axis(y, axis, true), ctx);
}

Result<Item> entry::rotate_first(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  return primitive_rotate(x, y, rotation_axis(y, axis, true), ctx);
}

// Looks one level down only and stops at the first array found. An empty value gives false
// whatever its fill, which is why nest asks for the fill item as well.
bool any_element_is_array(const Item& value) {
  ValueElements it = value_elements(value);
  return any_element(it, [](const Item& e) { return e.is(Tag::Array); });
}

}  // namespace kavrel
