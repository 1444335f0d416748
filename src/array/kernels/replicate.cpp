// Replication by counts: one run of a converted value per data element.
// Fast cases: every pair of the grid, with one count per element or one count
// for all; runs of up to four store four slots whatever the count. No index
// views. Declined to the items road: a mixed side, or a pair off the grid.
#include "array/kernels/kernels_impl.hpp"

namespace kavrel {

using namespace kernel_detail;

template <class T>
static inline void fill_run(T* out, uint64_t k, T value) {
  if constexpr (sizeof(T) == 1) {
    std::memset(out, int(value), size_t(k));
  } else {
    for (uint64_t j = 0; j < k; j++) out[j] = value;
  }
}

template <StorageKind D, StorageKind S>
void replicate(Buf<KindT<D>>& dst, const KindT<S>* data, uint64_t ndata, const uint64_t* counts, size_t ncounts,
               uint64_t n) {
  if (n == 0) return;
  size_t start = dst.size();
  KindT<D>* out = grow_exact(dst, n);
  uint64_t at = 0;
  if (ncounts != 1) {
    uint64_t m = std::min<uint64_t>(ncounts, ndata);
    for (uint64_t i = 0; i < m; i++) {
      uint64_t c = counts[i];
      if (c > n - at) fault_after(dst, start + size_t(at), "replication run beyond the result");
      KindT<D> v = convert<D, S>(data[i]);
      if (c <= 4 && n - at >= 4) {
        // Short runs store four slots whatever the count, so random counts cost
        // no mispredicted loop exits; later runs overwrite the spill.
        out[at] = v, out[at + 1] = v, out[at + 2] = v, out[at + 3] = v;
      } else {
        fill_run(out + at, c, v);
      }
      at += c;
    }
  } else {
    uint64_t d = counts[0];
    if (d == 0) fault_after(dst, start, "single replication count of 0");
    for (uint64_t i = 0; i < ndata && at < n; i++) {
      uint64_t c = std::min(d, n - at);
      fill_run(out + at, c, convert<D, S>(data[i]));
      at += c;
    }
  }
  // Counts that fall short of n leave zeros, never unwritten memory.
  if (at < n) fill_run(out + at, n - at, zero<D>());
}

#define KV_INSTANTIATE(d, s)                                                                                  \
  template void replicate<StorageKind::d, StorageKind::s>(Buf<KindT<StorageKind::d>>&, const KindT<StorageKind::s>*, uint64_t,           \
                                            const uint64_t*, size_t, uint64_t);
KV_KERNEL_PAIRS(KV_INSTANTIATE)
#undef KV_INSTANTIATE

namespace {

using ReplicateFn = void (*)(Storage&, const void*, size_t, const uint64_t*, size_t, uint64_t);
template <StorageKind D, StorageKind S>
struct ReplicateEntry {
  static void run(Storage& dst, const void* src, size_t count, const uint64_t* counts, size_t ncounts,
                  uint64_t n) {
    replicate<D, S>(buf_of<D>(dst), static_cast<const KindT<S>*>(src), count, counts, ncounts, n);
  }
};
constexpr auto REPLICATE_TABLE = kind_pair_table<ReplicateFn, ReplicateEntry>();

}  // namespace

bool storage_replicate_typed(Storage& dst, const TypedView& src, std::span<const uint64_t> counts, uint64_t n) {
  auto cell = pair_cell(dst, src.kind);
  if (!cell || !REPLICATE_TABLE[*cell]) return false;
  KV_CHECK(n == 0 || !counts.empty(), "replication without counts");
  REPLICATE_TABLE[*cell](dst, src.data, src.count, counts.data(), counts.size(), n);
  return true;
}

}  // namespace kavrel
