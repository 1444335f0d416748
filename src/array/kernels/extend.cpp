// Converting runs of a view into a store, and repeats.
// Fast cases: every pair of the grid (KV_KERNEL_PAIRS); a pair that keeps the
// element bits (one kind, the two 64-bit kinds, Boolean into u8) is one memcpy,
// a one-byte repeat one memset.
// Declined to the items road: a mixed side, or a pair off the grid.
#include <algorithm>

#include "array/kernels/kernels_impl.hpp"

namespace kavrel {

using namespace kernel_detail;

template <StorageKind D>
void extend_repeat(Buf<KindT<D>>& dst, uint64_t n, KindT<D> value) {
  extend_repeat_inline<D>(dst, n, value);
}
#define KV_INSTANTIATE(d, ...) template void extend_repeat<StorageKind::d>(Buf<KindT<StorageKind::d>>&, uint64_t, KindT<StorageKind::d>);
KV_TYPED_KINDS(KV_INSTANTIATE)
#undef KV_INSTANTIATE

namespace {

using ExtendFn = void (*)(Storage&, const void*, size_t, size_t);
template <StorageKind D, StorageKind S>
struct ExtendEntry {
  static void run(Storage& dst, const void* src, size_t first, size_t end) {
    const KindT<S>* p = static_cast<const KindT<S>*>(src);
    extend_inline<D, S>(buf_of<D>(dst), p + first, p + end);
  }
};
constexpr auto EXTEND_TABLE = kind_pair_table<ExtendFn, ExtendEntry>();

// frames runs of run elements from src into out, the runs stride apart.
using PlaceFn = void (*)(void*, size_t, const void*, size_t, size_t);
template <StorageKind D, StorageKind S>
struct PlaceEntry {
  static void run(void* out, size_t stride, const void* src, size_t run, size_t frames) {
    KindT<D>* o = static_cast<KindT<D>*>(out);
    const KindT<S>* p = static_cast<const KindT<S>*>(src);
    // An empty side may have no buffer at all, which memcpy must not see.
    if (run == 0 || frames == 0) return;
    if (stride == run) {
      // The runs back to back: one conversion.
      if constexpr (copies_bits<D, S>()) std::memcpy(o, p, frames * run * sizeof(KindT<D>));
      else
        for (size_t i = 0; i < frames * run; i++) o[i] = convert<D, S>(p[i]);
      return;
    }
    if (run == 1) {
      for (size_t f = 0; f < frames; f++) o[f * stride] = convert<D, S>(p[f]);
      return;
    }
    for (size_t f = 0; f < frames; f++, o += stride, p += run) {
      if constexpr (copies_bits<D, S>()) std::memcpy(o, p, run * sizeof(KindT<D>));
      else
        for (size_t k = 0; k < run; k++) o[k] = convert<D, S>(p[k]);
    }
  }
};
constexpr auto PLACE_TABLE = kind_pair_table<PlaceFn, PlaceEntry>();

}  // namespace

bool kernel_pair_exists(StorageKind dst, StorageKind src) noexcept { return has_pair(dst, src); }

bool storage_extend_converted(Storage& dst, const TypedView& src, size_t first, size_t end) {
  auto cell = pair_cell(dst, src.kind);
  if (!cell || !EXTEND_TABLE[*cell]) return false;
  KV_CHECK(first <= end && end <= src.count, "run outside the source");
  EXTEND_TABLE[*cell](dst, src.data, first, end);
  return true;
}

}  // namespace kavrel

namespace kavrel {

bool storage_append_interleaved(Storage& dst, std::span<const RunSource> sources, uint64_t first, uint64_t end) {
  uint64_t width = 0;
  for (const RunSource& r : sources) {
    auto cell = kernel_detail::pair_cell(dst, r.view.kind);
    if (!cell || !PLACE_TABLE[*cell]) return false;
    KV_CHECK(end * r.run <= r.view.count, "runs outside the source");
    width += r.run;
  }
  if (end <= first || width == 0) return true;
  return with_kind(dst.kind(), [&](auto dc) {
    constexpr StorageKind D = decltype(dc)::value;
    if constexpr (D == StorageKind::Mixed) {
      return false;
    } else {
      using T = KindT<D>;
      T* out = kernel_detail::grow_exact(dst.elems<T>(), (end - first) * width);
      if (sources.size() == 2 && sources[0].run == 1 && sources[1].run == 1) {
        // Two columns: each side in the store's type (converted a piece at a
        // time where it is another), then written in pairs, one pass.
        constexpr size_t PIECE = 1024;
        T converted[2][PIECE];
        for (uint64_t f = first; f < end; f += PIECE) {
          const size_t m = size_t(std::min<uint64_t>(PIECE, end - f));
          const T* side[2];
          for (size_t k = 0; k < 2; ++k) {
            const RunSource& r = sources[k];
            const auto* src = static_cast<const unsigned char*>(r.view.data) + f * kind_info(r.view.kind).size;
            if (r.view.kind == D) {
              side[k] = reinterpret_cast<const T*>(src);
            } else {
              PLACE_TABLE[*kernel_detail::pair_cell(dst, r.view.kind)](converted[k], 1, src, 1, m);
              side[k] = converted[k];
            }
          }
          const T *a = side[0], *b = side[1];
          for (size_t i = 0; i < m; ++i) out[2 * i] = a[i], out[2 * i + 1] = b[i];
          out += 2 * m;
        }
        return true;
      }
      for (const RunSource& r : sources) {
        const auto* src = static_cast<const unsigned char*>(r.view.data) + first * r.run * kind_info(r.view.kind).size;
        PLACE_TABLE[*kernel_detail::pair_cell(dst, r.view.kind)](out, size_t(width), src, size_t(r.run),
                                                                  size_t(end - first));
        out += r.run;
      }
      return true;
    }
  });
}

}  // namespace kavrel
