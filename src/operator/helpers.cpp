/*
 * Small tests and conversions on operands: a count that may be infinite, and checks of a
 * function's form that let callers take a quicker road.
 */
#include <cmath>

#include "array/function_value.hpp"
#include "number/convert.hpp"
#include "operator/operators.hpp"
#include "symbols/enums.hpp"
#include "syntax/tree.hpp"

namespace kavrel {

// The first field is 0 for zero or more, 1 for negative and 2 for no usable count, the second the
// magnitude: -5 gives {1, 5}. An infinity gives UINT64_MAX and is tested first, having no integer
// value.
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

// The nodes still belong to f, so the pointer must not outlive it.
const NodeList* dfn_sole_expression(const FunctionValue& f) {
  if (f.kind != FunctionKind::Dfn || !f.dfn || f.dfn->bodies.size() != 1 || f.dfn->bodies[0].size() != 1)
    return nullptr;
  const DfnStatement& only = f.dfn->bodies[0][0];
  return only.kind == DfnStatementKind::Expression ? &only.nodes : nullptr;
}

// True for the tally primitive itself or a dfn of just ≢⍵. Any further node makes it false.
bool tallies_its_argument(const FunctionValue& f) {
  if (f.kind == FunctionKind::Primitive) return f.primitive == prim::tally;
  const NodeList* n = dfn_sole_expression(f);
  return n && n->size() == 2 && (*n)[0].kind == NodeKind::Primitive && (*n)[0].primitive == prim::tally &&
         (*n)[1].kind == NodeKind::Name && (*n)[1].text == "⍵";
}

}  // namespace kavrel
