// Shared by the kernel translation units only: the list of pairs, the dispatch
// table builder and the definitions of the run kernels that others inline.
#pragma once

#include <array>
#include <cstring>
#include <utility>

#include "array/kernels/kernels.hpp"

namespace kavrel::kernel_detail {

// Every (destination, source) cell of the grid that has a kernel.
#define KV_KERNEL_PAIRS(X)                                                                                   \
  X(Boolean, Boolean)                                                                                        \
  X(U8, Boolean) X(U8, U8) X(U8, I64)                                                                        \
  X(I16, Boolean) X(I16, U8) X(I16, I16) X(I16, I64)                                                         \
  X(I32, Boolean) X(I32, U8) X(I32, I16) X(I32, I32) X(I32, I64)                                             \
  X(I64, Boolean) X(I64, U8) X(I64, I16) X(I64, I32) X(I64, I64) X(I64, I64Sentinel)                         \
  X(I64Sentinel, Boolean) X(I64Sentinel, U8) X(I64Sentinel, I16) X(I64Sentinel, I32) X(I64Sentinel, I64)     \
  X(I64Sentinel, I64Sentinel) X(I64Sentinel, Float)                                                          \
  X(Float, Boolean) X(Float, U8) X(Float, I16) X(Float, I32) X(Float, I64) X(Float, I64Sentinel)             \
  X(Float, Float)                                                                                            \
  X(Complex, Boolean) X(Complex, U8) X(Complex, I16) X(Complex, I32) X(Complex, I64)                         \
  X(Complex, I64Sentinel) X(Complex, Float) X(Complex, Complex)                                              \
  X(Character, Character)

constexpr size_t pair_cells() {
  size_t n = 0;
  for (size_t d = 0; d < TYPED_KIND_COUNT; d++)
    for (size_t s = 0; s < TYPED_KIND_COUNT; s++) n += has_pair(KIND_TABLE[d].kind, KIND_TABLE[s].kind);
  return n;
}
#define KV_COUNT_PAIR(d, s) +1
static_assert(pair_cells() == 0 KV_KERNEL_PAIRS(KV_COUNT_PAIR), "the pair list and has_pair disagree");
#undef KV_COUNT_PAIR

// A table over the grid of typed kinds: Entry<D, S>::run where the pair has a
// kernel, nullptr (the items road) elsewhere. Indexed by the dense indices,
// destination × TYPED_KIND_COUNT + source.
inline constexpr size_t PAIR_GRID = TYPED_KIND_COUNT * TYPED_KIND_COUNT;
template <class Fn, template <StorageKind, StorageKind> class Entry, size_t C>
constexpr Fn table_entry() {
  constexpr StorageKind d = KIND_TABLE[C / TYPED_KIND_COUNT].kind, s = KIND_TABLE[C % TYPED_KIND_COUNT].kind;
  if constexpr (has_pair(d, s)) return &Entry<d, s>::run;
  else return nullptr;
}
template <class Fn, template <StorageKind, StorageKind> class Entry>
constexpr std::array<Fn, PAIR_GRID> kind_pair_table() {
  return []<size_t... C>(std::index_sequence<C...>) {
    return std::array<Fn, PAIR_GRID>{table_entry<Fn, Entry, C>()...};
  }(std::make_index_sequence<PAIR_GRID>{});
}

// The table cell of a store and a view, or none when either side is mixed.
inline std::optional<size_t> pair_cell(const Storage& dst, StorageKind src) noexcept {
  StorageKind d = dst.kind();
  if (d == StorageKind::Mixed || src == StorageKind::Mixed) return std::nullopt;
  return kind_index(d) * TYPED_KIND_COUNT + kind_index(src);
}

template <StorageKind D>
Buf<KindT<D>>& buf_of(Storage& s) {
  return s.elems<KindT<D>>();
}

// Sets the length back to the elements written, then reports the fault.
template <class T>
[[noreturn]] void fault_after(Buf<T>& dst, size_t written_end, const char* what) {
  dst.truncate(written_end);
  internal_fault(what);
}

// Room for k more elements in one step; returns where they go.
template <class T>
T* grow_exact(Buf<T>& dst, uint64_t k) {
  if (k > (SIZE_MAX - dst.size()) / sizeof(T)) internal_fault("kernel reservation overflows");
  return dst.grow(size_t(k));
}

template <StorageKind D, StorageKind S>
inline void extend_inline(Buf<KindT<D>>& dst, const KindT<S>* first, const KindT<S>* last) {
  size_t k = size_t(last - first);
  if (k == 0) return;
  KindT<D>* out = grow_exact(dst, k);
  if constexpr (copies_bits<D, S>()) {
    std::memcpy(out, first, k * sizeof(KindT<D>));
  } else {
    for (size_t i = 0; i < k; i++) out[i] = convert<D, S>(first[i]);
  }
}

template <StorageKind D, StorageKind S>
inline void extend_reversed_inline(Buf<KindT<D>>& dst, const KindT<S>* first, const KindT<S>* last) {
  size_t k = size_t(last - first);
  if (k == 0) return;
  KindT<D>* out = grow_exact(dst, k);
  const KindT<S>* from = last - 1;
  for (size_t i = 0; i < k; i++) out[i] = convert<D, S>(from[-ptrdiff_t(i)]);
}

template <StorageKind D>
inline void extend_repeat_inline(Buf<KindT<D>>& dst, uint64_t n, KindT<D> value) {
  if (n == 0) return;
  KindT<D>* out = grow_exact(dst, n);
  if constexpr (sizeof(KindT<D>) == 1) {
    std::memset(out, int(value), size_t(n));
  } else {
    for (size_t i = 0; i < n; i++) out[i] = value;
  }
}

template <StorageKind D, StorageKind S>
inline void extend_step_inline(Buf<KindT<D>>& dst, const KindT<S>* src, uint64_t count, uint64_t step,
                               uint64_t first, uint64_t end) {
  if (end <= first) return;
  size_t start = dst.size();
  uint64_t k = end - first;
  KindT<D>* out = grow_exact(dst, k);
  // The last position bounds all the others, so one test covers the loop.
  uint64_t last;
  if (__builtin_mul_overflow(end - 1, step, &last) || last >= count) {
    for (uint64_t j = 0; j < k; j++) {
      uint64_t p;
      if (__builtin_mul_overflow(first + j, step, &p) || p >= count)
        fault_after(dst, start + size_t(j), "step position outside the source");
      out[j] = convert<D, S>(src[p]);
    }
    return;
  }
  for (uint64_t j = 0; j < k; j++) out[j] = convert<D, S>(src[(first + j) * step]);
}

template <StorageKind D, StorageKind S>
inline void extend_view_inline(Buf<KindT<D>>& dst, const IndexView& view, uint64_t first, uint64_t end,
                               const KindT<S>* src, uint64_t count, KindT<D> fill) {
  if (end <= first) return;
  size_t start = dst.size();
  KindT<D>* out = grow_exact(dst, end - first);
  for (uint64_t i = first; i < end; i++) {
    ViewPosition vp = index_view_get(view, i);
    if (vp.valid) {
      if (vp.position >= count) fault_after(dst, start + size_t(i - first), "view position outside the source");
      out[i - first] = convert<D, S>(src[vp.position]);
    } else {
      out[i - first] = fill;
    }
  }
}

}  // namespace kavrel::kernel_detail
