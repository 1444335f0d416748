// The exact integer comparison blocks against the plain comparison, byte
// for byte, under each target this CPU runs: the width's extremes and
// neighbours beside each other in every pair (a narrower run's beside a
// wider one's too, on either side), each value as a scalar on either side,
// lengths around the steps, a start off the vector alignment, and nothing
// written past the whole steps a block says it took.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "number/ops.hpp"
#include "simd/compare_narrow.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

constexpr uint8_t UNTOUCHED = 0xAB;

template <class T>
std::vector<T> edge_pool() {
  using L = std::numeric_limits<T>;
  return {L::min(), T(L::min() + 1), T(-2), T(-1), T(0), T(1), T(2), T(L::max() - 1), L::max(), T(1000), T(-1000)};
}

template <class T>
uint8_t plain(CompareOp op, T a, T b) {
  switch (op) {
    case CompareOp::Equal: return a == b;
    case CompareOp::NotEqual: return a != b;
    case CompareOp::Less: return a < b;
    case CompareOp::LessEqual: return a <= b;
    case CompareOp::Greater: return a > b;
    case CompareOp::GreaterEqual: return a >= b;
  }
  return 0;
}

constexpr CompareOp OPS[] = {CompareOp::Equal,     CompareOp::NotEqual, CompareOp::Less,
                             CompareOp::LessEqual, CompareOp::Greater,  CompareOp::GreaterEqual};

// One block's call: whole steps of 64 only, those bytes against want, the
// guard bytes on both sides untouched.
template <class Call, class Want>
void check_block(const std::string& what, size_t m, Call call, Want want) {
  std::vector<uint8_t> out(m + 80, UNTOUCHED);
  const size_t done = call(out.data() + 3, m);
  ASSERT_EQ(done, m / 64 * 64) << what;
  for (size_t i = 0; i < done; ++i) ASSERT_EQ(out[3 + i], want(i)) << what << " at " << i;
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(out[i], UNTOUCHED) << what;
  for (size_t i = 3 + done; i < out.size(); ++i) ASSERT_EQ(out[i], UNTOUCHED) << what << " past " << i - 3;
}

template <class T>
void check_width(const char* width) {
  const std::vector<T> p = edge_pool<T>();
  // Every pair of the pool, cycled past a few steps, one element in.
  std::vector<T> x, y;
  for (size_t i = 0; i < 1 + 4 * p.size() * p.size(); ++i) {
    const size_t k = i % (p.size() * p.size());
    x.push_back(p[k / p.size()]);
    y.push_back(p[k % p.size()]);
  }
  const T* xs = x.data() + 1;
  const T* ys = y.data() + 1;
  const size_t longest = x.size() - 1;
  for_each_target([&](const simd::Target& isa) {
    const simd::IntegerCompareBlocks<T>* blocks = simd::integer_compare_blocks<T>();
    if (!blocks) return;
    for (CompareOp op : OPS) {
      const size_t o = size_t(op);
      const std::string what = isa.name + " " + width + " op " + std::to_string(o);
      for (size_t m : {size_t(0), size_t(63), size_t(64), size_t(65), size_t(200), longest}) {
        check_block(
            what + " pairs, length " + std::to_string(m), m,
            [&](uint8_t* out, size_t k) { return blocks->pair[o](out, xs, ys, k); },
            [&](size_t i) { return plain(op, xs[i], ys[i]); });
      }
      for (T s : p) {
        check_block(
            what + " left " + std::to_string(s), longest,
            [&](uint8_t* out, size_t k) { return blocks->left[o](out, xs, s, k); },
            [&](size_t i) { return plain(op, s, xs[i]); });
        check_block(
            what + " right " + std::to_string(s), longest,
            [&](uint8_t* out, size_t k) { return blocks->right[o](out, xs, s, k); },
            [&](size_t i) { return plain(op, xs[i], s); });
      }
    }
  });
}

// A run of W beside a run of N: the wide pool's values against the narrow
// pool's, the comparison taken at W as the rule takes it.
template <class W, class N>
void check_narrow(const char* what_pair) {
  const std::vector<W> pw = edge_pool<W>();
  const std::vector<N> pn = edge_pool<N>();
  std::vector<W> w;
  std::vector<N> n;
  for (size_t i = 0; i < 1 + 4 * pw.size() * pn.size(); ++i) {
    const size_t k = i % (pw.size() * pn.size());
    w.push_back(pw[k / pn.size()]);
    n.push_back(pn[k % pn.size()]);
  }
  const W* ws = w.data() + 1;
  const N* ns = n.data() + 1;
  for_each_target([&](const simd::Target& isa) {
    const simd::NarrowPairBlocks<W, N>* blocks = simd::narrow_pair_blocks<W, N>();
    if (!blocks) return;
    for (CompareOp op : OPS) {
      const size_t o = size_t(op);
      const std::string what = isa.name + " " + what_pair + " op " + std::to_string(o);
      for (size_t m : {size_t(0), size_t(63), size_t(64), size_t(65), w.size() - 1}) {
        check_block(
            what + " wide left, length " + std::to_string(m), m,
            [&](uint8_t* out, size_t k) { return blocks->wide_left[o](out, ws, ns, k); },
            [&](size_t i) { return plain<W>(op, ws[i], W(ns[i])); });
        check_block(
            what + " wide right, length " + std::to_string(m), m,
            [&](uint8_t* out, size_t k) { return blocks->wide_right[o](out, ns, ws, k); },
            [&](size_t i) { return plain<W>(op, W(ns[i]), ws[i]); });
      }
    }
  });
}

TEST(IntegerCompareBlocks, MatchThePlainComparisonAtEachWidth) {
  check_width<int16_t>("i16");
  check_width<int32_t>("i32");
  check_width<int64_t>("i64");
}

TEST(IntegerCompareBlocks, ANarrowRunBesideAWideOneMatchesThePlainComparison) {
  check_narrow<int32_t, uint8_t>("i32 u8");
  check_narrow<int32_t, int16_t>("i32 i16");
  check_narrow<int64_t, uint8_t>("i64 u8");
  check_narrow<int64_t, int16_t>("i64 i16");
  check_narrow<int64_t, int32_t>("i64 i32");
}

}  // namespace
}  // namespace kavrel
