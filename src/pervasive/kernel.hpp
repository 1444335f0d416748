// What every scalar kernel shares: its iterator states, its shape modes, the
// route a dispatcher takes for a pair of positional maps, and the fill loop.
// A family supplies only an operation `static R op(L, Rt, bool& ok)`: a
// failing element writes 0 and clears ok; the loop never exits early.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "base/core.hpp"
#include "execution/control.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

enum class ShapeMode : uint8_t { ScalarLeft, ScalarRight, Zipped, Either };  // sa, as, aa, xs

// One slice and one scalar (modes sa, as, xs). Yields min(slice length, n)
// positions.
template <class T, class S>
struct SliceWithScalar {
  const T* begin;
  const T* end;
  S scalar;
};

// Two slices side by side (mode aa), from index up to length (the shorter).
template <class L, class R>
struct ZippedSlices {
  const L* left_begin;
  const L* left_end;
  const R* right_begin;
  const R* right_end;
  size_t index = 0;
  size_t length = 0;
};

template <class L, class R>
ZippedSlices<L, R> zipped_slices(const L* l, size_t ln, const R* r, size_t rn) noexcept {
  return {l, l + ln, r, r + rn, 0, std::min(ln, rn)};
}

inline constexpr const char* FILL_COUNT_FAULT = "fill needs one item for each result";
inline constexpr const char* CHUNK_FAULT = "chunk size must be non-zero";

// The fill kernels: append n results of op to out, and say whether every
// element was computed. Fewer positions than n is an internal fault.
template <class Op, class Res, class T, class S>
bool fill_scalar_left(Buf<Res>& out, size_t n, const SliceWithScalar<T, S>& it) {
  KV_CHECK(size_t(it.end - it.begin) >= n, FILL_COUNT_FAULT);
  Res* dst = out.grow(n);
  bool ok = true;
  for (size_t i = 0; i < n; ++i) dst[i] = Op::op(it.scalar, it.begin[i], ok);
  return ok;
}

template <class Op, class Res, class T, class S>
bool fill_scalar_right(Buf<Res>& out, size_t n, const SliceWithScalar<T, S>& it) {
  KV_CHECK(size_t(it.end - it.begin) >= n, FILL_COUNT_FAULT);
  Res* dst = out.grow(n);
  bool ok = true;
  for (size_t i = 0; i < n; ++i) dst[i] = Op::op(it.begin[i], it.scalar, ok);
  return ok;
}

template <class Op, class Res, class L, class R>
bool fill_zipped(Buf<Res>& out, size_t n, const ZippedSlices<L, R>& it) {
  KV_CHECK(it.length >= it.index && it.length - it.index >= n, FILL_COUNT_FAULT);
  Res* dst = out.grow(n);
  const L* l = it.left_begin + it.index;
  const R* r = it.right_begin + it.index;
  bool ok = true;
  for (size_t i = 0; i < n; ++i) dst[i] = Op::op(l[i], r[i], ok);
  return ok;
}

// The route of a dispatcher for a pair of maps.
enum class Route : uint8_t {
  ScalarLeft,     // op(L[0], R[i])
  ScalarRight,    // op(L[i], R[0])
  Zipped,         // op(L[i], R[i])
  FramesRight,    // chunk k of c of L with R[k] (as-frames)
  FramesLeft,     // L[k] with chunk k of c of R (sa-frames)
  OuterLeft,      // each L[k] over the whole of R, count c
  FramesZipped,   // chunks of c of L, each zipped with the whole of R
  OuterRight,     // each R[k] over the whole of L, count c
  CyclicLeft,     // the whole of L zipped with each chunk of c of R
  General,        // positional_map_get on both maps
};

struct RouteChoice {
  Route route = Route::General;
  uint64_t cell = 0;  // c of the frames, outer and cyclic routes
  friend bool operator==(RouteChoice, RouteChoice) = default;
};

// Pure function of the two maps, the left map tested first.
RouteChoice choose_route(PositionalMap left, PositionalMap right) noexcept;

// A source position of the general route, checked against its operand.
inline size_t checked_source(std::optional<uint64_t> pos, size_t size) {
  KV_CHECK(*pos < size, "source position beyond its operand");
  return size_t(*pos);
}

// body(first, end) over [0, n), a block at a time, with a look for an
// interrupt (KernelPolling) after each; false when the run must stop first.
template <class Body>
bool for_blocks(size_t n, KernelBlocks& looks, Body&& body) {
  for (size_t first = 0; first < n; first += size_t(POLL_BLOCK_ELEMENTS)) {
    const size_t end = std::min(n, first + size_t(POLL_BLOCK_ELEMENTS));
    body(first, end);
    if (looks.stop_after(end - first)) return false;
  }
  return true;
}

// Runs one dyadic operation over the operands' element runs along a route,
// into a vector of n results; none when any element failed or the run must
// stop (KernelPolling, looked at once per block). fill_l and fill_r stand
// where a keyed map has no entry. Every cell is computed even after a
// failure.
template <class Op, class Res, class L, class R>
std::optional<Buf<Res>> run_route(RouteChoice route, const FrameAgreement& ag, std::span<const L> l,
                                  std::span<const R> r, L fill_l, R fill_r) {
  const size_t n = ag.n;
  Buf<Res> out(n);
  bool ok = true;
  const size_t c = size_t(route.cell);
  auto cells = [&] {
    KV_CHECK(c != 0, CHUNK_FAULT);
    KV_CHECK(n % c == 0, FILL_COUNT_FAULT);
    return n / c;
  };
  auto chunk = [&](auto span, size_t k) {
    KV_CHECK(span.size() >= (k + 1) * c, FILL_COUNT_FAULT);
    return span.data() + k * c;
  };
  auto at = [](auto span, size_t k) {
    KV_CHECK(k < span.size(), FILL_COUNT_FAULT);
    return span[k];
  };
  KernelBlocks looks;
  auto stop_after = [&](size_t k) { return looks.stop_after(k); };
  auto blocks = [&](size_t total, auto&& run) {
    return for_blocks(total, looks, [&](size_t first, size_t end) { run(first, end - first); });
  };
  bool going = true;
  switch (route.route) {
    case Route::ScalarLeft:
      KV_CHECK(r.size() >= n, FILL_COUNT_FAULT);
      going = blocks(n, [&](size_t first, size_t k) {
        ok &= fill_scalar_left<Op>(out, k, SliceWithScalar<R, L>{r.data() + first, r.data() + r.size(), at(l, 0)});
      });
      break;
    case Route::ScalarRight:
      KV_CHECK(l.size() >= n, FILL_COUNT_FAULT);
      going = blocks(n, [&](size_t first, size_t k) {
        ok &= fill_scalar_right<Op>(out, k, SliceWithScalar<L, R>{l.data() + first, l.data() + l.size(), at(r, 0)});
      });
      break;
    case Route::Zipped: {
      const ZippedSlices<L, R> z = zipped_slices(l.data(), l.size(), r.data(), r.size());
      going = blocks(n, [&](size_t first, size_t k) {
        ZippedSlices<L, R> part = z;
        part.index = first;
        ok &= fill_zipped<Op>(out, k, part);
      });
      break;
    }
    case Route::FramesRight:
      for (size_t k = 0, m = cells(); k < m && going; ++k) {
        ok &= fill_scalar_right<Op>(out, c, SliceWithScalar<L, R>{chunk(l, k), chunk(l, k) + c, at(r, k)});
        going = !stop_after(c);
      }
      break;
    case Route::FramesLeft:
      for (size_t k = 0, m = cells(); k < m && going; ++k) {
        ok &= fill_scalar_left<Op>(out, c, SliceWithScalar<R, L>{chunk(r, k), chunk(r, k) + c, at(l, k)});
        going = !stop_after(c);
      }
      break;
    case Route::OuterLeft:
      for (size_t k = 0, m = cells(); k < m && going; ++k) {
        ok &= fill_scalar_left<Op>(out, c, SliceWithScalar<R, L>{r.data(), r.data() + r.size(), at(l, k)});
        going = !stop_after(c);
      }
      break;
    case Route::OuterRight:
      for (size_t k = 0, m = cells(); k < m && going; ++k) {
        ok &= fill_scalar_right<Op>(out, c, SliceWithScalar<L, R>{l.data(), l.data() + l.size(), at(r, k)});
        going = !stop_after(c);
      }
      break;
    case Route::FramesZipped:
      for (size_t k = 0, m = cells(); k < m && going; ++k) {
        ok &= fill_zipped<Op>(out, c, zipped_slices(chunk(l, k), c, r.data(), r.size()));
        going = !stop_after(c);
      }
      break;
    case Route::CyclicLeft:
      for (size_t k = 0, m = cells(); k < m && going; ++k) {
        ok &= fill_zipped<Op>(out, c, zipped_slices(l.data(), l.size(), chunk(r, k), c));
        going = !stop_after(c);
      }
      break;
    case Route::General: {
      Res* dst = out.grow(n);
      for (size_t i = 0; i < n && going; ++i) {
        auto lp = positional_map_get(ag.left, i), rp = positional_map_get(ag.right, i);
        const L x = lp ? l[checked_source(lp, l.size())] : fill_l;
        const R y = rp ? r[checked_source(rp, r.size())] : fill_r;
        dst[i] = Op::op(x, y, ok);
        going = !stop_after(1);
      }
      break;
    }
  }
  if (!ok || !going) return std::nullopt;
  return out;
}

// The monadic counterpart: `static Res op(Y, bool& ok)` over the right
// operand, straight along an identity map, by positions otherwise.
template <class Op, class Res, class R>
std::optional<Buf<Res>> run_monadic(const FrameAgreement& ag, std::span<const R> r, R fill) {
  const size_t n = ag.n;
  Buf<Res> out(n);
  Res* dst = out.grow(n);
  bool ok = true;
  const bool identity = map_is_identity(ag.right);
  if (identity) KV_CHECK(r.size() >= n, FILL_COUNT_FAULT);
  KernelBlocks looks;
  const bool done = for_blocks(n, looks, [&](size_t first, size_t end) {
    if (identity) {
      const R* src = r.data();
      for (size_t i = first; i < end; ++i) dst[i] = Op::op(src[i], ok);
    } else {
      for (size_t i = first; i < end; ++i) {
        auto rp = positional_map_get(ag.right, i);
        dst[i] = Op::op(rp ? r[checked_source(rp, r.size())] : fill, ok);
      }
    }
  });
  if (!ok || !done) return std::nullopt;
  return out;
}

}  // namespace kavrel
