// Shared by the kernel translation units only: the list of pairs, the dispatch
// table builder and the definitions of the run kernels that others inline.
#pragma once

#include <array>
#include <cstring>
#include <utility>

#include "array/kernels/kernels.hpp"

namespace kavrel::kernel_detail {

// Every (destination, source) cell of the grid that has a kernel.
#define KV_KERNEL_PAIRS(X)                                                                                      \
  X(Bool, Bool)                                                                                                 \
  X(U8, Bool) X(U8, U8) X(U8, I64)                                                                              \
  X(I16, Bool) X(I16, U8) X(I16, I16) X(I16, I64)                                                               \
  X(I32, Bool) X(I32, U8) X(I32, I16) X(I32, I32) X(I32, I64)                                                   \
  X(I64, Bool) X(I64, U8) X(I64, I16) X(I64, I32) X(I64, I64) X(I64, I64S)                                      \
  X(I64S, Bool) X(I64S, U8) X(I64S, I16) X(I64S, I32) X(I64S, I64) X(I64S, I64S) X(I64S, F64)                   \
  X(F64, Bool) X(F64, U8) X(F64, I16) X(F64, I32) X(F64, I64) X(F64, I64S) X(F64, F64)                          \
  X(C64, Bool) X(C64, U8) X(C64, I16) X(C64, I32) X(C64, I64) X(C64, I64S) X(C64, F64) X(C64, C64)              \
  X(Char, Char)

#define KV_ELEMS(X) X(Bool) X(U8) X(I16) X(I32) X(I64) X(I64S) X(F64) X(C64) X(Char)

constexpr size_t pair_cells() {
  size_t n = 0;
  for (size_t d = 0; d < ELEM_COUNT; d++)
    for (size_t s = 0; s < ELEM_COUNT; s++) n += has_pair(Elem(d), Elem(s));
  return n;
}
#define KV_COUNT_PAIR(d, s) +1
static_assert(pair_cells() == 0 KV_KERNEL_PAIRS(KV_COUNT_PAIR), "the pair list and has_pair disagree");
#undef KV_COUNT_PAIR

// A table over the 9×9 grid: Entry<D, S>::run where the pair has a kernel,
// nullptr (the items road) elsewhere. Indexed by destination × 9 + source.
template <class Fn, template <Elem, Elem> class Entry, size_t K>
constexpr Fn table_entry() {
  constexpr Elem d = Elem(K / ELEM_COUNT), s = Elem(K % ELEM_COUNT);
  if constexpr (has_pair(d, s)) return &Entry<d, s>::run;
  else return nullptr;
}
template <class Fn, template <Elem, Elem> class Entry>
constexpr std::array<Fn, ELEM_COUNT * ELEM_COUNT> pair_table() {
  return []<size_t... K>(std::index_sequence<K...>) {
    return std::array<Fn, ELEM_COUNT * ELEM_COUNT>{table_entry<Fn, Entry, K>()...};
  }(std::make_index_sequence<ELEM_COUNT * ELEM_COUNT>{});
}

// The table cell of a store and a view, or none when either side is mixed.
inline std::optional<size_t> pair_cell(const Storage& dst, StorageKind src) noexcept {
  auto d = elem_of_kind(dst.kind());
  auto s = elem_of_kind(src);
  if (!d || !s) return std::nullopt;
  return size_t(*d) * ELEM_COUNT + size_t(*s);
}

template <Elem D>
Buf<ElemT<D>>& buf_of(Storage& s) {
  return s.elems<ElemT<D>>();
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

template <Elem D, Elem S>
inline void extend_inline(Buf<ElemT<D>>& dst, const ElemT<S>* first, const ElemT<S>* last) {
  size_t k = size_t(last - first);
  if (k == 0) return;
  ElemT<D>* out = grow_exact(dst, k);
  if constexpr (std::is_same_v<ElemT<D>, ElemT<S>> && (D == S || (elem_is_int64(D) && elem_is_int64(S)) ||
                                                        (D == Elem::U8 && S == Elem::Bool))) {
    std::memcpy(out, first, k * sizeof(ElemT<D>));
  } else {
    for (size_t i = 0; i < k; i++) out[i] = convert<D, S>(first[i]);
  }
}

template <Elem D, Elem S>
inline void extend_reversed_inline(Buf<ElemT<D>>& dst, const ElemT<S>* first, const ElemT<S>* last) {
  size_t k = size_t(last - first);
  if (k == 0) return;
  ElemT<D>* out = grow_exact(dst, k);
  const ElemT<S>* from = last - 1;
  for (size_t i = 0; i < k; i++) out[i] = convert<D, S>(from[-ptrdiff_t(i)]);
}

template <Elem D>
inline void extend_repeat_inline(Buf<ElemT<D>>& dst, uint64_t n, ElemT<D> value) {
  if (n == 0) return;
  ElemT<D>* out = grow_exact(dst, n);
  if constexpr (sizeof(ElemT<D>) == 1) {
    std::memset(out, int(value), size_t(n));
  } else {
    for (size_t i = 0; i < n; i++) out[i] = value;
  }
}

template <Elem D, Elem S>
inline void extend_step_inline(Buf<ElemT<D>>& dst, const ElemT<S>* src, uint64_t count, uint64_t step,
                               uint64_t first, uint64_t end) {
  if (end <= first) return;
  size_t start = dst.size();
  uint64_t k = end - first;
  ElemT<D>* out = grow_exact(dst, k);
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

template <Elem D, Elem S>
inline void extend_view_inline(Buf<ElemT<D>>& dst, const IndexView& view, uint64_t first, uint64_t end,
                               const ElemT<S>* src, uint64_t count, ElemT<D> fill) {
  if (end <= first) return;
  size_t start = dst.size();
  ElemT<D>* out = grow_exact(dst, end - first);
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
