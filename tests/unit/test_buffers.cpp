// Buf's memory: contents kept as a buffer grows and shrinks across the
// large-block boundary, the growth of large blocks to whole huge pages,
// their alignment and their reuse.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/core.hpp"

namespace kavrel {
namespace {

// Elements on either side of the boundary of large blocks.
constexpr size_t LARGE_WORDS = LARGE_ALLOCATION / sizeof(uint64_t);

void expect_counting(const Buf<uint64_t>& b, size_t n) {
  ASSERT_EQ(b.size(), n);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != i * 2654435761u) FAIL() << "element " << i << " of " << n;
}

void push_counting(Buf<uint64_t>& b, size_t n) {
  for (size_t i = b.size(); i < n; ++i) b.push_back(i * 2654435761u);
}

TEST(BufMemory, ContentsSurviveEveryChangeOfSize) {
  Buf<uint64_t> b;
  push_counting(b, 3 * LARGE_WORDS + 5);  // small, then large, then grown while large
  expect_counting(b, 3 * LARGE_WORDS + 5);
  b.truncate(2 * LARGE_WORDS);
  b.shrink_to_fit();  // large to large
  EXPECT_EQ(b.capacity(), 2 * LARGE_WORDS);
  expect_counting(b, 2 * LARGE_WORDS);
  b.truncate(100);
  b.shrink_to_fit();  // large to small
  expect_counting(b, 100);
  b.reserve(LARGE_WORDS + 1);  // small to large
  expect_counting(b, 100);
  Buf<uint64_t> copy(b);
  expect_counting(copy, 100);
  b.truncate(0);
  b.shrink_to_fit();
  EXPECT_EQ(b.data(), nullptr);
}

// Room asked for on a guess is taken where it can be had; a guess that no
// memory holds leaves the contents and the room as they were.
TEST(BufMemory, AGuessedRoomThatCannotBeHadChangesNothing) {
  Buf<uint64_t> b;
  push_counting(b, 1000);
  const size_t had = b.capacity();
  EXPECT_FALSE(b.try_reserve(size_t(1) << 58));
  EXPECT_EQ(b.capacity(), had);
  expect_counting(b, 1000);
  EXPECT_TRUE(b.try_reserve(LARGE_WORDS + 1));
  EXPECT_GE(b.capacity(), LARGE_WORDS + 1);
  expect_counting(b, 1000);
}

// A large block grown a step at a time ends on a huge page's boundary,
// whatever the element's size: past it, a part of a huge page would be
// faulted in 4 KiB at a time.
TEST(BufMemory, GrowthFillsWholeHugePages) {
  constexpr size_t HUGE_PAGE = size_t(2) << 20;
  Buf<uint64_t> b;
  push_counting(b, 3 * LARGE_WORDS + 5);
  EXPECT_EQ(b.capacity() * sizeof(uint64_t) % HUGE_PAGE, 0u);
  expect_counting(b, 3 * LARGE_WORDS + 5);
  struct Triple {
    uint64_t a, b, c;
  };
  Buf<Triple> t;
  for (uint64_t i = 0; t.size() * sizeof(Triple) < 2 * LARGE_ALLOCATION; ++i) t.push_back({i, i, i});
  const size_t bytes = t.capacity() * sizeof(Triple);
  EXPECT_LT((HUGE_PAGE - bytes % HUGE_PAGE) % HUGE_PAGE, sizeof(Triple)) << bytes;
  EXPECT_EQ(t[t.size() - 1].c, t.size() - 1);
}

TEST(BufMemory, ReinterpretedLargeBlockIsReleasedWhole) {
  Buf<uint64_t> b;
  push_counting(b, LARGE_WORDS + 7);
  Buf<uint32_t> halves = std::move(b).reinterpret<uint32_t>();
  EXPECT_EQ(halves.size(), 2 * (LARGE_WORDS + 7));
  EXPECT_EQ(halves[2], 2654435761u);
  halves.shrink_to_fit();
  halves.push_back(1);  // grown again from a length that is not its allocation's
  EXPECT_EQ(halves[halves.size() - 1], 1u);
}

TEST(BufMemory, LargeBlocksAreAlignedAndReused) {
  // A size no other test asks for, so that the block kept is this one.
  const size_t n = 2 * LARGE_WORDS + 12'345;
  const void* first;
  {
    Buf<double> a(n);
    first = a.data();
    EXPECT_EQ(uintptr_t(first) % 64, 0u);
    a.grow(n)[n - 1] = 1.0;
  }
  {
    Buf<double> again(n);
    EXPECT_EQ(again.data(), first);
  }
  // A kept block much larger than the request is not handed out.
  Buf<double> smaller(n / 2);
  EXPECT_NE(static_cast<const void*>(smaller.data()), first);
}

// A borrowing buffer reads memory it does not own: every road that grows it
// copies the elements to memory of its own first, and nothing frees the
// borrowed memory (a free of this stack array would abort).
TEST(BufMemory, BorrowingBufferCopiesOutBeforeGrowing) {
  uint64_t held[4] = {10, 11, 12, 13};
  using Grow = void (*)(Buf<uint64_t>&);
  const std::pair<const char*, Grow> roads[] = {
      {"push_back", [](Buf<uint64_t>& b) { b.push_back(14); }},
      {"append", [](Buf<uint64_t>& b) { const uint64_t x = 14; b.append(&x, &x + 1); }},
      {"grow", [](Buf<uint64_t>& b) { *b.grow(1) = 14; }},
      {"reserve", [](Buf<uint64_t>& b) { b.reserve(2); b.push_back(14); }},
      {"cut, then push_back", [](Buf<uint64_t>& b) { b.truncate(4); b.shrink_to_fit(); b.push_back(14); }},
  };
  for (const auto& [name, grow] : roads) {
    SCOPED_TRACE(name);
    Buf<uint64_t> b = Buf<uint64_t>::borrowing(held, 4);
    EXPECT_TRUE(b.is_borrowed());
    EXPECT_EQ(b.capacity(), 4u);  // no room beyond the elements
    grow(b);
    EXPECT_FALSE(b.is_borrowed());
    ASSERT_EQ(b.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(b[i], 10 + i);
    EXPECT_EQ(held[3], 13u);  // the borrowed memory is never written past its end
  }
  Buf<uint64_t> emptied = Buf<uint64_t>::borrowing(held, 4);
  emptied.clear();
  emptied.push_back(7);
  EXPECT_FALSE(emptied.is_borrowed());
  EXPECT_EQ(held[0], 10u);
  Buf<uint64_t> copy(Buf<uint64_t>::borrowing(held, 2));  // a move keeps it borrowing; a copy owns
  EXPECT_TRUE(copy.is_borrowed());
  const Buf<uint64_t> owned(static_cast<const Buf<uint64_t>&>(copy));
  EXPECT_FALSE(owned.is_borrowed());
  EXPECT_EQ(owned[1], 11u);
}

}  // namespace
}  // namespace kavrel
