// Results written over an operand that the caller gives up: a chain of
// scalar functions (+/1+2×x) then holds one temporary, not one per step.
#pragma once

#include <atomic>
#include <cstdint>

#include "pervasive/pervasive.hpp"

namespace kavrel {

// A float array whose record and store are each held once, by the caller
// alone: nobody else sees its elements change.
inline bool float_store_held_once(const Array& a) {
  return a.held_once() && a.store().kind() == StorageKind::Float;
}

// A float result over the given-up float operand of a float pair, for the
// functions that cannot fail; not handled for anything else, and then the
// operands are as they were.
KernelResult float_over_spare(PrimitiveCode code, const Item& left, const Item& right, const FrameAgreement& ag,
                              uint8_t spare);

}  // namespace kavrel
