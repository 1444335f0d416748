// Selection by one selector per axis: I⌷Y, x.[I], _Array.select, and the
// positions that assignment and @ write to. Selectors become a plan of one
// index view per axis (or choose indexing by coordinates), the plan a gather
// or a set of positions.
#pragma once

#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "array/array.hpp"
#include "array/kernels/kernels.hpp"
#include "call/context.hpp"

namespace kavrel {

// The positions a selection designates, in the order of the result's ravel:
// offsets into the source's ravel, or paths of offsets (one per nesting level:
// the first into the source, each next into the item the one before reached;
// an empty path is the whole source).
struct PositionSet {
  bool is_paths = false;
  std::vector<uint64_t> offsets;
  std::vector<std::vector<uint64_t>> paths;
  // None: the selection is one position, read as that item itself.
  std::optional<Shape> shape;

  size_t size() const noexcept { return is_paths ? paths.size() : offsets.size(); }
};

// One more position; a path of another length than one turns offsets into paths.
void position_set_push(PositionSet& set, std::span<const uint64_t> path);

// One optional selector per axis of the source; an absent one takes the axis whole.
using AxisSelectors = std::vector<std::optional<Item>>;

struct SelectionPlan {
  std::vector<IndexView> views;  // one per source axis, offsets premultiplied by the strides
  Shape shape;
  bool single = false;  // every axis has one position: the result is that item
};
// A plan, or the selector of choose indexing (its items are coordinates).
using PlanOrChoose = std::variant<SelectionPlan, Item>;

// The selectors of I⌷Y, one slot per axis of Y (or of the given axes).
Result<AxisSelectors> squad_axis_selectors(const Item& index, const Item& y, std::optional<std::span<const size_t>> axes,
                                           const CallContext& ctx);
Result<PlanOrChoose> selection_plan(const Item& y, const AxisSelectors& selectors, const CallContext& ctx);
Result<Item> select_by_axis_selectors(const Item& y, const AxisSelectors& selectors, const CallContext& ctx);
// The paths of choose indexing with S's shape; an S that is not an array is one path.
Result<PositionSet> coordinate_paths(const Item& y, const Item& s, const CallContext& ctx);
Result<PositionSet> selection_positions(const Item& y, const AxisSelectors& selectors, const CallContext& ctx);
Result<PositionSet> squad_positions(const Item& index, const Item& y, std::optional<std::span<const size_t>> axes,
                                    const CallContext& ctx);
// The positions the selector takes along the first axis of value (for @).
Result<PositionSet> major_cell_axis(const Item& value, const Item& selector, const CallContext& ctx);
// The values at the positions: an array of the set's shape, or the one item.
Result<Item> select_positions(const PositionSet& set, const Item& y, const CallContext& ctx);

// I⌷Y, along the given axes when there are some.
PrimitiveResult primitive_squad(const Item& index, const Item& y, std::optional<std::span<const size_t>> axes,
                                const CallContext& ctx);

}  // namespace kavrel
