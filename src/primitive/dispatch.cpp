#include "primitive/dispatch.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/keys.hpp"
#include "array/match.hpp"
#include "array/readers.hpp"
#include "array/rebuild.hpp"
#include "display/format.hpp"
#include "eval/session.hpp"
#include "keyed/keyed.hpp"
#include "primitive/apply_scalar.hpp"

namespace kavrel {

namespace {

using Answer = std::optional<Result<Item>>;

Result<Item> wrap(KindResult<Item> r, const CallContext& ctx, const char* msg) {
  if (!r) return call_error(ctx, r.error(), msg);
  return std::move(*r);
}

const Shape& shape_of_value(const Item& v) {
  static const Shape scalar;
  return v.is(Tag::Array) ? v.as_array().shape : scalar;
}

const AxisInfo* info_of(const Item& v) { return v.is(Tag::Array) ? v.as_array().axis_info() : nullptr; }

Result<void> poll_interrupt(void* state, const SourceSpan& span) {
  return static_cast<Session*>(state)->control.check_interrupt(span);
}

Result<bool> match(const Item& x, const Item& y, const CallContext& ctx) {
  MatchContext mc{ctx.span, &poll_interrupt, &ctx.session};
  return values_match(x, y, mc);
}

// ---------------------------------------------------------------------------
// The small primitives.

Result<Item> shape(const Item& y, const CallContext& ctx) {
  const std::span<const uint64_t> d = value_dims(y);
  std::vector<Item> items;
  items.reserve(d.size());
  for (uint64_t n : d) items.push_back(Item::integer(int64_t(n)));
  const uint64_t rank = d.size();
  const AxisInfo* info = info_of(y);
  auto made = array_from_items_or_empty({rank}, std::move(items), Item::integer(0));
  if (!made || !info || info->names.empty()) return wrap(std::move(made), ctx, "invalid shape");
  auto keys = axis_keys_new(info->names);
  if (!keys) return call_error(ctx, keys.error(), "invalid shape");
  return wrap(value_set_axis_keys(std::move(*made), {std::move(*keys)}), ctx, "invalid shape");
}

Item tally(const Item& y) {
  const std::span<const uint64_t> d = value_dims(y);
  return Item::integer(d.empty() ? 1 : int64_t(d[0]));
}

int64_t depth(const Item& y) {
  if (!y.is(Tag::Array)) return 0;
  const Storage& s = y.as_array().store();
  if (s.variant() != StoreVariant::Mixed) return 1;
  if (s.size() == 0) return 1 + depth(fill_item(y));
  int64_t most = 0;
  for (size_t i = 0; i < s.size(); ++i) most = std::max(most, depth(item_at(s, i)));
  return 1 + most;
}

// Y's items laid into fresh dimensions without names or keys.
KindResult<Item> relaid(const Item& y, Dims dims) {
  if (!y.is(Tag::Array)) return value_reshaped(y, std::move(dims));
  TRY(element_count_checked(dims));
  return array_item_with_shape(Shape(std::move(dims)), y.as_array().storage);
}

Result<Item> ravel(const Item& y, const CallContext& ctx) {
  return wrap(relaid(y, {uint64_t(value_count(y))}), ctx, "invalid ravel");
}

Result<Item> table(const Item& y, const CallContext& ctx) {
  const std::span<const uint64_t> d = value_dims(y);
  const uint64_t first = d.empty() ? 1 : d[0];
  auto rest = element_count_checked(d.empty() ? Dims{} : Dims(d.begin() + 1, d.end()));
  if (!rest) return call_error(ctx, rest.error(), "invalid table shape");
  Item t = TRY(wrap(relaid(y, {first, *rest}), ctx, "invalid table"));
  const AxisInfo* info = info_of(y);
  if (!info) return t;
  std::vector<Ref<AxisKeys>> keys;
  std::vector<Text> names;
  if (!info->keys.empty()) keys = {info->keys[0], d.size() == 2 ? info->keys[1] : Ref<AxisKeys>()};
  if (!info->names.empty()) names = {info->names[0], d.size() == 2 ? info->names[1] : Text()};
  auto shaped = shape_set_axis_keys(Shape(Dims{first, *rest}), std::move(keys));
  if (!shaped) return call_error(ctx, shaped.error(), "invalid table");
  return wrap(value_with_shape(std::move(t), shape_set_axis_names(std::move(*shaped), std::move(names))), ctx,
              "invalid table");
}

Result<Item> enclose(const Item& y, const CallContext& ctx) { return wrap(item_to_rank0_array(y), ctx, "invalid enclosure"); }

Result<Item> nest(const Item& y, const CallContext& ctx) {
  if (y.is(Tag::Array) && (any_element_is_array(y) || fill_item(y).is(Tag::Array))) return y;
  return enclose(y, ctx);
}

Result<Item> mix(const Item& y, const CallContext& ctx) {
  // A simple scalar is its own single cell.
  if (!y.is(Tag::Array) || value_is_simple(y)) return y;
  std::vector<Item> cells;
  const size_t n = value_count(y);
  cells.reserve(n);
  for (size_t i = 0; i < n; ++i) cells.push_back(value_ravel_item(y, i));
  return wrap(array_mix_cells(array_shape_clone(shape_of_value(y)), cells, fill_item(y), false), ctx,
              "cannot assemble cells");
}

bool float_valued(const Item& y) {
  if (y.is(Tag::Float)) return true;
  return y.is(Tag::Array) && y.as_array().store().variant() == StoreVariant::Float;
}

// ---------------------------------------------------------------------------
// The dispatch.

constexpr PrimitiveCode PLUS{0, 0}, MINUS{0, 1}, TIMES{0, 2};

Result<Item> again(PrimitiveCode code, const Item& x, const Item& y, const CallContext& ctx) {
  return apply_primitive(code, x, y, std::nullopt, ctx);
}

Answer scalar(PrimitiveCode code, const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  return apply_scalar_primitive(code, left, right, ctx, false);
}

Answer monadic(PrimitiveCode code, const Item& y, std::optional<size_t> axis, const CallContext& ctx) {
  switch (code.id) {
    case 0: return scalar(code, std::nullopt, y, ctx);
    case 1:
      if (code.variant == 10 || code.variant == 11) return std::nullopt;
      if (code.variant == 12) return again(TIMES, y, y, ctx);
      if (code.variant == 13) return again(PLUS, y, y, ctx);
      return scalar(code, std::nullopt, y, ctx);
    case 2: return scalar(code, std::nullopt, y, ctx);
    case 3: return y;
    case 4:
      if (code.variant == 3 || code.variant == 5) {
        const Item one = float_valued(y) ? Item::real(1.0) : Item::integer(1);
        return again(code.variant == 3 ? MINUS : PLUS, y, one, ctx);
      }
      return std::nullopt;
    case 5: return primitive_iota(std::nullopt, y, ctx);
    case 6: {
      if (axis) {
        const size_t one[] = {*axis};
        return primitive_colon_axes(std::nullopt, y, one, ctx);
      }
      return wrap(primitive_unkey(y, std::nullopt), ctx, "invalid axis keys");
    }
    case 7: return Item::integer(depth(y));
    case 14: return y;
    case 20: return shape(y, ctx);
    case 21: return tally(y);
    case 22:
      if (axis) return apply_primitive_axes(code, std::nullopt, y, Item::integer(int64_t(*axis)), ctx);
      return ravel(y, ctx);
    case 29: return table(y, ctx);
    case 23:
      if (axis) return apply_primitive_axes(code, std::nullopt, y, Item::integer(int64_t(*axis)), ctx);
      return enclose(y, ctx);
    case 24:
      if (axis) return call_error(ctx, ErrorCode::Syntax, "nest does not take an axis");
      return nest(y, ctx);
    case 25:
      if (axis) return std::nullopt;
      return mix(y, ctx);
    case 18: return call_error(ctx, ErrorCode::Domain, "execute is applied by the evaluator");
    case 19: return wrap(format_as_text(y), ctx, "formatted array is too large");
    case 31: return primitive_transpose(std::nullopt, y, ctx);
    default: return std::nullopt;
  }
}

Answer dyadic(PrimitiveCode code, const Item& x, const Item& y, std::optional<size_t> axis, const CallContext& ctx) {
  switch (code.id) {
    case 0: return scalar(code, x, y, ctx);
    case 1:
      if (code.variant == 14) return std::nullopt;
      return scalar(code, x, y, ctx);
    case 3: return code.variant == 0 ? y : x;
    case 4: return scalar(code, x, y, ctx);
    case 6: {
      if (axis) {
        const size_t one[] = {*axis};
        return primitive_colon_axes(x, y, one, ctx);
      }
      return primitive_colon(x, y, ctx);
    }
    case 7: return Item::boolean(TRY(match(x, y, ctx)));
    case 19: return call_error(ctx, ErrorCode::Unsupported, "dyadic format is not supported yet");
    case 20: return primitive_reshape(x, y, ctx);
    case 21: return Item::boolean(!TRY(match(x, y, ctx)));
    case 22: return primitive_catenate(x, y, axis, false, ctx);
    case 29: return primitive_catenate(x, y, axis, true, ctx);
    case 31: return primitive_transpose(x, y, ctx);
    case 18: return call_error(ctx, ErrorCode::Domain, "execute is applied by the evaluator");
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<Result<Item>> apply_primitive_built(PrimitiveCode code, const std::optional<Item>& left,
                                                  const Item& right, std::optional<size_t> axis,
                                                  const CallContext& ctx) {
  TRY(ctx.session.control.check_interrupt(ctx.span));
  if (!primitive_code_valid(code)) return call_error(ctx, ErrorCode::Domain, "not a primitive function");
  const PrimitiveInfo& info = primitive_metadata(code);
  if (axis) {
    const bool flag = left ? info.dyadic && info.dyadic->axis : info.monadic && info.monadic->axis;
    if (!flag) return call_error(ctx, ErrorCode::Syntax, "axis is not supported by this primitive");
  }
  if (!left && !info.monadic) {
    const std::string_view name = info.dyadic ? info.dyadic->name : info.name;
    return call_error(ctx, ErrorCode::Syntax, fmt::format("{} needs a left argument", name));
  }
  return left ? dyadic(code, *left, right, axis, ctx) : monadic(code, right, axis, ctx);
}

Result<Item> apply_primitive(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                             std::optional<size_t> axis, const CallContext& ctx) {
  if (Answer r = apply_primitive_built(code, left, right, axis, ctx)) return std::move(*r);
  return call_error(ctx, ErrorCode::Unsupported, "primitives are not supported yet");
}

}  // namespace kavrel
