// Fast cases: × between a Boolean store or scalar and an integer store or
// scalar of 8 to 64 bits, either side, as a mask of the integer. Declined:
// any other pairing (two Booleans, floats, complex), left to the other
// routes.
#include "pervasive/mask_multiply.hpp"

#include "array/storage.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

// A mask from the Boolean byte selects the integer without a branch.
template <class W>
inline W masked(uint8_t b, W x) noexcept {
  using U = std::make_unsigned_t<W>;
  return W(U(x) & U(U(0) - U(b)));
}

template <class W>
struct BoolTimes {
  static constexpr bool fallible = false;
  static W apply(uint8_t b, W x, Fail&) noexcept { return masked(b, x); }
};
template <class W>
struct TimesBool {
  static constexpr bool fallible = false;
  static W apply(W x, uint8_t b, Fail&) noexcept { return masked(b, x); }
};

bool is_integer_kind(StorageKind k) noexcept { return uint8_t(k) <= 3; }

template <class W>
Converted<W> integer_side(const TypedView& v) {
  const IntegerView iv{IntegerWidth(uint8_t(v.kind)), v.data, v.count};
  if constexpr (std::is_same_v<W, uint8_t>) return storage_as_u8(iv);
  else if constexpr (std::is_same_v<W, int16_t>) return storage_as_i16(iv);
  else if constexpr (std::is_same_v<W, int32_t>) return storage_as_i32(iv);
  else return storage_as_i64(iv);
}

// At the class width, as the integer family gives it: never narrowed.
template <class W>
KernelResult finish(const FrameAgreement& ag, std::optional<Buf<W>> out) {
  if (!out) return KernelResult::failed();
  return array_from_integer_results<W>(ag.dims, std::move(*out));
}

}  // namespace

template <class W>
KernelResult mask_multiply(const Item& left, const Item& right, const FrameAgreement& ag) {
  const TypedView lv = value_typed_view(left), rv = value_typed_view(right);
  const RouteChoice route = agreement_route(ag);
  if (lv.kind == StorageKind::Boolean) {
    if (!is_integer_kind(rv.kind)) return KernelResult::failed();
    Converted<W> r = integer_side<W>(rv);
    return finish(ag, run_route<BoolTimes<W>>(route, ag, lv.span<uint8_t>(), r.span()));
  }
  if (is_integer_kind(lv.kind)) {
    if (rv.kind != StorageKind::Boolean) return KernelResult::failed();
    Converted<W> l = integer_side<W>(lv);
    return finish(ag, run_route<TimesBool<W>>(route, ag, l.span(), rv.span<uint8_t>()));
  }
  return KernelResult::failed();
}

template KernelResult mask_multiply<uint8_t>(const Item&, const Item&, const FrameAgreement&);
template KernelResult mask_multiply<int16_t>(const Item&, const Item&, const FrameAgreement&);
template KernelResult mask_multiply<int32_t>(const Item&, const Item&, const FrameAgreement&);
template KernelResult mask_multiply<int64_t>(const Item&, const Item&, const FrameAgreement&);

}  // namespace kavrel
