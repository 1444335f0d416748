/*
 * Lower-cases the kind so "QR" and "qr" reach matrix_decompose alike; `left` must hold a value.
 */
#include "system/decompose.hpp"

#include "handler/options.hpp"
#include "primitive/decompose.hpp"

namespace kavrel {

Result<Item> system_decompose(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const Text kind = TRY(expect_text(*left, ctx));
  return matrix_decompose(lower_case_text(kind->text), right, ctx);
}

}  // namespace kavrel
