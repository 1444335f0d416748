#include "operator/cell_loop.hpp"

#include <algorithm>

#include "array/array.hpp"
#include "array/cells.hpp"

namespace kavrel {

Result<Outcome> apply_in_prototype_mode(Session& s, bool flag, const Ref<FunctionValue>& f,
                                        const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  PrototypeModeGuard guard(s, flag);
  // apply_function checks for an interrupt before the call.
  return apply_function(s, f, left, right, span);
}

namespace {

const Shape* shape_of(const Item* v) { return v && v->is(Tag::Array) ? &v->as_array().shape : nullptr; }

// The map of one side whose axes land on the leading result axes, from the
// last axis to the first; extent-1 axes add no step.
struct SideMap {
  PositionalMap map = MAP_SINGLE;
  std::vector<CellPairing::Step> steps;
  bool strided = false;
};

SideMap side_map(const Dims& side, const Dims& result, uint64_t count) {
  SideMap m;
  if (count == 0) return m;
  uint64_t p = 1;
  for (uint64_t d : side) p *= d;
  if (p == 1) return m;
  std::vector<uint64_t> result_stride(result.size(), 1);
  for (size_t r = result.size(); r-- > 1;) result_stride[r - 1] = result_stride[r] * result[r];
  uint64_t stride = 1;
  for (size_t k = side.size(); k-- > 0;) {
    if (side[k] != 1) m.steps.push_back({result_stride[k], side[k], stride});
    stride *= side[k];
  }
  const uint64_t q = count / p;
  if (std::ranges::all_of(m.steps, [&](const auto& st) { return st.divisor == st.stride * q; }))
    m.map = PositionalMap{PositionalMap::Repeated, q};
  else if (std::ranges::all_of(m.steps, [](const auto& st) { return st.divisor == st.stride; }))
    m.map = PositionalMap{PositionalMap::Cyclic, p};
  else
    m.strided = true;
  if (!m.strided) m.steps.clear();
  return m;
}

// Names and keys come with a side whose dimensions are the result's; names
// from the left first.
Shape result_shape(const Dims& dims, const Shape* l, const Shape* r) {
  for (const Shape* s : {l, r})
    if (s && s->dims == dims && s->axis_info) return array_shape_clone(*s);
  return Shape(dims);
}

uint64_t side_position(const PositionalMap& map, const std::vector<CellPairing::Step>& steps, bool strided,
                       uint64_t i) {
  if (!strided) return positional_map_get(map, i).value_or(0);
  uint64_t pos = 0;
  for (const auto& st : steps) pos += (i / st.divisor) % st.extent * st.stride;
  return pos;
}

Item side_item(const Item& v, uint64_t pos) { return v.is(Tag::Array) ? value_ravel_item(v, size_t(pos)) : v; }

Item side_prototype(const Item& v) {
  if (!v.is(Tag::Array)) return v;
  return value_count(v) ? value_ravel_item(v, 0) : fill_item(v);
}

}  // namespace

KindResult<CellPairing> pair_frames(const Item* left, const Item& right) {
  static const Dims none;
  const Shape* ls = shape_of(left);
  const Shape* rs = shape_of(&right);
  const Dims& ld = ls ? ls->dims : none;
  const Dims& rd = rs ? rs->dims : none;
  const Dims& longer = ld.size() >= rd.size() ? ld : rd;
  Dims dims(longer);
  for (size_t k = 0; k < std::min(ld.size(), rd.size()); ++k) {
    if (ld[k] == rd[k] || rd[k] == 1) dims[k] = ld[k];
    else if (ld[k] == 1) dims[k] = rd[k];
    else return kind_error(ErrorCode::Length);
  }
  if (dims.size() > MAX_RANK) return kind_error(ErrorCode::Limit);
  CellPairing p;
  p.agreement.n = TRY(element_count_checked(dims));
  SideMap lm = side_map(ld, dims, p.agreement.n);
  SideMap rm = side_map(rd, dims, p.agreement.n);
  p.agreement.left = lm.map;
  p.agreement.right = rm.map;
  p.left_steps = std::move(lm.steps);
  p.right_steps = std::move(rm.steps);
  p.left_strided = lm.strided;
  p.right_strided = rm.strided;
  p.shape = result_shape(dims, ls, rs);
  p.agreement.dims = std::move(dims);
  return p;
}

CellArgs cell_pair(const CellPairing& p, const std::optional<Item>& left, const Item& right, uint64_t i) {
  CellArgs a;
  if (p.count() == 0) {
    if (left) a.left = side_prototype(*left);
    a.right = side_prototype(right);
    return a;
  }
  if (left) a.left = side_item(*left, side_position(p.agreement.left, p.left_steps, p.left_strided, i));
  a.right = side_item(right, side_position(p.agreement.right, p.right_steps, p.right_strided, i));
  return a;
}

Result<void> cell_results_take(CellResults& r, Outcome o, bool prototype, const SourceSpan& span) {
  Item v;
  if (auto* it = std::get_if<Item>(&o)) v = std::move(*it);
  else if (auto* f = std::get_if<Ref<FunctionValue>>(&o)) v = Item::function(std::move(*f));
  else if (std::holds_alternative<NoValue>(o)) {
    r.no_result = true;
    return {};
  } else
    return std::unexpected(make_error(span, ErrorCode::Syntax, "the operand must return an array, function or no result"));
  if (prototype) r.prototype = std::move(v);
  else storage_push_item(r.store, std::move(v));
  return {};
}

KindResult<Item> array_result_assemble(Storage storage, Shape shape, std::optional<Item> prototype) {
  Dims dims = shape.dims;
  Item made;
  if (storage.size() > 0) {
    made = TRY(array_try_new(std::move(dims), std::move(storage)));
  } else {
    KV_CHECK(prototype.has_value(), "an empty frame's result needs a prototype");
    // A mixed store that never held an item keeps an array or function
    // prototype as it is.
    made = TRY(array_empty(std::move(dims), item_prototype(*prototype), storage.is_mixed()));
  }
  if (!shape.axis_info || shape.axis_info->is_empty()) return made;
  return value_with_shape(std::move(made), std::move(shape));
}

}  // namespace kavrel
