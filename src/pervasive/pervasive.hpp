// The scalar-function entry: one call applies a scalar function to whole
// arrays, either giving the complete result or declining, so that the caller
// computes the same call item by item. It never raises a language error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "array/array.hpp"
#include "array/error.hpp"
#include "array/item.hpp"
#include "array/storage.hpp"
#include "base/core.hpp"
#include "number/items.hpp"
#include "symbols/vocabulary.hpp"

namespace kavrel {

// How one operand's items serve the result positions: a small tag with one
// count for the common kinds; the index tables and step lists of the others
// are shared, so that a map stays cheap to copy.
struct PositionalStep {
  uint64_t divisor;
  uint64_t extent;
  uint64_t stride;
};
// NO_POSITION marks a result position that the operand's keys lack.
inline constexpr int64_t NO_POSITION = -1;

// Boolean and the integer widths: the stores the integer kernels read as
// they lie (Boolean stores as bytes), the sentinel store apart.
constexpr bool plain_integer_kind(StorageKind k) noexcept {
  return k == StorageKind::Boolean || k == StorageKind::U8 || k == StorageKind::I16 || k == StorageKind::I32 ||
         k == StorageKind::I64;
}
struct KeyedStep {
  uint64_t divisor;
  uint64_t stride;
  std::vector<int64_t> table;  // source position along the axis, or NO_POSITION
};
struct PositionalMapData : RefCounted {
  std::vector<uint64_t> table;      // kind 3
  std::vector<PositionalStep> steps;  // kind 4
  std::vector<KeyedStep> keyed;       // kind 5
};
inline void ref_destroy(PositionalMapData* p) noexcept { delete p; }

struct PositionalMap {
  enum Kind : uint8_t { Single = 0, Repeated = 1, Cyclic = 2, Indexed = 3, Strided = 4, Keyed = 5 };
  uint8_t kind = Single;
  uint64_t count = 1;  // repeat count (kind 1) or period (kind 2)
  Ref<PositionalMapData> data;

  constexpr PositionalMap() = default;
  constexpr PositionalMap(uint8_t k, uint64_t c) : kind(k), count(c) {}
  PositionalMap(uint8_t k, Ref<PositionalMapData> d) : kind(k), data(std::move(d)) {}
};

inline const PositionalMap MAP_SINGLE{PositionalMap::Single, 1};
inline const PositionalMap MAP_IDENTITY{PositionalMap::Repeated, 1};

inline bool map_is_single(const PositionalMap& m) noexcept { return m.kind == PositionalMap::Single; }
inline bool map_is_identity(const PositionalMap& m) noexcept {
  return m.kind == PositionalMap::Repeated && m.count == 1;
}

// Tables, steps and keyed steps.
std::optional<uint64_t> positional_map_get_listed(const PositionalMap& m, uint64_t i);

// The source position serving result position i; none where a keyed map has
// no entry.
inline std::optional<uint64_t> positional_map_get(const PositionalMap& m, uint64_t i) {
  switch (m.kind) {
    case PositionalMap::Single:
      return 0;
    case PositionalMap::Repeated:
      KV_CHECK(m.count != 0, "positional map without a count");
      return i / m.count;
    case PositionalMap::Cyclic:
      KV_CHECK(m.count != 0, "positional map without a count");
      return i % m.count;
    default:
      return positional_map_get_listed(m, i);
  }
}

// The pairing of two operands into one result frame. The result axes' names,
// keys and renderer ride along in info (null for none).
struct FrameAgreement {
  PositionalMap left = MAP_SINGLE;
  PositionalMap right = MAP_SINGLE;
  Dims dims;       // the result's dimensions
  uint64_t n = 0;  // the result's item count
  SharedAxisInfo info;
  // Every family walks the general road whatever the maps: the
  // differential tests hold the other roads to it.
  bool general_road_only = false;

  FrameAgreement() = default;
  FrameAgreement(PositionalMap l, PositionalMap r, Dims d, uint64_t count)
      : left(std::move(l)), right(std::move(r)), dims(std::move(d)), n(count) {}
};

// The answer of every dispatcher: a whole result, or a mark.
struct KernelResult {
  enum class Mark : uint8_t { Value = 0, NotHandled = 254, Failed = 255 };
  Mark mark = Mark::Failed;
  Item value;  // meaningful only with Mark::Value

  static KernelResult of(Item v) { return {Mark::Value, std::move(v)}; }
  static KernelResult failed() { return {Mark::Failed, Item()}; }
  static KernelResult not_handled() { return {Mark::NotHandled, Item()}; }
  bool has_value() const noexcept { return mark == Mark::Value; }
};

// The operands a caller gives up (bits): a result may be written over the
// store of one that nobody else holds.
inline constexpr uint8_t SPARE_LEFT = 1, SPARE_RIGHT = 2;

// The typed routes alone: the special routes, then the family of the pair's
// joint class. A whole result or the failed mark, never not handled.
KernelResult pervasive_dispatch(PrimitiveCode code, const Item* left, const Item& right,
                                const FrameAgreement& agreement, uint8_t spare = 0);

// + − × ÷ ⌊ ⌈ of a float run beside a float run of the same dimensions, or
// beside one number (a float, an integer or a Boolean, a scalar or of rank
// 0; only a float for ⌊ ⌈), neither carrying axis information: the float
// family's result, made in one allocation without the layers of the
// dispatch, for fewer elements than a kernel's polling block. None for
// every other call, and where a result may be written over a spare operand,
// both of which take pervasive_dispatch.
std::optional<Item> pervasive_float_runs(PrimitiveCode code, const Item& left, const Item& right, uint8_t spare);

// What a keyed hole of the operand reads as: the zero of its element type,
// as the typed kernels read it, or with fill_holes the operand's fill; the
// two differ for a complex operand only (the complex zero against a float
// zero).
Item pervasive_hole_item(const Item& v, bool fill_holes);

// The operand's item at a source position; none is a keyed hole.
inline Item pervasive_operand_item(const Item& v, std::optional<uint64_t> pos, bool fill_holes) {
  if (!pos) return pervasive_hole_item(v, fill_holes);
  if (v.tag() != Tag::Array) {
    KV_CHECK(*pos == 0, "source position beyond its operand");
    return v;
  }
  const Storage& s = v.as_array().store();
  KV_CHECK(*pos < s.size(), "source position beyond its operand");
  return item_at(s, *pos);
}

// The operands' items at result position i.
inline ItemPair pervasive_item_pair(const Item* left, const Item& right, const FrameAgreement& agreement,
                                    uint64_t i, bool fill_holes = false) {
  // Each item is made in its place: moving an item just written costs a
  // store-forwarding stall a position.
  return ItemPair{left ? pervasive_operand_item(*left, positional_map_get(agreement.left, i), fill_holes) : Item(),
                  pervasive_operand_item(right, positional_map_get(agreement.right, i), fill_holes)};
}
// Whether a keyed hole meets a complex operand, where the two readings differ.
bool complex_holes(const Item* left, const Item& right, const FrameAgreement& agreement);

// The item road (number/items.hpp) over the agreement with the number rules
// alone: every position in result order, assembled by the results' kinds.
// A position outside the rules, and the first element error, fail the whole
// call with a message. The tests hold the typed routes to it.
MsgResult<Item> pervasive_items(PrimitiveCode code, const Item* left, const Item& right,
                                const FrameAgreement& agreement);

// An item-road result in the class of its call: where a sentinel store
// meets integers or Booleans under a function the sentinel kernels keep in
// 64 bits, a float result whose every element is ±∞ or NaN is the sentinel
// store those kernels give (its prototype the integer 0). Any other result
// is returned as it is.
Item sentinel_class_items(PrimitiveCode code, const Item* left, const Item& right, Item result);

}  // namespace kavrel
