// What reduce and scan share: the scan itself, the run of the road their
// chooser picks, and small readers of the operand and the argument.
#pragma once

#include <optional>
#include <vector>

#include "array/array.hpp"
#include "eval/session.hpp"
#include "pervasive/fold_kernels.hpp"

namespace kavrel {

// The scan, its axis value already resolved to numbers.
Result<Item> apply_scan(Session& s, const Ref<FunctionValue>& f, FoldForm form, const Item* axis,
                        const std::optional<Item>& seed, const Item& right, const SourceSpan& span);

// The typed kernel and then the exact item road of a chosen road
// (pervasive/fold_kernels.hpp), with the result's dimensions: the result,
// or none where the road goes on with the function applied item by item.
// The exact road takes + - × ÷ on numbers of any size lane by lane through
// the number rules: a right fold per lane (reduce) or a left scan.
Result<std::optional<Item>> run_fold_road(Session& s, const FoldRoad& road, FoldForm form, const Item& right,
                                          const std::optional<Item>& seed, const AxisSplit& split, const Dims& dims,
                                          const SourceSpan& span);

// The one axis of a reduction or a scan, the axis value resolved already.
Result<size_t> fold_axis(FoldForm form, const Item* axis, const Item& right, const SourceSpan& span);

inline bool is_primitive(const FunctionValue& f) { return f.kind == FunctionKind::Primitive; }
// The function's primitive, when it is one.
inline std::optional<PrimitiveCode> function_primitive(const FunctionValue& f) {
  return is_primitive(f) ? std::optional<PrimitiveCode>(f.primitive) : std::nullopt;
}

// Item i of lane (b, a) lies at ravel position (b × length + i) × after + a.
inline uint64_t lane_position(const AxisSplit& sp, uint64_t b, uint64_t a, uint64_t i) {
  return (b * sp.length + i) * sp.after + a;
}

// Each lane folded from the right, item step accumulator, from its highest
// position down; the seed, when given, is the first accumulator. One result
// a lane, lanes in ravel order.
template <class Step>
Result<std::vector<Item>> fold_lanes(const AxisSplit& sp, const std::optional<Item>& seed, const Item& right,
                                     Step&& step) {
  std::vector<Item> out;
  out.reserve(size_t(sp.before * sp.after));
  for (uint64_t b = 0; b < sp.before; ++b)
    for (uint64_t a = 0; a < sp.after; ++a) {
      uint64_t i = sp.length;
      Item acc = seed ? *seed : value_ravel_item(right, size_t(lane_position(sp, b, a, --i)));
      while (i-- > 0) acc = TRY(step(value_ravel_item(right, size_t(lane_position(sp, b, a, i))), acc));
      out.push_back(std::move(acc));
    }
  return out;
}

// Each lane scanned from the left, accumulator step item, every partial
// result kept at its item's position; the seed, when given, is the first
// accumulator, else the lane's first item.
template <class Step>
Result<std::vector<Item>> scan_lanes(const AxisSplit& sp, const std::optional<Item>& seed, const Item& right,
                                     Step&& step) {
  // Along the last axis the partial results come in ravel order and are
  // made only as the steps (which look for an interrupt) go; along another
  // the lanes interleave.
  const size_t total = size_t(sp.before * sp.length * sp.after);
  std::vector<Item> out;
  if (sp.after == 1) out.reserve(total);
  else out.assign(total, Item::integer(0));
  auto keep = [&](uint64_t p, const Item& v) {
    if (sp.after == 1) out.push_back(v);
    else out[size_t(p)] = v;
  };
  for (uint64_t b = 0; b < sp.before; ++b)
    for (uint64_t a = 0; a < sp.after; ++a) {
      uint64_t i = 0;
      Item acc;
      if (seed) {
        acc = *seed;
      } else {
        acc = value_ravel_item(right, size_t(lane_position(sp, b, a, 0)));
        keep(lane_position(sp, b, a, 0), acc);
        i = 1;
      }
      for (; i < sp.length; ++i) {
        acc = TRY(step(acc, value_ravel_item(right, size_t(lane_position(sp, b, a, i)))));
        keep(lane_position(sp, b, a, i), acc);
      }
    }
  return out;
}

}  // namespace kavrel
