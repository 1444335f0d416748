// P⊃Y and ↑Y: coordinates along Y's leading axes, fields paired by leading
// frame agreement, one cell of the remaining axes per frame position.
#include "agreement/agreement.hpp"
#include "array/assemble.hpp"
#include "array/elements.hpp"
#include "base/utf8.hpp"
#include "call/context.hpp"
#include "number/fixed.hpp"
#include "primitive/dispatch.hpp"
#include "selection/named.hpp"
#include "selection/views.hpp"

namespace kavrel {

namespace {

struct Field {
  Buf<int64_t> positions;
  PositionalMap map;
};

// A text picking from a keyed vector (a record's field, as Y.key reads it):
// the item under that key, found straight in the key table; none where the
// key is missing or P or Y is otherwise, for the general road to say.
std::optional<Item> key_of_record(const Item& p, const Item& y) {
  if (!y.is(Tag::Array)) return std::nullopt;
  const Array& a = y.as_array();
  const AxisInfo* info = a.axis_info();
  if (a.rank() != 1 || !info || info->keys.empty() || !info->keys[0]) return std::nullopt;
  std::string key;
  if (p.is(Tag::Char)) {
    append_utf8(key, p.as_char());
  } else {
    if (!p.is(Tag::Array) || p.as_array().rank() != 1 || p.as_array().store().variant() != StoreVariant::Character)
      return std::nullopt;
    for (const char32_t c : p.as_array().store().elems<char32_t>()) append_utf8(key, c);
  }
  const std::optional<uint64_t> at = info->keys[0]->find(key);
  if (!at) return std::nullopt;
  return value_ravel_item(y, size_t(*at));
}

}  // namespace

PrimitiveResult primitive_pick(const Item& p, const Item& y, bool prototype_mode, const CallContext& ctx) {
  if (std::optional<Item> field = key_of_record(p, y)) return std::move(*field);
  if (p.is(Tag::Array) && value_rank(p) > 1)
    return call_error(ctx, ErrorCode::Rank, "Pick needs one coordinate field per axis");
  const std::vector<Item> refs = axis_refs_from_value(p);
  if (refs.empty()) return y;
  // A unit counts as one axis of length 1.
  const bool array = y.is(Tag::Array) && value_rank(y) > 0;
  const Dims dims = array ? y.as_array().dims() : Dims{1};
  const size_t k = refs.size();
  if (k > dims.size()) return call_error(ctx, ErrorCode::Rank, "too many Pick coordinates");

  std::vector<Item> named;
  named.reserve(k);
  for (size_t i = 0; i < k; i++) named.push_back(TRY(named_selection(refs[i], y, i, ctx)));
  // The frame has neither keys nor names: fields agree by their dimensions alone.
  Shape frame(Dims(value_dims(named[0]).begin(), value_dims(named[0]).end()));
  for (size_t i = 1; i < k; i++) {
    const std::span<const uint64_t> d = value_dims(named[i]);
    KindResult<FrameAgreement> ag = agree_frames(frame, Shape(Dims(d.begin(), d.end())));
    if (!ag) return call_error(ctx, ag.error(), "Pick coordinate fields do not agree");
    frame = Shape(std::move(ag->dims));
  }
  bool any_array = false;
  std::vector<Field> fields;
  fields.reserve(k);
  for (const Item& f : named) {
    any_array = any_array || f.is(Tag::Array);
    KindResult<Buf<int64_t>> ps = view_to_i64_vector(value_typed_view(f));
    if (!ps) return call_error(ctx, ps.error(), "Pick coordinates must be integers");
    const std::span<const uint64_t> d = value_dims(f);
    KindResult<FrameAgreement> ag = agree_frames(Shape(Dims(d.begin(), d.end())), frame);
    KV_CHECK(ag.has_value(), "a field agrees with the frame it helped build");
    fields.push_back(Field{std::move(*ps), std::move(ag->left)});
  }

  const Dims cell_dims(dims.begin() + ptrdiff_t(k), dims.end());
  KindResult<uint64_t> cell = element_count_checked(cell_dims);
  if (!cell) return call_error(ctx, ErrorCode::Limit, "invalid Pick cell");
  Dims result_dims = frame.dims;
  result_dims.insert(result_dims.end(), cell_dims.begin(), cell_dims.end());
  KindResult<uint64_t> frame_count = element_count_checked(frame.dims);
  if (!frame_count || !element_count_checked(result_dims))
    return call_error(ctx, ErrorCode::Limit, "Pick result is too large");

  // The cell number of each frame position, or none for a fill cell.
  auto cell_at = [&](uint64_t position) -> Result<std::optional<uint64_t>> {
    uint64_t number = 0;
    bool filled = false;
    for (size_t j = 0; j < k; j++) {
      const uint64_t d = dims[j];
      const int64_t c = fields[j].positions[size_t(*positional_map_get(fields[j].map, position))];
      const bool edge_of_empty = d == 0 && (c == 0 || c == -1);
      // From the end when negative, once.
      const uint64_t back = c < 0 ? uint64_t(0) - uint64_t(c) : 0;
      const bool inside = c >= 0 ? uint64_t(c) < d : back <= d;
      if (!inside) {
        if (!prototype_mode && !edge_of_empty)
          return call_error(ctx, ErrorCode::Index, "Pick coordinate is outside the array");
        filled = true;
        continue;
      }
      number = number * d + (c >= 0 ? uint64_t(c) : d - back);
    }
    if (filled) return std::optional<uint64_t>();
    return std::optional<uint64_t>(number);
  };

  if (k == dims.size() && !any_array) {
    const std::optional<uint64_t> at = TRY(cell_at(0));
    // The fill only where one is taken: the prototype of a deep value is as
    // deep as the value, and a chain of picks down it would make one a step.
    return at ? value_ravel_item(y, size_t(*at)) : fill_item(y);
  }
  const Item fill = fill_item(y);
  GrowingStorage b = growing_storage_fresh(size_t(*frame_count * *cell), true);
  for (uint64_t i = 0; i < *frame_count; i++) {
    const std::optional<uint64_t> at = TRY(cell_at(i));
    if (at) storage_append_range(b, y, *at * *cell, *at * *cell + *cell);
    else storage_push_copies(b, fill, *cell);
    TRY(call_poll(ctx));
  }
  // The cell's axes keep their keys and names.
  const AxisInfo* info = array ? y.as_array().axis_info() : nullptr;
  std::vector<Ref<AxisKeys>> keys;
  std::vector<Text> names;
  if (info && !info->keys.empty()) {
    keys.resize(frame.rank());
    keys.insert(keys.end(), info->keys.begin() + ptrdiff_t(k), info->keys.end());
  }
  if (info && !info->names.empty()) {
    names.resize(frame.rank());
    names.insert(names.end(), info->names.begin() + ptrdiff_t(k), info->names.end());
  }
  KindResult<Shape> shape = shape_set_axis_keys(Shape(std::move(result_dims)), std::move(keys));
  if (!shape) return call_error(ctx, shape.error(), "invalid Pick result");
  KindResult<Item> r = array_with_prototype(std::move(b), shape_set_axis_names(std::move(*shape), std::move(names)), fill);
  if (!r) return call_error(ctx, r.error(), "invalid Pick result");
  return std::move(*r);
}

}  // namespace kavrel
