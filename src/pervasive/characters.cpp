#include "pervasive/characters.hpp"

#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

template <bool Equal>
struct CharKernel {
  static uint8_t op(char32_t l, char32_t r, bool&) noexcept { return uint8_t((l == r) == Equal); }
};

template <bool Equal>
KernelResult run(std::span<const char32_t> l, std::span<const char32_t> r, const FrameAgreement& ag) {
  auto out = run_route<CharKernel<Equal>, uint8_t>(choose_route(ag.left, ag.right), ag, l, r, U' ', U' ');
  if (!out) return KernelResult::failed();
  return array_from_byte_results(ag.dims, std::move(*out));
}

}  // namespace

KernelResult character_equality_dispatch(PrimitiveCode code, std::span<const char32_t> l,
                                         std::span<const char32_t> r, const FrameAgreement& ag) {
  if (code.id != 4 || code.variant > 1) return KernelResult::failed();
  return code.variant == 0 ? run<true>(l, r, ag) : run<false>(l, r, ag);
}

}  // namespace kavrel
