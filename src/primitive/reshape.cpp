#include "array/assemble.hpp"
#include "number/fixed.hpp"
#include "array/gather.hpp"
#include "array/rebuild.hpp"
#include "base/quick_roads.hpp"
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

// A short vector of copies (3⍴≢⍵, a row of a table) in one block, of the
// kind the general road's store comes to, without that road's shape
// vector, builder and names.
std::optional<Item> reshape_copies(const Item& s, const Item& y) {
  if (!quick_roads_on()) return std::nullopt;
  int64_t n = 0;
  if (s.is(Tag::Float)) {
    // A count written as a number; one not exactly whole is the general road's to judge.
    const double f = s.as_f64();
    if (!(f >= 1 && f <= double(POLL_BLOCK_ELEMENTS)) || f != double(int64_t(f))) return std::nullopt;
    n = int64_t(f);
  } else if (s.is(Tag::Integer) || s.is(Tag::Boolean)) {
    n = s.is(Tag::Boolean) ? int64_t(s.as_bool()) : s.as_int();
  }
  if (n <= 0 || uint64_t(n) > POLL_BLOCK_ELEMENTS) return std::nullopt;
  // The kind of the store the general road's builder comes to for y.
  StorageKind kind;
  switch (element_class(y)) {
    case NumericClass::Boolean: kind = StorageKind::Boolean; break;
    case NumericClass::U8: kind = StorageKind::U8; break;
    case NumericClass::I16: kind = StorageKind::I16; break;
    case NumericClass::I32: kind = StorageKind::I32; break;
    case NumericClass::I64: kind = StorageKind::I64; break;
    case NumericClass::Float:
    case NumericClass::NonFinite: kind = StorageKind::Float; break;
    case NumericClass::Complex: kind = StorageKind::Complex; break;
    case NumericClass::Character: kind = StorageKind::Character; break;
    default: return std::nullopt;
  }
  const auto fill = [&]<class T>(T e) {
    T* to = nullptr;
    Item laid = array_item_to_fill(Shape(Dims{uint64_t(n)}), kind, size_t(n), to);
    std::fill_n(to, n, e);
    return laid;
  };
  switch (y.tag()) {
    case Tag::Boolean: return fill(uint8_t(y.as_bool()));
    case Tag::Integer:
      switch (kind) {
        case StorageKind::U8: return fill(uint8_t(y.as_int()));
        case StorageKind::I16: return fill(int16_t(y.as_int()));
        case StorageKind::I32: return fill(int32_t(y.as_int()));
        default: return fill(int64_t(y.as_int()));
      }
    case Tag::Float: return fill(y.as_f64());
    case Tag::Complex: return fill(y.as_complex());
    case Tag::Char: return fill(char32_t(y.as_char()));
    default: return std::nullopt;
  }
}

PrimitiveResult primitive_reshape(const std::optional<Item>& left, const Item& y, const CallContext& ctx) {
  KV_CHECK(left.has_value(), "reshape without a shape");
  const Item& s = *left;
  if (std::optional<Item> laid = reshape_copies(s, y)) {
    // The general road's one look.
    TRY(call_poll(ctx));
    return std::move(*laid);
  }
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
