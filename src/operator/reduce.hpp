// What reduce and scan share: the scan itself, the
// exact route of + - × ÷, and small readers of the operand and the argument.
#pragma once

#include <optional>
#include <vector>

#include "array/array.hpp"
#include "eval/session.hpp"

namespace kavrel {

// The scan, its axis value already resolved to numbers.
Result<Item> apply_scan(Session& s, const Ref<FunctionValue>& f, bool first_axis, const Item* axis,
                        const std::optional<Item>& seed, const Item& right, const SourceSpan& span);

// + - × ÷ (variants 0 to 3) item by item on numbers of any size, lane by
// lane: a right fold per lane (reduce) or a left scan of the whole argument.
Result<Item> fold_result_numeric(Session& s, uint8_t variant, bool scan, const Item& right,
                                 const std::optional<Item>& seed, const AxisSplit& split, Dims dims,
                                 const SourceSpan& span);

// The one axis of a reduction or a scan, the axis value resolved already.
Result<size_t> fold_axis(bool first_axis, const Item* axis, const Item& right, const SourceSpan& span);

// A shape for any value: an array's own, an empty one for a scalar.
const Shape& shape_of_any(const Item& value);

inline bool is_primitive(const FunctionValue& f) { return f.kind == FunctionKind::Primitive; }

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
  std::vector<Item> out(size_t(sp.before * sp.length * sp.after), Item::integer(0));
  for (uint64_t b = 0; b < sp.before; ++b)
    for (uint64_t a = 0; a < sp.after; ++a) {
      uint64_t i = 0;
      Item acc;
      if (seed) {
        acc = *seed;
      } else {
        acc = value_ravel_item(right, size_t(lane_position(sp, b, a, 0)));
        out[size_t(lane_position(sp, b, a, 0))] = acc;
        i = 1;
      }
      for (; i < sp.length; ++i) {
        acc = TRY(step(acc, value_ravel_item(right, size_t(lane_position(sp, b, a, i)))));
        out[size_t(lane_position(sp, b, a, i))] = acc;
      }
    }
  return out;
}

}  // namespace kavrel
