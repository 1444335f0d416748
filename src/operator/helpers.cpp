#include <cmath>

#include "array/function_value.hpp"
#include "number/convert.hpp"
#include "operator/operators.hpp"

namespace kavrel {

CountOrInfinity count_or_infinity(const Item& item) {
  if (item.is(Tag::Float) && std::isinf(item.as_f64())) return {uint8_t(item.as_f64() < 0 ? 1 : 0), UINT64_MAX};
  KindResult<int64_t> n = item_to_integer(item);
  if (!n) return {2, 0};
  // The magnitude of INT64_MIN is 2^63, which a negation would overflow.
  if (*n < 0) return {1, uint64_t(0) - uint64_t(*n)};
  return {0, uint64_t(*n)};
}

bool is_scalar_primitive(const FunctionValue& f, bool dyadic) {
  if (f.kind != FunctionKind::Primitive) return false;
  const PrimitiveInfo& info = primitive_metadata(f.primitive);
  return dyadic ? info.dyadic && info.dyadic->pervasive : info.monadic && info.monadic->pervasive;
}

}  // namespace kavrel
