// Fast cases: + along the last axis of an integer store of 8 to 64 bits,
// in 64-bit running sums. Declined: a 64-bit sum that overflows (the whole
// scan), any other axis, function or store, and every seeded scan; those
// scan item by item.
#include "pervasive/scan_kernels.hpp"

#include "execution/control.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

template <class T>
KernelResult plus_scan(std::span<const T> elems, const AxisSplit& s, Dims dims) {
  KV_CHECK(s.after == 1 && s.length >= 1, "plus scan needs rows of at least one element");
  uint64_t count = 0;
  KV_CHECK(!__builtin_mul_overflow(s.before, s.length, &count) && count == elems.size(),
           "scan layout differs from the elements");
  const size_t n = size_t(s.length), rows = size_t(s.before);
  Buf<int64_t> out(elems.size());
  int64_t* dst = out.grow(elems.size());
  uint64_t overflow = 0;  // sign bit set by any addition that wrapped
  KernelBlocks looks;
  for (size_t r = 0; r < rows && !looks.stopped; ++r) {
    const T* x = elems.data() + r * n;
    int64_t* y = dst + r * n;
    int64_t sum = 0;
    for (size_t first = 0; first < n && !looks.stop_after(std::min<size_t>(POLL_BLOCK_ELEMENTS, n - first));
         first += POLL_BLOCK_ELEMENTS) {
      for (size_t k = first, end = std::min(n, first + POLL_BLOCK_ELEMENTS); k < end; ++k) {
        const int64_t v = int64_t(x[k]);
        const int64_t next = int64_t(uint64_t(sum) + uint64_t(v));
        if constexpr (sizeof(T) == 8) overflow |= uint64_t((next ^ sum) & (next ^ v));
        sum = next;
        y[k] = sum;
      }
    }
  }
  if (int64_t(overflow) < 0 || looks.stopped) return KernelResult::failed();
  return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

template <class T, KernelResult (*Kernel)(std::span<const T>, const AxisSplit&, Dims)>
KernelResult on_integers(const TypedView& v, const AxisSplit& s, Dims dims) {
  return Kernel(v.span<T>(), s, std::move(dims));
}

}  // namespace

KernelResult plus_scan_u8(std::span<const uint8_t> elems, const AxisSplit& split, Dims dims) {
  return plus_scan(elems, split, std::move(dims));
}
KernelResult plus_scan_i16(std::span<const int16_t> elems, const AxisSplit& split, Dims dims) {
  return plus_scan(elems, split, std::move(dims));
}
KernelResult plus_scan_i32(std::span<const int32_t> elems, const AxisSplit& split, Dims dims) {
  return plus_scan(elems, split, std::move(dims));
}
KernelResult plus_scan_i64(std::span<const int64_t> elems, const AxisSplit& split, Dims dims) {
  return plus_scan(elems, split, std::move(dims));
}

FoldKernel scan_kernel(PrimitiveCode code, StorageKind kind, const AxisSplit& split) {
  if (code != prim::plus || split.after != 1 || split.length == 0) return nullptr;
  switch (kind) {
    case StorageKind::U8: return on_integers<uint8_t, plus_scan_u8>;
    case StorageKind::I16: return on_integers<int16_t, plus_scan_i16>;
    case StorageKind::I32: return on_integers<int32_t, plus_scan_i32>;
    case StorageKind::I64: return on_integers<int64_t, plus_scan_i64>;
    default: return nullptr;
  }
}

FoldRoad scan_road(std::optional<PrimitiveCode> primitive, const std::optional<Item>& seed, const Item& value,
                   const AxisSplit& split) {
  FoldRoad road;
  if (!primitive) return road;
  if (!seed) {
    road.view = value_typed_view(value);
    road.kernel = scan_kernel(*primitive, road.view.kind, split);
  }
  const std::optional<DyadicOp> op = dyadic_op(*primitive);
  if (op && is_arithmetic(*op) && value_is_numeric(value) && (!seed || seed->is_number())) road.exact = op;
  return road;
}

}  // namespace kavrel
