// The constexpr table of a family's dyadic kernels for one pair of element
// types, by named code; a code without an entry is not handled. A family
// fills it with one entry per function and looks a code up once per call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "number/ops.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

template <class L, class R>
struct KernelTable {
  using Entry = KernelResult (*)(std::span<const L>, std::span<const R>, const FrameAgreement&);
  Entry dyadic[32] = {};
  Entry compare[6] = {};
  constexpr void set(DyadicOp op, Entry e) { dyadic[uint8_t(op)] = e; }
  constexpr void set(CompareOp op, Entry e) { compare[uint8_t(op)] = e; }
  // The entry of a code; none outside the table.
  Entry find(PrimitiveCode code) const {
    if (const std::optional<CompareOp> op = compare_op(code)) return compare[uint8_t(*op)];
    if (const std::optional<DyadicOp> op = dyadic_op(code)) return dyadic[uint8_t(*op)];
    return nullptr;
  }
};

}  // namespace kavrel
