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

template <class T>
KernelResult run(std::span<const T> y, const FrameAgreement& ag) {
  auto out = run_monadic<PiTimes<T>>(ag, y);
  if (!out) return KernelResult::failed();
  return array_from_f64_results(ag.dims, std::move(*out));
}

}  // namespace

KernelResult pi_times_u8(std::span<const uint8_t> y, const FrameAgreement& ag) { return run(y, ag); }
KernelResult pi_times_i16(std::span<const int16_t> y, const FrameAgreement& ag) { return run(y, ag); }
KernelResult pi_times_i32(std::span<const int32_t> y, const FrameAgreement& ag) { return run(y, ag); }
KernelResult pi_times_i64(std::span<const int64_t> y, const FrameAgreement& ag) { return run(y, ag); }

}  // namespace kavrel
