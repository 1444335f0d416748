// Converting runs, reversed runs, repeats, stepped runs and view walks.
// Fast cases: every pair of the grid (KV_KERNEL_PAIRS); a pair that keeps the
// element bits (one kind, the two 64-bit kinds, Boolean into u8) is one memcpy,
// a one-byte repeat one memset. Views: any, walked index by index.
// Declined to the items road: a mixed side, or a pair off the grid.
#include "array/kernels/kernels_impl.hpp"

namespace kavrel {

using namespace kernel_detail;

template <StorageKind D, StorageKind S>
void extend(Buf<KindT<D>>& dst, const KindT<S>* first, const KindT<S>* last) {
  extend_inline<D, S>(dst, first, last);
}
template <StorageKind D, StorageKind S>
void extend_reversed(Buf<KindT<D>>& dst, const KindT<S>* first, const KindT<S>* last) {
  extend_reversed_inline<D, S>(dst, first, last);
}
template <StorageKind D>
void extend_repeat(Buf<KindT<D>>& dst, uint64_t n, KindT<D> value) {
  extend_repeat_inline<D>(dst, n, value);
}
template <StorageKind D, StorageKind S>
void extend_step(Buf<KindT<D>>& dst, const KindT<S>* src, uint64_t count, uint64_t step, uint64_t first,
                 uint64_t end) {
  extend_step_inline<D, S>(dst, src, count, step, first, end);
}
template <StorageKind D, StorageKind S>
void extend_view(Buf<KindT<D>>& dst, const IndexView& view, uint64_t first, uint64_t end, const KindT<S>* src,
                 uint64_t count, KindT<D> fill) {
  extend_view_inline<D, S>(dst, view, first, end, src, count, fill);
}

#define KV_INSTANTIATE(d, s)                                                                                  \
  template void extend<StorageKind::d, StorageKind::s>(Buf<KindT<StorageKind::d>>&, const KindT<StorageKind::s>*, const KindT<StorageKind::s>*); \
  template void extend_reversed<StorageKind::d, StorageKind::s>(Buf<KindT<StorageKind::d>>&, const KindT<StorageKind::s>*,               \
                                                  const KindT<StorageKind::s>*);                                     \
  template void extend_step<StorageKind::d, StorageKind::s>(Buf<KindT<StorageKind::d>>&, const KindT<StorageKind::s>*, uint64_t,         \
                                              uint64_t, uint64_t, uint64_t);                                  \
  template void extend_view<StorageKind::d, StorageKind::s>(Buf<KindT<StorageKind::d>>&, const IndexView&, uint64_t, uint64_t,    \
                                              const KindT<StorageKind::s>*, uint64_t, KindT<StorageKind::d>);
KV_KERNEL_PAIRS(KV_INSTANTIATE)
#undef KV_INSTANTIATE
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
