// Gathers into growing stores: positions, cells, index views with fills,
// cycles, replication, selections by position and by mask, and the
// differential check of the typed roads against the item road.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "array/gather.hpp"
#include "array/match.hpp"
#include "items.hpp"
#include "number/rational.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

// Reads the whole store back as items and compares them one by one with the wanted list. The size
// check must be an ASSERT: it leaves this helper at once, so the loop never indexes past the
// shorter list. The calling test itself carries on, so the label and index in the message tell
// which step failed.
void expect_items(const GrowingStorage& b, const std::vector<Item>& want, const char* what) {
  std::vector<Item> got = read_back(b.storage);
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(same_item(got[i], want[i])) << what << " at " << i;
}

std::vector<Item> ints(std::initializer_list<int64_t> xs) {
  std::vector<Item> out;
  for (int64_t x : xs) out.push_back(I(x));
  return out;
}

// Position i of this view is base + i * stride, so linear(0, 3, 4) gives 0, 4, 8. The stride is
// signed, which lets a view run backwards.
IndexView linear(uint64_t base, uint64_t length, int64_t stride) { return {IndexView::Linear{base, length, stride}}; }
// Index i maps to i + offset when that lies in 0 to bound - 1, and is absent otherwise. An absent
// index yields a fill rather than a source element: with length 1 and bound 3, offset 1 gives
// position 1 while offset 5 gives none.
IndexView bounded(uint64_t length, uint64_t bound, __int128 offset) { return {IndexView::Bounded{length, bound, 1, offset}}; }

// Each value equals its own position, so a gathered result reads directly as the list of positions
// visited.
Item iota12() {
  std::vector<int64_t> xs;
  for (int64_t i = 0; i < 12; i++) xs.push_back(i);
  return typed<int64_t>(xs);
}

// Positions count cells, not elements: with cell size n, position p covers elements p * n up to p
// * n + n - 1.
TEST(Gather, CellsAtPositions) {
  Item src = typed<int64_t>({1, 2, 3, 4, 5, 6});
  GrowingStorage b = growing_storage_fresh(4, false);
  const uint64_t ps[] = {2, 0};
  // Cell 2 of size 2 is elements 4 and 5, holding 5 and 6; cell 0 is elements 0 and 1, holding 1
  // and 2. The order of the positions is the order of the output.
  storage_gather(b, src, ps, 2);
  EXPECT_EQ(b.storage.kind(), StorageKind::I64);
  expect_items(b, ints({5, 6, 1, 2}), "same kind cells");
  // Converting cells: integers into a Float store.
  storage_push_item(b, F(0.5));
  // The span starts at the second entry of ps, so only position 0 is gathered, giving 7 and 8.
  // Pushing 0.5 already made the store Float, hence the four earlier integers also read back as
  // floats.
  storage_gather(b, typed<int16_t>({7, 8, 9, 10}), std::span<const uint64_t>(ps + 1, 1), 2);
  expect_items(b, {F(5), F(6), F(1), F(2), F(0.5), F(7), F(8)}, "converted cells");
  // Nothing at all for no positions or empty cells, not even the promotion.
  GrowingStorage n = growing_storage_fresh(0, false);
  storage_gather(n, typed<char32_t>({U'a'}), {}, 1);
  storage_gather(n, typed<char32_t>({U'a'}), ps, 0);
  // The flag still being set means the store has not committed to a class, so a later append could
  // still choose its kind.
  EXPECT_TRUE(n.fresh);
  // Items for a mixed source, a scalar gathered twice.
  GrowingStorage m = growing_storage_fresh(0, false);
  const uint64_t one[] = {1, 1};
  // One position with cell size 2 takes items 2 and 3. Neither the integer 1 nor the character is
  // selected.
  storage_gather(m, mixed({I(1), C(U'x'), I(3), F(2.5)}), std::span<const uint64_t>(one, 1), 2);
  expect_items(m, {I(3), F(2.5)}, "mixed cells");
  GrowingStorage s = growing_storage_fresh(0, false);
  // A scalar has a single element, so position 0 is the only one in range; repeating it repeats
  // the scalar.
  const uint64_t zeros[] = {0, 0};
  storage_gather(s, C(U'q'), zeros, 1);
  EXPECT_EQ(s.storage.kind(), StorageKind::Character);
  expect_items(s, {C(U'q'), C(U'q')}, "scalar");
}

// Views are nested with the first as the outermost, so the last one varies fastest. Simplification
// takes the base by reference and may move it, which is why base is set back to 0 before each new
// list.
TEST(Gather, ViewsFoldAndMerge) {
  Item src = iota12();
  // Contiguous Linear views merge into one run.
  uint64_t base = 0;
  // The outer step of 4 equals the 4 elements covered by the inner view, so each row starts where
  // the previous one ended and the two views become one run of 12.
  IndexView rows[] = {linear(0, 3, 4), linear(0, 4, 1)};
  std::vector<IndexView> work = index_views_simplified(base, rows);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(index_view_length(work[0]), 12u);
  GrowingStorage b = growing_storage_fresh(12, false);
  storage_gather_mapped(b, src, 0, rows);
  expect_items(b, ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), "merged");
  // Transposed: no merge.
  IndexView cols[] = {linear(0, 4, 1), linear(0, 3, 4)};
  base = 0;
  EXPECT_EQ(index_views_simplified(base, cols).size(), 2u);
  GrowingStorage t = growing_storage_fresh(12, false);
  // For each of the 4 columns the inner view walks 0, 4, 8 from the column's start. The outer step
  // of 1 does not continue where the inner walk stops, so both views have to stay.
  storage_gather_mapped(t, src, 0, cols);
  expect_items(t, ints({0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}), "transposed");
  // A one-position view folds into the base, and merging reaches across it.
  IndexView folded[] = {linear(0, 2, 4), linear(9, 1, 1), bounded(1, 3, 1), linear(0, 4, 1)};
  base = 0;
  work = index_views_simplified(base, folded);
  // The two single-position views contribute 9 and 1. Once they are gone, linear(0, 2, 4) stands
  // next to linear(0, 4, 1), and these join into one view.
  EXPECT_EQ(base, 10u);
  EXPECT_EQ(work.size(), 1u);
  // A length-1 view without a position is kept: it gives one fill.
  IndexView absent[] = {bounded(1, 3, 5)};
  base = 0;
  EXPECT_EQ(index_views_simplified(base, absent).size(), 1u);
  GrowingStorage f = growing_storage_fresh(1, false);
  // The one index lies outside the bound, so the output is the integer fill 0, not the element at
  // base.
  storage_gather_mapped(f, src, 0, absent);
  expect_items(f, ints({0}), "absent single");
  // No views: the element at base.
  GrowingStorage e = growing_storage_fresh(1, false);
  storage_gather_mapped(e, src, 7, {});
  expect_items(e, ints({7}), "base only");
}

// The same view runs over one source of each store type, so that the first two outputs show the
// fill belonging to that type and the last three show the source itself.
TEST(Gather, MappedFillsByStore) {
  IndexView v[] = {bounded(5, 3, -2)};  // absent, absent, 0, 1, 2
  // The wanted items are written as the source has them; the loop below adjusts complex ones
  // before comparing.
  struct Case {
    const char* what;
    Item src;
    std::vector<Item> want;
  };
  Item q = Item::rational_box(Rational(2));
  std::vector<Case> cases = {
      {"characters", typed<char32_t>({U'a', U'b', U'c'}), {C(U' '), C(U' '), C(U'a'), C(U'b'), C(U'c')}},
      {"integers", typed<int16_t>({7, 8, 9}), ints({0, 0, 7, 8, 9})},
      {"floats", typed<double>({-0.0, 1.5, NaN}), {F(0.0), F(0.0), F(-0.0), F(1.5), F(NaN)}},
      {"complex", typed<Complex>({{1, 2}, {3, 4}, {5, 6}}), {Z(0, 0), Z(0, 0), Z(1, 2), Z(3, 4), Z(5, 6)}},
      // A mixed source gives clones of its fill item: its first item's prototype.
      {"mixed", mixed({C(U'x'), q, I(3)}), {C(U' '), C(U' '), C(U'x'), q, I(3)}},
  };
  for (const Case& c : cases) {
    GrowingStorage b = growing_storage_fresh(5, false);
    storage_gather_mapped(b, c.src, 0, v);
    // A copy is needed because the case is const and the zero complex items get replaced in it.
    std::vector<Item> want = c.want;
    // A complex zero reads back as a float.
    for (Item& w : want)
      if (w.is(Tag::Complex) && w.as_complex().im == 0) w = F(w.as_complex().re);
    expect_items(b, want, c.what);
  }
}

// The cyclic form takes a total output length and wraps around the source. The replicated form
// takes repeat counts together with their total, which must agree with the counts.
TEST(Gather, CyclicAndReplicated) {
  Item src = typed<uint8_t>({1, 2, 3});
  GrowingStorage b = growing_storage_fresh(8, false);
  // Seven outputs from three elements are two full passes and one element of a third.
  storage_append_cyclic(b, src, 7);
  expect_items(b, ints({1, 2, 3, 1, 2, 3, 1}), "cyclic");
  // The value 9 fits in 8 bits, so the scalar joins the U8 store without widening it.
  storage_append_cyclic(b, I(9), 2);
  storage_append_cyclic(b, C(U'a'), 0);  // nothing at all
  EXPECT_EQ(b.storage.kind(), StorageKind::U8);
  expect_items(b, ints({1, 2, 3, 1, 2, 3, 1, 9, 9}), "cyclic scalar");
  GrowingStorage m = growing_storage_fresh(0, false);
  storage_append_cyclic(m, mixed({I(1), C(U'z')}), 3);
  expect_items(m, {I(1), C(U'z'), I(1)}, "cyclic items");

  const uint64_t counts[] = {2, 0, 1};
  GrowingStorage r = growing_storage_fresh(0, false);
  // Counts 2, 0, 1 repeat the first element, drop the second and keep the last, which makes the
  // total of 3.
  storage_append_replicated(r, typed<double>({1.5, 2.5, -0.0}), counts, 3);
  expect_items(r, {F(1.5), F(1.5), F(-0.0)}, "replicated");
  const uint64_t two[] = {2};
  // A single count applies to both elements, so the total is 2 * 2 = 4. The store is already
  // Float, and the integers are converted on the way in.
  storage_append_replicated(r, typed<int32_t>({4, 5}), two, 4);
  expect_items(r, {F(1.5), F(1.5), F(-0.0), F(4), F(4), F(5), F(5)}, "single count");
  GrowingStorage ri = growing_storage_fresh(0, false);
  storage_append_replicated(ri, mixed({C(U'a'), I(1), I(2)}), counts, 3);
  expect_items(ri, {C(U'a'), C(U'a'), I(2)}, "replicated items");
  // A zero total still promotes.
  const uint64_t none[] = {0};
  GrowingStorage z = growing_storage_fresh(0, false);
  storage_append_replicated(z, typed<char32_t>({U'a'}), none, 0);
  // This differs from a gather with no positions, which leaves a fresh store fresh.
  EXPECT_EQ(z.storage.kind(), StorageKind::Character);
  EXPECT_EQ(z.storage.size(), 0u);
}

// Signed positions count from the end when negative, while masks and 0/1 counts select elements in
// source order and are passed with the number selected.
TEST(Gather, PositionsAndMasks) {
  Item src = typed<int16_t>({10, -20, 30, 40});
  const int16_t ps[] = {-1, 0, 2, -4};
  GrowingStorage b = growing_storage_fresh(4, false);
  // With 4 elements, -1 means position 3 and -4 means position 0, giving 40, 10, 30, 10.
  storage_append_positions_i16(b, src, ps);
  EXPECT_EQ(b.storage.kind(), StorageKind::I16);
  expect_items(b, ints({40, 10, 30, 10}), "signed positions");
  GrowingStorage m = growing_storage_fresh(0, false);
  const int64_t ps64[] = {-1, 1};
  storage_append_positions_i64(m, mixed({I(1), C(U'k'), F(2.5)}), ps64);
  expect_items(m, {F(2.5), C(U'k')}, "positions items");

  const uint8_t mask[] = {1, 0, 1, 1, 0, 0, 1};
  Item seven = typed<char32_t>({U'a', U'b', U'c', U'd', U'e', U'f', U'g'});
  GrowingStorage c = growing_storage_fresh(4, false);
  // The mask is set at 0, 2, 3 and 6, which matches the 4 passed as the number of outputs.
  storage_append_compressed_mask(c, seven, mask, 4);
  expect_items(c, {C(U'a'), C(U'c'), C(U'd'), C(U'g')}, "mask");
  const int64_t cnts[] = {0, 1, 1, 0};
  GrowingStorage ci = growing_storage_fresh(0, false);
  // Only positions 1 and 2 have count 1, so the rational and the character are kept.
  storage_append_compressed_counts(ci, mixed({I(1), Item::rational_box(Rational(7)), C(U'w'), I(0)}), cnts, 2);
  expect_items(ci, {Item::rational_box(Rational(7)), C(U'w')}, "counts items");
}

TEST(Gather, PlainSentinelValuesTurnMixed) {
  // A sentinel store receiving plain integers equal to sentinel values turns mixed
  // on every road, so they keep reading back as integers.
  Item plain = typed<int64_t>({I64_MAX, 3, I64_MIN + 1});
  // Gives a sentinel store that already holds an infinity and a small integer. Each road needs its
  // own, since the append turns the store mixed.
  auto start = [] {
    GrowingStorage b = growing_storage_fresh(4, false);
    storage_push_item(b, F(-INF));
    storage_push_item(b, I(1));
    EXPECT_EQ(b.storage.kind(), StorageKind::I64Sentinel);
    return b;
  };
  // All six appends select the first two elements of plain. The first equals a sentinel value, so
  // written raw into the sentinel store it would read back as an infinity.
  std::vector<Item> want = {F(-INF), I(1), I(I64_MAX), I(3)};
  const uint64_t ps[] = {0, 1};
  GrowingStorage g = start();
  storage_gather(g, plain, ps, 1);
  expect_items(g, want, "gather");
  GrowingStorage v = start();
  IndexView run[] = {linear(0, 2, 1)};
  storage_gather_mapped(v, plain, 0, run);
  expect_items(v, want, "mapped");
  GrowingStorage c = start();
  storage_append_cyclic(c, plain, 2);
  expect_items(c, want, "cyclic");
  GrowingStorage r = start();
  const uint64_t counts[] = {1, 1, 0};
  storage_append_replicated(r, plain, counts, 2);
  expect_items(r, want, "replicated");
  GrowingStorage p = start();
  const uint8_t u8[] = {0, 1};
  storage_append_positions_u8(p, plain, u8);
  expect_items(p, want, "positions");
  GrowingStorage m = start();
  const uint8_t mask[] = {1, 1, 0};
  storage_append_compressed_mask(m, plain, mask, 2);
  expect_items(m, want, "mask");
  // A store of plain integers holding a sentinel value meets an infinity.
  GrowingStorage h = growing_storage_fresh(0, false);
  storage_gather(h, plain, ps, 1);
  // Here the order is reversed: the integers are already held when the infinity arrives, so
  // I64_MAX has to keep its integer reading while the store changes.
  storage_gather(h, typed<double>({INF}), std::span<const uint64_t>(ps, 1), 1);
  expect_items(h, {I(I64_MAX), I(3), F(INF)}, "held");
}

// Every typed road against the item road after the same promotion.
TEST(Gather, DifferentialAgainstItemRoad) {
  // The fixed seed makes the sequence of draws repeatable, so a reported round can be run again.
  std::mt19937 rng(777);
  // Every source below has exactly this many elements; selections are drawn against it, so a
  // source of another length would break the ranges.
  const size_t L = 6;
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  std::vector<std::function<Item()>> sources = {
      [&] { return typed<uint8_t>({0, 1, 255, 7, 128, 2}); },
      [&] { return typed<int16_t>({-32768, 32767, 256, -1, 0, 5}); },
      [&] { return typed<int32_t>({INT32_MIN, 65536, -3, 9, 0, 1}); },
      [&] { return typed<int64_t>({I64_MAX, I64_MIN, I64_MAX - 1, I64_MIN + 1, int64_t(1) << 53, -7}); },
      [&] { return typed<int64_t>({I64_MAX, 4, I64_MIN, I64_MAX - 1, 0, -5}, true); },
      [&] { return vec({B(true), B(false), B(true), B(true), B(false), B(false)}); },
      [&] { return typed<double>({-0.0, NaN, INF, -INF, 2.5, 1e300}); },
      [&] { return typed<double>({INF, NaN, -INF, INF, NaN, -INF}); },
      [&] { return typed<Complex>({{1, 0}, {-0.0, 2}, {NaN, 1}, {3, -0.0}, {INF, 0}, {0, 0}}); },
      [&] { return typed<char32_t>({U'a', U' ', U'\0', U'z', U'é', U'y'}); },
      [&] { return mixed({I(1), Item::rational_box(Rational(5)), C(U'c'), F(2.5), B(true), I(3)}); },
  };
  std::vector<Item> starters = {I(3), I(300), I(I64_MAX), B(true), F(INF), F(2.5), Z(1, 1), C(U'q')};
  for (int round = 0; round < 3000; round++) {
    size_t which = pick(sources.size());
    Item src = sources[which]();
    bool keep = rng() % 2;
    int start_kind = pick(3);
    Item starter = starters[pick(starters.size())];
    // Called twice per round, once for each road. It draws nothing at random itself, so both roads
    // begin with equal stores: empty, holding the starter, or prepared for the source and then
    // given the starter.
    auto make_builder = [&] {
      if (start_kind == 0) return growing_storage_fresh(0, keep);
      const Item* vs[] = {&src};
      GrowingStorage b = start_kind == 1 ? growing_storage_fresh(0, keep) : growing_storage_for_values(vs, 0, keep);
      storage_push_item(b, starter);
      return b;
    };
    // The selected source positions of each road.
    std::vector<uint64_t> sel;
    GrowingStorage got = make_builder();
    int op = pick(6);
    switch (op) {
      case 0: {
        // At least one position is drawn, because an empty gather does not promote whereas the
        // reference store below is promoted in every round.
        std::vector<uint64_t> ps(1 + pick(8));
        for (uint64_t& p : ps) p = pick(L);
        storage_gather(got, src, ps, 1);
        sel = ps;
        break;
      }
      case 1: {
        std::vector<uint64_t> ps(1 + pick(4));
        // Six elements make three cells of size 2, so positions stay below 3 and the last cell
        // ends at element 5.
        for (uint64_t& p : ps) p = pick(L / 2);
        storage_gather(got, src, ps, 2);
        for (uint64_t p : ps) sel.insert(sel.end(), {2 * p, 2 * p + 1});
        break;
      }
      case 2: {
        IndexView v;
        uint64_t len = 1 + pick(L);
        switch (pick(3)) {
          case 0: {
            bool back = rng() % 2;
            // Both directions stay in range for lengths 1 to 6. With length 4, backwards visits 5,
            // 4, 3, 2 and forwards 2, 3, 4, 5.
            v = back ? linear(L - 1, len, -1) : linear(L - len, len, 1);
            break;
          }
          case 1: v = {IndexView::Cyclic{uint64_t(pick(L)), L, 1}}; len = L; break;
          default: {
            IndexView::Table t;
            for (uint64_t i = 0; i < len; i++) t.entries.push_back({1, uint64_t(pick(L))});
            v = {t};
          }
        }
        // The expected positions come from the view's own lookup. None of the views drawn here is
        // Bounded, so the position is read without handling an absent index.
        for (uint64_t i = 0; i < len; i++) sel.push_back(index_view_get(v, i).position);
        storage_gather_mapped(got, src, 0, std::span<const IndexView>(&v, 1));
        break;
      }
      case 3: {
        // Up to 14 outputs, so the longest runs pass the end of the 6 elements twice.
        uint64_t n = 1 + pick(14);
        storage_append_cyclic(got, src, n);
        for (uint64_t i = 0; i < n; i++) sel.push_back(i % L);
        break;
      }
      case 4: {
        std::vector<uint64_t> counts(L);
        uint64_t total = 0;
        for (uint64_t& c : counts) total += c = pick(3);
        // If all counts came out 0, the first becomes 1 so that something is selected and the
        // total still equals the sum.
        if (total == 0) total += counts[0] = 1;
        storage_append_replicated(got, src, counts, total);
        for (size_t i = 0; i < L; i++) sel.insert(sel.end(), counts[i], i);
        break;
      }
      default: {
        std::vector<uint8_t> mask(L);
        uint64_t n = 0;
        for (uint8_t& m : mask) n += m = rng() % 2;
        // An empty mask gets its last element set, again keeping the number passed equal to the
        // number selected.
        if (n == 0) n += mask[L - 1] = 1;
        storage_append_compressed_mask(got, src, mask, n);
        for (size_t i = 0; i < L; i++)
          if (mask[i]) sel.push_back(i);
      }
    }
    GrowingStorage want = make_builder();
    // The reference store moves to the class of the whole source before items are pushed. Pushing
    // alone would look only at the selected values: 5 taken from the 16-bit source would not by
    // itself ask for 16 bits.
    storage_promote(want, item_storage_class(src, !want.fresh && want.cls != NumericClass::None && uint8_t(want.cls) < 7));
    for (uint64_t p : sel) storage_push_item(want, item_at(src.as_array().store(), p));
    std::vector<Item> g = read_back(got.storage), w = read_back(want.storage);
    ASSERT_EQ(g.size(), w.size()) << "round " << round << " op " << op;
    for (size_t i = 0; i < g.size(); i++)
      EXPECT_TRUE(same_item(g[i], w[i])) << "round " << round << " op " << op << " at " << i << " src " << which
                                         << " keep " << keep << " start " << start_kind << " " << item_debug(starter)
                                         << " got " << item_debug(g[i]) << " kind " << int(got.storage.kind())
                                         << " want " << item_debug(w[i]) << " kind " << int(want.storage.kind());
  }
}

}  // namespace
}  // namespace kavrel
