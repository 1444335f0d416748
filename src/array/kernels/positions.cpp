// Selection of source elements at lists of positions of every index width.
// Fast cases: every pair of the grid, at positions held as u64 (unsigned) or as
// u8, i16, i32, i64 (a negative one counts from the end). No index views.
// Declined to the items road: a mixed side, or a pair off the grid.
#include "array/kernels/kernels_impl.hpp"

namespace kavrel {

using namespace kernel_detail;

template <class P>
uint64_t source_position(P v, uint64_t count) {
  if constexpr (std::is_signed_v<P>) return v < 0 ? uint64_t(int64_t(v)) + count : uint64_t(v);
  else return uint64_t(v);
}

template <class T>
[[gnu::noinline]] bool outside_after(Buf<T>& dst, size_t written_end) {
  dst.truncate(written_end);
  return false;
}

template <StorageKind D, StorageKind S, class P>
bool gather_positions(Buf<KindT<D>>& dst, const P* positions, size_t npositions, const KindT<S>* src,
                      uint64_t count) {
  if (npositions == 0) return true;
  size_t start = dst.size();
  KindT<D>* out = grow_exact(dst, npositions);
  // A source beyond the private caches is read by scattered loads that each
  // wait on memory; fetching a few dozen positions ahead keeps more of them in
  // flight (a quarter off a gather of 10^7 elements in sorted order).
  constexpr size_t AHEAD = 64;
  size_t i = 0;
  if (count * sizeof(KindT<S>) >= (size_t(1) << 21))
    for (; i + AHEAD < npositions; i++) {
      // As an address only: a position outside the source is found below.
      __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(src) +
                                                       source_position(positions[i + AHEAD], count) *
                                                           sizeof(KindT<S>)),
                         0, 2);
      const uint64_t p = source_position(positions[i], count);
      if (p >= count) [[unlikely]]
        return outside_after(dst, start + i);
      out[i] = convert<D, S>(src[p]);
    }
  for (; i < npositions; i++) {
    const uint64_t p = source_position(positions[i], count);
    if (p >= count) [[unlikely]]
      return outside_after(dst, start + i);
    out[i] = convert<D, S>(src[p]);
  }
  return true;
}

#define KV_INSTANTIATE_AT(d, s, P)                                                                            \
  template bool gather_positions<StorageKind::d, StorageKind::s, P>(Buf<KindT<StorageKind::d>>&, const P*, size_t,                 \
                                                      const KindT<StorageKind::s>*, uint64_t);
#define KV_INSTANTIATE(d, s)        \
  KV_INSTANTIATE_AT(d, s, uint64_t) \
  KV_INSTANTIATE_AT(d, s, uint8_t)  \
  KV_INSTANTIATE_AT(d, s, int16_t)  \
  KV_INSTANTIATE_AT(d, s, int32_t)  \
  KV_INSTANTIATE_AT(d, s, int64_t)
KV_KERNEL_PAIRS(KV_INSTANTIATE)
#undef KV_INSTANTIATE
#undef KV_INSTANTIATE_AT

namespace {

template <class P>
struct PositionsOf {
  using Fn = bool (*)(Storage&, const void*, size_t, const P*, size_t);
  template <StorageKind D, StorageKind S>
  struct Entry {
    static bool run(Storage& dst, const void* src, size_t count, const P* positions, size_t n) {
      return gather_positions<D, S, P>(buf_of<D>(dst), positions, n, static_cast<const KindT<S>*>(src), count);
    }
  };
  static constexpr auto TABLE = kind_pair_table<Fn, Entry>();
};

template <class P>
PositionsAppend append_at(Storage& dst, const TypedView& src, std::span<const P> positions) {
  auto cell = pair_cell(dst, src.kind);
  if (!cell || !PositionsOf<P>::TABLE[*cell]) return PositionsAppend::Declined;
  return PositionsOf<P>::TABLE[*cell](dst, src.data, src.count, positions.data(), positions.size())
             ? PositionsAppend::Done
             : PositionsAppend::Outside;
}

}  // namespace

bool storage_gather_at(Storage& dst, const TypedView& src, std::span<const uint64_t> positions) {
  const PositionsAppend done = append_at(dst, src, positions);
  if (done == PositionsAppend::Outside) internal_fault("position outside the source");
  return done == PositionsAppend::Done;
}
PositionsAppend storage_append_positions_typed(Storage& dst, const TypedView& src, std::span<const uint8_t> positions) {
  return append_at(dst, src, positions);
}
PositionsAppend storage_append_positions_typed(Storage& dst, const TypedView& src, std::span<const int16_t> positions) {
  return append_at(dst, src, positions);
}
PositionsAppend storage_append_positions_typed(Storage& dst, const TypedView& src, std::span<const int32_t> positions) {
  return append_at(dst, src, positions);
}
PositionsAppend storage_append_positions_typed(Storage& dst, const TypedView& src, std::span<const int64_t> positions) {
  return append_at(dst, src, positions);
}

}  // namespace kavrel
