// Each Highway target this processor runs, forced in turn, so a test holds
// every compiled body of a block to the portable rules.
#pragma once

#include <gtest/gtest.h>

#include "simd/simd.hpp"

namespace kavrel {

template <class Body>
void for_each_target(Body body) {
  for (const simd::Target& t : simd::targets_here()) {
    const simd::ForcedTarget forced(t);
    SCOPED_TRACE("target " + t.name);
    body(t);
  }
}

}  // namespace kavrel
