// What every scalar kernel shares: the rule contract, the blocked fill
// loops, the roads a dispatcher takes for a pair of positional maps and the
// walks along them.
//
// A rule is one small struct per function and family:
//   static Res apply(L x, R y, Fail& f)  one element; a failed one ORs a
//                                        nonzero value into f and gives 0
//   static constexpr bool fallible       whether f can ever be set
// and where it helps:
//   static L absent_l(), R absent_r()    what a keyed hole reads as (else 0)
//   static B bind_left(L x), bind_right(R y)
//                                        what apply computes per element from
//                                        one scalar, computed once; B has
//                                        apply(R y, Fail&) or apply(L x, Fail&)
//                                        (and, for a sentinel rule, exact of
//                                        the same form and bool code)
//   static constexpr bool sentinel, static Res exact(L x, R y, Fail& f)
//                                        64-bit runs with the four special
//                                        codes: a block whose operands hold
//                                        none is the exact rule's alone, any
//                                        other block runs apply and counts the
//                                        codes among its 64-bit results; exact
//                                        must not trap on a code
//   static size_t vector_block(Res* out, const L* x, const R* y, size_t m)
//                                        (and B's vector_block(out, v, m))
//                                        a leading part of a block in the
//                                        rule's own vector code, the count
//                                        of results it wrote
//   static size_t streamed_block(Res* out, const L* x, const R* y, size_t m)
//                                        (and B's streamed_block(out, v, m))
//                                        the same with stores that bypass
//                                        the cache, for a run's result of
//                                        STREAMED_RESULT_BYTES and more
//   static constexpr bool streams_by_moves
//                                        streamed by the bytes of the result
//                                        and both operands together
//   static constexpr bool rechecked, static Res quick(L x, R y, Fail& redo)
//                                        a branch-free form that ORs a nonzero
//                                        value into redo where it does not
//                                        give apply's value: a block where it
//                                        did is computed again by apply
//   static Fail block(Res* out, const L* x, const R* y, size_t m)
//                                        a whole block of two runs in the
//                                        rule's own loop (a bound scalar's
//                                        B may have block(out, v, m)): the
//                                        results apply gives, and whether
//                                        one failed
// A monadic rule has static Res apply(Y y, Fail& f) and fallible (and may
// be rechecked, with quick(Y y, Fail& redo), or have vector_block(out, y, m)
// or block(out, y, m)).
// x is the left operand on every road: no road swaps or mirrors operands.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "array/storage.hpp"
#include "base/core.hpp"
#include "execution/control.hpp"
#include "number/ops.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/pervasive.hpp"
#include "simd/simd.hpp"

namespace kavrel {

// The failure accumulator of a fill loop, OR-ed per element, so that the
// loop body has no branch.
using Fail = unsigned;

// Whether a 64-bit element is one of the four special codes, as
// is_sentinel_value says, in one add and one compare: read unsigned, the
// codes are the four values 2^63−2 to 2^63+1.
inline bool sentinel_code(int64_t v) noexcept { return int64_t(uint64_t(v) + 2) < INT64_MIN + 4; }

// Elements per block of 64-bit operands: a block that held a code is read
// again, by the full rule, from the first-level cache. Narrower operands
// take as many bytes a block, so that a block's call and its look for an
// interrupt weigh as little on them.
inline constexpr size_t KERNEL_BLOCK = 2048;
template <class... T>
inline constexpr size_t kernel_block = KERNEL_BLOCK * 8 / std::max({sizeof(T)...});
// Results of at least this many bytes (a large processor's last-level
// cache) are written past the cache by the rules that can.
inline constexpr size_t STREAMED_RESULT_BYTES = size_t(32) << 20;

inline constexpr const char* FILL_COUNT_FAULT = "fill needs one item for each result";
inline constexpr const char* CHUNK_FAULT = "chunk size must be non-zero";

namespace kernel_detail {

template <class Rule>
constexpr bool sentinel_rule = requires { requires Rule::sentinel; };
template <class Rule>
constexpr bool rechecked_rule = requires { requires Rule::rechecked; };
template <class Rule>
constexpr bool streams_by_moves = requires { requires Rule::streams_by_moves; };

template <class Rule, class L, class R>
using dyadic_result = decltype(Rule::apply(std::declval<L>(), std::declval<R>(), std::declval<Fail&>()));
template <class Rule, class Y>
using monadic_result = decltype(Rule::apply(std::declval<Y>(), std::declval<Fail&>()));

// A sentinel rule over 64-bit results counts the codes it writes.
template <class Rule, class Res>
constexpr bool counts_codes = sentinel_rule<Rule> && std::is_same_v<Res, int64_t>;

template <class Rule, class L>
L absent_left() {
  if constexpr (requires { Rule::absent_l(); }) return Rule::absent_l();
  else return L{};
}
template <class Rule, class R>
R absent_right() {
  if constexpr (requires { Rule::absent_r(); }) return Rule::absent_r();
  else return R{};
}

// The scalar of modes sa and as held once, on the left or on the right of
// every run element; `code` says whether a sentinel rule's scalar is one of
// the codes.
template <class Rule, class S, bool Left>
struct Bound {
  S s;
  bool code;
  template <class T>
  auto apply(T v, Fail& f) const noexcept {
    if constexpr (Left) return Rule::apply(s, v, f);
    else return Rule::apply(v, s, f);
  }
  template <class T>
  auto exact(T v, Fail& f) const noexcept {
    if constexpr (Left) return Rule::exact(s, v, f);
    else return Rule::exact(v, s, f);
  }
  template <class T>
  auto quick(T v, Fail& redo) const noexcept {
    if constexpr (Left) return Rule::quick(s, v, redo);
    else return Rule::quick(v, s, redo);
  }
};

template <class T>
bool scalar_is_code(T v) noexcept {
  if constexpr (std::is_same_v<T, int64_t>) return sentinel_code(v);
  else return false;
}

template <class Rule, class L>
auto bind_left(L x) {
  if constexpr (requires { Rule::bind_left(x); }) return Rule::bind_left(x);
  else return Bound<Rule, L, true>{x, scalar_is_code(x)};
}
template <class Rule, class R>
auto bind_right(R y) {
  if constexpr (requires { Rule::bind_right(y); }) return Rule::bind_right(y);
  else return Bound<Rule, R, false>{y, scalar_is_code(y)};
}

// One block of each mode: a branch-free body over restricted pointers,
// built for each loop target (simd::on_loop_target) by its caller. A
// sentinel rule's block runs the exact rule and tests its operands for codes
// in the same pass; a block that held one is computed again by the full
// rule (the exact rules never trap on a code, they only give a value that
// is then overwritten). Streamed: by the rule's block that bypasses the
// cache where it has one.
template <class Rule, class Res, class L, class R>
KV_LOOP inline Fail block_aa(Res* __restrict out, const L* __restrict x, const R* __restrict y, size_t m,
                             uint64_t& codes, bool streamed = false) {
  if constexpr (requires { Rule::block(out, x, y, m); }) return Rule::block(out, x, y, m);
  Fail f = 0;
  if constexpr (requires { Rule::streamed_block(out, x, y, m); }) {
    if (streamed) {
      const size_t done = Rule::streamed_block(out, x, y, m);
      out += done, x += done, y += done, m -= done;
    }
  }
  // A rule's own vector code may take a leading part of the block (it says
  // how many results it wrote); the loops below finish it.
  if constexpr (requires { Rule::vector_block(out, x, y, m); }) {
    const size_t done = Rule::vector_block(out, x, y, m);
    out += done, x += done, y += done, m -= done;
  }
  if constexpr (rechecked_rule<Rule>) {
    Fail redo = 0;
    for (size_t i = 0; i < m; ++i) out[i] = Rule::quick(x[i], y[i], redo);
    if (!redo) return f;
  }
  if constexpr (sentinel_rule<Rule>) {
    uint64_t any = 0;
    for (size_t i = 0; i < m; ++i) {
      out[i] = Rule::exact(x[i], y[i], f);
      any |= uint64_t(sentinel_code(x[i]) | sentinel_code(y[i]));
    }
    if (!any) return f;
    f = 0;
  }
  if constexpr (counts_codes<Rule, Res>) {
    uint64_t c = 0;
    for (size_t i = 0; i < m; ++i) {
      const Res r = Rule::apply(x[i], y[i], f);
      out[i] = r;
      c += uint64_t(sentinel_code(r));
    }
    codes += c;
  } else {
    for (size_t i = 0; i < m; ++i) out[i] = Rule::apply(x[i], y[i], f);
  }
  return f;
}

// A scalar bound on either side (sa, as): b.apply and b.exact take the
// run's element, and b.code says whether the scalar is a code.
template <class Rule, class Res, class B, class T>
KV_LOOP inline Fail block_bound(const B& bound, Res* __restrict out, const T* __restrict v, size_t m,
                                uint64_t& codes, bool streamed = false) {
  const B b = bound;
  if constexpr (requires { b.block(out, v, m); }) return b.block(out, v, m);
  Fail f = 0;
  if constexpr (requires { b.streamed_block(out, v, m); }) {
    if (streamed) {
      const size_t done = b.streamed_block(out, v, m);
      out += done, v += done, m -= done;
    }
  }
  if constexpr (requires { b.vector_block(out, v, m); }) {
    const size_t done = b.vector_block(out, v, m);
    out += done, v += done, m -= done;
  }
  if constexpr (rechecked_rule<Rule>) {
    Fail redo = 0;
    for (size_t i = 0; i < m; ++i) out[i] = b.quick(v[i], redo);
    if (!redo) return f;
  }
  if constexpr (sentinel_rule<Rule>) {
    if (!b.code) {
      uint64_t any = 0;
      for (size_t i = 0; i < m; ++i) {
        out[i] = b.exact(v[i], f);
        any |= uint64_t(sentinel_code(v[i]));
      }
      if (!any) return f;
      f = 0;
    }
  }
  if constexpr (counts_codes<Rule, Res>) {
    uint64_t c = 0;
    for (size_t i = 0; i < m; ++i) {
      const Res r = b.apply(v[i], f);
      out[i] = r;
      c += uint64_t(sentinel_code(r));
    }
    codes += c;
  } else {
    for (size_t i = 0; i < m; ++i) out[i] = b.apply(v[i], f);
  }
  return f;
}

// One block of a monadic rule; streamed, by the rule's block that bypasses
// the cache where it has one.
template <class Rule, class Res, class Y>
KV_LOOP inline Fail block_y(Res* __restrict out, const Y* __restrict y, size_t m, bool streamed) {
  if constexpr (requires { Rule::block(out, y, m); }) return Rule::block(out, y, m);
  Fail f = 0;
  if constexpr (requires { Rule::vector_block(out, y, m); }) {
    size_t done;
    if constexpr (requires { Rule::streamed_block(out, y, m); })
      done = streamed ? Rule::streamed_block(out, y, m) : Rule::vector_block(out, y, m);
    else
      done = Rule::vector_block(out, y, m);
    out += done, y += done, m -= done;
  }
  if constexpr (rechecked_rule<Rule>) {
    Fail redo = 0;
    for (size_t i = 0; i < m; ++i) out[i] = Rule::quick(y[i], redo);
    if (!redo) return f;
  }
  for (size_t i = 0; i < m; ++i) out[i] = Rule::apply(y[i], f);
  return f;
}

// n elements in blocks, with a look for an interrupt after each
// (KernelBlocks, shared by every call of one application); false when an
// element failed or the run must stop. A fallible rule gives up after a
// failed block (a failed vector is discarded unread).
template <class Rule, size_t Step = KERNEL_BLOCK, class Block>
bool blocks(size_t n, KernelBlocks& looks, Block&& block) {
  Fail f = 0;
  for (size_t k = 0; k < n; k += Step) {
    const size_t m = std::min(Step, n - k);
    f |= block(k, m);
    if constexpr (Rule::fallible) {
      if (f) return false;
    }
    if (looks.stop_after(m)) return false;
  }
  return f == 0;
}

// n results written from dst on: a scalar and a run, a run and a scalar,
// two runs, each block in the build for t; streamed, past the cache by the
// rules that can. The caller has checked the runs' lengths.
template <class Rule, class Res, class L, class R>
bool scalar_run(Res* dst, L x, const R* y, size_t n, uint64_t& codes, KernelBlocks& looks, simd::LoopTarget t,
                bool streamed = false) {
  const auto b = bind_left<Rule>(x);
  return blocks<Rule, kernel_block<Res, L, R>>(n, looks, [&](size_t k, size_t m) {
    return simd::on_loop_target(t,
                                [&]() KV_LOOP { return block_bound<Rule>(b, dst + k, y + k, m, codes, streamed); });
  });
}
template <class Rule, class Res, class L, class R>
bool run_scalar(Res* dst, const L* x, R y, size_t n, uint64_t& codes, KernelBlocks& looks, simd::LoopTarget t,
                bool streamed = false) {
  const auto b = bind_right<Rule>(y);
  return blocks<Rule, kernel_block<Res, L, R>>(n, looks, [&](size_t k, size_t m) {
    return simd::on_loop_target(t,
                                [&]() KV_LOOP { return block_bound<Rule>(b, dst + k, x + k, m, codes, streamed); });
  });
}
template <class Rule, class Res, class L, class R>
bool run_run(Res* dst, const L* x, const R* y, size_t n, uint64_t& codes, KernelBlocks& looks, simd::LoopTarget t,
             bool streamed = false) {
  return blocks<Rule, kernel_block<Res, L, R>>(n, looks, [&](size_t k, size_t m) {
    return simd::on_loop_target(t,
                                [&]() KV_LOOP { return block_aa<Rule>(dst + k, x + k, y + k, m, codes, streamed); });
  });
}

}  // namespace kernel_detail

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

// The road of a dispatcher for a pair of maps.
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

// The road of an agreement, as the families take it.
inline RouteChoice agreement_route(const FrameAgreement& ag) noexcept {
  if (ag.general_road_only) [[unlikely]]
    return {Route::General, 0};
  return choose_route(ag.left, ag.right);
}

// A family's entries by named code: the dyadic number functions and the
// six comparisons; none where the family has no entry.
template <class Entry>
struct CodeTable {
  Entry slots[DYADIC_SLOTS] = {};
  constexpr void set(DyadicOp op, Entry e) { slots[slot_of(op)] = e; }
  constexpr void set(CompareOp op, Entry e) { slots[slot_of(op)] = e; }
  Entry find(PrimitiveCode code) const noexcept {
    const std::optional<size_t> slot = dyadic_slot(code);
    return slot ? slots[*slot] : nullptr;
  }
};

// A dyadic kernel of one pair of element types, as the families' tables hold it.
template <class L, class R>
using KernelEntry = KernelResult (*)(std::span<const L>, std::span<const R>, const FrameAgreement&);

// A source position of the general route, checked against its operand.
inline size_t checked_source(std::optional<uint64_t> pos, size_t size) {
  KV_CHECK(*pos < size, "source position beyond its operand");
  return size_t(*pos);
}

// Runs one dyadic rule over the operands' element runs along a road, into a
// vector of n results reserved once; none when an element failed or the run
// must stop (KernelPolling, looked at once per block). `codes`
// counts the special codes among a sentinel rule's results. The roads of
// cells check their operands' lengths once and then write cell after cell;
// the walk stops at a failed cell.
template <class Rule, class L, class R, class Res = kernel_detail::dyadic_result<Rule, L, R>>
bool run_route_into(Res* dst, RouteChoice route, const FrameAgreement& ag, std::span<const L> l,
                    std::span<const R> r, uint64_t& codes) {
  using namespace kernel_detail;
  const size_t n = ag.n;
  bool ok = true;
  const size_t c = size_t(route.cell);
  // The number of cells of c results, and that an operand holds `need`
  // elements.
  auto cells = [&] {
    KV_CHECK(c != 0, CHUNK_FAULT);
    KV_CHECK(n % c == 0, FILL_COUNT_FAULT);
    return n / c;
  };
  auto holds = [](auto span, size_t need) { KV_CHECK(span.size() >= need, FILL_COUNT_FAULT); };
  const L* x = l.data();
  const R* y = r.data();
  KernelBlocks looks;
  const simd::LoopTarget t = simd::loop_target();
  // A result larger than the cache is not read again from it: its lines
  // need not be fetched before they are written. A rule that streams by
  // all a call moves counts its operands' bytes too.
  const bool streamed =
      n * (sizeof(Res) + (streams_by_moves<Rule> ? sizeof(L) + sizeof(R) : 0)) >= STREAMED_RESULT_BYTES;
  switch (route.route) {
    case Route::ScalarLeft:
      holds(l, 1), holds(r, n);
      ok = scalar_run<Rule>(dst, x[0], y, n, codes, looks, t, streamed);
      break;
    case Route::ScalarRight:
      holds(l, n), holds(r, 1);
      ok = run_scalar<Rule>(dst, x, y[0], n, codes, looks, t, streamed);
      break;
    case Route::Zipped:
      holds(l, n), holds(r, n);
      ok = run_run<Rule>(dst, x, y, n, codes, looks, t, streamed);
      break;
    case Route::FramesRight: {  // cell k of the left with right item k
      const size_t m = cells();
      holds(l, n), holds(r, m);
      for (size_t k = 0; k < m && ok; ++k) ok = run_scalar<Rule>(dst + k * c, x + k * c, y[k], c, codes, looks, t);
      break;
    }
    case Route::FramesLeft: {  // left item k with cell k of the right
      const size_t m = cells();
      holds(l, m), holds(r, n);
      for (size_t k = 0; k < m && ok; ++k) ok = scalar_run<Rule>(dst + k * c, x[k], y + k * c, c, codes, looks, t);
      break;
    }
    case Route::OuterLeft: {  // left item k with the whole right
      const size_t m = cells();
      holds(l, m), holds(r, c);
      for (size_t k = 0; k < m && ok; ++k) ok = scalar_run<Rule>(dst + k * c, x[k], y, c, codes, looks, t);
      break;
    }
    case Route::OuterRight: {  // the whole left with right item k
      const size_t m = cells();
      holds(l, c), holds(r, m);
      for (size_t k = 0; k < m && ok; ++k) ok = run_scalar<Rule>(dst + k * c, x, y[k], c, codes, looks, t);
      break;
    }
    case Route::FramesZipped: {  // cell k of the left zipped with the whole right
      const size_t m = cells();
      holds(l, n), holds(r, c);
      for (size_t k = 0; k < m && ok; ++k) ok = run_run<Rule>(dst + k * c, x + k * c, y, c, codes, looks, t);
      break;
    }
    case Route::CyclicLeft: {  // the whole left zipped with cell k of the right
      const size_t m = cells();
      holds(l, c), holds(r, n);
      for (size_t k = 0; k < m && ok; ++k) ok = run_run<Rule>(dst + k * c, x, y + k * c, c, codes, looks, t);
      break;
    }
    case Route::General: {
      const L hole_l = absent_left<Rule, L>();
      const R hole_r = absent_right<Rule, R>();
      uint64_t found = 0;
      ok = blocks<Rule>(n, looks, [&](size_t k, size_t m) {
        Fail f = 0;
        for (size_t i = k; i < k + m; ++i) {
          auto lp = positional_map_get(ag.left, i), rp = positional_map_get(ag.right, i);
          const L a = lp ? x[checked_source(lp, l.size())] : hole_l;
          const R b = rp ? y[checked_source(rp, r.size())] : hole_r;
          dst[i] = Rule::apply(a, b, f);
          if constexpr (counts_codes<Rule, Res>) found += uint64_t(sentinel_code(dst[i]));
        }
        return f;
      });
      codes += found;
      break;
    }
  }
  return ok;
}

template <class Rule, class L, class R, class Res = kernel_detail::dyadic_result<Rule, L, R>>
std::optional<Buf<Res>> run_route(RouteChoice route, const FrameAgreement& ag, std::span<const L> l,
                                  std::span<const R> r, uint64_t& codes) {
  Buf<Res> out(ag.n);
  if (!run_route_into<Rule, L, R, Res>(out.grow(ag.n), route, ag, l, r, codes)) return std::nullopt;
  return out;
}

template <class Rule, class L, class R, class Res = kernel_detail::dyadic_result<Rule, L, R>>
std::optional<Buf<Res>> run_route(RouteChoice route, const FrameAgreement& ag, std::span<const L> l,
                                  std::span<const R> r) {
  uint64_t codes = 0;
  return run_route<Rule, L, R, Res>(route, ag, l, r, codes);
}

// The monadic counterpart over the right operand: straight in blocks along
// an identity map, by positions otherwise; a keyed hole reads absent_r().
// None when an element failed or the run must stop.
template <class Rule, class Y, class Res = kernel_detail::monadic_result<Rule, Y>>
bool run_monadic_into(Res* dst, const FrameAgreement& ag, std::span<const Y> r) {
  const size_t n = ag.n;
  KernelBlocks looks;
  bool ok;
  if (map_is_identity(ag.right) && !ag.general_road_only) {
    KV_CHECK(r.size() >= n, FILL_COUNT_FAULT);
    const simd::LoopTarget t = simd::loop_target();
    // A result larger than the cache is not read again from it: its lines
    // need not be fetched before they are written.
    const bool streamed = n * sizeof(Res) >= STREAMED_RESULT_BYTES;
    ok = kernel_detail::blocks<Rule, kernel_block<Res, Y>>(n, looks, [&](size_t k, size_t m) {
      return simd::on_loop_target(
          t, [&]() KV_LOOP { return kernel_detail::block_y<Rule>(dst + k, r.data() + k, m, streamed); });
    });
  } else {
    const Y hole = kernel_detail::absent_right<Rule, Y>();
    ok = kernel_detail::blocks<Rule>(n, looks, [&](size_t k, size_t m) {
      Fail f = 0;
      for (size_t i = k; i < k + m; ++i) {
        auto rp = positional_map_get(ag.right, i);
        dst[i] = Rule::apply(rp ? r[checked_source(rp, r.size())] : hole, f);
      }
      return f;
    });
  }
  return ok;
}

template <class Rule, class Y, class Res = kernel_detail::monadic_result<Rule, Y>>
std::optional<Buf<Res>> run_monadic(const FrameAgreement& ag, std::span<const Y> r) {
  Buf<Res> out(ag.n);
  if (!run_monadic_into<Rule, Y, Res>(out.grow(ag.n), ag, r)) return std::nullopt;
  return out;
}

// The store kind of a builder that keeps its vector as it stands; Mixed
// for one that may narrow, widen or mark it.
template <auto values>
inline constexpr StorageKind plain_result_kind = StorageKind::Mixed;
#define KV_PLAIN_RESULT(builder, kind) \
  template <>                          \
  inline constexpr StorageKind plain_result_kind<&builder> = StorageKind::kind;
KV_PLAIN_RESULT(array_from_byte_results, Boolean)
KV_PLAIN_RESULT(array_from_f64_results, Float)
KV_PLAIN_RESULT(array_from_u8_results, U8)
KV_PLAIN_RESULT(array_from_i16_results, I16)
KV_PLAIN_RESULT(array_from_i32_results, I32)
KV_PLAIN_RESULT(array_from_i64_results, I64)
KV_PLAIN_RESULT(array_from_integer_results<uint8_t>, U8)
KV_PLAIN_RESULT(array_from_integer_results<int16_t>, I16)
KV_PLAIN_RESULT(array_from_integer_results<int32_t>, I32)
KV_PLAIN_RESULT(array_from_integer_results<int64_t>, I64)
#undef KV_PLAIN_RESULT

// The n results that fill(dst) writes (false: an element failed, nothing is
// kept), made into the array `values` builds. A small result of a plain
// builder is written straight into its array's block; one of another
// builder into room on the stack, which the builder copies into the block
// as it narrows or marks it; a larger one into a vector of its own.
template <auto values, class Res, class Fill>
KernelResult kernel_result(const Dims& dims, size_t n, Fill fill) {
  if (elements_fit_block(n, sizeof(Res))) {
    constexpr StorageKind kind = plain_result_kind<values>;
    if constexpr (kind != StorageKind::Mixed) {
      const auto count = element_count_checked(dims);
      if (!count || *count != n) return KernelResult::failed();
      Res* dst = nullptr;
      Item made = array_item_to_fill(Shape(Dims(dims)), kind, n, dst);
      if (!fill(dst)) return KernelResult::failed();
      return KernelResult::of(std::move(made));
    } else {
      alignas(Res) alignas(8) std::byte room[BLOCK_ELEMENT_BYTES];
      Res* dst = reinterpret_cast<Res*>(room);
      if (!fill(dst)) return KernelResult::failed();
      return values(Dims(dims), Buf<Res>::borrowing(dst, n));
    }
  }
  Buf<Res> out(n);
  if (!fill(out.grow(n))) return KernelResult::failed();
  return values(Dims(dims), std::move(out));
}

// The same for a dyadic rule along the agreement's road, and a monadic one.
template <auto values, class Rule, class L, class R, class Res = kernel_detail::dyadic_result<Rule, L, R>>
KernelResult route_result(const FrameAgreement& ag, std::span<const L> l, std::span<const R> r) {
  const RouteChoice route = agreement_route(ag);
  return kernel_result<values, Res>(ag.dims, ag.n, [&](Res* dst) {
    uint64_t codes = 0;
    return run_route_into<Rule, L, R, Res>(dst, route, ag, l, r, codes);
  });
}

template <auto values, class Rule, class Y, class Res = kernel_detail::monadic_result<Rule, Y>>
KernelResult monadic_result(const FrameAgreement& ag, std::span<const Y> y) {
  return kernel_result<values, Res>(ag.dims, ag.n, [&](Res* dst) { return run_monadic_into<Rule, Y, Res>(dst, ag, y); });
}

// A dyadic rule's whole call along the agreement's road: Boolean where the
// rule gives bytes, else the array that `values` builds; failed where an
// element failed.
template <class Rule, auto values, class L, class R>
KernelResult run_rule(std::span<const L> l, std::span<const R> r, const FrameAgreement& ag) {
  if constexpr (std::is_same_v<kernel_detail::dyadic_result<Rule, L, R>, uint8_t>)
    return route_result<&array_from_byte_results, Rule>(ag, l, r);
  else
    return route_result<values, Rule>(ag, l, r);
}

}  // namespace kavrel
