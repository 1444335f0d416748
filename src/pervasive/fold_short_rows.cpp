// Fast cases: reductions of short contiguous rows (the last axis, 2 …
// SHORT_ROW elements: the rows that windows make), one row after another
// with nothing set up per row, where the kernels of long runs pay once a row
// for their lanes, vector blocks and final combination. Float + × keep the
// grouped order of float_fold_order.hpp; float ⌈ ⌊ and the integer rules
// give the values and the result kinds of the long kernels. Declined: longer
// rows, other axes, sentinel, complex and character stores, the float
// functions but + × ⌈ ⌊, and integer ∨ ∧, whose rule the whole argument
// decides.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "execution/control.hpp"
#include "number/ops.hpp"
#include "pervasive/float_fold_order.hpp"
#include "pervasive/fold_kernels.hpp"
#include "pervasive/fold_walks.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/rule_maps.hpp"
#include "simd/simd.hpp"

namespace kavrel {

namespace {

// The rows of s, a block of them at a time with a look for an interrupt
// after each: block(x, first, end, dst) folds rows [first, end) of x into
// dst and says whether a step failed. False when a step failed or the
// reduction must stop.
template <class T, class R, class Block>
bool each_block(const TypedView& v, const AxisSplit& s, R* dst, Block block) {
  const size_t rows = size_t(s.before), n = size_t(s.length);
  KV_CHECK(s.after == 1 && n >= 2 && rows <= v.count / n, "short rows beyond the elements");
  const T* x = v.span<T>().data();
  const size_t per = std::max<size_t>(1, size_t(POLL_BLOCK_ELEMENTS) / n);
  KernelBlocks looks;
  for (size_t first = 0; first < rows; first += per) {
    const size_t end = std::min(rows, first + per);
    if (block(x, first, end, dst)) return false;
    if (looks.stop_after((end - first) * n)) return false;
  }
  return true;
}

// ---- Floats ----

template <class Op, size_t N>
KV_LOOP inline Fail grouped_rows(const double* x, size_t first, size_t end, double* dst) {
  for (size_t o = first; o < end; ++o) {
    double acc[8];
    std::fill(acc, acc + 8, Op::e);
    dst[o] = float_order::finish<Op>(x + o * N, N, 0, acc);
  }
  return 0;
}

template <class Op, size_t N>
KernelResult float_grouped(const TypedView& v, const AxisSplit& s, Dims dims) {
  Buf<double> out(size_t(s.before));
  auto block = [t = simd::loop_target()](const double* x, size_t first, size_t end, double* dst) {
    return simd::on_loop_target(t, [&]() KV_LOOP { return grouped_rows<Op, N>(x, first, end, dst); });
  };
  if (!each_block<double>(v, s, out.grow(size_t(s.before)), block)) return KernelResult::failed();
  return array_from_f64_results(std::move(dims), std::move(out));
}

// The kernels of rows of 2 … SHORT_ROW, by length: with the length known,
// the grouped order unrolls into straight adds.
template <class Op, size_t... I>
constexpr std::array<FoldKernel, sizeof...(I)> grouped_by_length(std::index_sequence<I...>) {
  return {float_grouped<Op, I + 2>...};
}
template <class Op>
constexpr auto GROUPED = grouped_by_length<Op>(std::make_index_sequence<SHORT_ROW - 1>());

// Plain compares first, which skip NaN; a row whose extreme they leave at
// the start (all NaN, or an infinity) or at a zero (whose sign they do not
// see) goes again by float_max or float_min, which order ¯0 below 0, and
// gives the one quiet NaN of the long runs for NaN alone.
template <bool Max>
KV_LOOP inline Fail float_extremum_rows(const double* x, size_t n, size_t first, size_t end, double* dst) {
  constexpr double start = Max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  for (size_t o = first; o < end; ++o) {
    const double* r = x + o * n;
    double m = start;
    for (size_t k = 0; k < n; ++k) m = Max ? (r[k] > m ? r[k] : m) : (r[k] < m ? r[k] : m);
    if (m == start || m == 0.0) {
      m = r[0];
      for (size_t k = 1; k < n; ++k) m = Max ? float_max(m, r[k]) : float_min(m, r[k]);
      if (m != m) m = std::numeric_limits<double>::quiet_NaN();
    }
    dst[o] = m;
  }
  return 0;
}

template <bool Max>
KernelResult float_extremum(const TypedView& v, const AxisSplit& s, Dims dims) {
  const size_t n = size_t(s.length);
  Buf<double> out(size_t(s.before));
  auto block = [n, t = simd::loop_target()](const double* x, size_t first, size_t end, double* dst) {
    return simd::on_loop_target(t, [&]() KV_LOOP { return float_extremum_rows<Max>(x, n, first, end, dst); });
  };
  if (!each_block<double>(v, s, out.grow(size_t(s.before)), block)) return KernelResult::failed();
  return array_from_f64_results(std::move(dims), std::move(out));
}

// ---- Integers: 8- to 64-bit stores, and Booleans read as bytes ----

// Sums at 64 bits (at 128 for 64-bit elements, whose sum is checked once
// per row): the grouping is free.
template <class T>
KernelResult integer_sum(const TypedView& v, const AxisSplit& s, Dims dims) {
  const size_t n = size_t(s.length);
  Buf<int64_t> out(size_t(s.before));
  auto block = [n](const T* x, size_t first, size_t end, int64_t* dst) -> Fail {
    Fail f = 0;
    for (size_t o = first; o < end; ++o) {
      const T* r = x + o * n;
      if constexpr (sizeof(T) == 8) {
        __int128 a = 0;
        for (size_t k = 0; k < n; ++k) a += r[k];
        f |= unsigned(a < INT64_MIN || a > INT64_MAX);
        dst[o] = int64_t(a);
      } else {
        int64_t a = 0;
        for (size_t k = 0; k < n; ++k) a += r[k];
        dst[o] = a;
      }
    }
    return f;
  };
  if (!each_block<T>(v, s, out.grow(size_t(s.before)), block)) return KernelResult::failed();
  return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

template <class T, bool Max>
KernelResult integer_extremum(const TypedView& v, const AxisSplit& s, Dims dims) {
  const size_t n = size_t(s.length);
  Buf<T> out(size_t(s.before));
  auto block = [n](const T* x, size_t first, size_t end, T* dst) -> Fail {
    for (size_t o = first; o < end; ++o) {
      const T* r = x + o * n;
      T m = r[0];
      for (size_t k = 1; k < n; ++k) m = Max ? std::max(m, r[k]) : std::min(m, r[k]);
      dst[o] = m;
    }
    return 0;
  };
  if (!each_block<T>(v, s, out.grow(size_t(s.before)), block)) return KernelResult::failed();
  if constexpr (std::is_same_v<T, uint8_t>) return array_from_u8_results_narrowed(std::move(dims), std::move(out));
  else if constexpr (std::is_same_v<T, int16_t>) return array_from_i16_results_narrowed(std::move(dims), std::move(out));
  else if constexpr (std::is_same_v<T, int32_t>) return array_from_i32_results_narrowed(std::move(dims), std::move(out));
  else return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

// The right fold of each row by a rule at E (64 bits for the integer rules,
// the byte for the Boolean ones), every element read at E.
template <class Rule, class E, class T>
KernelResult rule_rows(const TypedView& v, const AxisSplit& s, Dims dims) {
  using Res = walks::result_of<Rule, E>;
  const size_t n = size_t(s.length);
  Buf<Res> out(size_t(s.before));
  auto block = [n](const T* x, size_t first, size_t end, Res* dst) -> Fail {
    Fail f = 0;
    for (size_t o = first; o < end; ++o) {
      const T* r = x + o * n;
      Res a = Rule::apply(E(r[n - 2]), E(r[n - 1]), f);
      for (size_t k = n - 2; k-- > 0;) a = Rule::apply(E(r[k]), walks::operand<E>(a), f);
      dst[o] = a;
    }
    return f;
  };
  if (!each_block<T>(v, s, out.grow(size_t(s.before)), block)) return KernelResult::failed();
  if constexpr (std::is_same_v<Res, uint8_t>) return array_from_byte_results(std::move(dims), std::move(out));
  else return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

template <class T>
FoldKernel integer_rows(PrimitiveCode code) {
  if (code == prim::plus) return integer_sum<T>;
  if (code == prim::floor) return integer_extremum<T, false>;
  if (code == prim::ceiling) return integer_extremum<T, true>;
  if (code == prim::gcd || code == prim::lcm) return nullptr;
  return by_integer_fold_rule(code, []<class Rule>() -> FoldKernel { return rule_rows<Rule, int64_t, T>; });
}

FoldKernel boolean_rows(PrimitiveCode code) {
  if (code == prim::plus) return integer_sum<uint8_t>;
  if (FoldKernel k = by_bool_fold_rule(code, []<class Rule>() -> FoldKernel { return rule_rows<Rule, uint8_t, uint8_t>; }))
    return k;
  return integer_rows<uint8_t>(code);
}

template <class T>
std::optional<Item> vector_sum(const TypedView& v) {
  const T* x = v.span<T>().data();
  __int128 a = 0;
  for (size_t k = 0; k < v.count; ++k) a += x[k];
  if (a < INT64_MIN || a > INT64_MAX) return std::nullopt;
  return Item::integer(int64_t(a));
}

}  // namespace

std::optional<Item> short_vector_fold(PrimitiveCode code, const TypedView& v) {
  if (v.count < 2 || v.count > SHORT_ROW) return std::nullopt;
  const bool plus = code == prim::plus;
  if (v.kind == StorageKind::Float && (plus || code == prim::times)) {
    double acc[8];
    const double* x = v.span<double>().data();
    if (plus) {
      std::fill(acc, acc + 8, float_order::Add::e);
      return Item::real(float_order::finish<float_order::Add>(x, v.count, 0, acc));
    }
    std::fill(acc, acc + 8, float_order::Mul::e);
    return Item::real(float_order::finish<float_order::Mul>(x, v.count, 0, acc));
  }
  if (!plus) return std::nullopt;
  switch (v.kind) {
    case StorageKind::Boolean:
    case StorageKind::U8: return vector_sum<uint8_t>(v);
    case StorageKind::I16: return vector_sum<int16_t>(v);
    case StorageKind::I32: return vector_sum<int32_t>(v);
    case StorageKind::I64: return vector_sum<int64_t>(v);
    default: return std::nullopt;
  }
}

FoldKernel short_row_fold_kernel(PrimitiveCode code, StorageKind kind, const AxisSplit& split) {
  if (split.after != 1 || split.length < 2 || split.length > SHORT_ROW) return nullptr;
  switch (kind) {
    case StorageKind::Float:
      if (code == prim::plus) return GROUPED<float_order::Add>[split.length - 2];
      if (code == prim::times) return GROUPED<float_order::Mul>[split.length - 2];
      if (code == prim::ceiling) return float_extremum<true>;
      if (code == prim::floor) return float_extremum<false>;
      return nullptr;
    case StorageKind::Boolean: return boolean_rows(code);
    case StorageKind::U8: return integer_rows<uint8_t>(code);
    case StorageKind::I16: return integer_rows<int16_t>(code);
    case StorageKind::I32: return integer_rows<int32_t>(code);
    case StorageKind::I64: return integer_rows<int64_t>(code);
    default: return nullptr;
  }
}

}  // namespace kavrel
