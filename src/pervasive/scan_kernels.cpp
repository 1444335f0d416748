#include "pervasive/scan_kernels.hpp"

#include "pervasive/families.hpp"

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
  for (size_t r = 0; r < rows; ++r) {
    const T* x = elems.data() + r * n;
    int64_t* y = dst + r * n;
    int64_t sum = 0;
    for (size_t k = 0; k < n; ++k) {
      const int64_t v = int64_t(x[k]);
      const int64_t next = int64_t(uint64_t(sum) + uint64_t(v));
      if constexpr (sizeof(T) == 8) overflow |= uint64_t((next ^ sum) & (next ^ v));
      sum = next;
      y[k] = sum;
    }
  }
  if (int64_t(overflow) < 0) return KernelResult::failed();
  return array_from_i64_results_narrowed(std::move(dims), std::move(out));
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

KernelResult scan_integer_store(PrimitiveCode code, const TypedView& view, const AxisSplit& split, Dims dims) {
  if (code.id != 0 || code.variant != 0 || split.after != 1 || split.length == 0) return KernelResult::failed();
  switch (view.kind) {
    case StorageKind::U8: return plus_scan_u8(view.span<uint8_t>(), split, std::move(dims));
    case StorageKind::I16: return plus_scan_i16(view.span<int16_t>(), split, std::move(dims));
    case StorageKind::I32: return plus_scan_i32(view.span<int32_t>(), split, std::move(dims));
    case StorageKind::I64: return plus_scan_i64(view.span<int64_t>(), split, std::move(dims));
    default: return KernelResult::failed();
  }
}

KernelResult pervasive_scan(PrimitiveCode code, const Item& value, const AxisSplit& split, Dims dims) {
  const TypedView v = value_typed_view(value);
  switch (v.kind) {
    case StorageKind::U8:
    case StorageKind::I16:
    case StorageKind::I32:
    case StorageKind::I64: return scan_integer_store(code, v, split, std::move(dims));
    case StorageKind::Complex: {
      KernelResult r = complex_select_scan(code, v.span<Complex>(), split, dims);
      return r.mark == KernelResult::Mark::NotHandled ? KernelResult::failed() : r;
    }
    default: return KernelResult::failed();
  }
}

}  // namespace kavrel
