#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "array/deferred.hpp"
#include "base/quick_roads.hpp"
#include "eval_harness.hpp"
#include "items.hpp"
#include "pervasive/fold_kernels.hpp"
#include "simd_targets.hpp"
#include "symbols/enums.hpp"

namespace kavrel {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// A vector of the kind from one pool: small values, the width's edges (sums
// and products that leave 64 bits), floats with both zeros, ∞ and NaN, or
// for an integer store 0 and 1 alone (∧ ∨ as and and or).
Item vector_of(StorageKind kind, size_t n, int pool, std::mt19937_64& rng) {
  auto pick = [&]<class T>(T) {
    const std::vector<T> edges = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(1), T(2)};
    Buf<T> b(n);
    for (size_t i = 0; i < n; ++i)
      b.push_back(pool == 0   ? T(rng() % 7) - T(std::is_signed_v<T> ? 3 : 0)
                  : pool == 1 ? edges[rng() % edges.size()]
                              : T(rng() % 2));
    return b;
  };
  switch (kind) {
    case StorageKind::Boolean: {
      Buf<uint8_t> b(n);
      for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(pool == 1 ? rng() % 8 == 0 : rng() % 2));
      return array_item_new(Dims{n}, Storage::booleans(std::move(b)));
    }
    case StorageKind::U8: return array_item_new(Dims{n}, Storage::integers(pick(uint8_t())));
    case StorageKind::I16: return array_item_new(Dims{n}, Storage::integers(pick(int16_t())));
    case StorageKind::I32: return array_item_new(Dims{n}, Storage::integers(pick(int32_t())));
    case StorageKind::I64: return array_item_new(Dims{n}, Storage::integers(pick(int64_t())));
    default: {
      const double specials[] = {0.0, -0.0, INF, -INF, NAN, -NAN, 1.0, -2.5, 1e300, -1e300};
      Buf<double> b(n);
      for (size_t i = 0; i < n; ++i)
        b.push_back(pool != 1 ? std::ldexp(double(int64_t(rng() % 2001) - 1000), int(rng() % 40) - 20)
                              : specials[rng() % std::size(specials)]);
      return array_item_new(Dims{n}, Storage::floats(std::move(b)));
    }
  }
}

// Alike in dimensions, store kind and every element; floats bit
// for bit but a NaN's sign, which the order of an addition's operands
// decides and the compiler may swap.
bool alike(const Item& a, const Item& b, std::string& why) {
  if (!a.is(Tag::Array) || !b.is(Tag::Array)) return why = "not arrays", false;
  if (a.as_array().store().kind() != b.as_array().store().kind())
    return why = "store kind " + std::string(kind_info(a.as_array().store().kind()).name) + " vs " +
                 std::string(kind_info(b.as_array().store().kind()).name),
           false;
  if (a.as_array().dims() != b.as_array().dims()) return why = "dimensions", false;
  if (a.as_array().store().kind() == StorageKind::Float) {
    const double* x = a.as_array().store().elems<double>().data();
    const double* y = b.as_array().store().elems<double>().data();
    for (size_t i = 0; i < value_count(a); ++i)
      if (!(std::isnan(x[i]) && std::isnan(y[i])) && std::bit_cast<uint64_t>(x[i]) != std::bit_cast<uint64_t>(y[i]))
        return why = "element " + std::to_string(i) + ": " + std::to_string(x[i]) + " vs " + std::to_string(y[i]),
               false;
    return true;
  }
  return test::same_result(a, b, why);
}

// An error's text without its span.
std::string unplaced(const std::string& d) { return d.substr(0, d.rfind(" @")); }

// f/S↕Y of a vector, each window reduced without the windows, and the
// stencil's g/∘⊢⌺S Y, against the windows built and reduced (f/S↕Y with
// every value made at once),
// errors at the same spans, and a dfn per window, whose results the kernels on their rows and the
// exact road on their failure give.
TEST(WindowReductions, AgreeWithTheWindowsBuiltAndReduced) {
  std::mt19937_64 rng(9713);
  auto session = session_new();
  const StorageKind kinds[] = {StorageKind::Boolean, StorageKind::U8,  StorageKind::I16,
                               StorageKind::I32,     StorageKind::I64, StorageKind::Float};
  const char* functions[] = {"+", "×", "⌈", "⌊", "∧", "∨", "=", "≠", "<", "≤", "-", ">"};
  for (StorageKind kind : kinds)
    for (int pool : {0, 1, 2})
      for (uint64_t size : {2, 3, 9, 17, 32, 33, 40, 100})
        for (uint64_t move : {uint64_t(1), uint64_t(3), size})
          for (bool padded : {false, true}) {
            const size_t n = size_t(padded ? size / 2 + 1 + rng() % (5 * size) : rng() % (6 * size));
            ASSERT_TRUE(session_assign_name(*session, "y", vector_of(kind, n, pool, rng)));
            const std::string spec = "[[" + std::string(padded ? "¯" : "") + std::to_string(size) + "] ⋄ [" +
                                     std::to_string(move) + "]]";
            ASSERT_TRUE(session_assign_name(*session, "s", *run_source(*session, spec, {}).value));
            for (const char* f : functions) {
              const std::string what = std::string(kind_info(kind).name) + " pool " + std::to_string(pool) + " " +
                                       f + "/" + spec + "↕ of " + std::to_string(n);
              const RunResult fast = run_source(*session, std::string(f) + "/s↕y", {});
              const RunResult built = [&] {
                const QuickRoads whole(false);
                return run_source(*session, std::string(f) + "/s↕y", {});
              }();
              ASSERT_EQ(describe(fast), describe(built)) << what;
              std::string why;
              if (fast.value) {
                EXPECT_TRUE(alike(*fast.value, *built.value, why)) << what << ": " << why;
              }
              if (!padded || n == 0) continue;
              const std::string around = "⌺[[" + std::to_string(size) + "] ⋄ [" + std::to_string(move) + "]]⊢y";
              const RunResult whole = run_source(*session, std::string(f) + "/∘⊢" + around, {});
              const RunResult each = run_source(*session, "{" + std::string(f) + "/⍵}" + around, {});
              // The dfn's errors are at its own span.
              ASSERT_EQ(unplaced(describe(whole)), unplaced(describe(each))) << what << " stencil";
              if (whole.value) {
                EXPECT_TRUE(alike(*whole.value, *each.value, why)) << what << " stencil: " << why;
              }
            }
          }
}

// Names and keys of the windowed axis go as the built windows give them,
// and the windows' errors come first, at the same spans, whether Y is a
// name or in parentheses.
TEST(WindowReductions, NamesKeysAndErrors) {
  struct Reduced {
    const char *before, *y, *expected;
  };
  const Reduced cases[] = {
      {"+/¯3↕", "(\"a\" \"b\" \"c\" \"d\"):1 2 3 4ₓ", "<a:3 b:6 c:9 d:7>"},
      {"+/3↕", "(\"a\" \"b\" \"c\" \"d\"):1 2 3 4ₓ", "<6 9>"},
      {"m←[[3] ⋄ [2]] ⋄ +/m↕", "⍳10", "<3 9 15 21>"},
      {"⌈/2↕", "0.5 ¯0 0 ¯1", "<0.5 0 0>"},
      {"+/1 1↕", "1 2 3", "RANK window specification has more axes than its argument @5-8"},
      {"+/¯8↕", "1 2 3 4", "DOMAIN padded window is too large for the argument @5-8"},
      {"+/(2 1⍴3 0)↕", "1 2 3 4", "DOMAIN window movements must be positive @13-16"},
      {"+/5↕", "1 2 3", "<>"},
      {"+/0↕", "1 2 3", "<0 0 0 0>"},
      // Sums and products past 64 bits leave the kernels for the exact road.
      {"x←(2ₓ*40ₓ),(2ₓ*40ₓ),0ₓ ⋄ ×/2↕", "x", "<1208925819614629174706176ₓ 0ₓ>"},
      {"x←(2ₓ*62ₓ),(2ₓ*62ₓ),0ₓ ⋄ +/2↕", "x", "<9223372036854775808ₓ 4611686018427387904ₓ>"},
      {"=/3↕", "1 0 1 1 0", "<$f $f $f>"},
  };
  for (const Reduced& c : cases)
    for (const std::string& source :
         {std::string(c.before) + c.y, std::string(c.before) + "(" + c.y + ")"}) {
      auto s = session_new();
      EXPECT_EQ(run(*s, source), c.expected) << source;
    }
}

// Float + × of windows one apart under each target against the windows
// built as the rows of a matrix and folded by the row kernels without
// blocks: widths about the blocks of eight and the groups of 32, counts
// about a vector, a chunk of the block and its runs between looks; values
// whose grouping shows in their sums, ones near 1 for products, and the
// zeros, infinities and NaN.
TEST(WindowReductions, FloatBlocksKeepTheRowsOrderOnEveryTarget) {
  std::mt19937_64 rng(3311);
  const std::vector<simd::Target> targets = simd::targets_here();
  const double specials[] = {0.0, -0.0, INF, -INF, NAN, 1.0, -1.0, 0.5};
  for (const PrimitiveCode code : {prim::plus, prim::times})
    for (uint64_t size : {2, 3, 7, 8, 9, 10, 15, 16, 17, 31, 32, 33, 40, 63, 64, 100, 129, 257, 1000})
      for (uint64_t count : {1, 7, 8, 9, 13, 256, 263, 515, 1030, 1500, 3000})
        for (int pool : {0, 1}) {
          if (size >= 257 && count > 1100) continue;
          const size_t n = size_t(size + count - 1);
          Buf<double> b(n);
          for (size_t i = 0; i < n; ++i) {
            const double v = code == prim::plus ? std::ldexp(double(int64_t(rng() % 2001) - 1000), int(rng() % 60) - 30)
                                                : 1.0 + double(int64_t(rng() % 2001) - 1000) / 8192.0;
            b.push_back(pool == 1 && rng() % 16 == 0 ? specials[rng() % std::size(specials)] : v);
          }
          const Item y = array_item_new(Dims{n}, Storage::floats(std::move(b)));
          const double* x = y.as_array().store().elems<double>().data();
          Buf<double> rows(size_t(count * size));
          for (size_t j = 0; j < count; ++j)
            for (size_t k = 0; k < size; ++k) rows.push_back(x[j + k]);
          const Item matrix = array_item_new(Dims{count, size}, Storage::floats(std::move(rows)));
          const AxisSplit split{count, size, 1};
          const KernelResult want = [&] {
            const simd::ForcedTarget baseline(targets.back());
            return fold_kernel(code, StorageKind::Float, split)(value_typed_view(matrix), split, Dims{count});
          }();
          ASSERT_TRUE(want.has_value());
          for_each_target([&](const simd::Target&) {
            const KernelResult got = window_fold(code, value_typed_view(y), WindowRows{size, 1, count}, Dims{count});
            ASSERT_TRUE(got.has_value());
            std::string why;
            EXPECT_TRUE(alike(got.value, want.value, why))
                << (code == prim::plus ? "+" : "×") << "/" << size << " over " << count << " windows, pool "
                << pool << ": " << why;
          });
        }
}

// Running sums of windows one apart that leave the elements' width part way
// through, after many runs between looks, or stay in a narrower one: each
// at the kind the built windows give, under every target.
TEST(WindowReductions, RunningSumsWidenPartWay) {
  struct Case {
    const char *y, *reduce;
  };
  const Case cases[] = {
      {"(1e5⍴1 2 3),1e5⍴32767 32766", "+/100↕y"},          // 16 bits, then 32
      {"(1e5⍴1 2 3),1e5⍴¯32768", "+/100↕y"},               // and below
      {"(1e5⍴0 1 2),1e5⍴255", "+/200↕y"},                  // bytes past 16 bits
      {"(1000⍴0 1),33000⍴1", "+/33000↕y=1"},               // Booleans likewise
      {"(1e5⍴1 ¯70000),1e5⍴1073741824", "+/100↕y"},        // 32 bits, then past them
      {"1e5⍴1 2 0", "+/50↕y"},                              // bytes, narrower than 16 bits
      {"(1e5⍴1 ¯70000),(1e5⍴3),1e5⍴1 ¯70000", "+/100↕y"},  // 32 bits, 16 between
      {"(1e5⍴21474836),1e5⍴¯21474836", "+/100↕y"},          // at the edges of 32 bits
      {"(1e5⍴21474836),1e5⍴¯21474837", "+/100↕y"},          // and just past them
  };
  for (const Case& c : cases) {
    auto s = session_new();
    ASSERT_EQ(run_source(*s, std::string("y←") + c.y, {}).error, std::nullopt) << c.y;
    const RunResult built = [&] {
      const QuickRoads whole(false);
      return run_source(*s, c.reduce, {});
    }();
    for_each_target([&](const simd::Target&) {
      const RunResult fast = run_source(*s, c.reduce, {});
      ASSERT_EQ(describe(fast), describe(built)) << c.y;
      ASSERT_TRUE(fast.value) << c.y << ": " << describe(fast);
      std::string why;
      EXPECT_TRUE(alike(*fast.value, *built.value, why)) << c.y << ": " << why;
    });
  }
}

Instant poll_clock{};
Instant poll_ticks() { return poll_clock += std::chrono::milliseconds(10); }

// A long reduction of windows stops at an interrupt.
TEST(WindowReductions, StopAtAnInterrupt) {
  auto s = session_new();
  ASSERT_EQ(run_source(*s, "y←1e7⍴0.5 1.5 ⋄ i←1e7⍴1 2 3", {}).error, std::nullopt);
  s->control.now = &poll_ticks;
  for (const char* text : {"+/100↕y", "⌈/100↕y", "×/100↕y", "+/100↕i", "+/∘⊢⌺100⊢y", "⌊/∘⊢⌺[[100] ⋄ [3]]⊢i"}) {
    RunOptions o;
    int looks = 0;
    o.poll = std::make_shared<std::function<bool()>>([&] { return ++looks == 3; });
    EXPECT_TRUE(run(*s, text, std::move(o)).starts_with("INTERRUPT evaluation interrupted")) << text;
  }
  s->control.now = &MonotonicClock::now;
}

}  // namespace
}  // namespace kavrel
