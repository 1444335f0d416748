// The frame agreement the product makes of a call's operands, for the tests
// that call the scalar-function entry directly.
#pragma once

#include <gtest/gtest.h>

#include "agreement/agreement.hpp"

namespace kavrel::test {

// Left null for a monadic call. A failed agreement is a failed expectation
// and an agreement of one item.
inline FrameAgreement agreed(const Item* left, const Item& right) {
  static const Shape scalar;
  KindResult<FrameAgreement> ag = agree_frames(left ? value_shape(*left) : scalar, value_shape(right));
  EXPECT_TRUE(ag.has_value()) << "operands that do not agree";
  if (!ag) return FrameAgreement(MAP_SINGLE, MAP_SINGLE, Dims{}, 1);
  return std::move(*ag);
}

}  // namespace kavrel::test
