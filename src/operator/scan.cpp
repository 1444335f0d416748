/*
 * Runs a function along lanes from the left, keeping each partial result, and also undoes such a
 * scan. Both directions find their lanes with scan_axis and return early where there is nothing to
 * combine. apply_scan then tries the road picked by scan_road and falls back to applying the
 * function item by item. apply_inverse_scan recovers the items from neighbouring partial results
 * with the inverse function, after trying a kernel for = and ≠.
 */
#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "call/support.hpp"
#include "primitive/dispatch.hpp"
#include "eval/apply_function.hpp"
#include "eval/derive.hpp"
#include "eval/fail.hpp"
#include "execution/control.hpp"
#include "operator/reduce.hpp"
#include "pervasive/scan_kernels.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

constexpr const char* INVALID_SCAN = "invalid scan result";

Result<AxisSplit> scan_axis(FoldForm form, const Item* axis, const Item& right, const SourceSpan& span) {
  // A unit with no axis given counts as one lane of one item, so callers get a split without
  // asking for its axis.
  if (!axis && (!right.is(Tag::Array) || value_rank(right) == 0)) return AxisSplit{1, 1, 1};
  const size_t k = TRY(fold_axis(form, axis, right, span));
  const auto d = value_dims(right);
  KindResult<AxisSplit> split = dims_split_at_axis(Dims(d.begin(), d.end()), k);
  if (!split) return fail(span, split.error(), "invalid scan axis");
  return *split;
}

// Each lane left to right: the accumulator (the seed, or the lane's first
// item) f the next item, every partial result kept.
Result<Item> scan_items_general(Session& s, const AxisSplit& sp, const std::optional<Item>& seed, const Item& right,
                                const Ref<FunctionValue>& f, const SourceSpan& span) {
  auto step = [&](const Item& x, const Item& y) { return apply_function_value(s, f, x, y, span); };
  std::vector<Item> out = TRY(scan_lanes(sp, seed, right, step));
  const auto d = value_dims(right);
  KindResult<Item> made = array_from_items(Dims(d.begin(), d.end()), std::move(out));
  if (!made) return fail(span, made.error(), INVALID_SCAN);
  return std::move(*made);
}

}  // namespace

Result<Item> apply_scan(Session& s, const Ref<FunctionValue>& f, FoldForm form, const Item* axis,
                        const std::optional<Item>& seed, const Item& right, const SourceSpan& span) {
  const AxisSplit sp = TRY(scan_axis(form, axis, right, span));
  if (!right.is(Tag::Array)) {
    if (!seed) return right;
    // The seed is the left argument here, unlike in a reduction, because a scan's accumulator
    // stands on the left.
    return apply_function_value(s, f, *seed, right, span);
  }
  // The axis has been checked by now, so a bad one fails even for an empty argument. An unseeded
  // lane of one item is its own scan, but with a seed it still needs one call.
  if (value_count(right) == 0 || (!seed && sp.length == 1)) return right;
  const auto d = value_dims(right);
  Dims dims(d.begin(), d.end());
  TRY(made_whole(right, CallContext{s, span}));
  const FoldRoad road = scan_road(function_primitive(*f), seed, right, sp);
  std::optional<Item> done = TRY(run_fold_road(s, road, form, right, seed, sp, dims, span));
  // Under +, 1 2 3 gives 1 3 6, and with the seed 10 it gives 11 13 16. The seed itself is not
  // kept, so the result always has the argument's dimensions.
  Item result = done ? std::move(*done) : TRY(scan_items_general(s, sp, seed, right, f, span));
  // The scan keeps every axis with its names and keys.
  KindResult<Item> shaped = value_with_shape(std::move(result), array_shape_clone(right.as_array().shape));
  if (!shaped) return fail(span, shaped.error(), INVALID_SCAN);
  return std::move(*shaped);
}

Result<Item> apply_inverse_scan(Session& s, const Ref<FunctionValue>& f, FoldForm form, const Item* axis,
                                const std::optional<Item>& seed, const Item& z, const SourceSpan& span) {
  std::optional<Item> resolved;
  if (axis) resolved = TRY(resolve_axes(*axis, z, span));
  const AxisSplit sp = TRY(scan_axis(form, resolved ? &*resolved : nullptr, z, span));
  // These arguments come back before the inverse is looked up, so a function that has none can
  // still undo a scan that never called it.
  if (z.is(Tag::Array) && (value_count(z) == 0 || (!seed && sp.length == 1))) return z;
  if (!z.is(Tag::Array) && !seed) return z;
  const Ref<FunctionValue> g = TRY(inverse_function(f, span));
  if (!z.is(Tag::Array)) return apply_function_value(s, g, *seed, z, span);
  // = and ≠ undo their scans by their own pairwise steps.
  if (const std::optional<PrimitiveCode> p = function_primitive(*f);
      p && (*p == prim::equal || *p == prim::not_equal)) {
    const FoldRoad road = scan_road(p, seed, z, sp, true);
    const auto d = value_dims(z);
    if (road.scan) {
      KernelPolling polling(s.control, span);
      // If this kernel gives no value, control drops to the general loop below, which handles =
      // and ≠ like other functions.
      KernelResult kr = road.scan(road.view, sp, Dims(d.begin(), d.end()), road.seed);
      TRY(polling.outcome());
      if (kr.has_value()) {
        KindResult<Item> shaped = value_with_shape(std::move(kr.value), array_shape_clone(z.as_array().shape));
        if (!shaped) return fail(span, shaped.error(), "invalid inverse scan");
        return std::move(*shaped);
      }
    }
  }
  // Y₀ is Z₀ (or S g Z₀ with a seed), and each later Yᵢ is Zᵢ₋₁ g Zᵢ.
  std::vector<Item> out = value_ravel_items(z);
  // Without a seed the loop starts at 1 and leaves each lane's first item as copied from z. Each
  // step reads z and never out, so no result rests on an earlier one: 1 3 6 from a + scan gives 1,
  // then 3 - 1 = 2, then 6 - 3 = 3.
  for (uint64_t b = 0; b < sp.before; ++b)
    for (uint64_t i = seed ? 0 : 1; i < sp.length; ++i)
      for (uint64_t a = 0; a < sp.after; ++a) {
        const Item x = i == 0 ? *seed : value_ravel_item(z, size_t(lane_position(sp, b, a, i - 1)));
        const size_t at = size_t(lane_position(sp, b, a, i));
        out[at] = TRY(apply_function_value(s, g, x, value_ravel_item(z, at), span));
      }
  KindResult<Item> made = array_from_items_promoting(array_shape_clone(z.as_array().shape), std::move(out), fill_item(z));
  if (!made) return fail(span, made.error(), "invalid inverse scan");
  return std::move(*made);
}

}  // namespace kavrel
