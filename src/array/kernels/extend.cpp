// Converting runs of a view into a store, and repeats.
// Fast cases: every pair of the grid (KV_KERNEL_PAIRS); a pair that keeps the
// element bits (one kind, the two 64-bit kinds, Boolean into u8) is one memcpy,
// a one-byte repeat one memset.
// Declined to the items road: a mixed side, or a pair off the grid.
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
