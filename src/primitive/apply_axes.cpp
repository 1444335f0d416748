/*
 * Applies a primitive along axes that the caller gives as numbers or names. Names are first turned
 * into axis numbers against one reference argument. Those numbers are then checked against a rank,
 * negative ones counting from the end, before most handlers see them. Pervasive dyads pair the
 * axes of the lower-rank argument with axes of the higher one, some primitives take a list of
 * axes, and the rest go to apply_primitive with exactly one. Nothing is kept between calls, and
 * failures come back as errors carrying the call's span.
 */
#include <fmt/format.h>

#include "agreement/agreement.hpp"
#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/elements.hpp"
#include "keyed/axis_labels.hpp"
#include "keyed/colon.hpp"
#include "number/convert.hpp"
#include "primitive/apply_scalar.hpp"
#include "primitive/dispatch.hpp"
#include "selection/positions.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

constexpr const char* AXES_SHAPE = "axes must be a unit or vector";
constexpr const char* NOT_AN_INTEGER = "axis must be an integer";


// Scans the names in axis order, so the first of two equal names wins. A reference that is not an
// array, or has no axis information, ends in the same INDEX error as a name that is not found.
Result<size_t> axis_named(const Text& name, const Item& reference, const SourceSpan& span) {
  const AxisInfo* info = reference.is(Tag::Array) ? reference.as_array().axis_info() : nullptr;
  if (info)
    for (size_t k = 0; k < info->names.size(); ++k)
      if (info->names[k] && info->names[k]->text == name->text) return k;
  return fail(span, ErrorCode::Index, fmt::format("unknown axis: {}", name->text));
}

// Keeps the error kind of the conversion but replaces its message, so every axis argument that is
// not an integer reads alike.
Result<int64_t> axis_integer(const Item& it, const SourceSpan& span) {
  KindResult<int64_t> k = item_to_integer(it);
  if (!k) return fail(span, k.error(), NOT_AN_INTEGER);
  return *k;
}

// Asks about the dyadic valence alone; a primitive without one is never pervasive here.
bool is_scalar_dyadic(PrimitiveCode code) {
  const PrimitiveInfo& info = primitive_metadata(code);
  return info.dyadic && info.dyadic->pervasive;
}

// Merges a run of neighbouring axes into one, or appends an axis of length 1 when the axes are
// empty. Item order does not change, which is why the merged axes must be adjacent and ascending.
Result<Item> ravel_over_axes(const Item& y, const Item& axes, const CallContext& ctx) {
  const Shape& shape = value_shape(y);
  Dims dims = shape.dims;
  std::vector<Ref<AxisKeys>> keys;
  std::vector<Text> names;
  const AxisInfo* info = shape.axis_info.get();
  if (value_is_empty_array(axes)) {
    dims.push_back(1);
    // A nonempty key list has one entry per axis, so it grows together with dims; the new axis
    // gets an empty entry. An empty list stays empty.
    if (info && !info->keys.empty()) {
      keys = info->keys;
      keys.emplace_back();
    }
    if (info && !info->names.empty()) {
      names = info->names;
      names.emplace_back();
    }
  } else {
    // The numbers are already counted from the front here, so for rank 3 the axes ¯2 ¯1 arrive as
    // 1 2 and pass the test for neighbours.
    const std::vector<size_t> list = TRY(axes_arg(axes, shape.rank(), ctx.span));
    for (size_t i = 1; i < list.size(); ++i)
      if (list[i] != list[i - 1] + 1)
        return fail(ctx.span, ErrorCode::Domain, "ravel axes must be consecutive and ascending");
    if (list.size() <= 1) return y;
    // The run is the half-open range a to b. Dims 2 3 4 with axes 1 2 give a = 1, b = 3 and a
    // merged length of 12; erasing index 2 and writing index 1 leaves 2 12. The product is taken
    // before the erase, while the old lengths are still there.
    const size_t a = list.front(), b = list.back() + 1;
    auto merged = element_count_checked(Dims(dims.begin() + long(a), dims.begin() + long(b)));
    if (!merged) return fail(ctx.span, merged.error(), "ravel shape overflow");
    dims.erase(dims.begin() + long(a) + 1, dims.begin() + long(b));
    dims[a] = *merged;
    // Makes the same cut in keys or names as in dims, so the entries after the run stay with their
    // axes. The merged axis loses its own entry, since no single old one describes it.
    auto squeeze = [&](auto& v) {
      v.erase(v.begin() + long(a) + 1, v.begin() + long(b));
      v[a] = {};
    };
    if (info && !info->keys.empty()) {
      keys = info->keys;
      squeeze(keys);
    }
    if (info && !info->names.empty()) {
      names = info->names;
      squeeze(names);
    }
  }
  // The items stay where they are; only the shape is new.
  KindResult<Item> laid = y.is(Tag::Array) ? KindResult<Item>(array_item_with_shape(Shape(dims), y.as_array().storage()))
                                           : value_reshaped(y, dims);
  if (!laid) return fail(ctx.span, laid.error(), "invalid ravel shape");
  auto with_keys = shape_set_axis_keys(Shape(dims), std::move(keys));
  if (!with_keys) return fail(ctx.span, with_keys.error(), "invalid ravel shape");
  auto done = value_with_shape(std::move(*laid), shape_set_axis_names(std::move(*with_keys), std::move(names)));
  if (!done) return fail(ctx.span, done.error(), "invalid ravel shape");
  return std::move(*done);
}

// The axes refer to the higher-rank argument, and there must be one for each axis of the lower. A
// vector beside a matrix therefore needs exactly one axis. With equal ranks the right argument
// counts as the lower.
Result<Item> scalar_along_axes(PrimitiveCode code, const Item& x, const Item& y, const Item& axes,
                               const CallContext& ctx) {
  const bool right_lower = !y.is(Tag::Array) || value_rank(y) <= value_rank(x);
  const Item& lower = right_lower ? y : x;
  const Item& higher = right_lower ? x : y;
  const std::vector<size_t> list = TRY(axes_arg(axes, value_rank(higher), ctx.span));
  if (list.size() != value_rank(lower))
    return fail(ctx.span, ErrorCode::Length, "pervasive-function axes must match the lower rank");
  auto ag = agree_frames_on_axes(value_shape(x), value_shape(y), list, !right_lower);
  if (!ag) return fail(ctx.span, ag.error(), "pervasive-function axis lengths differ");
  // Prototype mode is off even for an empty frame, because primitive_result_assemble works out the
  // fill result itself when the agreement has no positions.
  return primitive_result_assemble(code, x, y, ctx, false, std::move(*ag));
}

}  // namespace

// Replaces axis names with their numbers and leaves other items as they are, without a range
// check; single_axis_arg and axes_arg do that later.
Result<Item> resolve_axes(const Item& axes, const Item& reference, const SourceSpan& span) {
  // The whole value is tried as text before its items are, so a character vector that reads as
  // text is one name, not one name per character.
  if (std::optional<Text> name = value_as_text(axes)) return Item::integer(int64_t(TRY(axis_named(*name, reference, span))));
  if (!axes.is(Tag::Array)) return axes;
  std::vector<Item> items = value_ravel_items(axes);
  bool any_text = false;
  for (const Item& it : items) any_text = any_text || value_as_text(it).has_value();
  // Without names the argument goes back untouched, so an empty array that is not text is still
  // empty when ravel_over_axes tests for it.
  if (!any_text) return axes;
  for (Item& it : items)
    if (std::optional<Text> name = value_as_text(it)) it = Item::integer(int64_t(TRY(axis_named(*name, reference, span))));
  auto made = array_from_items_or_empty(axes.as_array().dims(), std::move(items), Item::integer(0));
  if (!made) return fail(span, made.error(), "invalid axes");
  return std::move(*made);
}

// Takes a scalar or a one-item vector; a 1 by 1 matrix is a RANK error. For rank 3, ¯1 becomes 2,
// while ¯4 becomes ¯1 and is refused. At rank 0 no axis is valid.
Result<size_t> single_axis_arg(const Item& axes, size_t rank, const SourceSpan& span) {
  Item one = axes;
  if (axes.is(Tag::Array)) {
    if (value_count(axes) != 1 || value_rank(axes) > 1) return fail(span, ErrorCode::Rank, "one axis is required");
    one = value_ravel_item(axes, 0);
  }
  int64_t k = TRY(axis_integer(one, span));
  if (k < 0) k += int64_t(rank);
  if (k < 0 || uint64_t(k) >= rank) return fail(span, ErrorCode::Domain, "axis must be within the array rank");
  return size_t(k);
}

// Returns the axes in the order given, not sorted, so a caller that needs ascending axes must test
// for it. Empty axes give an empty list.
Result<std::vector<size_t>> axes_arg(const Item& axes, size_t rank, const SourceSpan& span) {
  if (value_rank(axes) > 1) return fail(span, ErrorCode::Rank, AXES_SHAPE);
  std::vector<size_t> out;
  for (const Item& it : value_ravel_items(axes)) {
    int64_t k = TRY(axis_integer(it, span));
    if (k < 0) k += int64_t(rank);
    // Duplicates are looked for after negative axes are converted, so 2 ¯1 at rank 3 is refused as
    // 2 twice. The sign test comes first because a negative k cast to size_t would wrap to a huge
    // value.
    const bool seen = k >= 0 && std::find(out.begin(), out.end(), size_t(k)) != out.end();
    if (k < 0 || uint64_t(k) >= rank || seen)
      return fail(span, ErrorCode::Domain, "axes must be distinct and within the array rank");
    out.push_back(size_t(k));
  }
  return out;
}

Result<Item> apply_primitive_axes(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                  const Item& axes, const CallContext& ctx) {
  const bool scalar = left && is_scalar_dyadic(code);
  // Names belong to the argument whose axes are meant: for a pervasive dyad the left one when its
  // rank is higher, otherwise the right one.
  const Item& reference = scalar && value_rank(*left) > value_rank(right) ? *left : right;
  const Item resolved = TRY(resolve_axes(axes, reference, ctx.span));
  if (value_rank(resolved) > 1) return fail(ctx.span, ErrorCode::Rank, AXES_SHAPE);
  if (!left) {
    switch (code.key()) {
      case prim::enclose.key(): {
        const std::vector<size_t> list = TRY(axes_arg(resolved, value_rank(right), ctx.span));
        return primitive_enclose_cells(right, list, ctx);
      }
      // Unlike its neighbours, this case hands over the resolved axes without a range or duplicate
      // check, negative numbers included.
      case prim::pick.key(): return primitive_mix(right, resolved, ctx);
      case prim::iota.key(): {  // the selectors of the axes: keys where present, else positions
        const std::vector<size_t> list = TRY(axes_arg(resolved, value_rank(right), ctx.span));
        const std::vector<uint64_t> axes_list(list.begin(), list.end());
        return call_result(axis_label_vectors(right, axes_list), ctx, "invalid axis selectors");
      }
      case prim::table.key(): return fail(ctx.span, ErrorCode::Syntax, "table does not accept an axis");
      case prim::colon.key(): {
        const std::vector<size_t> list = TRY(axes_arg(resolved, value_rank(right), ctx.span));
        return primitive_colon_axes(std::nullopt, right, list, ctx);
      }
      case prim::catenate.key(): return ravel_over_axes(right, resolved, ctx);
      default: {
        const size_t axis = TRY(single_axis_arg(resolved, value_rank(right), ctx.span));
        return apply_primitive(code, left, right, axis, ctx);
      }
    }
  }
  // Pervasive dyads leave here, so the cases below deal only with the other dyadic primitives.
  if (scalar) return scalar_along_axes(code, *left, right, resolved, ctx);
  switch (code.key()) {
    case prim::take.key():
    case prim::drop.key(): {
      const std::vector<size_t> list = TRY(axes_arg(resolved, value_rank(right), ctx.span));
      return primitive_take_drop(code == prim::take, *left, right, list, ctx);
    }
    case prim::squad.key(): {
      const std::vector<size_t> list = TRY(axes_arg(resolved, value_rank(right), ctx.span));
      return primitive_squad(*left, right, list, ctx);
    }
    case prim::colon.key(): {
      const std::vector<size_t> list = TRY(axes_arg(resolved, value_rank(right), ctx.span));
      return primitive_colon_axes(*left, right, list, ctx);
    }
    default: {
      // The axis may lie in either argument, so the larger rank sets the limit: a vector beside a
      // matrix allows axes 0 and 1.
      const size_t rank = std::max(value_rank(*left), value_rank(right));
      const size_t axis = TRY(single_axis_arg(resolved, rank, ctx.span));
      return apply_primitive(code, left, right, axis, ctx);
    }
  }
}

}  // namespace kavrel
