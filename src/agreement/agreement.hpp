// Frame agreement: two argument shapes agreed into one result frame, with a
// positional map per argument. By shape only; items are never read. A
// failure is a bare kind (LENGTH, LIMIT, or that of a key validation) that
// each caller words.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "array/array.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// Leading agreement, axis names pairing axes wherever they are given.
KindResult<FrameAgreement> agree_frames(const Shape& left, const Shape& right);
// Left axes first, then right axes.
KindResult<FrameAgreement> agree_frames_outer(const Shape& left, const Shape& right);
// The higher-rank side keeps its axes; the lower-rank side's axes land, in
// order, on the listed axes of the other.
KindResult<FrameAgreement> agree_frames_on_axes(const Shape& left, const Shape& right, std::span<const size_t> axes,
                                                bool left_is_lower);
// For each argument axis, the result axis it lands on.
KindResult<FrameAgreement> agree_positions(const Shape& left, const Shape& right, std::span<const size_t> left_axes,
                                           std::span<const size_t> right_axes);

// The map of one side; result_info is the agreed axis information (null
// for none) and count the result item count.
PositionalMap positional_map_build(const Shape& side, std::span<const size_t> axes, const Dims& result_dims,
                                   const AxisInfo* result_info, uint64_t count);

// The result shape: dimensions with names, keys and renderer.
Shape agreement_shape(const FrameAgreement& agreement);
// The shape of any value (a scalar's is empty).
const Shape& value_shape(const Item& value);

// The pair of items at a result position: a keyed hole reads as the side's
// fill item; in an empty frame each side gives its prototype item.
std::pair<std::optional<Item>, Item> agreement_cell_pair(const FrameAgreement& agreement, const Item* left,
                                                         const Item& right, uint64_t position);

// One side of an agreement read at one result position after another, as
// agreement_cell_pair reads it, with no copy where the side holds its items
// in a mixed store: the arguments of a cell loop's calls.
class CellSide {
 public:
  // `map` serves `count` result positions; with count 0 the side gives its
  // prototype. Both value and map must outlive the reader.
  CellSide(const Item& value, const PositionalMap& map, uint64_t count) noexcept;
  // The same item at every position.
  bool constant() const noexcept { return !store_ || (map_is_single(map_) && !empty_frame_); }
  // The item at result position i: in place, or made in `scratch`.
  const Item& at(uint64_t i, Item& scratch) const {
    if (!store_) return value_;
    uint64_t p = 0;
    // An empty frame reads the prototype whatever the map: an empty side
    // has no position 0.
    if (empty_frame_) return at_slow(i, scratch);
    if (map_is_identity(map_)) p = i;
    else if (!map_is_single(map_)) return at_slow(i, scratch);
    KV_CHECK(p < size_, "source position beyond its operand");
    if (items_) return items_[p];
    return scratch = item_at(*store_, size_t(p));
  }

 private:
  const Item& at_slow(uint64_t i, Item& scratch) const;

  const Item& value_;
  const PositionalMap& map_;
  const Storage* store_ = nullptr;  // null: the value is its own single item
  const Item* items_ = nullptr;     // a mixed store's items
  uint64_t size_ = 0;
  bool empty_frame_ = false;
};

// Positions along A's axis a to positions along B's axis b: the identity
// unless both carry keys that differ, else a table by key.
KindResult<PositionalMap> axis_keys_match(const Shape& a, size_t axis_a, const Shape& b, size_t axis_b);

}  // namespace kavrel
