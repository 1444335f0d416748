// Characters under + and −, and small argument helpers of other primitives:
// numeric matrix arguments, axis position labels and the column formats of ⍕.
#pragma once

#include <span>
#include <vector>

#include "array/array.hpp"
#include "call/support.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

// variant 0 is +, 1 is −; X and Y are scalars. In a prototype computation a
// character result is the blank and a difference 0, after the same checks.
MsgResult<Item> primitive_character_arithmetic(uint8_t variant, const Item& x, const Item& y, bool prototype);

// Y's items (one for a scalar) through convert, which gives a Result; the
// first failure is returned. Y's fill and every item must be numbers.
template <class Convert>
auto expect_numeric_matrix(const Item& y, Convert convert, const CallContext& ctx)
    -> Result<std::vector<typename std::invoke_result_t<Convert&, const Item&>::value_type>> {
  using T = typename std::invoke_result_t<Convert&, const Item&>::value_type;
  if (!fill_item(y).is_number())
    return std::unexpected(make_error(ctx.span, ErrorCode::Domain, EXPECTED_NUMERIC_ELEMENTS));
  const size_t n = value_count(y);
  std::vector<T> out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) {
    const Item it = value_ravel_item(y, i);
    if (!it.is_number()) return std::unexpected(make_error(ctx.span, ErrorCode::Domain, EXPECTED_NUMERIC_ELEMENTS));
    out.push_back(TRY(convert(it)));
  }
  return out;
}

// The key at a position of a keyed axis as a character vector, else the
// position as an integer (an exact big integer from 2^63 on).
Item position_label(const Item& value, size_t axis, uint64_t position);

struct ColumnFormat {
  int64_t width;
  int64_t precision;
};
// Per column of first .. end−1: a lone number is a precision of width 0, a pair
// serves every column, a longer list gives column k its pair at 2k.
std::vector<ColumnFormat> format_column_pairs(std::span<const int64_t> spec, size_t first, size_t end);

}  // namespace kavrel
