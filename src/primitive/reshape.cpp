#include "array/assemble.hpp"
#include "number/fixed.hpp"
#include "array/gather.hpp"
#include "array/rebuild.hpp"
#include "number/convert.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

namespace {

// A keyed shape vector names the result's axes by its keys.
std::vector<Text> names_from_shape_keys(const Item& s) {
  if (!s.is(Tag::Array)) return {};
  const AxisInfo* info = s.as_array().axis_info();
  if (!info || info->keys.empty() || !info->keys[0]) return {};
  return info->keys[0]->keys;
}

}  // namespace

PrimitiveResult primitive_reshape(const std::optional<Item>& left, const Item& y, const CallContext& ctx) {
  KV_CHECK(left.has_value(), "reshape without a shape");
  const Item& s = *left;
  if (value_rank(s) > 1) return call_error(ctx, ErrorCode::Rank, "shape must be a unit or vector");
  // The view refuses characters whatever their count, an empty text too.
  KindResult<Buf<uint64_t>> given = view_to_count_vector(value_typed_view(s));
  if (!given) return call_error(ctx, given.error(), "invalid dimension");
  Dims dims(given->begin(), given->end());
  KindResult<uint64_t> count = element_count_checked(dims);
  if (!count) return call_error(ctx, ErrorCode::Limit, "shape exceeds array limits");
  std::vector<Text> names = names_from_shape_keys(s);

  if (y.is(Tag::Array)) {
    const Array& a = y.as_array();
    if (a.dims() == dims) {
      KindResult<Item> r = value_with_names_and_keys(y, std::move(names));
      if (!r) return call_error(ctx, r.error(), "invalid axis names");
      return std::move(*r);
    }
  }
  KindResult<Item> laid;
  if (y.is(Tag::Array) && y.as_array().count() == *count) {
    // The same items in new dimensions share y's store.
    laid = value_reshaped(y, std::move(dims));
  } else {
    GrowingStorage b = growing_storage_fresh(size_t(*count), false);
    const uint64_t period = value_count(y);
    const Item fill = period > 0 ? Item() : fill_item(y);
    for (uint64_t done = 0; done < *count; done += POLL_BLOCK_ELEMENTS) {
      TRY(call_poll(ctx));
      const uint64_t k = std::min(POLL_BLOCK_ELEMENTS, *count - done);
      if (period > 0)
        storage_append_cyclic(b, y, k, done % period);
      else
        storage_push_copies(b, fill, k);
    }
    laid = array_with_prototype_of(std::move(b), Shape(std::move(dims)), y);
  }
  if (laid) laid = value_with_names_and_keys(std::move(*laid), std::move(names));
  if (!laid) return call_error(ctx, laid.error(), "invalid reshape");
  return std::move(*laid);
}

}  // namespace kavrel
