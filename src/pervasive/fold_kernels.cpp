// Fast cases: float + × ⌈ ⌊ along any axis (+ and × of runs in the grouped
// order below, of columns row after row); ⌊ ⌈ + of 8-bit integers without
// widening; the chooser, which sends short rows to fold_short_rows.cpp and
// every other function of a numeric store to fold_integer.cpp or
// fold_real.cpp. Declined: character and mixed stores, an axis of one but
// for float + ×, and the functions outside the families' rules, which
// reduce item by item.
#include "pervasive/fold_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "number/ops.hpp"
#include "pervasive/boolean.hpp"
#include "pervasive/float_fold_order.hpp"
#include "pervasive/fold_walks.hpp"
#include "execution/control.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "simd/dot_blocks.hpp"
#include "simd/simd.hpp"

namespace kavrel {

namespace {

// The layout lies inside the elements; else the caller broke its contract.
void check_layout(const AxisSplit& s, size_t count) {
  uint64_t block = 0, all = 0;
  const bool over = __builtin_mul_overflow(s.length, s.after, &block) || __builtin_mul_overflow(block, s.before, &all);
  KV_CHECK(!over && all <= count, "fold layout beyond the elements");
}

// ---- Float + and × of runs: the grouped order ----
// Once the axis holds 32 or more, each column keeps four interleaved
// partials over whole groups of four blocks of eight; the rest of the run
// follows float_fold_order.hpp.

using FAdd = float_order::Add;
using FMul = float_order::Mul;

// One contiguous run of n elements; any value once the run must stop
// (KernelPolling), which it looks for once per block.
template <class Op, class X>
KV_LOOP inline double grouped_run(const X& x, size_t n, KernelBlocks& looks) {
  const size_t grouped = float_order::grouped_blocks(n);
  double acc[8];
  if (grouped) {
    double p[4][8];
    std::fill(&p[0][0], &p[0][0] + 32, Op::e);
    // Looked at once per block: the groups between run without a branch.
    constexpr size_t per_look = POLL_BLOCK_ELEMENTS / 8;
    for (size_t first = 0; first < grouped; first += per_look) {
      const size_t end = std::min(grouped, first + per_look);
      float_order::group_steps<Op>(x, first, end, p);
      if (looks.stop_after(8 * (end - first))) return 0.0;
    }
    float_order::columns_of_groups<Op>(p, acc);
  } else {
    std::fill(acc, acc + 8, Op::e);
  }
  if (looks.stop_after(n - 8 * grouped)) return 0.0;
  return float_order::finish<Op>(x, n, grouped, acc);
}

// One step of a row of partials, acc[j] = acc[j] f x[j], apart from the
// walk so the compiler knows the two rows do not overlap: else it keeps the
// step scalar rather than test for overlap at run time.
template <class Op>
inline void step_row(double* __restrict acc, const double* __restrict x, size_t w) noexcept {
  for (size_t j = 0; j < w; ++j) acc[j] = Op::op(acc[j], x[j]);
}

// Four rows in one step, each result taking them in turn: a quarter of the
// results' reads and writes.
template <class Op>
inline void step_rows4(double* __restrict acc, const double* __restrict a, const double* __restrict b,
                       const double* __restrict c, const double* __restrict d, size_t w) noexcept {
  for (size_t j = 0; j < w; ++j) acc[j] = Op::op(Op::op(Op::op(Op::op(acc[j], a[j]), b[j]), c[j]), d[j]);
}

// Columns walked a strip of STRIP at a time: the strip's results stay in
// the second-level cache, and each row's strip streams in whole (narrower
// strips break the rows' streams, and the walk waits on memory).
constexpr size_t STRIP = 16384;

// Columns [0, w) of n rows, row k at base + k × stride: each result starts
// at e ⊕ row 0 and takes rows 1 … n−1 in turn, whole rows at a time.
template <class Op>
KV_LOOP inline void fold_columns(const double* base, size_t stride, size_t n, size_t w, double* out,
                                 KernelBlocks& looks) {
  // ⌈ ⌊ start from NaN, which row 0 replaces as it stands.
  if constexpr (requires { Op::e; })
    for (size_t j = 0; j < w; ++j) out[j] = Op::op(Op::e, base[j]);
  else
    std::copy(base, base + w, out);
  size_t k = 1;
  for (; k + 4 <= n; k += 4) {
    if (looks.stop_after(4 * w)) return;
    const double* x = base + k * stride;
    step_rows4<Op>(out, x, x + stride, x + 2 * stride, x + 3 * stride, w);
  }
  for (; k < n; ++k) step_row<Op>(out, base + k * stride, w);
}

// ---- Float ⌈ and ⌊: any grouping gives the same value ----

struct FMax {
  static double op(double a, double b) noexcept { return float_max(a, b); }
};
struct FMin {
  static double op(double a, double b) noexcept { return float_min(a, b); }
};

// Lanes of plain compares, which skip NaN; then the two cases they
// cannot tell: an extreme equal to the lanes' start (all NaN, or an
// infinity present) and a zero (whose sign the compare does not see).
// Any value once the run must stop, which it looks for once per block.
template <class Op>
KV_LOOP inline double extremum_run(const double* x, size_t n, KernelBlocks& looks) {
  constexpr bool max = std::is_same_v<Op, FMax>;
  constexpr double start = max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  auto better = [](double v, double m) { return max ? (v > m ? v : m) : (v < m ? v : m); };
  constexpr size_t L = 64;
  double lanes[L];
  std::fill(lanes, lanes + L, start);
  const simd::FoldBlocks* vectors = simd::fold_blocks();
  size_t i = 0;
  while (i + L <= n) {
    const size_t end = std::min(n & ~(L - 1), i + size_t(POLL_BLOCK_ELEMENTS));
    if (vectors) {
      (max ? vectors->float_max : vectors->float_min)(x + i, end - i, lanes);
      i = end;
    }
    for (; i < end; i += L)
      for (size_t c = 0; c < L; ++c) lanes[c] = better(x[i + c], lanes[c]);
    if (looks.stop_after(POLL_BLOCK_ELEMENTS)) return start;
  }
  double m = start;
  for (; i < n; ++i) m = better(x[i], m);
  for (size_t c = 0; c < L; ++c) m = better(lanes[c], m);
  if (m != start && m != 0.0) return m;
  // A number at all (the start is one), or a zero of the sign preferred: ⌈
  // prefers +0, ⌊ prefers ¯0, wherever it stands. A row of NaN or of the
  // other zero is read to its end, as long as the first pass.
  for (size_t first = 0; first < n; first += POLL_BLOCK_ELEMENTS) {
    const size_t end = std::min<size_t>(n, first + POLL_BLOCK_ELEMENTS);
    for (size_t k = first; k < end; ++k)
      if (m == start ? x[k] == x[k] : x[k] == 0.0 && std::signbit(x[k]) != max) return m == start ? m : x[k];
    if (looks.stop_after(end - first)) return start;
  }
  return m == start ? std::numeric_limits<double>::quiet_NaN() : m;
}

template <class Op, bool Grouped>
bool run_folds(std::span<const double> elems, const AxisSplit& s, uint64_t first, uint64_t end, Buf<double>& out) {
  KV_CHECK(s.after == 1 && s.length >= 1, "run fold needs whole contiguous runs");
  KV_CHECK(first <= end && (end == 0 || (end <= elems.size() / s.length)), "fold run beyond the elements");
  double* dst = out.grow(size_t(end - first));
  KernelBlocks looks;
  const simd::LoopTarget t = simd::loop_target();
  for (uint64_t b = first; b < end && !looks.stopped; ++b) {
    const double* x = elems.data() + b * s.length;
    dst[b - first] = simd::on_loop_target(t, [&]() KV_LOOP {
      if constexpr (Grouped) return grouped_run<Op>(x, size_t(s.length), looks);
      else return extremum_run<Op>(x, size_t(s.length), looks);
    });
  }
  return !looks.stopped;
}

template <class Op, bool Grouped>
KernelResult float_fold(std::span<const double> elems, const AxisSplit& s, Dims dims) {
  if (s.length == 0) return KernelResult::failed();
  if (s.after == 0) return s.before == 0 ? array_from_f64_results(std::move(dims), Buf<double>()) : KernelResult::failed();
  check_layout(s, elems.size());
  Buf<double> out(size_t(s.before * s.after));
  if (s.after == 1) {
    if (!run_folds<Op, Grouped>(elems, s, 0, s.before, out)) return KernelResult::failed();
    return array_from_f64_results(std::move(dims), std::move(out));
  }
  const size_t inner = size_t(s.after), n = size_t(s.length);
  KernelBlocks looks;
  const simd::LoopTarget t = simd::loop_target();
  for (uint64_t b = 0; b < s.before && !looks.stopped; ++b) {
    const double* block = elems.data() + b * n * inner;
    double* dst = out.grow(inner);
    for (size_t j0 = 0; j0 < inner && !looks.stopped; j0 += STRIP)
      simd::on_loop_target(
          t, [&]() KV_LOOP { fold_columns<Op>(block + j0, inner, n, std::min(STRIP, inner - j0), dst + j0, looks); });
  }
  if (looks.stopped) return KernelResult::failed();
  return array_from_f64_results(std::move(dims), std::move(out));
}

}  // namespace

namespace {

// R rows' dot products: the groups by the vector block, the rows side by
// side, a stretch between looks; then each row's rest in the shared order.
template <size_t R>
bool dot_rows_side(const simd::DotBlocks::Groups groups, const double* a, const double* b, size_t n, double* out,
                   KernelBlocks& looks, simd::LoopTarget t) {
  const size_t grouped = float_order::grouped_blocks(n);
  alignas(64) double p[R][4][8];
  std::fill(&p[0][0][0], &p[0][0][0] + 32 * R, FAdd::e);
  constexpr size_t per_look = POLL_BLOCK_ELEMENTS / 8 / R;
  static_assert(per_look % 4 == 0, "whole groups between looks");
  for (size_t first = 0; first < grouped; first += per_look) {
    const size_t end = std::min(grouped, first + per_look);
    groups(a, n, b, first, end, &p[0][0][0]);
    if (looks.stop_after(R * 8 * (end - first))) return false;
  }
  for (size_t r = 0; r < R; ++r) {
    const float_order::Products row{a + r * n, b};
    out[r] = simd::on_loop_target(t, [&]() KV_LOOP {
      double acc[8];
      float_order::columns_of_groups<FAdd>(p[r], acc);
      return float_order::finish<FAdd>(row, n, grouped, acc);
    });
  }
  return !looks.stop_after(R * (n - 8 * grouped));
}

// Rows up to this long go whole, a stretch of them between looks (a
// block's worth, in fours, up to 64), each row's partials born and spent in
// the vector block: a short row then costs little beyond its groups. Longer
// rows take their groups a stretch at a time.
constexpr size_t WHOLE_ROWS_UP_TO = POLL_BLOCK_ELEMENTS / simd::WHOLE_ROWS;

bool whole_dot_rows(const simd::DotBlocks& vectors, const double* a, const double* b, size_t n, size_t rows,
                    double* out) {
  KernelBlocks looks;
  constexpr size_t most = 64, four = simd::WHOLE_ROWS;
  const size_t per = std::clamp(POLL_BLOCK_ELEMENTS / std::max<size_t>(n, 1) / four * four, four, most);
  double acc[8 * most];
  for (size_t i = 0; i < rows; i += per) {
    const size_t take = std::min(rows - i, per);
    vectors.rows(a + i * n, n, b, n, take, acc);
    for (size_t r = 0; r < take; ++r)
      out[i + r] = float_order::finish<FAdd>(float_order::Products{a + (i + r) * n, b}, n, n / 8, acc + 8 * r);
    if (looks.stop_after(take * n)) return false;
  }
  return true;
}

}  // namespace

bool float_dot_rows(const double* a, const double* b, size_t n, size_t rows, double* out) {
  const simd::DotBlocks* vectors = simd::dot_blocks();
  if (vectors && n <= WHOLE_ROWS_UP_TO) return whole_dot_rows(*vectors, a, b, n, rows, out);
  KernelBlocks looks;
  const simd::LoopTarget t = simd::loop_target();
  if (vectors) {
    size_t i = 0;
    for (; i + 8 <= rows; i += 8)
      if (!dot_rows_side<8>(vectors->eight, a + i * n, b, n, out + i, looks, t)) return false;
    for (; i < rows; ++i)
      if (!dot_rows_side<1>(vectors->one, a + i * n, b, n, out + i, looks, t)) return false;
    return true;
  }
  for (size_t i = 0; i < rows && !looks.stopped; ++i) {
    const float_order::Products p{a + i * n, b};
    out[i] = simd::on_loop_target(t, [&]() KV_LOOP { return grouped_run<FAdd>(p, n, looks); });
  }
  return !looks.stopped;
}

bool float_products(const double* a, const double* b, size_t n, double* out) {
  KernelBlocks looks;
  const simd::LoopTarget t = simd::loop_target();
  // Products larger than the cache are written past it, as the float
  // kernel writes them.
  const simd::FloatStreamedBlocks* streamed =
      n * sizeof(double) >= STREAMED_RESULT_BYTES ? simd::float_streamed_blocks() : nullptr;
  for (size_t i = 0; i < n && !looks.stopped; i += POLL_BLOCK_ELEMENTS) {
    const size_t end = std::min(n, i + size_t(POLL_BLOCK_ELEMENTS));
    const size_t done =
        streamed ? streamed->pair[size_t(simd::ArithmeticOp::Times)](out + i, a + i, b + i, end - i) : 0;
    simd::on_loop_target(t, [&]() KV_LOOP {
      for (size_t k = i + done; k < end; ++k) out[k] = a[k] * b[k];
    });
    looks.stop_after(end - i);
  }
  return !looks.stopped;
}

namespace {

// ---- Bytes ----

// The n rows of inner bytes at x combined into r by step, on the loop
// target, a block of rows between looks.
template <class R, class Step>
void byte_columns(const uint8_t* x, size_t n, size_t inner, R* r, Step step, KernelBlocks& looks) {
  const simd::LoopTarget t = simd::loop_target();
  const size_t rows = std::max<size_t>(4, POLL_BLOCK_ELEMENTS / inner / 4 * 4);
  for (size_t k = 0; k < n && !looks.stopped; k += rows) {
    const size_t end = std::min(n, k + rows);
    simd::on_loop_target(t, [&]() KV_LOOP { walks::columns(x, k, end, inner, r, step); });
    looks.stop_after((end - k) * inner);
  }
}

template <bool Max>
KernelResult byte_extremum(std::span<const uint8_t> bytes, const AxisSplit& s, Dims dims) {
  const uint8_t identity = Max ? 0 : 255;
  const size_t outer = size_t(s.before), n = size_t(s.length), inner = size_t(s.after);
  Buf<uint8_t> out(outer * inner);
  uint8_t* dst = out.grow(outer * inner);
  auto pick = [](uint8_t a, uint8_t b) KV_LOOP { return Max ? std::max(a, b) : std::min(a, b); };
  KernelBlocks looks;
  for (size_t o = 0; o < outer && !looks.stopped; ++o) {
    const uint8_t* block = bytes.data() + o * n * inner;
    uint8_t* res = dst + o * inner;
    if (inner == 1) {
      // The whole vectors' worth of each block by the vector block, where
      // this CPU has one; any grouping gives the same extremum.
      const simd::FoldBlocks* vectors = simd::fold_blocks();
      uint8_t a = identity;
      for (size_t first = 0; first < n && !looks.stop_after(std::min<size_t>(POLL_BLOCK_ELEMENTS, n - first));
           first += POLL_BLOCK_ELEMENTS) {
        const size_t end = std::min(n, first + POLL_BLOCK_ELEMENTS);
        size_t k = first;
        if (vectors) {
          const size_t whole = (end - first) / 512 * 512;
          a = simd::integer_extremum<uint8_t, Max>(*vectors)(block + first, whole, a);
          k += whole;
        }
        for (; k < end; ++k) a = pick(a, block[k]);
      }
      res[0] = a;
    } else {
      std::fill(res, res + inner, identity);
      byte_columns(block, n, inner, res, pick, looks);
    }
  }
  if (looks.stopped) return KernelResult::failed();
  return array_from_u8_results_narrowed(std::move(dims), std::move(out));
}

// Per result the count of a block's rows summed along the axis, at 64 bits.
Buf<int64_t> byte_sums(std::span<const uint8_t> bytes, const AxisSplit& s) {
  const size_t outer = size_t(s.before), n = size_t(s.length), inner = size_t(s.after);
  Buf<int64_t> out(outer * inner);
  int64_t* dst = out.grow(outer * inner);
  KernelBlocks looks;
  for (size_t o = 0; o < outer && !looks.stopped; ++o) {
    const uint8_t* block = bytes.data() + o * n * inner;
    int64_t* res = dst + o * inner;
    if (inner == 1) {
      uint64_t a = 0;
      for (size_t first = 0; first < n && !looks.stop_after(std::min<size_t>(POLL_BLOCK_ELEMENTS, n - first));
           first += POLL_BLOCK_ELEMENTS)
        for (size_t k = first, end = std::min(n, first + POLL_BLOCK_ELEMENTS); k < end; ++k) a += block[k];
      res[0] = int64_t(a);
    } else {
      std::fill(res, res + inner, 0);
      byte_columns(block, n, inner, res, [](int64_t a, uint8_t x) KV_LOOP { return a + x; }, looks);
    }
  }
  return out;
}

void check_bytes(const AxisSplit& split, size_t count) {
  KV_CHECK(split.after >= 1, "byte fold needs an inner count of at least 1");
  check_layout(split, count);
}

// The kernels as FoldKernel entries over a view of their element type.
template <KernelResult (*Kernel)(std::span<const double>, const AxisSplit&, Dims)>
KernelResult on_floats(const TypedView& v, const AxisSplit& s, Dims dims) {
  return Kernel(v.span<double>(), s, std::move(dims));
}
template <KernelResult (*Kernel)(std::span<const uint8_t>, const AxisSplit&, Dims)>
KernelResult on_bytes(const TypedView& v, const AxisSplit& s, Dims dims) {
  return Kernel(v.span<uint8_t>(), s, std::move(dims));
}

}  // namespace

KernelResult byte_fold_min(std::span<const uint8_t> bytes, const AxisSplit& split, Dims dims) {
  check_bytes(split, bytes.size());
  return byte_extremum<false>(bytes, split, std::move(dims));
}
KernelResult byte_fold_max(std::span<const uint8_t> bytes, const AxisSplit& split, Dims dims) {
  check_bytes(split, bytes.size());
  return byte_extremum<true>(bytes, split, std::move(dims));
}
KernelResult byte_fold_plus(std::span<const uint8_t> bytes, const AxisSplit& split, Dims dims) {
  check_bytes(split, bytes.size());
  return array_from_i64_results_narrowed(std::move(dims), byte_sums(bytes, split));
}

KernelResult float_fold_plus(std::span<const double> elems, const AxisSplit& split, Dims dims) {
  return float_fold<FAdd, true>(elems, split, std::move(dims));
}
KernelResult float_fold_times(std::span<const double> elems, const AxisSplit& split, Dims dims) {
  return float_fold<FMul, true>(elems, split, std::move(dims));
}
KernelResult float_fold_max(std::span<const double> elems, const AxisSplit& split, Dims dims) {
  return float_fold<FMax, false>(elems, split, std::move(dims));
}
KernelResult float_fold_min(std::span<const double> elems, const AxisSplit& split, Dims dims) {
  return float_fold<FMin, false>(elems, split, std::move(dims));
}

FoldKernel fold_kernel(PrimitiveCode code, StorageKind kind, const AxisSplit& split) {
  if (split.length == 0) return nullptr;
  if (FoldKernel rows = short_row_fold_kernel(code, kind, split)) return rows;
  if (kind == StorageKind::Float) {
    switch (code.key()) {
      case prim::plus.key(): return on_floats<float_fold_plus>;
      case prim::times.key(): return on_floats<float_fold_times>;
      case prim::ceiling.key(): return on_floats<float_fold_max>;
      case prim::floor.key(): return on_floats<float_fold_min>;
      default: break;
    }
  }
  if (split.length < 2 || split.after == 0) return nullptr;
  switch (kind) {
    case StorageKind::Float: return float_rule_fold_kernel(code);
    case StorageKind::Complex: return complex_fold_kernel(code);
    case StorageKind::U8:
      switch (code.key()) {
        case prim::floor.key(): return on_bytes<byte_fold_min>;
        case prim::ceiling.key(): return on_bytes<byte_fold_max>;
        case prim::plus.key(): return on_bytes<byte_fold_plus>;
        default: return integer_fold_kernel(code, kind);
      }
    default:
      return integer_fold_kernel(code, kind);
  }
}

FoldRoad reduce_road(std::optional<PrimitiveCode> primitive, bool seeded, const Item& value, const AxisSplit& split) {
  FoldRoad road;
  if (!primitive || seeded) return road;
  const PrimitiveCode code = *primitive;
  road.view = value_typed_view(value);
  // Along an axis of one the items stay as they are, but float + and ×
  // keep their kernels' float results.
  const bool grouped = (code == prim::plus || code == prim::times) && road.view.kind == StorageKind::Float;
  if (split.length != 1 || grouped) road.kernel = fold_kernel(code, road.view.kind, split);
  const std::optional<DyadicOp> op = dyadic_op(code);
  if (op && is_arithmetic(*op) && value_is_numeric(value)) road.exact = op;
  return road;
}

}  // namespace kavrel
