// Gathers through one index view per result axis; the innermost view is copied
// as runs where its form allows.
// Fast cases: every pair of the grid. The innermost view goes as runs when it
// is linear of stride 1 (a run), −1 (a reversed run) or above 1 (a stepped
// run), bounded of stride 1 (fill, run, fill) or cyclic of stride 1 (two
// runs); any other view, and every outer one, is walked index by index.
// Declined to the items road: a mixed side, a pair off the grid, or a fill
// item the destination cannot hold.
#include "array/kernels/kernels_impl.hpp"

namespace kavrel {

using namespace kernel_detail;

template <StorageKind D, StorageKind S>
static void mapped_innermost(Buf<KindT<D>>& dst, const KindT<S>* src, uint64_t count, uint64_t base,
                             const IndexView& view, KindT<D> fill) {
  uint64_t length = index_view_length(view);
  if (length == 0) return;
  KV_CHECK(base <= count, "gather base beyond the source");
  const KindT<S>* from = src + base;
  uint64_t rest = count - base;
  switch (view.v.index()) {
    case 0: {
      const auto& l = std::get<IndexView::Linear>(view.v);
      if (l.stride == 1) {
        KV_CHECK(l.base <= rest && l.length <= rest - l.base, "run outside the source");
        extend_inline<D, S>(dst, from + l.base, from + l.base + l.length);
        return;
      }
      if (l.stride == -1) {
        KV_CHECK(l.base < rest && l.length <= l.base + 1, "reversed run outside the source");
        extend_reversed_inline<D, S>(dst, from + l.base + 1 - l.length, from + l.base + 1);
        return;
      }
      if (l.stride > 1) {
        KV_CHECK(l.base <= rest, "stepped run outside the source");
        extend_step_inline<D, S>(dst, from + l.base, rest - l.base, uint64_t(l.stride), 0, l.length);
        return;
      }
      break;
    }
    case 1: {
      const auto& b = std::get<IndexView::Bounded>(view.v);
      if (b.stride != 1) break;
      __int128 o = b.offset, len = b.length, bound = b.bound;
      __int128 lead = std::clamp<__int128>(-o, 0, len);
      __int128 first_present = std::max<__int128>(-o, 0);
      __int128 end_present = std::min<__int128>(len, bound - o);
      __int128 present = std::max<__int128>(end_present - first_present, 0);
      if (present == 0) lead = len;
      extend_repeat_inline<D>(dst, uint64_t(lead), fill);
      if (present > 0) {
        __int128 start = std::max<__int128>(o, 0);
        KV_CHECK(start + present <= __int128(rest), "bounded run outside the source");
        extend_inline<D, S>(dst, from + uint64_t(start), from + uint64_t(start + present));
      }
      extend_repeat_inline<D>(dst, uint64_t(len - lead - present), fill);
      return;
    }
    case 2: {
      const auto& c = std::get<IndexView::Cyclic>(view.v);
      if (c.stride != 1) break;
      KV_CHECK(c.offset <= c.length && c.length <= rest, "cyclic run outside the source");
      extend_inline<D, S>(dst, from + c.offset, from + c.length);
      extend_inline<D, S>(dst, from, from + c.offset);
      return;
    }
    default: break;
  }
  extend_view_inline<D, S>(dst, view, 0, length, from, rest, fill);
}

// Rows of one run each, the rows a linear view apart (windows, the columns
// of a take on a matrix, the rows of a reversal along the first axis):
// every row was a walk of its own, for a short row a dozen times the cost
// of its few elements. Rows whose bytes fit a fixed chunk copy the whole
// chunk and let the next row overwrite the spill, as long as the chunk
// stays inside both stores. False, touching nothing, for any other pair of
// views, or rows outside the source (the walk reports those).
template <StorageKind D, StorageKind S>
static bool mapped_rows(Buf<KindT<D>>& dst, const KindT<S>* src, uint64_t count, uint64_t base, const IndexView& outer,
                        const IndexView& inner) {
  const auto* o = std::get_if<IndexView::Linear>(&outer.v);
  const auto* r = std::get_if<IndexView::Linear>(&inner.v);
  if (!o || !r || r->stride != 1 || r->length == 0 || o->length == 0) return false;
  const uint64_t rows = o->length, run = r->length;
  // The first and last rows' starts bound every other row's.
  const __int128 first = __int128(base) + o->base + r->base;
  const __int128 last = first + __int128(rows - 1) * o->stride;
  if (std::min(first, last) < 0 || std::max(first, last) + run > __int128(count)) return false;
  using T = KindT<D>;
  T* out = grow_exact(dst, rows * run);
  const KindT<S>* from = src + uint64_t(first);
  const int64_t step = o->stride;
  uint64_t j = 0;
  if constexpr (copies_bits<D, S>()) {
    auto chunked = [&]<size_t C>() {
      constexpr uint64_t wide = C / sizeof(T);
      if (step < 0 || rows * run < wide) return;
      // Rows j < limit keep the chunk inside the result and the source.
      const uint64_t by_out = (rows * run - wide) / run + 1;
      const uint64_t room = count - uint64_t(first);
      const uint64_t by_src = room < wide ? 0 : step == 0 ? rows : (room - wide) / uint64_t(step) + 1;
      const uint64_t limit = std::min({rows, by_out, by_src});
      for (; j < limit; j++) std::memcpy(out + j * run, from + j * uint64_t(step), C);
    };
    const uint64_t bytes = run * sizeof(T);
    if (bytes <= 8) chunked.template operator()<8>();
    else if (bytes <= 16) chunked.template operator()<16>();
    else if (bytes <= 32) chunked.template operator()<32>();
  }
  for (; j < rows; j++) {
    const KindT<S>* row = from + int64_t(j) * step;
    T* to = out + j * run;
    if constexpr (copies_bits<D, S>()) std::memcpy(to, row, run * sizeof(T));
    else
      for (uint64_t k = 0; k < run; k++) to[k] = convert<D, S>(row[k]);
  }
  return true;
}

template <StorageKind D, StorageKind S>
static void mapped_walk(Buf<KindT<D>>& dst, const KindT<S>* src, uint64_t count, uint64_t base,
                        std::span<const IndexView> views, std::span<const uint64_t> blocks, KindT<D> fill) {
  if (views.size() == 1) return mapped_innermost<D, S>(dst, src, count, base, views[0], fill);
  if (views.size() == 2 && mapped_rows<D, S>(dst, src, count, base, views[0], views[1])) return;
  const IndexView& outer = views[0];
  uint64_t length = index_view_length(outer);
  uint64_t block = blocks[0];
  if (block == 0) return;
  for (uint64_t j = 0; j < length; j++) {
    ViewPosition vp = index_view_get(outer, j);
    if (vp.valid) {
      uint64_t at;
      KV_CHECK(!__builtin_add_overflow(base, vp.position, &at), "gather position overflows");
      mapped_walk<D, S>(dst, src, count, at, views.subspan(1), blocks.subspan(1), fill);
    } else {
      extend_repeat_inline<D>(dst, block, fill);
    }
  }
}

template <StorageKind D, StorageKind S>
void gather_mapped(Buf<KindT<D>>& dst, const KindT<S>* src, uint64_t count, uint64_t base,
                   std::span<const IndexView> views, KindT<D> fill) {
  if (views.empty()) {
    KV_CHECK(base < count, "gather base outside the source");
    KindT<D>* out = grow_exact(dst, 1);
    *out = convert<D, S>(src[base]);
    return;
  }
  KV_CHECK(views.size() <= 128, "more views than axes");
  // blocks[i]: the elements one index of views[i] stands for.
  uint64_t blocks[128];
  uint64_t total = 1;
  for (size_t i = views.size(); i-- > 0;) {
    blocks[i] = total;
    KV_CHECK(!__builtin_mul_overflow(total, index_view_length(views[i]), &total), "gather size overflows");
  }
  if (total == 0) return;
  grow_exact(dst, total);  // the one reservation; the walk fills it in order
  dst.truncate(dst.size() - size_t(total));
  mapped_walk<D, S>(dst, src, count, base, views, std::span<const uint64_t>(blocks, views.size()), fill);
}

#define KV_INSTANTIATE(d, s)                                                                                  \
  template void gather_mapped<StorageKind::d, StorageKind::s>(Buf<KindT<StorageKind::d>>&, const KindT<StorageKind::s>*, uint64_t,       \
                                                uint64_t, std::span<const IndexView>, KindT<StorageKind::d>);
KV_KERNEL_PAIRS(KV_INSTANTIATE)
#undef KV_INSTANTIATE

namespace {

using MappedFn = bool (*)(Storage&, const void*, size_t, uint64_t, std::span<const IndexView>, const Item*);
template <StorageKind D, StorageKind S>
struct MappedEntry {
  static bool run(Storage& dst, const void* src, size_t count, uint64_t base, std::span<const IndexView> views,
                  const Item* fill_item) {
    KindT<D> fill = zero<D>();
    if (fill_item && !element_from_item<D>(*fill_item, fill)) return false;
    gather_mapped<D, S>(buf_of<D>(dst), static_cast<const KindT<S>*>(src), count, base, views, fill);
    return true;
  }
};
constexpr auto MAPPED_TABLE = kind_pair_table<MappedFn, MappedEntry>();

}  // namespace

bool storage_gather_mapped_typed(Storage& dst, const TypedView& src, uint64_t base,
                                 std::span<const IndexView> views, const Item* fill) {
  auto cell = pair_cell(dst, src.kind);
  if (!cell || !MAPPED_TABLE[*cell]) return false;
  return MAPPED_TABLE[*cell](dst, src.data, src.count, base, views, fill);
}

template <StorageKind D>
bool element_from_item(const Item& it, KindT<D>& out) {
  using T = KindT<D>;
  switch (it.tag()) {
    case Tag::Boolean:
      if constexpr (D == StorageKind::Character) return false;
      else return out = convert<D, StorageKind::Boolean>(uint8_t(it.as_bool())), true;
    case Tag::Integer: {
      int64_t v = it.as_int();
      if constexpr (D == StorageKind::Boolean || D == StorageKind::Character) {
        return false;
      } else if constexpr (kind_is_integer(D)) {
        if (T(v) != v || (D == StorageKind::U8 && v < 0) || (D == StorageKind::I64Sentinel && is_sentinel_value(v))) return false;
        return out = T(v), true;
      } else {
        return out = convert<D, StorageKind::I64>(v), true;
      }
    }
    case Tag::Float: {
      double x = it.as_f64();
      if constexpr (D == StorageKind::I64Sentinel) {
        if (std::isfinite(x)) return false;
        return out = sentinel_of_f64(x), true;
      } else if constexpr (D == StorageKind::Float || D == StorageKind::Complex) {
        return out = convert<D, StorageKind::Float>(x), true;
      } else {
        return false;
      }
    }
    case Tag::Complex:
      if constexpr (D == StorageKind::Complex) return out = it.as_complex(), true;
      else return false;
    case Tag::Char:
      if constexpr (D == StorageKind::Character) return out = it.as_char(), true;
      else return false;
    default: return false;
  }
}

#define KV_INSTANTIATE(d, ...) template bool element_from_item<StorageKind::d>(const Item&, KindT<StorageKind::d>&);
KV_TYPED_KINDS(KV_INSTANTIATE)
#undef KV_INSTANTIATE

}  // namespace kavrel
