/*
 * Works out how two argument shapes combine into one result frame and how a result position leads
 * back to an item of either argument. The agree_frames functions only decide which result axis
 * each argument axis lands on; agree_positions then settles extents, names, keys and renderer, and
 * has positional_map_build derive one map per side. CellSide later uses such a map to read items,
 * substituting a fill item where a key is absent on that side. Maps are built last, because they
 * compare a side's own keys with the agreed ones.
 */
#include "agreement/agreement.hpp"

#include <algorithm>
#include <numeric>

#include "array/keys.hpp"
#include "array/key_lists.hpp"

namespace kavrel {

namespace {

// A key list is either empty or holds one entry per axis, so testing for empty makes the index
// valid; an axis without keys has a null entry and also gives null.
const AxisKeys* keys_of(const AxisInfo* info, size_t axis) {
  if (!info || info->keys.empty()) return nullptr;
  return info->keys[axis].get();
}

// The pointer leads into info itself, so it is good only while that AxisInfo lives unchanged.
const Text* name_of(const AxisInfo* info, size_t axis) {
  if (!info || info->names.empty() || !info->names[axis]) return nullptr;
  return &info->names[axis];
}

// A non-empty list is enough of a test, since shape_set_axis_names clears a list whose names are
// all null.
bool has_names(const Shape& s) { return s.axis_info && !s.axis_info->names.empty(); }

std::vector<size_t> identity_list(size_t n) {
  std::vector<size_t> v(n);
  std::iota(v.begin(), v.end(), size_t(0));
  return v;
}

// Row-major distance between neighbours along the axis: for dims 2 3 4, axis 0 gives 12, axis 1
// gives 4 and axis 2 gives 1.
uint64_t result_stride(const Dims& dims, size_t axis) {
  uint64_t s = 1;
  for (size_t k = axis + 1; k < dims.size(); ++k) s *= dims[k];
  return s;
}

// Builds one lookup table per side axis, last axis first so that stride grows as the product of
// the side extents already passed. A table is indexed by the position along the result axis and
// gives the side's position there.
PositionalMap keyed_map(const Shape& side, std::span<const size_t> axes, const Dims& result_dims,
                        const AxisInfo* result_info) {
  Ref<PositionalMapData> data = make_ref<PositionalMapData>();
  const AxisInfo* info = side.axis_info.get();
  uint64_t stride = 1;
  for (size_t k = side.rank(); k-- > 0;) {
    const size_t r = axes[k];
    KeyedStep step{result_stride(result_dims, r), stride, {}};
    const uint64_t len = result_dims[r];
    step.table.reserve(len);
    const AxisKeys* sk = keys_of(info, k);
    const AxisKeys* rk = keys_of(result_info, r);
    // With side keys a, b and result keys a, b, c the table is 0, 1, NO_POSITION; the hole is
    // later read as the side's fill item.
    if (sk && rk && !key_tables_equal(*sk, *rk)) {
      for (const std::optional<uint64_t>& p : axis_keys_map_positions(*sk, rk->keys))
        step.table.push_back(p ? int64_t(*p) : NO_POSITION);
    } else {
      // A singleton axis repeats its one position along the whole result axis; otherwise the
      // extents agree and positions carry over unchanged.
      const bool single = side.dims[k] == 1;
      for (uint64_t t = 0; t < len; ++t) step.table.push_back(single ? 0 : int64_t(t));
    }
    data->keyed.push_back(std::move(step));
    stride *= side.dims[k];
  }
  return PositionalMap(PositionalMap::Keyed, std::move(data));
}

}  // namespace

// The static empty shape lets a scalar return a reference that outlives the call.
const Shape& value_shape(const Item& value) {
  static const Shape scalar;
  return value.is(Tag::Array) ? value.as_array().shape : scalar;
}

Shape agreement_shape(const FrameAgreement& agreement) {
  Shape s(agreement.dims);
  s.axis_info = agreement.info;
  return s;
}

// Picks the simplest map that serves the side: tables when keys differ on some axis, then single,
// repeated, cyclic, and general strides last.
PositionalMap positional_map_build(const Shape& side, std::span<const size_t> axes, const Dims& result_dims,
                                   const AxisInfo* result_info, uint64_t count) {
  // Must come before the division below, since an empty side would make p zero.
  if (count == 0) return MAP_SINGLE;
  const AxisInfo* info = side.axis_info.get();
  for (size_t k = 0; k < side.rank(); ++k) {
    const AxisKeys* sk = keys_of(info, k);
    const AxisKeys* rk = sk ? keys_of(result_info, axes[k]) : nullptr;
    // One axis with differing keys is enough to send the whole side through tables, because a
    // position may then be missing or reordered.
    if (rk && !key_tables_equal(*sk, *rk)) return keyed_map(side, axes, result_dims, result_info);
  }
  uint64_t p = 1;
  for (uint64_t d : side.dims) p *= d;
  if (p == 1) return MAP_SINGLE;
  std::vector<PositionalStep> steps;
  uint64_t stride = 1;
  for (size_t k = side.rank(); k-- > 0;) {
    const uint64_t e = side.dims[k];
    // A singleton axis extends by taking no step.
    if (e != 1) steps.push_back({result_stride(result_dims, axes[k]), e, stride});
    stride *= e;
  }
  // Side 2 3 leading result 2 3 4 has p = 6 and q = 4; its divisors 4 and 12 are 4 times its
  // strides 1 and 3, so each item serves 4 positions in a row.
  const uint64_t q = count / p;
  if (std::all_of(steps.begin(), steps.end(), [&](const PositionalStep& s) { return s.divisor == s.stride * q; }))
    return PositionalMap(PositionalMap::Repeated, q);
  // Side 2 3 trailing result 4 2 3 has divisors 1 and 3 equal to its strides, so its 6 items
  // cycle. Side 3 on the middle axis of 2 3 4 passes neither test and keeps its steps.
  if (std::all_of(steps.begin(), steps.end(), [](const PositionalStep& s) { return s.divisor == s.stride; }))
    return PositionalMap(PositionalMap::Cyclic, p);
  Ref<PositionalMapData> data = make_ref<PositionalMapData>();
  data->steps = std::move(steps);
  return PositionalMap(PositionalMap::Strided, std::move(data));
}

// The common road behind the other agreements. The result rank is one more than the highest axis
// listed, and a result axis that neither side lands on keeps extent 1.
KindResult<FrameAgreement> agree_positions(const Shape& left, const Shape& right, std::span<const size_t> left_axes,
                                           std::span<const size_t> right_axes) {
  KV_CHECK(left_axes.size() == left.rank() && right_axes.size() == right.rank(), "position list of the wrong length");
  size_t rank = 0;
  for (size_t a : left_axes) rank = std::max(rank, a + 1);
  for (size_t a : right_axes) rank = std::max(rank, a + 1);
  if (rank > MAX_RANK) return kind_error(ErrorCode::Limit);
  const AxisInfo* li = left.axis_info.get();
  const AxisInfo* ri = right.axis_info.get();
  Dims dims(rank, 1);
  std::vector<Ref<AxisKeys>> keys(rank);
  std::vector<Text> names(rank);
  auto find = [](std::span<const size_t> list, size_t r) -> std::optional<size_t> {
    for (size_t k = 0; k < list.size(); ++k)
      if (list[k] == r) return k;
    return std::nullopt;
  };
  for (size_t r = 0; r < rank; ++r) {
    const std::optional<size_t> la = find(left_axes, r), ra = find(right_axes, r);
    // A side with no axis here counts as extent 1, so it extends like a singleton.
    const uint64_t el = la ? left.dims[*la] : 1, er = ra ? right.dims[*ra] : 1;
    const Text* ln = la ? name_of(li, *la) : nullptr;
    const Text* rn = ra ? name_of(ri, *ra) : nullptr;
    // The left name wins when both sides name the axis.
    if (ln) names[r] = *ln;
    else if (rn) names[r] = *rn;
    const AxisKeys* lk = la ? keys_of(li, *la) : nullptr;
    const AxisKeys* rk = ra ? keys_of(ri, *ra) : nullptr;
    // Two keyed axes join by key, whatever their extents: keys a, b with b, c give extent 3. Even
    // a keyed singleton is not extended here.
    if (lk && rk) {
      keys[r] = TRY(axis_keys_union(li->keys[*la], ri->keys[*ra]));
      dims[r] = keys[r]->size();
      continue;
    }
    // Extents 1 and 5 give 5, 0 and 1 give 0, and 2 and 3 fail.
    if (el == er || er == 1) dims[r] = el;
    else if (el == 1) dims[r] = er;
    else return kind_error(ErrorCode::Length);
    // Keys survive only if their side already has the agreed extent; a keyed singleton stretched
    // to 5 loses its one key, which could not label 5 positions.
    if (lk && el == dims[r]) keys[r] = li->keys[*la];
    else if (rk && er == dims[r]) keys[r] = ri->keys[*ra];
  }
  const uint64_t count = TRY(element_count_checked(dims));
  Shape shape = TRY(shape_set_axis_keys(Shape(dims), std::move(keys)));
  shape = shape_set_axis_names(std::move(shape), std::move(names));
  // A renderer given by one side is kept; two different ones cancel out, so neither side is
  // preferred.
  Ref<FunctionValue> renderer = li ? li->renderer : Ref<FunctionValue>();
  if (ri && ri->renderer) {
    if (!renderer) renderer = ri->renderer;
    else if (!(renderer == ri->renderer)) renderer = Ref<FunctionValue>();
  }
  if (renderer) shape = shape_set_renderer(std::move(shape), std::move(renderer));
  shape = shape_normalize(std::move(shape));
  FrameAgreement ag;
  ag.dims = shape.dims;
  ag.n = count;
  ag.info = std::move(shape.axis_info);
  // Both maps read ag.dims and ag.info, so these must be filled first.
  ag.left = positional_map_build(left, left_axes, ag.dims, ag.info.get(), count);
  ag.right = positional_map_build(right, right_axes, ag.dims, ag.info.get(), count);
  return ag;
}

KindResult<FrameAgreement> agree_frames(const Shape& left, const Shape& right) {
  // Most calls pair plain shapes that are equal or a scalar with anything:
  // the agreement the general road reaches then, without its lists and maps.
  if (!left.axis_info && !right.axis_info && (left.rank() == 0 || right.rank() == 0 || left.dims == right.dims)) {
    const Dims& dims = left.rank() == 0 ? right.dims : left.dims;
    uint64_t count = 1;
    for (uint64_t d : dims) count *= d;  // each side is a valid array already
    // A count of 0 also takes the single map, matching what positional_map_build gives.
    const auto map = [&](const Shape& side) { return side.rank() == 0 || count <= 1 ? MAP_SINGLE : MAP_IDENTITY; };
    return FrameAgreement(map(left), map(right), dims, count);
  }
  const std::vector<size_t> left_list = identity_list(left.rank());
  if (!has_names(left) && !has_names(right)) return agree_positions(left, right, left_list, identity_list(right.rank()));
  const AxisInfo* li = left.axis_info.get();
  const AxisInfo* ri = right.axis_info.get();
  std::vector<std::optional<size_t>> place(right.rank());
  // Marks left axes already taken, so that a repeated name on the right cannot claim the same left
  // axis twice.
  std::vector<bool> matched(left.rank(), false);
  for (size_t k = 0; k < right.rank(); ++k) {
    const Text* rn = name_of(ri, k);
    if (!rn) continue;
    for (size_t j = 0; j < left.rank(); ++j) {
      const Text* ln = name_of(li, j);
      if (ln && !matched[j] && texts_equal(*ln, *rn)) {
        place[k] = j;
        matched[j] = true;
        break;
      }
    }
  }
  // Axes left over after name matching pair up in order, slot by slot. A slot whose two axes both
  // have names is skipped, not tried against the next one.
  std::vector<size_t> free_left, free_right;
  for (size_t j = 0; j < left.rank(); ++j)
    if (!matched[j]) free_left.push_back(j);
  for (size_t k = 0; k < right.rank(); ++k)
    if (!place[k]) free_right.push_back(k);
  for (size_t i = 0; i < std::min(free_left.size(), free_right.size()); ++i) {
    // Two axes named differently stay apart.
    if (name_of(li, free_left[i]) && name_of(ri, free_right[i])) continue;
    place[free_right[i]] = free_left[i];
  }
  std::vector<size_t> right_list(right.rank());
  size_t next = left.rank();
  // Right axes still without a partner become new result axes after the left ones. Left x, y with
  // right y, z gives the right list 1, 2: y joins axis 1 and z becomes axis 2.
  for (size_t k = 0; k < right.rank(); ++k) right_list[k] = place[k] ? *place[k] : next++;
  return agree_positions(left, right, left_list, right_list);
}

// No result axis is shared, so extents cannot conflict; failure comes from the limits on rank and
// item count.
KindResult<FrameAgreement> agree_frames_outer(const Shape& left, const Shape& right) {
  std::vector<size_t> right_list(right.rank());
  std::iota(right_list.begin(), right_list.end(), left.rank());
  return agree_positions(left, right, identity_list(left.rank()), right_list);
}

// The list belongs to the lower-rank side and needs one entry per axis of it, which
// agree_positions checks.
KindResult<FrameAgreement> agree_frames_on_axes(const Shape& left, const Shape& right, std::span<const size_t> axes,
                                                bool left_is_lower) {
  if (left_is_lower) return agree_positions(left, right, axes, identity_list(right.rank()));
  return agree_positions(left, right, identity_list(left.rank()), axes);
}

std::pair<std::optional<Item>, Item> agreement_cell_pair(const FrameAgreement& agreement, const Item* left,
                                                         const Item& right, uint64_t position) {
  Item scratch;
  std::optional<Item> l;
  // The left item is copied into l, so scratch is free to be reused for the right one. A null left
  // gives an empty first member.
  if (left) l = CellSide(*left, agreement.left, agreement.n).at(position, scratch);
  return {std::move(l), CellSide(right, agreement.right, agreement.n).at(position, scratch)};
}

CellSide::CellSide(const Item& value, const PositionalMap& map, uint64_t count) noexcept
    : value_(value), map_(map), empty_frame_(count == 0) {
  // Leaving store_ null marks a value that is its own single item.
  if (!value.is(Tag::Array)) return;
  store_ = &value.as_array().store();
  size_ = store_->size();
  if (store_->is_mixed()) items_ = store_->items().data();
}

const Item& CellSide::at_slow(uint64_t i, Item& scratch) const {
  // The prototype is the first item if the side has any, else its fill item, so an empty store is
  // never indexed.
  if (empty_frame_) return scratch = size_ ? item_at(*store_, 0) : fill_item(value_);
  const std::optional<uint64_t> p = positional_map_get(map_, i);
  if (!p) return scratch = fill_item(value_);
  KV_CHECK(*p < size_, "source position beyond its operand");
  if (items_) return items_[*p];
  return scratch = item_at(*store_, size_t(*p));
}

// Equal extents are checked only when both key tables exist and differ; in the identity case the
// caller must compare them.
KindResult<PositionalMap> axis_keys_match(const Shape& a, size_t axis_a, const Shape& b, size_t axis_b) {
  const AxisKeys* ka = keys_of(a.axis_info.get(), axis_a);
  const AxisKeys* kb = keys_of(b.axis_info.get(), axis_b);
  if (!ka || !kb || key_tables_equal(*ka, *kb)) return MAP_IDENTITY;
  if (ka->size() != kb->size()) return kind_error(ErrorCode::Length);
  Ref<PositionalMapData> data = make_ref<PositionalMapData>();
  // A position along a finds the same key along b: keys x, y against y, x give the table 1, 0.
  data->table = TRY(axis_keys_positions(*kb, *ka, false));
  return PositionalMap(PositionalMap::Indexed, std::move(data));
}

}  // namespace kavrel
