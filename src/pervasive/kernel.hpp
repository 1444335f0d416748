// What every scalar kernel shares: its iterator states, its shape modes, the
// route a dispatcher takes for a pair of positional maps, and the fill loop.
// A family supplies only an operation `static R op(L, Rt, bool& ok)`: a
// failing element writes 0 and clears ok; the loop never exits early.
#pragma once

#include <algorithm>
#include <cstdint>

#include "array/core.hpp"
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

}  // namespace kavrel
