// Converting runs, reversed runs, repeats, stepped runs and view walks.
#include "array/kernels/kernels_impl.hpp"

namespace kavrel {

using namespace kernel_detail;

template <Elem D, Elem S>
void extend(Buf<ElemT<D>>& dst, const ElemT<S>* first, const ElemT<S>* last) {
  extend_inline<D, S>(dst, first, last);
}
template <Elem D, Elem S>
void extend_reversed(Buf<ElemT<D>>& dst, const ElemT<S>* first, const ElemT<S>* last) {
  extend_reversed_inline<D, S>(dst, first, last);
}
template <Elem D>
void extend_repeat(Buf<ElemT<D>>& dst, uint64_t n, ElemT<D> value) {
  extend_repeat_inline<D>(dst, n, value);
}
template <Elem D, Elem S>
void extend_step(Buf<ElemT<D>>& dst, const ElemT<S>* src, uint64_t count, uint64_t step, uint64_t first,
                 uint64_t end) {
  extend_step_inline<D, S>(dst, src, count, step, first, end);
}
template <Elem D, Elem S>
void extend_view(Buf<ElemT<D>>& dst, const IndexView& view, uint64_t first, uint64_t end, const ElemT<S>* src,
                 uint64_t count, ElemT<D> fill) {
  extend_view_inline<D, S>(dst, view, first, end, src, count, fill);
}

#define KV_INSTANTIATE(d, s)                                                                                  \
  template void extend<Elem::d, Elem::s>(Buf<ElemT<Elem::d>>&, const ElemT<Elem::s>*, const ElemT<Elem::s>*); \
  template void extend_reversed<Elem::d, Elem::s>(Buf<ElemT<Elem::d>>&, const ElemT<Elem::s>*,               \
                                                  const ElemT<Elem::s>*);                                     \
  template void extend_step<Elem::d, Elem::s>(Buf<ElemT<Elem::d>>&, const ElemT<Elem::s>*, uint64_t,         \
                                              uint64_t, uint64_t, uint64_t);                                  \
  template void extend_view<Elem::d, Elem::s>(Buf<ElemT<Elem::d>>&, const IndexView&, uint64_t, uint64_t,    \
                                              const ElemT<Elem::s>*, uint64_t, ElemT<Elem::d>);
KV_KERNEL_PAIRS(KV_INSTANTIATE)
#undef KV_INSTANTIATE
#define KV_INSTANTIATE(d) template void extend_repeat<Elem::d>(Buf<ElemT<Elem::d>>&, uint64_t, ElemT<Elem::d>);
KV_ELEMS(KV_INSTANTIATE)
#undef KV_INSTANTIATE

namespace {

using ExtendFn = void (*)(Storage&, const void*, size_t, size_t);
template <Elem D, Elem S>
struct ExtendEntry {
  static void run(Storage& dst, const void* src, size_t first, size_t end) {
    const ElemT<S>* p = static_cast<const ElemT<S>*>(src);
    extend_inline<D, S>(buf_of<D>(dst), p + first, p + end);
  }
};
constexpr auto EXTEND_TABLE = pair_table<ExtendFn, ExtendEntry>();

}  // namespace

bool kernel_pair_exists(StorageKind dst, StorageKind src) noexcept {
  auto d = elem_of_kind(dst);
  auto s = elem_of_kind(src);
  return d && s && has_pair(*d, *s);
}

bool storage_extend_converted(Storage& dst, const TypedView& src, size_t first, size_t end) {
  auto cell = pair_cell(dst, src.kind);
  if (!cell || !EXTEND_TABLE[*cell]) return false;
  KV_CHECK(first <= end && end <= src.count, "run outside the source");
  EXTEND_TABLE[*cell](dst, src.data, first, end);
  return true;
}

}  // namespace kavrel
