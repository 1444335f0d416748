// Fast cases: monadic π of a Boolean or integer store of 8 to 64 bits, as
// floats. Declined: nothing of those; other stores go by their family.
#include "pervasive/pi_times.hpp"

#include "number/ops.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

// The value model's rule: the element as a double, times π.
template <class T>
struct PiTimes {
  static constexpr bool fallible = false;
  static double apply(T y, Fail&) noexcept { return double(y) * PI; }
};

}  // namespace

template <class T>
KernelResult pi_times(std::span<const T> y, const FrameAgreement& ag) {
  return monadic_result<&array_from_f64_results, PiTimes<T>>(ag, y);
}

template KernelResult pi_times<uint8_t>(std::span<const uint8_t>, const FrameAgreement&);
template KernelResult pi_times<int16_t>(std::span<const int16_t>, const FrameAgreement&);
template KernelResult pi_times<int32_t>(std::span<const int32_t>, const FrameAgreement&);
template KernelResult pi_times<int64_t>(std::span<const int64_t>, const FrameAgreement&);

}  // namespace kavrel
