/*
 * Widens integer runs to complex values through one shared template, and turns a list of items
 * into integer views, giving up at the first item that has none.
 */
#include "pervasive/integer_views.hpp"

#include "array/array.hpp"
#include "array/storage.hpp"

namespace kavrel {

template <class T>
static Buf<Complex> widen(std::span<const T> v) {
  Buf<Complex> out(v.size());
  Complex* dst = out.grow(v.size());
  // A 64-bit element beyond 2^53 in magnitude may round: 2^53 + 1 becomes 2^53.
  for (size_t i = 0; i < v.size(); ++i) dst[i] = Complex{double(v[i]), 0.0};
  return out;
}

Buf<Complex> integers_to_complex(std::span<const uint8_t> v) { return widen(v); }
Buf<Complex> integers_to_complex(std::span<const int16_t> v) { return widen(v); }
Buf<Complex> integers_to_complex(std::span<const int32_t> v) { return widen(v); }
Buf<Complex> integers_to_complex(std::span<const int64_t> v) { return widen(v); }

// An empty list gives an empty vector, not nullopt.
std::optional<std::vector<IntegerView>> integer_views(std::span<const Item> items) {
  std::vector<IntegerView> out;
  out.reserve(items.size());
  for (const Item& it : items) {
    TypedView v;
    if (it.is(Tag::Integer)) v = value_typed_view_b(it);
    else if (it.is(Tag::Array)) v = storage_kind(it.as_array().store());
    else return std::nullopt;
    // Needs every non-integer kind numbered above I64, and IntegerWidth numbered like StorageKind,
    // as the cast below carries the number over unchanged.
    if (uint8_t(v.kind) > uint8_t(StorageKind::I64)) return std::nullopt;
    out.push_back({IntegerWidth(uint8_t(v.kind)), v.data, v.count});
  }
  return out;
}

}  // namespace kavrel
