/*
 * Runs the name map side by side with a std::map that serves as the reference, then checks that a
 * stored binding keeps its address while other names come and go and the map itself is moved. The
 * values are integer items, so bindings compare as plain numbers.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "eval/session.hpp"

namespace kavrel {
namespace {

int64_t value_of(const Outcome& o) { return std::get<Item>(o).as_int(); }

// Held beside a std::map through random adds, assignments and erases: every
// name is found with its value, none that is gone, and a walk sees each once.
TEST(NameMap, AgreesWithAnOrderedMapThroughAddsAndErases) {
  for (uint64_t seed : {0ULL, 1ULL, 0x9e3779b97f4a7c15ULL}) {
    NameMap m(seed);
    std::map<std::string, int64_t> want;
    // The generator's seed follows the map's, so each round has its own sequence of steps and a
    // failure repeats exactly.
    std::mt19937_64 rng(seed + 7);
    for (int step = 0; step < 20000; ++step) {
      const std::string name = "n" + std::to_string(rng() % 300);
      const int64_t v = int64_t(rng() % 1000);
      switch (rng() % 4) {
        case 0:
        case 1:
          m.insert_or_assign(name, Outcome(Item::integer(v)));
          want[name] = v;
          break;
        case 2:
          // The reference takes the value only if the map reports an insertion, so an emplace that
          // overwrote a present name shows up as a differing value.
          if (m.emplace(name, Outcome(Item::integer(v))).second) want.emplace(name, v);
          break;
        default: EXPECT_EQ(m.erase(name), want.erase(name)) << name;
      }
    }
    ASSERT_EQ(m.size(), want.size());
    std::map<std::string, int64_t> walked;
    for (const auto& e : m) EXPECT_TRUE(walked.emplace(e.first, value_of(e.second)).second) << e.first;
    EXPECT_EQ(walked, want);
    for (int k = 0; k < 300; ++k) {
      const std::string name = "n" + std::to_string(k);
      auto it = m.find(name);
      ASSERT_EQ(it != m.end(), want.contains(name)) << name;
      if (it != m.end()) {
        EXPECT_EQ(value_of(it->second), want[name]);
      }
    }
  }
}

// A binding read is held while the code goes on to make new names.
TEST(NameMap, ABindingStaysWhereItIsWhileTheMapGrows) {
  NameMap m(3);
  m.insert_or_assign("x", Outcome(Item::integer(42)));
  Outcome* x = &m.find("x")->second;
  for (int k = 0; k < 1000; ++k) m.insert_or_assign("y" + std::to_string(k), Outcome(Item::integer(k)));
  EXPECT_EQ(x, &m.find("x")->second);
  EXPECT_EQ(value_of(*x), 42);
  // x holds 42, which is even, so the predicate must spare it by name. The 500 odd y values and x
  // make 501.
  EXPECT_EQ(m.erase_if([](const auto& e) { return e.first != "x" && value_of(e.second) % 2 == 0; }), 500u);
  EXPECT_EQ(m.size(), 501u);
  EXPECT_EQ(x, &m.find("x")->second);
  EXPECT_TRUE(m.contains("y1") && !m.contains("y2"));
  NameMap moved(std::move(m));
  // The moved-from map must still answer as an empty one.
  EXPECT_TRUE(m.empty() && m.find("x") == m.end() && m.begin() == m.end());
  EXPECT_EQ(x, &moved.find("x")->second);
  moved.clear();
  EXPECT_TRUE(moved.empty() && moved.find("x") == moved.end());
  moved.insert_or_assign("x", Outcome(Item::integer(1)));
  EXPECT_EQ(value_of(moved.at("x")), 1);
}

}  // namespace
}  // namespace kavrel
