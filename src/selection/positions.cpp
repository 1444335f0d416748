/*
 * Resolves index selectors against an array and reads the designated elements. Selectors are first
 * laid out one per axis, an empty one meaning the whole axis. selection_plan then resolves keys
 * and yields either one view per axis, whose positions add up to a row-major offset, or an array
 * of coordinates that coordinate_paths follows into nested elements. select_by_axis_selectors
 * reads through the plan directly, while selection_positions lists it as a PositionSet, which
 * select_positions can read. A set without a shape designates exactly one position, and the result
 * is that element itself.
 */
#include "selection/positions.hpp"

#include <algorithm>
#include <cmath>

#include "array/assemble.hpp"
#include "array/elements.hpp"
#include "number/fixed.hpp"
#include "array/gather.hpp"
#include "array/shaped_results.hpp"
#include "call/context.hpp"
#include "number/convert.hpp"
#include "selection/named.hpp"
#include "selection/views.hpp"

namespace kavrel {

namespace {

constexpr const char* OUTSIDE = "index is outside the array";
constexpr const char* NOT_AN_INTEGER = "index must be an integer";
// Offsets listed between two interrupt checks.
constexpr uint64_t BLOCK = uint64_t(1) << 16;

const AxisInfo* info_of(const Item& v) { return v.is(Tag::Array) ? v.as_array().axis_info() : nullptr; }

// The pointer is borrowed from info and is null when the axis has no table of keys.
const Ref<AxisKeys>* axis_keys(const AxisInfo* info, size_t k) {
  return info && k < info->keys.size() && info->keys[k] ? &info->keys[k] : nullptr;
}

Text axis_name(const AxisInfo* info, size_t k) { return info && k < info->names.size() ? info->names[k] : Text(); }

// p on an axis of length d: from the end when negative, once.
std::optional<uint64_t> wrapped(int64_t p, uint64_t d) {
  // With d = 5, 4 stays 4, -1 gives 4 and -5 gives 0, while 5 and -6 are outside.
  if (p >= 0) return uint64_t(p) < d ? std::optional<uint64_t>(uint64_t(p)) : std::nullopt;
  // Negated as unsigned, so the smallest int64_t does not overflow.
  const uint64_t back = uint64_t(0) - uint64_t(p);
  return back <= d ? std::optional<uint64_t>(d - back) : std::nullopt;
}

// A float ∞ takes the axis whole, ¯∞ reversed.
std::optional<bool> whole_axis_marker(const Item& s) {
  // There are three answers: nothing when s is no marker, false for the axis in order, true for it
  // reversed. Callers test for presence first, then the value.
  if (!s.is(Tag::Float) || !std::isinf(s.as_f64())) return std::nullopt;
  return s.as_f64() < 0;
}

// Positions come out in ravel order whatever the selector's rank, and a unit gives one. A single
// bad position fails the whole selector.
Result<std::vector<uint64_t>> selector_positions(const Item& sel, uint64_t d, const CallContext& ctx) {
  KindResult<Buf<int64_t>> v = view_to_i64_vector(value_typed_view(sel));
  if (!v) return call_error(ctx, v.error(), NOT_AN_INTEGER);
  std::vector<uint64_t> out;
  out.reserve(v->size());
  for (int64_t p : *v) {
    std::optional<uint64_t> q = wrapped(p, d);
    if (!q) return call_error(ctx, ErrorCode::Index, OUTSIDE);
    out.push_back(*q);
  }
  return out;
}

// Sentinel, Boolean, Float and Mixed stores are left to the general road, which converts their
// elements and recognises the infinity marker.
bool plain_integer_store(const Item& v) {
  if (!v.is(Tag::Array)) return false;
  switch (v.as_array().store().kind()) {
    case StorageKind::U8:
    case StorageKind::I16:
    case StorageKind::I32:
    case StorageKind::I64: return true;
    default: return false;
  }
}

// I⌷Y for a vector Y and an integer array I: the positions copied by their
// own width, and checked as they are read.
Result<Item> vector_fast_path(const Item& y, const Item& sel, const CallContext& ctx) {
  const Storage& s = sel.as_array().store();
  GrowingStorage b = growing_storage_fresh(s.size(), false);
  bool inside = true;
  switch (s.kind()) {
    case StorageKind::U8: {
      std::span<const uint8_t> ps(s.elems<uint8_t>().data(), s.size());
      inside = storage_append_positions_u8(b, y, ps);
      break;
    }
    case StorageKind::I16: {
      std::span<const int16_t> ps(s.elems<int16_t>().data(), s.size());
      inside = storage_append_positions_i16(b, y, ps);
      break;
    }
    case StorageKind::I32: {
      std::span<const int32_t> ps(s.elems<int32_t>().data(), s.size());
      inside = storage_append_positions_i32(b, y, ps);
      break;
    }
    default: {
      std::span<const int64_t> ps(s.elems<int64_t>().data(), s.size());
      inside = storage_append_positions_i64(b, y, ps);
      break;
    }
  }
  // The appends report a position outside y through their result, so b is dropped here before it
  // becomes an array.
  if (!inside) return call_error(ctx, ErrorCode::Index, OUTSIDE);
  Shape shape = carry_axis_extra(sel.as_array().dims(), y);
  // The name of y's axis fits just a vector result; a matrix of positions makes two axes out of
  // one, and selection_plan leaves those unnamed as well.
  if (shape.rank() == 1) shape = shape_set_axis_names(std::move(shape), {axis_name(info_of(y), 0)});
  KindResult<Item> r = array_with_prototype_of(std::move(b), std::move(shape), y);
  if (!r) return call_error(ctx, r.error(), "invalid selection");
  return std::move(*r);
}

// The offset of one step of a coordinate: each part a position on its axis.
Result<uint64_t> step_offset(const Item& step, const Item& current, const CallContext& ctx) {
  if (value_rank(step) > 1) return call_error(ctx, ErrorCode::Rank, "a coordinate must be a unit or vector");
  const std::vector<Item> parts = axis_refs_from_value(step);
  const size_t rank = value_rank(current);
  // A rank-0 current takes an empty step: the loop does not run and the offset is 0.
  if (parts.size() != rank) return call_error(ctx, ErrorCode::Rank, "a coordinate needs one index per axis");
  const std::span<const uint64_t> dims = value_dims(current);
  uint64_t offset = 0;
  for (size_t k = 0; k < rank; k++) {
    // Resolved against current, not the outermost array, so a key is looked up on the level the
    // path has reached.
    const Item p = TRY(named_selection(parts[k], current, k, ctx));
    if (!p.is_number()) return call_error(ctx, ErrorCode::Domain, "expected numeric elements");
    KindResult<int64_t> i = item_to_integer(p);
    if (!i) return call_error(ctx, i.error(), NOT_AN_INTEGER);
    std::optional<uint64_t> q = wrapped(*i, dims[k]);
    if (!q) return call_error(ctx, ErrorCode::Index, OUTSIDE);
    // Row-major accumulation: on dims 3 4, the parts 1 2 give 0*3+1 = 1, then 1*4+2 = 6.
    offset = offset * dims[k] + *q;
  }
  return offset;
}

}  // namespace

// A set starts with plain offsets and turns into paths at the first path whose length is not 1.
// After pushing [4], [2] and [1 0], paths holds {4}, {2}, {1 0} and offsets is empty. Later
// one-step paths then go to paths too, so one of the two lists is in use at a time.
void position_set_push(PositionSet& set, std::span<const uint64_t> path) {
  if (!set.is_paths && path.size() == 1) {
    set.offsets.push_back(path[0]);
    return;
  }
  if (!set.is_paths) {
    set.is_paths = true;
    set.paths.reserve(set.offsets.size() + 1);
    for (uint64_t o : set.offsets) set.paths.push_back({o});
    set.offsets.clear();
  }
  set.paths.emplace_back(path.begin(), path.end());
}

Result<AxisSelectors> squad_axis_selectors(const Item& index, const Item& y, std::optional<std::span<const size_t>> axes,
                                           const CallContext& ctx) {
  if (index.is(Tag::Array) && value_rank(index) > 1)
    return call_error(ctx, ErrorCode::Rank, "squad indices must be a unit or vector");
  std::vector<Item> items = axis_refs_from_value(index);
  const size_t r = value_rank(y);
  // Fewer items than axes are allowed without an axes list; the slots left empty take their axes
  // whole.
  if (items.size() > r || (axes && axes->size() != items.size()))
    return call_error(ctx, ErrorCode::Length, "squad needs one index item per selected axis");
  AxisSelectors slots(r);
  for (size_t i = 0; i < items.size(); i++) {
    // With axes given, item i goes to the axis named there: one item with axes 1 on a matrix
    // selects columns and leaves slot 0 empty.
    const size_t slot = axes ? (*axes)[i] : i;
    if (slot >= r) return call_error(ctx, ErrorCode::Rank, "squad axis is outside array rank");
    slots[slot] = std::move(items[i]);
  }
  return slots;
}

Result<PlanOrChoose> selection_plan(const Item& y, const AxisSelectors& selectors, const CallContext& ctx) {
  if (!y.is(Tag::Array) || selectors.size() > value_rank(y))
    return call_error(ctx, ErrorCode::Rank, "too many index axes");
  AxisSelectors named(selectors.size());
  // Keys become positions before the selector's form is examined, so the code below deals with
  // positions and markers alone.
  for (size_t k = 0; k < selectors.size(); k++)
    if (selectors[k]) named[k] = TRY(named_selection(*selectors[k], y, k, ctx));
  // Coordinates are recognised by the first element of a lone leading selector: if it is an array,
  // the selector is handed back for coordinate_paths. An empty selector is judged by its fill
  // item.
  if (!named.empty() && named[0] && named[0]->is(Tag::Array) &&
      std::all_of(named.begin() + 1, named.end(), [](const auto& s) { return !s; })) {
    const Item& first = *named[0];
    const Item lead = value_count(first) > 0 ? value_ravel_item(first, 0) : fill_item(first);
    if (lead.is(Tag::Array)) return PlanOrChoose(first);
  }

  const Array& a = y.as_array();
  const AxisInfo* info = a.axis_info();
  const std::vector<uint64_t> strides = row_major_strides(a.dims());
  SelectionPlan plan;
  // Stays true only if every axis is picked by a unit; a whole axis or an array selector clears
  // it.
  plan.single = true;
  Dims dims;
  std::vector<Ref<AxisKeys>> keys;
  std::vector<Text> names;
  for (size_t k = 0; k < a.rank(); k++) {
    const uint64_t d = a.dims()[k], s = strides[k];
    // Axes beyond the given selectors are taken whole, so the plan has one view for every axis of
    // y.
    const std::optional<Item>& sel = k < named.size() ? named[k] : std::nullopt;
    const std::optional<bool> whole = sel ? whole_axis_marker(*sel) : std::optional<bool>(false);
    const Ref<AxisKeys>* source_keys = axis_keys(info, k);
    if (whole) {
      const bool reversed = *whole;
      // Reversed with d = 3 and s = 4, the view starts at 8 and steps by -4 through 8, 4, 0. The d
      // > 0 test keeps d - 1 from wrapping round on an empty axis.
      plan.views.push_back(reversed && d > 0 ? IndexView{IndexView::Linear{(d - 1) * s, d, -int64_t(s)}}
                                             : IndexView{IndexView::Linear{0, d, int64_t(s)}});
      dims.push_back(d);
      names.push_back(axis_name(info, k));
      Ref<AxisKeys> kept;
      if (source_keys) {
        if (reversed) {
          // The keys are reversed along with the elements, so each key still names the same
          // element.
          std::vector<Text> back((*source_keys)->keys.rbegin(), (*source_keys)->keys.rend());
          std::optional<Ref<AxisKeys>> table = axis_keys_from_texts(std::move(back));
          if (!table) return call_error(ctx, ErrorCode::Domain, "invalid axis keys");
          kept = std::move(*table);
        } else {
          kept = *source_keys;
        }
      }
      keys.push_back(std::move(kept));
      plan.single = false;
      continue;
    }
    const std::vector<uint64_t> positions = TRY(selector_positions(*sel, d, ctx));
    IndexView::Table table;
    table.entries.reserve(positions.size());
    // Entries are already scaled by the stride, so adding one entry from each view gives the
    // offset in y.
    for (uint64_t p : positions) table.entries.push_back({1, p * s});
    plan.views.push_back(IndexView{std::move(table)});
    // A unit adds its offset through the view but no axis to the result.
    if (!sel->is(Tag::Array)) continue;
    plan.single = false;
    const std::span<const uint64_t> sd = value_dims(*sel);
    std::optional<Ref<AxisKeys>> picked;
    // Picking 0 0 from a keyed axis would give two equal keys, which a key table refuses. This is
    // tested for an array selector of any rank, although only a vector passes its keys on.
    if (source_keys) {
      std::vector<Text> texts;
      texts.reserve(positions.size());
      for (uint64_t p : positions) texts.push_back((*source_keys)->keys[size_t(p)]);
      picked = axis_keys_from_texts(std::move(texts));
      if (!picked) return call_error(ctx, ErrorCode::Domain, "selection repeats a keyed position");
    }
    dims.insert(dims.end(), sd.begin(), sd.end());
    if (sd.size() == 1) {
      keys.push_back(picked ? std::move(*picked) : Ref<AxisKeys>());
      names.push_back(axis_name(info, k));
    } else {
      // A selector of another rank adds its own axes without keys or names. The padding keeps keys
      // and names parallel to dims; a rank-0 array adds none.
      keys.resize(keys.size() + sd.size());
      names.resize(names.size() + sd.size());
    }
  }
  // A count that fails is accepted when some dimension is 0, since the result is then empty.
  if (dims.size() > MAX_RANK || (!element_count_checked(dims) && std::find(dims.begin(), dims.end(), 0) == dims.end()))
    return call_error(ctx, ErrorCode::Limit, "selection is too large");
  KindResult<Shape> shape = shape_set_axis_keys(Shape(std::move(dims)), std::move(keys));
  if (!shape) return call_error(ctx, shape.error(), "invalid selection keys");
  plan.shape = shape_set_axis_names(std::move(*shape), std::move(names));
  return PlanOrChoose(std::move(plan));
}

Result<Item> select_by_axis_selectors(const Item& y, const AxisSelectors& selectors, const CallContext& ctx) {
  if (selectors.empty() || std::all_of(selectors.begin(), selectors.end(), [](const auto& s) { return !s; })) return y;
  // Keyed axes take the general road, where the keys are carried over and repeats refused.
  // selectors[0] is present, because the line above returned when all were empty.
  if (value_rank(y) == 1 && selectors.size() == 1 && plain_integer_store(*selectors[0]) && !axis_keys(info_of(y), 0))
    return vector_fast_path(y, *selectors[0], ctx);
  PlanOrChoose plan = TRY(selection_plan(y, selectors, ctx));
  if (const Item* choose = std::get_if<Item>(&plan)) {
    const PositionSet paths = TRY(coordinate_paths(y, *choose, ctx));
    return select_positions(paths, y, ctx);
  }
  SelectionPlan& p = std::get<SelectionPlan>(plan);
  if (p.single) {
    uint64_t offset = 0;
    // Each view holds one entry here: on dims 3 4, units 1 and 2 give 4 + 2 = 6.
    for (const IndexView& v : p.views) offset += index_view_get(v, 0).position;
    return value_ravel_item(y, size_t(offset));
  }
  return assemble_from_views(y, std::move(p.shape), p.views, ctx);
}

// Each element of s becomes one path from y inward, each step computed on the element the previous
// one reached.
Result<PositionSet> coordinate_paths(const Item& y, const Item& s, const CallContext& ctx) {
  PositionSet set;
  set.is_paths = true;
  const size_t n = value_count(s);
  set.paths.reserve(n);
  for (size_t i = 0; i < n; i++) {
    const Item e = value_ravel_item(s, i);
    const std::vector<Item> parts = axis_refs_from_value(e);
    const bool any_text = std::any_of(parts.begin(), parts.end(), [](const Item& p) { return value_as_text(p); });
    std::vector<uint64_t> path;
    Item current = y;
    auto step = [&](const Item& st) -> Result<void> {
      const uint64_t offset = TRY(step_offset(st, current, ctx));
      path.push_back(offset);
      current = value_ravel_item(current, size_t(offset));
      return {};
    };
    // On a vector y, 2 0 means element 2 and then position 0 inside it, so every part is a step.
    // On a matrix, 1 2 is a single step to row 1, column 2. A text part makes the parts separate
    // steps at any rank.
    if (any_text || (value_rank(y) == 1 && parts.size() > 1)) {
      for (const Item& p : parts) TRY(step(p));
    } else {
      TRY(step(e));
    }
    set.paths.push_back(std::move(path));
    TRY(call_poll(ctx));
  }
  // A unit s leaves the shape unset, which marks the set as one path.
  if (s.is(Tag::Array)) set.shape = array_shape_clone(s.as_array().shape);
  return set;
}

Result<PositionSet> selection_positions(const Item& y, const AxisSelectors& selectors, const CallContext& ctx) {
  PositionSet set;
  if (selectors.empty()) {
    set.is_paths = true;
    // The empty path designates y itself.
    set.paths.emplace_back();
    return set;
  }
  PlanOrChoose plan = TRY(selection_plan(y, selectors, ctx));
  if (const Item* choose = std::get_if<Item>(&plan)) return coordinate_paths(y, *choose, ctx);
  SelectionPlan& p = std::get<SelectionPlan>(plan);
  KindResult<uint64_t> count = element_count_checked(p.shape.dims);
  KV_CHECK(count.has_value(), "a plan within the limits");
  // Row-major over the views, the last fastest.
  const size_t r = p.views.size();
  // at is the current index in each view. The lengths come from the views and not from the
  // result's shape, as a matrix selector gives two result axes but one view.
  std::vector<uint64_t> at(r, 0), lengths(r);
  for (size_t k = 0; k < r; k++) lengths[k] = index_view_length(p.views[k]);
  // Any empty view makes the total 0, so no entry is read from it. With no views at all the total
  // is 1, which gives a rank-0 array its one offset 0.
  const uint64_t total = std::all_of(lengths.begin(), lengths.end(), [](uint64_t l) { return l > 0; }) ? [&] {
    uint64_t t = 1;
    for (uint64_t l : lengths) t *= l;
    return t;
  }() : 0;
  set.offsets.reserve(size_t(total));
  for (uint64_t i = 0; i < total; i++) {
    uint64_t offset = 0;
    for (size_t k = 0; k < r; k++) offset += index_view_get(p.views[k], at[k]).position;
    set.offsets.push_back(offset);
    // Advances the last view and carries leftward: with lengths 2 3, at runs 0 0, 0 1, 0 2, 1 0
    // and so on.
    for (size_t k = r; k-- > 0;) {
      if (++at[k] < lengths[k]) break;
      at[k] = 0;
    }
    if ((i + 1) % BLOCK == 0) TRY(call_poll(ctx));
  }
  // All units: the shape stays unset, so readers and writers treat the set as one position holding
  // a whole element.
  if (!p.single) set.shape = std::move(p.shape);
  return set;
}

// Lays out the slots just as primitive_squad does, so reading and writing with the same index
// agree on the axes.
Result<PositionSet> squad_positions(const Item& index, const Item& y, std::optional<std::span<const size_t>> axes,
                                    const CallContext& ctx) {
  const AxisSelectors selectors = TRY(squad_axis_selectors(index, y, axes, ctx));
  return selection_positions(y, selectors, ctx);
}

// One selector for the first axis; the remaining axes are taken whole, so each chosen position
// covers an entire major cell.
Result<PositionSet> major_cell_axis(const Item& value, const Item& selector, const CallContext& ctx) {
  if (value_rank(value) == 0) return call_error(ctx, ErrorCode::Length, "a unit has no major-cell axis");
  return selection_positions(value, AxisSelectors{selector}, ctx);
}

Result<Item> select_positions(const PositionSet& set, const Item& y, const CallContext& ctx) {
  // Returns the element itself instead of an array around it. The checks hold the set to its rule
  // of one position when there is no shape.
  if (!set.shape) {
    if (set.is_paths) {
      KV_CHECK(set.paths.size() == 1, "one path without a shape");
      return item_at_path(y, set.paths[0]);
    }
    KV_CHECK(set.offsets.size() == 1, "one offset without a shape");
    return value_ravel_item(y, size_t(set.offsets[0]));
  }
  KindResult<Item> r;
  if (set.is_paths) {
    r = array_paths_assemble(array_shape_clone(*set.shape), set.paths, y, y);
  } else {
    GrowingStorage b = growing_storage_fresh(set.offsets.size(), false);
    storage_gather(b, y, set.offsets, 1);
    // The prototype comes from y, so an empty selection still has one.
    r = array_with_prototype_of(std::move(b), array_shape_clone(*set.shape), y);
  }
  if (!r) return call_error(ctx, r.error(), "invalid selection");
  return std::move(*r);
}

PrimitiveResult primitive_squad(const Item& index, const Item& y, std::optional<std::span<const size_t>> axes,
                                const CallContext& ctx) {
  const AxisSelectors selectors = TRY(squad_axis_selectors(index, y, axes, ctx));
  return select_by_axis_selectors(y, selectors, ctx);
}

}  // namespace kavrel
