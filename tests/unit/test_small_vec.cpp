// The small vector behind dimensions: each operation checked against
// std::vector on both sides of the inline size, and the moves and copies that
// hand its elements (inline or allocated) from one vector to another.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "base/small_vec.hpp"

namespace kavrel {
namespace {

using V = SmallVec<uint64_t, 4>;
using Std = std::vector<uint64_t>;

V counting(size_t n) {
  V v;
  for (size_t i = 0; i < n; ++i) v.push_back(10 + i);
  return v;
}
Std counting_std(size_t n) {
  Std r;
  for (size_t i = 0; i < n; ++i) r.push_back(10 + i);
  return r;
}
Std as_std(const V& v) { return Std(v.begin(), v.end()); }

struct Op {
  const char* name;
  std::function<void(V&)> on_small;
  std::function<void(Std&)> on_std;
};

// Each operation from every starting length around the inline size (4):
// empty, inline, full inline, the first spill, allocated.
TEST(SmallVec, OperationsMatchStdVectorAcrossTheInlineSize) {
  const Op ops[] = {
      {"push_back", [](V& v) { v.push_back(7); }, [](Std& r) { r.push_back(7); }},
      {"push_back of its own element", [](V& v) { if (!v.empty()) v.push_back(v[0]); },
       [](Std& r) { if (!r.empty()) r.push_back(r[0]); }},
      {"emplace_back", [](V& v) { v.emplace_back(9); }, [](Std& r) { r.emplace_back(9); }},
      {"insert at front", [](V& v) { v.insert(v.begin(), 1); }, [](Std& r) { r.insert(r.begin(), 1); }},
      {"insert n copies mid", [](V& v) { v.insert(v.begin() + v.size() / 2, 3, 5); },
       [](Std& r) { r.insert(r.begin() + long(r.size() / 2), 3, 5); }},
      {"insert a range at end", [](V& v) { const Std x{1, 2, 3}; v.insert(v.end(), x.begin(), x.end()); },
       [](Std& r) { const Std x{1, 2, 3}; r.insert(r.end(), x.begin(), x.end()); }},
      {"insert itself at front", [](V& v) { v.insert(v.begin(), v.begin(), v.end()); },
       [](Std& r) { const Std c = r; r.insert(r.begin(), c.begin(), c.end()); }},
      {"erase first", [](V& v) { if (!v.empty()) v.erase(v.begin()); },
       [](Std& r) { if (!r.empty()) r.erase(r.begin()); }},
      {"erase a middle run", [](V& v) { if (v.size() >= 3) v.erase(v.begin() + 1, v.end() - 1); },
       [](Std& r) { if (r.size() >= 3) r.erase(r.begin() + 1, r.end() - 1); }},
      {"resize up with zeros", [](V& v) { v.resize(v.size() + 3); }, [](Std& r) { r.resize(r.size() + 3); }},
      {"resize down", [](V& v) { v.resize(v.size() / 2); }, [](Std& r) { r.resize(r.size() / 2); }},
      {"assign n", [](V& v) { v.assign(6, 2); }, [](Std& r) { r.assign(6, 2); }},
      {"assign a list", [](V& v) { v = {4, 5}; }, [](Std& r) { r = {4, 5}; }},
      {"pop_back then push", [](V& v) { if (!v.empty()) v.pop_back(); v.push_back(1); },
       [](Std& r) { if (!r.empty()) r.pop_back(); r.push_back(1); }},
      {"clear then push", [](V& v) { v.clear(); v.push_back(3); }, [](Std& r) { r.clear(); r.push_back(3); }},
  };
  for (const Op& op : ops)
    for (size_t n : {0, 2, 4, 5, 9}) {
      V v = counting(n);
      Std r = counting_std(n);
      op.on_small(v);
      op.on_std(r);
      EXPECT_EQ(as_std(v), r) << op.name << " from " << n;
      EXPECT_EQ(v.is_inline(), v.capacity() == 4) << op.name << " from " << n;
      EXPECT_GE(v.capacity(), v.size()) << op.name << " from " << n;
    }
}

TEST(SmallVec, StaysInlineUpToItsSizeAndGrowsPastIt) {
  V v = counting(4);
  EXPECT_TRUE(v.is_inline());
  v.push_back(99);
  EXPECT_FALSE(v.is_inline());
  EXPECT_EQ(as_std(v), (Std{10, 11, 12, 13, 99}));
  for (int i = 0; i < 1000; ++i) v.push_back(uint64_t(i));
  EXPECT_EQ(v.size(), 1005u);
  EXPECT_EQ(v[1004], 999u);
  EXPECT_EQ(v.back(), 999u);
  EXPECT_EQ(v.front(), 10u);
}

// Moves and copies of inline and of allocated vectors: the source left empty
// and usable, the target with the elements, an allocation handed over
// without a copy, nothing freed twice (the sanitizer run sees to that).
TEST(SmallVec, CopiesAndMovesOfInlineAndAllocatedVectors) {
  for (size_t n : {0, 3, 4, 5, 40}) {
    const Std want = counting_std(n);
    V a = counting(n);
    V copy(a);
    EXPECT_EQ(as_std(copy), want);
    EXPECT_EQ(as_std(a), want);
    if (n > 0) {
      EXPECT_NE(copy.data(), a.data());
    }

    const uint64_t* heap = a.is_inline() ? nullptr : a.data();
    V moved(std::move(a));
    EXPECT_EQ(as_std(moved), want);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(a.is_inline());
    if (heap) {
      EXPECT_EQ(moved.data(), heap) << "an allocation moves without a copy";
    }
    a.push_back(1);  // a moved-from vector is usable
    EXPECT_EQ(as_std(a), Std{1});

    for (size_t m : {0, 2, 7}) {  // assignments over inline and allocated targets
      V t = counting(m);
      t = moved;
      EXPECT_EQ(as_std(t), want) << n << " copied over " << m;
      V u = counting(m);
      V src = moved;
      u = std::move(src);
      EXPECT_EQ(as_std(u), want) << n << " moved over " << m;
      EXPECT_TRUE(src.empty());
    }
    V self = counting(n);
    self = *&self;
    EXPECT_EQ(as_std(self), want);

    V s1 = counting(n), s2 = counting(7);
    s1.swap(s2);
    EXPECT_EQ(as_std(s1), counting_std(7));
    EXPECT_EQ(as_std(s2), want);
  }
}

TEST(SmallVec, EqualityAndOrderAreElementwise) {
  EXPECT_EQ(V({1, 2, 3}), V({1, 2, 3}));
  EXPECT_NE(V({1, 2, 3}), V({1, 2}));
  EXPECT_NE(V({1, 2, 3}), V({1, 2, 4}));
  EXPECT_EQ(V(), V());
  EXPECT_EQ(counting(9), counting(9));  // allocated on both sides
  V spilled = counting(5);
  spilled.pop_back();
  EXPECT_EQ(spilled, counting(4)) << "allocated and inline with the same elements";
  EXPECT_LT(V({1, 2}), V({1, 3}));
  EXPECT_LT(V({1, 2}), V({1, 2, 0}));
}

TEST(SmallVec, ConstructorsOfVectorShape) {
  EXPECT_EQ(as_std(V(3)), (Std{0, 0, 0}));
  EXPECT_EQ(as_std(V(6, 8)), Std(6, 8));
  EXPECT_EQ(as_std(V{6, 8}), (Std{6, 8}));
  // A list fills the inline room up to its size and spills past it.
  EXPECT_EQ(as_std(V{}), Std{});
  EXPECT_TRUE((V{1, 2, 3, 4}).is_inline());
  EXPECT_EQ(as_std(V{1, 2, 3, 4}), (Std{1, 2, 3, 4}));
  EXPECT_FALSE((V{1, 2, 3, 4, 5}).is_inline());
  EXPECT_EQ(as_std(V{1, 2, 3, 4, 5}), (Std{1, 2, 3, 4, 5}));
  const Std src{5, 6, 7, 8, 9, 10};
  EXPECT_EQ(as_std(V(src.begin(), src.end())), src);
  EXPECT_EQ(as_std(V(src.rbegin(), src.rend())), Std(src.rbegin(), src.rend()));
  const V v = counting(6);
  const Std forward = counting_std(6);
  EXPECT_EQ(Std(v.rbegin(), v.rend()), Std(forward.rbegin(), forward.rend()));
  EXPECT_THROW((void)v.at(6), std::out_of_range);
  std::span<const uint64_t> s = v;
  EXPECT_EQ(s.size(), 6u);
  EXPECT_EQ(s.data(), v.data());
}

}  // namespace
}  // namespace kavrel
