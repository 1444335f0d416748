// The item arithmetic that polynomials and their derivatives share.
#pragma once

#include "call/context.hpp"
#include "number/ops.hpp"

namespace kavrel {

// A failure of the arithmetic is DOMAIN with its own message.
inline Result<Item> polynomial_arith(DyadicOp op, const Item& a, const Item& b, const CallContext& ctx) {
  MsgResult<Item> r = number_arith(op, a, b);
  if (!r) return call_error(ctx, ErrorCode::Domain, r.error());
  return std::move(*r);
}

// Boolean 0, integer 0 and float 0.0; a rational or complex zero is kept.
inline bool polynomial_zero(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean: return !it.as_bool();
    case Tag::Integer: return it.as_int() == 0;
    case Tag::Float: return it.as_f64() == 0.0;
    default: return false;
  }
}

}  // namespace kavrel
