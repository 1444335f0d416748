// The sentinel-class answers of the scalar-function entry, and the forcing
// of the entry's roads, for the tests to see.
#pragma once

#include <optional>

#include "array/item.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// A sentinel-class answer whose 64-bit store holds special codes (or that
// its kernel said does) with the store's flag set: in place when nobody else
// holds it, else on a copy. Failed for a flagged answer that is not a 64-bit
// integer store; other answers pass unchanged.
KernelResult sentinel_class_answer(KernelResult r, bool flagged);

// The entry's special routes (× by a Boolean mask, a comparison with one
// scalar, the residue by one integer) unless a ForcedRoads skips them, so
// that the families' own roads answer those calls too; the entry looks
// once per call, before any family runs. (A family walks the general road
// alone where the agreement says general_road_only.)
// A skip_direct_road sends a scalar primitive on plain operands of one frame
// the way of the general agreement too (primitive/apply_scalar.cpp).
struct PervasiveRoads {
  bool skip_special_routes = false;
  bool skip_direct_road = false;
};

// Holds the roads for its lifetime, the ones before it again after; only it
// changes them. Not for use while another thread runs kernels.
class ForcedRoads {
 public:
  explicit ForcedRoads(PervasiveRoads roads) noexcept : before_(in_force_) { in_force_ = roads; }
  ~ForcedRoads() { in_force_ = before_; }
  ForcedRoads(const ForcedRoads&) = delete;
  ForcedRoads& operator=(const ForcedRoads&) = delete;

  static bool skip_special_routes() noexcept { return in_force_.skip_special_routes; }
  static bool skip_direct_road() noexcept { return in_force_.skip_direct_road; }

 private:
  static inline PervasiveRoads in_force_{};
  PervasiveRoads before_;
};

}  // namespace kavrel
