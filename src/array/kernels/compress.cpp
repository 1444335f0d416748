// Compression by 0/1 masks and counts: a scatter with no branch on an entry.
// Fast cases: every pair of the grid, the entries as mask bytes or as 64-bit
// counts, all 0 or 1 (the caller's to ensure); no index views.
// Declined to the items road: a mixed side, or a pair off the grid.
#include "array/kernels/kernels_impl.hpp"

namespace kavrel {

using namespace kernel_detail;

// Every element is stored at the next result slot and the slot advances by its
// entry, so an unselected element is overwritten by the next selected one. The
// in-group offsets keep two bits, which holds all four stores below k + 4 ≤ n
// whatever the entries hold.
template <class T, class M, class Value>
static inline uint64_t scatter(T* out, uint64_t n, const M* e, size_t nentries, size_t nvalues, Value value,
                               size_t& i) {
  uint64_t k = 0;
  i = 0;
  size_t groups = std::min(nentries, nvalues);
  // Few ones among many mask bytes: eight zeros at a time are passed over
  // unread, as the unique values of a long vector are picked.
  if constexpr (sizeof(M) == 1) {
    if (n * 16 <= groups) {
      for (; i + 8 <= groups; i += 8) {
        uint64_t w;
        std::memcpy(&w, e + i, sizeof w);
        if (w)
          for (size_t j = i; j < i + 8; j++) {
            if (k < n) out[k] = value(j);
            k += uint64_t(e[j]);
          }
      }
    }
  }
  if (n >= 4) {
    while (i + 4 <= groups && k <= n - 4) {
      uint64_t m0 = uint64_t(e[i]), m1 = uint64_t(e[i + 1]), m2 = uint64_t(e[i + 2]), m3 = uint64_t(e[i + 3]);
      out[k] = value(i);
      out[k + (m0 & 3)] = value(i + 1);
      out[k + ((m0 + m1) & 3)] = value(i + 2);
      out[k + ((m0 + m1 + m2) & 3)] = value(i + 3);
      k += m0 + m1 + m2 + m3;
      i += 4;
    }
  }
  for (; i < nentries; i++) {
    if (k < n) {
      if (i >= nvalues) return k;  // a store is due beyond the source
      out[k] = value(i);
    }
    k += uint64_t(e[i]);
  }
  return k;
}

template <StorageKind D, StorageKind S, class M>
void compress(Buf<KindT<D>>& dst, const KindT<S>* src, uint64_t count, const M* entries, size_t nentries,
              uint64_t n) {
  if (n == 0) return;
  size_t start = dst.size();
  KindT<D>* out = grow_exact(dst, n);
  size_t i;
  uint64_t k = scatter(out, n, entries, nentries, size_t(count), [&](size_t j) { return convert<D, S>(src[j]); }, i);
  if (i < nentries) fault_after(dst, start + size_t(std::min(k, n)), "compress entries beyond the source");
  // Fewer ones than n: the rest holds zeros rather than stray elements.
  for (uint64_t j = std::min(k, n); j < n; j++) out[j] = zero<D>();
}

#define KV_INSTANTIATE(d, s)                                                                                  \
  template void compress<StorageKind::d, StorageKind::s, uint8_t>(Buf<KindT<StorageKind::d>>&, const KindT<StorageKind::s>*, uint64_t,   \
                                                    const uint8_t*, size_t, uint64_t);                        \
  template void compress<StorageKind::d, StorageKind::s, int64_t>(Buf<KindT<StorageKind::d>>&, const KindT<StorageKind::s>*, uint64_t,   \
                                                    const int64_t*, size_t, uint64_t);
KV_KERNEL_PAIRS(KV_INSTANTIATE)
#undef KV_INSTANTIATE

namespace {

template <class M>
struct CompressOf {
  using Fn = void (*)(Storage&, const void*, size_t, const M*, size_t, uint64_t);
  template <StorageKind D, StorageKind S>
  struct Entry {
    static void run(Storage& dst, const void* src, size_t count, const M* e, size_t ne, uint64_t n) {
      compress<D, S, M>(buf_of<D>(dst), static_cast<const KindT<S>*>(src), count, e, ne, n);
    }
  };
  static constexpr auto TABLE = kind_pair_table<Fn, Entry>();
};

template <class M>
bool compress_by(Storage& dst, const TypedView& src, std::span<const M> entries, uint64_t n) {
  auto cell = pair_cell(dst, src.kind);
  if (!cell || !CompressOf<M>::TABLE[*cell]) return false;
  CompressOf<M>::TABLE[*cell](dst, src.data, src.count, entries.data(), entries.size(), n);
  return true;
}

}  // namespace

bool storage_compress_mask_typed(Storage& dst, const TypedView& src, std::span<const uint8_t> mask, uint64_t n) {
  return compress_by(dst, src, mask, n);
}
bool storage_compress_counts_typed(Storage& dst, const TypedView& src, std::span<const int64_t> counts,
                                   uint64_t n) {
  return compress_by(dst, src, counts, n);
}

}  // namespace kavrel
