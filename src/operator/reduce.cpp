/*
 * Folds an argument along one or several axes, each lane to one result. apply_fold_scan resolves
 * the axis value, then goes to the scan or to apply_reduce, which tries special ways before
 * general ones: short vectors, deferred windows or products, the typed kernel or exact arithmetic
 * behind run_fold_road, and last the function applied item by item. They share the AxisSplit view
 * of the argument, before × after lanes of length items each. Lanes without items take the seed
 * or, failing that, what reduction_identity finds for the function.
 */
#include "operator/reduce.hpp"

#include <cmath>
#include <limits>

#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/kernels/kernels.hpp"
#include "call/support.hpp"
#include "eval/apply_function.hpp"
#include "eval/derive.hpp"
#include "eval/fail.hpp"
#include "number/items.hpp"
#include "operator/fold_axis.hpp"
#include "operator/operators.hpp"
#include "primitive/dispatch.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

constexpr const char* NO_IDENTITY = "this function has no reduction identity";

// Whether every element is an exact number, whose products group freely.
bool exact_lanes(const Item& right) {
  // One inexact item is enough to say no: rounding makes the grouping of floating-point products
  // show in the result, so such lanes must keep the right fold's order.
  const uint64_t n = value_count(right);
  for (uint64_t i = 0; i < n; ++i)
    if (!value_ravel_item(right, i).is_exact()) return false;
  return true;
}

// Each lane's product as a balanced tree: neighbours multiplied pairwise
// until one is left, so that the long factors meet each other in a few
// large multiplications instead of one short factor at a time, whose cost
// grows with the square of the digits.
template <class Step>
Result<std::vector<Item>> products_by_tree(const AxisSplit& sp, const Item& right, Step& step) {
  // Needs lanes of at least one item, since level[0] is taken at the end of each. apply_reduce
  // meets this by dealing with length 0 before it picks a road.
  const size_t n = size_t(sp.length), inner = size_t(sp.after);
  std::vector<Item> out;
  out.reserve(size_t(sp.before) * inner);
  std::vector<Item> level;
  for (size_t o = 0; o < size_t(sp.before); ++o) {
    for (size_t j = 0; j < inner; ++j) {
      level.clear();
      for (size_t k = 0; k < n; ++k) level.push_back(value_ravel_item(right, (o * n + k) * inner + j));
      while (level.size() > 1) {
        size_t kept = 0;
        // The pairs are written back into the same vector: kept is at most k, so a write lands
        // only on items already read. Neighbours stay in order, so a b c d e becomes ab cd e, then
        // abcd e, then abcde.
        for (size_t k = 0; k + 1 < level.size(); k += 2) level[kept++] = TRY(step(level[k], level[k + 1]));
        // An odd item out has no partner in this round and moves up unchanged; dropping it would
        // lose a factor.
        if (level.size() % 2) level[kept++] = std::move(level.back());
        level.resize(kept);
      }
      out.push_back(std::move(level[0]));
    }
  }
  return out;
}

// + - × ÷ lane by lane through the item road's rule for them
// (number/items.hpp), number_arith, on numbers only, which it checks.
Result<Item> fold_exact(Session& s, DyadicOp op, FoldForm form, const Item& right, const std::optional<Item>& seed,
                        const AxisSplit& sp, const Dims& dims, const SourceSpan& span) {
  KV_CHECK(is_arithmetic(op), "an exact fold by a function that is not + - × ÷");
  auto step = [&](const Item& x, const Item& y) -> Result<Item> {
    // Looking here, once for each step, lets an interrupt end a long fold between two operations
    // on large numbers.
    TRY(s.control.check_interrupt(span));
    MsgResult<Item> r = number_arith(op, x, y);
    if (!r) return fail(span, ErrorCode::Domain, r.error());
    return std::move(*r);
  };
  std::vector<Item> out;
  // The tree is kept to unseeded products of exact numbers. Other folds need the order of
  // fold_lanes: 5 3 1 under - is 5 - (3 - 1) = 3, where grouping from the left would give 1.
  if (form.scan) out = TRY(scan_lanes(sp, seed, right, step));
  else if (op == DyadicOp::Multiply && !seed && exact_lanes(right)) out = TRY(products_by_tree(sp, right, step));
  else out = TRY(fold_lanes(sp, seed, right, step));
  KindResult<Item> made = array_from_items(dims, std::move(out));
  if (!made) return fail(span, made.error(), "invalid numeric result");
  return std::move(*made);
}

// f's right fold of every lane.
Result<std::vector<Item>> fold_items_general(Session& s, const AxisSplit& sp, const std::optional<Item>& seed,
                                             const Item& right, const Ref<FunctionValue>& f,
                                             const SourceSpan& span) {
  return fold_lanes(sp, seed, right,
                    [&](const Item& x, const Item& y) { return apply_function_value(s, f, x, y, span); });
}

// f/ over several axes at once: f/∘, (or (S↣f/)∘,) on the cells those axes make.
Result<Item> reduce_cells(Session& s, const Ref<FunctionValue>& f, FoldForm form, const Item& axes,
                          const std::optional<Item>& seed, const Item& right, const SourceSpan& span) {
  auto identity = [](OperatorKind k) {
    OperatorIdentity op;
    op.kind = k;
    return op;
  };
  // The function is built from the inside out: the fold, then the seed bound as its left argument,
  // then the ravel put before both. Each cell thus becomes a vector first, and one fold along it
  // covers all the chosen axes in ravel order.
  Ref<FunctionValue> g = TRY(derive_function(FunctionValue::make_glyph_fold(form, f), span));
  if (seed)
    g = TRY(derive_function(FunctionValue::make_derived_dyadic(identity(OperatorKind::Before),
                                                                Operand::item(*seed), Operand::function(g)),
                            span));
  Ref<FunctionValue> ravel = FunctionValue::make_primitive(prim::catenate);
  Ref<FunctionValue> h = TRY(derive_function(FunctionValue::make_derived_dyadic(identity(OperatorKind::Atop),
                                                                                Operand::function(g),
                                                                                Operand::function(ravel)),
                                             span));
  Outcome o = TRY(apply_by_cells(s, h, axes, std::nullopt, right, span));
  return expect_value(std::move(o), span);
}

// f/ of windows not yet made, read from the vector they cut, or of
// products not yet made, read from their factors.
Result<std::optional<Item>> windows_folded(Session& s, const FunctionValue& f, const Item* axis,
                                           const std::optional<Item>& seed, const Item& right, size_t k,
                                           const SourceSpan& span) {
  // None sends apply_reduce on to the ordinary roads. Only an unseeded fold by a primitive along
  // the last axis, with no axis given, can read the sources of a deferred array. The caller must
  // have checked that right is an array, because its store is read here.
  if (axis || seed || !is_primitive(f) || k + 1 != value_rank(right) || !right.as_array().store().deferred())
    return std::nullopt;
  const CallContext ctx{s, span};
  if (std::optional<Item> sum = TRY(products_view_summed(f.primitive, right, ctx))) return sum;
  return windows_view_reduced(f.primitive, right, ctx);
}

Result<Item> apply_reduce(Session& s, const Ref<FunctionValue>& f, FoldForm form, const Item* axis,
                          const std::optional<Item>& seed, const Item& right, const SourceSpan& span) {
  // An axis value of exactly one item stays on the single-axis path even when it is an array;
  // several axes, or none at all, go by cells.
  if (axis && axis->is(Tag::Array) && value_count(*axis) != 1)
    return reduce_cells(s, f, form, *axis, seed, right, span);
  const bool array = right.is(Tag::Array);
  // A unit is a lane of one item. Without a seed f is never called; with one the item goes left
  // and the seed right, the same order as in fold_lanes.
  if (!axis && (!array || value_rank(right) == 0)) {
    Item only = array ? value_ravel_item(right, 0) : right;
    if (!seed) return only;
    return apply_function_value(s, f, only, *seed, span);
  }
  if (!axis && !seed && value_rank(right) == 1 && is_primitive(*f) && !right.as_array().store().deferred())
    if (std::optional<Item> one = short_vector_fold(f->primitive, value_typed_view(right))) return std::move(*one);
  const size_t k = TRY(fold_axis(form, axis, right, span));
  // A unit that comes with an axis gets past the shortcut above and is turned away here, before
  // as_array is used on it.
  if (!array || k >= value_rank(right)) return fail(span, ErrorCode::Domain, "axis is outside array rank");
  const Array& a = right.as_array();
  KindResult<AxisSplit> split = dims_split_at_axis(a.dims(), k);
  if (!split) return fail(span, split.error(), "invalid fold axis");
  // For dimensions 2 3 4 and k = 1 the split is before 2, length 3, after 4. Erasing axis k leaves
  // 2 4, so there are 8 lanes and 8 results.
  const AxisSplit sp = *split;
  Dims dims = a.dims();
  dims.erase(dims.begin() + long(k));
  KindResult<uint64_t> count = element_count_checked(dims);
  if (!count) return fail(span, count.error(), "fold result exceeds array limits");

  Item result;
  // The result's count is tested before the lane length, so an empty result never asks for an
  // identity. Dimensions 0 3 folded along the last axis give an empty vector under any function,
  // while 3 0 give three copies of the seed or identity, and fail if there is neither.
  if (*count == 0) {
    KindResult<Item> empty = array_empty(dims, fill_item(right), false);
    if (!empty) return fail(span, empty.error(), "invalid empty fold");
    result = std::move(*empty);
  } else if (sp.length == 0) {
    Item identity = seed ? *seed : TRY(reduction_identity(s, *f, fill_item(right), span));
    KindResult<Item> made = array_from_items(dims, items_repeat(std::move(identity), *count));
    if (!made) return fail(span, made.error(), "invalid identity result");
    result = std::move(*made);
  } else if (std::optional<Item> folded = TRY(windows_folded(s, *f, axis, seed, right, k, span))) {
    result = std::move(*folded);
  } else {
    // windows_folded has had its chance at the deferred form by now. The roads below read the
    // argument's items, so it is made whole before one is chosen.
    TRY(made_whole(right, CallContext{s, span}));
    const FoldRoad road = reduce_road(function_primitive(*f), seed.has_value(), right, sp);
    if (std::optional<Item> done = TRY(run_fold_road(s, road, form, right, seed, sp, dims, span))) {
      result = std::move(*done);
    } else {
      std::vector<Item> items = TRY(fold_items_general(s, sp, seed, right, f, span));
      KindResult<Item> made = array_from_items(dims, std::move(items));
      if (!made) return fail(span, made.error(), "invalid fold result");
      result = std::move(*made);
    }
  }
  // A vector folds to its accumulator itself, never an enclosure of it.
  if (a.rank() == 1) return result.is(Tag::Array) && value_rank(result) == 0 ? value_ravel_item(result, 0) : result;
  // The roads work from bare dimensions, so the names and keys of the axes that remain are put
  // back here from the argument's own shape.
  KindResult<Item> shaped = value_with_shape(std::move(result), shape_axes_except(a.shape, 0, a.rank(), k));
  if (!shaped) return fail(span, shaped.error(), "invalid fold keys");
  return std::move(*shaped);
}

}  // namespace

Result<size_t> fold_axis(FoldForm form, const Item* axis, const Item& right, const SourceSpan& span) {
  return fold_axis_setup(form.first_axis, axis, right, span, [](const Item& ax, const Item& arg, const SourceSpan& sp) {
    return single_axis_arg(ax, value_rank(arg), sp);
  });
}

Result<std::optional<Item>> run_fold_road(Session& s, const FoldRoad& road, FoldForm form, const Item& right,
                                          const std::optional<Item>& seed, const AxisSplit& sp, const Dims& dims,
                                          const SourceSpan& span) {
  if (road.kernel || road.scan) {
    // The polling object spans the kernel's run, and its outcome is asked for before the result is
    // looked at, so that an interrupted run returns its error and never falls through to the exact
    // road.
    KernelPolling polling(s.control, span);
    KernelResult kr = road.scan ? road.scan(road.view, sp, dims, road.seed) : road.kernel(road.view, sp, dims);
    TRY(polling.outcome());
    // A kernel may end without a value. That is no error: the exact road is tried next if there is
    // one, and otherwise the caller applies the function itself.
    if (kr.has_value()) return std::move(kr.value);
  }
  if (!road.exact) return std::nullopt;
  return fold_exact(s, *road.exact, form, right, seed, sp, dims, span);
}

Result<Item> reduction_identity(Session& s, const FunctionValue& f, const Item& fill, const SourceSpan& span) {
  if (!is_primitive(f)) return fail(span, ErrorCode::Domain, NO_IDENTITY);
  const PrimitiveInfo& info = primitive_metadata(f.primitive);
  if (!info.dyadic || info.dyadic->identity.kind == ReductionIdentity::Kind::None)
    return fail(span, ErrorCode::Domain, NO_IDENTITY);
  const ReductionIdentity id = info.dyadic->identity;
  using K = ReductionIdentity::Kind;
  if (id.kind == K::NoCellsLast || id.kind == K::NoCellsFirst) {
    // None of the fill's cells along its last axis (its first for ⍪). The
    // last axis is replicate's own, so only ⍪ on a fill of rank 2 or more
    // needs the axis entry.
    if (id.kind == K::NoCellsFirst && value_rank(fill) >= 2)
      return apply_primitive_axes(prim::replicate, Item::integer(0), fill, Item::integer(0), CallContext{s, span});
    return apply_primitive(prim::replicate, Item::integer(0), fill, std::nullopt, CallContext{s, span});
  }
  if (fill.is(Tag::Function)) return fail(span, ErrorCode::Domain, "function elements have no numeric reduction identity");
  // A nested fill gives a nested identity of the same shape, found item by item through this same
  // function. The prototype is worked out apart from the items, so an empty fill, which has none,
  // still yields one.
  if (fill.is(Tag::Array)) {
    const size_t n = value_count(fill);
    std::vector<Item> items;
    items.reserve(n);
    for (size_t i = 0; i < n; ++i) items.push_back(TRY(reduction_identity(s, f, value_ravel_item(fill, i), span)));
    Item proto = TRY(reduction_identity(s, f, fill_item(fill), span));
    KindResult<Item> made = array_from_items_promoting(Shape(fill.as_array().dims()), std::move(items), std::move(proto));
    if (!made) return fail(span, made.error(), "invalid identity");
    return std::move(*made);
  }
  switch (id.kind) {
    case K::Boolean: return Item::boolean(id.value != 0);
    case K::PlusInfinity: return Item::real(std::numeric_limits<double>::infinity());
    case K::MinusInfinity: return Item::real(-std::numeric_limits<double>::infinity());
    default: break;
  }
  // The identity follows the fill's number type: a value of 1 is the integer 1 for a boolean,
  // integer or rational fill and the real 1.0 for other fills that get this far.
  const bool exact = fill.is(Tag::Boolean) || fill.is(Tag::Integer) || fill.is(Tag::Rational);
  return exact ? Item::integer(id.value) : Item::real(double(id.value));
}

Result<Item> apply_fold_scan(Session& s, const Ref<FunctionValue>& f, FoldForm form, const Item* axis,
                             const std::optional<Item>& seed, const Item& right, const SourceSpan& span) {
  std::optional<Item> resolved;
  if (axis) resolved = TRY(resolve_axes(*axis, right, span));
  // ax points into resolved, which must therefore outlive the call it is passed to.
  const Item* ax = resolved ? &*resolved : nullptr;
  if (form.scan) return apply_scan(s, f, form, ax, seed, right, span);
  return apply_reduce(s, f, form, ax, seed, right, span);
}

}  // namespace kavrel
